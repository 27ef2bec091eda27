// The commands. Each is a row: its name, its function, how many operands it
// takes, the options it takes, and its help. main finds the row, reads the
// command line against it and calls the function, which reads its own
// options into its own struct and loads and stores maps only through the
// format table (format.h).

#ifndef GRIDIMAGE_TOOL_COMMANDS_H
#define GRIDIMAGE_TOOL_COMMANDS_H

#include <array>
#include <utility>
#include <vector>

namespace gridimage_tool {

struct Command;

// A command line read against a command: its operands (the command's name
// left out) and its options, as (key, argument) pairs in the order given.
struct Invocation {
  const Command *command = nullptr;
  std::vector<char *> operands;
  std::vector<std::pair<int, char *>> options;
};

struct Command {
  const char *name;
  int (*run)(const Invocation &call);
  int min_operands;
  int max_operands;          // -1: any number
  const char *operands;      // for the message on a wrong count
  std::array<int, 16> keys;  // its options besides --help, --version; zeros
  const char *usage;         // "Usage: gridimage NAME ...", whole lines
  const char *help;          // what it does and what its options mean
};

extern const Command INFO_COMMAND;
extern const Command PNG_COMMAND;
extern const Command CONVERT_COMMAND;
extern const Command FIGURE_COMMAND;

}  // namespace gridimage_tool

#endif
