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

// The whole learnt lines the line path took from the buffer's current
// fill, in order, for a stream that counts the numbers on each line: a
// learnt line holds a known count of them, so that the count need not
// look at its bytes again. Spans past the last room are not kept, and
// their lines are counted from their bytes as any others.
struct Taken_lines {
  struct Span {
    const unsigned char *from, *to;  // a line's start, and past a line end
    int length;                      // bytes a line
    int numbers;                     // a line
  };
  static constexpr int ROOM = 32;
  int count = 0;
  Span spans[ROOM];

  void add(const unsigned char *from, const unsigned char *to, int length,
           int numbers) {
    if (count > 0) {
      Span &last = spans[count - 1];
      if (last.to == from && last.length == length && last.numbers == numbers) {
        last.to = to;
        return;
      }
    }
    if (count < ROOM) spans[count++] = {from, to, length, numbers};
  }
};

#if GRIDIMAGE_AVX2
// The learnt line, and whether it goes through the AVX2 loop.
struct Line_converter : Avx2_line {
  bool avx2_allowed;             // the reader's path is AVX2
  bool avx2 = false;             // this line goes through it
  Taken_lines *taken = nullptr;  // kept where set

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

inline int scan_lines_as(const unsigned char *&s, const unsigned char *limit,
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
  Taken_lines *taken = nullptr;  // kept where set

  explicit Line_converter(gridimage_internal::Vector_path) {}
};

inline bool learn_line(const unsigned char *s, int length,
                       Line_converter &lines) {
  return learn_line(s, length, lines.line);
}

inline int scan_lines_as(const unsigned char *&s, const unsigned char *limit,
                         float *values, int room, const Line_converter &lines) {
  return scan_lines(s, limit, values, room, lines.line);
}
#endif

// Whether the reader whose lines go through `lines` takes the AVX2 loops
// of the runs of short and of long numbers too: where its path is AVX2.
inline bool avx2_path(const Line_converter &lines) {
#if GRIDIMAGE_AVX2
  return lines.avx2_allowed;
#else
  (void)lines;
  return false;
#endif
}

// Converts whole lines of the learnt form from s as the chosen loop does,
// and keeps the lines taken where lines.taken is set.
inline int scan_lines(const unsigned char *&s, const unsigned char *limit,
                      float *values, int room, const Line_converter &lines) {
  const unsigned char *const from = s;
  const int n = scan_lines_as(s, limit, values, room, lines);
  if (lines.taken != nullptr && n > 0)
    lines.taken->add(from, s, lines.line.length, lines.line.numbers);
  return n;
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_LINES_H
