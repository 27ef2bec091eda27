// Which loop converts the learnt lines: the AVX2 kernels (table/line_avx2.h)
// where the reader's path is AVX2 and a line's numbers suit them, else
// scan_lines (table/line.h), SSE2 or plain. The same bits either way.
#ifndef GRIDIMAGE_TABLE_LINES_H
#define GRIDIMAGE_TABLE_LINES_H

#include "table/classes.h"
#include "table/line.h"
#include "vector_paths.h"

#if GRIDIMAGE_AVX2
#include "table/line_avx2.h"
#endif

namespace gridimage_table {
namespace {

#if GRIDIMAGE_AVX2
// The learnt line, and whether it goes through the AVX2 loop.
struct Line_converter : Avx2_line {
  bool avx2_allowed;  // the reader's path is AVX2
  bool avx2 = false;  // this line goes through it

  // For path, which this processor must run (runs_here).
  explicit Line_converter(gridimage_internal::Vector_path path)
      : avx2_allowed(path == gridimage_internal::Vector_path::avx2) {}
};

inline bool learn_line(const unsigned char *s, int length,
                       Line_converter &lines) {
  if (!learn_line(s, length, lines.line)) return false;
  lines.avx2 = lines.avx2_allowed && avx2_gather_for(lines.line, lines.gather);
  return true;
}

inline int scan_lines(const unsigned char *&s, const unsigned char *limit,
                      float *values, int room, const Line_converter &lines) {
  if (lines.avx2)
    return AVX2_SCANS[(lines.line.length - 1) / 32](s, limit, values, room,
                                                    lines);
  return scan_lines(s, limit, values, room, lines.line);
}
#else
// Without AVX2 every learnt line goes through the SSE2 or plain loop,
// whatever the path.
struct Line_converter {
  Learnt_line line;

  explicit Line_converter(gridimage_internal::Vector_path) {}
};

inline bool learn_line(const unsigned char *s, int length,
                       Line_converter &lines) {
  return learn_line(s, length, lines.line);
}

inline int scan_lines(const unsigned char *&s, const unsigned char *limit,
                      float *values, int room, const Line_converter &lines) {
  return scan_lines(s, limit, values, room, lines.line);
}
#endif

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_LINES_H
