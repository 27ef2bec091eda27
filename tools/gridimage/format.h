// The table of file formats. Each row is one format: its name (for --from
// and --to), its file name extensions, how to recognise its content, and
// its reader and writer; a format is that row and the one file that
// implements it. Commands load and store maps only through read_map and
// write_map.
//
// Nothing here prints, exits or keeps state: a failure returns false with
// the tool's whole message line ("gridimage: FILE: ...\n") in *error.
#ifndef GRIDIMAGE_TOOL_FORMAT_H
#define GRIDIMAGE_TOOL_FORMAT_H

#include <cstddef>
#include <string>

#include "input_file.h"
#include "map.h"
#include "output_file.h"

namespace gridimage_tool {

struct Format {
  const char *name;
  // Lower case, each with its dot, space-separated; empty: none.
  const char *extensions;
  const char *summary;  // one line for the help
  // Whether a file starting with the size bytes at head (the whole file
  // when it is shorter than what was asked) holds this format; null: the
  // content never tells.
  bool (*recognise)(const unsigned char *head, std::size_t size);
  // Reads the opened input into map under the request. The input may be
  // read already (read_all): then the reader uses its bytes.
  bool (*read)(Input_file *in, const Shape_request &request, Map *map,
               std::string *error);
  // Writes map to name (through an Output_file it opens, which the caller
  // commits; or whole, committed, itself), its elements as the request
  // says where the format lets them vary.
  bool (*write)(const char *name, const Map &map, const Shape_request &request,
                Output_file *out, std::string *error);
};

// The rows, and how many.
const Format *formats(std::size_t *count);

// The format called name, or null.
const Format *format_named(const char *name);

// The format a file name's extension (any case) names, or null.
const Format *format_of_name(const char *path);

// "raw, text, csv, npy or fits", for messages.
std::string format_names();

// Reads path ("-": standard input) into map. The format is request.format
// when given, else the one the extension names, else the one the content
// shows (FITS by its first card, .npy by its magic, text when every byte is
// text), else raw.
bool read_map(const char *path, const Shape_request &request, Map *map,
              std::string *error);

// Writes map to path ("-": standard output), whole or not at all, in
// request.format when given, else the format its extension names; an
// unknown extension is an error that lists the formats.
bool write_map(const char *path, const Map &map, const Shape_request &request,
               std::string *error);

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_TOOL_FORMAT_H
