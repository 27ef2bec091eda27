// The commands, each given its operands and the parsed options; each
// returns the tool's exit status.

#ifndef GRIDIMAGE_TOOL_COMMANDS_H
#define GRIDIMAGE_TOOL_COMMANDS_H

#include "options.h"

namespace gridimage_tool {

// Prints a block of shape and statistics for each of count files.
int info(char *const *files, int count, const Options &options);

// Draws the map in input with a colour bar into the PNG file output.
int png(const char *input, const char *output, const Options &options);

// Writes the map in operands[0] to operands[1] in another format.
int convert(char *const *operands, int count, const Options &options);

}  // namespace gridimage_tool

#endif
