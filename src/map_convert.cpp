// map_convert: turns the map tables "newpri.tab" and "newsec.tab" of the
// working directory into the raw float images "primary.new" and
// "second.new", every value scaled by MAP_SCALE. Takes no arguments.
//
// Exit status 0 when both maps were read in full and written; 2 when a table
// cannot be opened or memory runs out (the run stops there), or when a table
// held fewer than MAP_SIDE * MAP_SIDE numbers or a map could not be written
// (the run goes on, the missing values stay zero).

#include <cstdio>
#include <cstdlib>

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

// Formats a message into a buffer first, so it goes out in one write.
template <typename... Args>
void report(const char *format, Args... args) {
  char line[256];
  const int length = std::snprintf(line, sizeof line, format, args...);
  if (length > 0)
    std::fwrite(line, 1, static_cast<std::size_t>(length), stderr);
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

int main() {
  bool ok = true;
  for (const Map_job &job : MAP_JOBS) ok = convert(job) && ok;
  return ok ? 0 : 2;
}
