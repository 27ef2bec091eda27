// The fast paths together: whole learnt lines where a line starts, and
// runs of single numbers of learnt layouts up to the next line.
#ifndef GRIDIMAGE_TABLE_SCAN_H
#define GRIDIMAGE_TABLE_SCAN_H

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "table/classes.h"
#include "table/layout.h"
#include "table/line.h"
#include "table/line_avx2.h"
#include "table/run.h"

namespace gridimage_table {
namespace {

// Numbers read singly after a line fails to be learnt, before another try.
constexpr int LINE_RETRY = 4096;

// What the fast paths have learnt of a table so far.
struct Learnt {
  Layout layout;
  Line_converter lines;
  // Numbers the runs of single numbers are to take before the next attempt
  // to learn a line, after one failed.
  int singles_before_learning = 0;

  explicit Learnt(bool wider) : lines(wider) {}
};

// Converts plain numbers as scan_run does, in whichever layouts they come,
// and whole lines of a learnt form where a line starts after buf, from
// `at`, the start of a number, into values, at most room of them; returns
// how many, and moves `at` to the start of the next number.
[[gnu::always_inline]] inline int scan_fast(const unsigned char *&at,
                                            const unsigned char *limit,
                                            float *values, int room,
                                            const unsigned char *buf,
                                            Learnt &learnt) {
  const auto enough_left = [limit](const unsigned char *p, std::ptrdiff_t n) {
    return limit - p >= n + static_cast<std::ptrdiff_t>(MARGIN);
  };
  int n = 0;
  for (;;) {
    const unsigned char *const from = at;
    int want = room - n;
    const unsigned char *s = at;
    while (s > buf && s[-1] == ' ') --s;
    if (s > buf && s[-1] == '\n') {
      const Learnt_line &line = learnt.lines.line;
      int got = line.length != 0
                    ? scan_lines(s, limit, values + n, want, learnt.lines)
                    : 0;
      // Relearnt when the line differs, not where it ends the block.
      if (got == 0 && learnt.singles_before_learning <= 0 &&
          enough_left(s, LINE_BYTES) &&
          (line.length == 0 || !line_matches(line, s))) {
        const void *const e = std::memchr(s, '\n', LINE_BYTES);
        if (e != nullptr &&
            learn_line(
                s,
                static_cast<int>(static_cast<const unsigned char *>(e) - s) + 1,
                learnt.lines))
          got = scan_lines(s, limit, values + n, want, learnt.lines);
        else
          learnt.singles_before_learning = LINE_RETRY;
      }
      if (got > 0) {
        n += got;
        at = s;
        if (n == room || !enough_left(s, 0)) return n;
        continue;
      }
    }
    if (learnt.singles_before_learning <= 0) {
      // Single numbers up to the end of the line, to meet the next line at
      // its start.
      const unsigned char *const e = static_cast<const unsigned char *>(
          std::memchr(at, '\n', static_cast<std::size_t>(limit - at)));
      if (e != nullptr) {
        int numbers = 0;
        for (const unsigned char *p = at; p < e; ++p)
          numbers += !is_space(*p) && (p == at || is_space(p[-1]));
        want = std::min(want, numbers);
      }
    }
    const int got = scan_layout_run(at, limit, values + n, want, learnt.layout);
    n += got;
    learnt.singles_before_learning -= got;
    // Stopped at a number of another form: a learnt one goes on in its run.
    if (at == from || n == room || !enough_left(at, 0)) return n;
  }
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_SCAN_H
