// map_convert: turns the map tables "newpri.tab" and "newsec.tab" of the
// working directory into the raw float images "primary.new" and
// "second.new", every value scaled by MAP_SCALE. Takes no arguments but
// --help and --version; any other is refused before a file is touched, since
// a converter that ignored them would overwrite the maps of whoever asked for
// help.
//
// Exit status 0 when both maps were read in full and written; 2 when a table
// cannot be opened or memory runs out (the run stops there), when a table
// held fewer than MAP_SIDE * MAP_SIDE numbers or a map could not be written
// (the run goes on, the missing values stay zero), or on a usage error.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image.h"
#include "map_format.h"
#include "misc.h"
#include "table.h"

namespace {

struct Map_job {
  const char *table;
  const char *output;
  const char *progress;
  const char *open_error;
};

constexpr Map_job MAP_JOBS[] = {
    {"newpri.tab", "primary.new", "  Creating primary.new",
     "Error opening file newpri.tab\n"},
    {"newsec.tab", "second.new", "  Creating second.new",
     "Error opening file newsec.tab\n"},
};

const char HELP[] =
    "Usage: map_convert\n"
    "       map_convert --help | --version\n"
    "\n"
    "Reads the map tables newpri.tab and newsec.tab of the working folder\n"
    "(344 x 344 numbers each, as text), multiplies every value by 1.1568556\n"
    "and writes the maps primary.new and second.new there (344 x 344 32-bit\n"
    "floats in the machine's byte order, row 0 first, no header), replacing\n"
    "files of those names. Any other argument is refused before a file is\n"
    "touched.\n"
    "\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when both tables were read in full and both maps\n"
    "written; 2 when a table cannot be opened or read in full, a map cannot\n"
    "be written, memory runs out, or on a usage error.\n"
    "\n"
    "Manual: man map_convert\n";

const char VERSION[] =
    "map_convert " GRIDIMAGE_VERSION
    "\n"
    "Copyright (c) 2026 the gridimage authors; MIT licence\n";

// Formats a message into a buffer first, so it goes out whole in one write;
// one longer than the buffer (a long argument) gets a buffer of its size.
template <typename... Args>
void report(const char *format, Args... args) {
  char line[256];
  const int length = std::snprintf(line, sizeof line, format, args...);
  if (length < 0) return;
  const std::size_t size = static_cast<std::size_t>(length);
  if (size < sizeof line) {
    std::fwrite(line, 1, size, stderr);
    return;
  }
  char *whole = static_cast<char *>(std::malloc(size + 1));
  if (whole == nullptr) {  // the start of it, still one line
    line[sizeof line - 2] = '\n';
    std::fwrite(line, 1, sizeof line - 1, stderr);
    return;
  }
  std::snprintf(whole, size + 1, format, args...);
  std::fwrite(whole, 1, size, stderr);
  std::free(whole);
}

// Prints the help or the version; a text that does not reach standard
// output in full is a failure, not a silent success.
template <std::size_t N>
int print(const char (&text)[N]) {
  if (std::fwrite(text, 1, N - 1, stdout) != N - 1 ||
      std::fflush(stdout) != 0) {
    report("%s", "map_convert: could not write to standard output\n");
    return 2;
  }
  return 0;
}

bool is_option(const char *arg, const char *short_name, const char *long_name) {
  return std::strcmp(arg, short_name) == 0 || std::strcmp(arg, long_name) == 0;
}

// Attempts MAP_VALUES "%f" conversions, the k-th into values[k], and returns
// how many succeeded. A failed conversion stores nothing, so its element keeps
// its zero; the next one goes on from wherever the failed one stopped. Read
// through the descriptor, so that a table that comes down a pipe is not
// waited on past its last needed number; nothing has been read from the
// stream, so its buffer holds nothing that would be missed.
int read_table(std::FILE *table, float *values) {
  return gridimage_table::read_table_fd(fileno(table), values, MAP_VALUES);
}

// Runs one map job; returns false when the map is incomplete or unwritten.
bool convert(const Map_job &job) {
  Image image = Alloc_image(MAP_SIDE, MAP_SIDE);
  float *values = image[0];
  std::FILE *table = std::fopen(job.table, "r");
  if (table == nullptr) {
    report("%s", job.open_error);
    std::exit(2);
  }
  std::puts(job.progress);
  const int stored = read_table(table, values);
  std::fclose(table);
  bool ok = true;
  if (stored < MAP_VALUES) {
    report("Error reading file %s: only %d of %d values read\n", job.table,
           stored, MAP_VALUES);
    ok = false;
  }
  for (int k = 0; k < MAP_VALUES; ++k) values[k] *= MAP_SCALE;
  if (Write_image(job.output, values, MAP_SIDE, MAP_SIDE, 1) == 0) {
    report("Error writing file %s\n", job.output);
    ok = false;
  }
  Free_image(image);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  const char *request = nullptr;  // the first --help or --version
  for (int i = 1; i < argc; ++i) {
    if (is_option(argv[i], "-h", "--help") ||
        is_option(argv[i], "-V", "--version")) {
      if (request == nullptr) request = argv[i];
      continue;
    }
    report(
        "map_convert: unexpected argument '%s' (it takes none; see "
        "map_convert --help)\n",
        argv[i]);
    return 2;
  }
  if (request != nullptr) {
    return is_option(request, "-h", "--help") ? print(HELP) : print(VERSION);
  }

  bool ok = true;
  for (const Map_job &job : MAP_JOBS) ok = convert(job) && ok;
  return ok ? 0 : 2;
}
