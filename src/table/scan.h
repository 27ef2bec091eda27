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
#include "table/lines.h"
#include "table/longs.h"
#include "table/run.h"
#include "table/spaced.h"
#include "table/spaced_avx2.h"
#include "table/words.h"

namespace gridimage_table {
namespace {

// Numbers read singly after a line fails to be learnt, before another try.
constexpr int LINE_RETRY = 4096;
// Lines learnt one after another that each held for one line only, before
// learning is put off as for a line that fails to be learnt; each time
// again with no line between that held for more than one, it is put off
// twice as long, up to LINE_RETRY << LINE_BACKOFFS numbers.
constexpr int LINE_RELEARNS = 8;
constexpr int LINE_BACKOFFS = 6;
// Runs that may take no number before the next is put off, and the numbers
// taken by the white space between them (scan_spaced) for each miss before
// another run.
constexpr int RUN_MISSES = 4;
constexpr int RUN_SHORT = 4;
constexpr int RUN_BACKOFF = 256;

// What the fast paths have learnt of a table so far.
struct Learnt {
  Layout layout;
  Long_layout long_layout;    // for numbers too long for layout
  bool long_numbers = false;  // the last run was of long_layout
  Line_converter lines;
  // Numbers the runs of single numbers are to take before the next attempt
  // to learn a line, after one failed.
  int singles_before_learning = 0;
  // Runs that took few numbers, one after another, and the numbers to be
  // taken without a layout before the next run: after misses, runs are
  // tried ever more seldom, so that a table no run suits costs a run's
  // start rarely.
  int lines_relearnt = 0;
  int lines_put_off = 0;  // times in a row, for lines of one line
  int runs_missed = 0;
  int singles_before_run = 0;
  int run_places = -1;  // of the layout a run ended in, the last time
  // The '\n' that ends the line at line_from in the buffer's fill number
  // `fill`, or the end of the data when the line goes on past it.
  const unsigned char *line_from = nullptr, *line_stop = nullptr;
  unsigned long fill = 0;
  // Bytes the searches for line ends have looked at: each byte of a fill at
  // most once, which the tests check.
  unsigned long long searched = 0;
  // The numbers between white space go through the AVX2 loop.
  bool spaced_avx2;

  explicit Learnt(gridimage_internal::Vector_path path)
      : lines(path),
        spaced_avx2(path == gridimage_internal::Vector_path::avx2) {}

  // Called when the buffer holds fill number `number`: ends found in
  // another fill mean nothing now.
  void refilled(unsigned long number) {
    if (number == fill) return;
    fill = number;
    line_from = line_stop = nullptr;
  }

  // The end of the line at p, before limit; p lies at or after the last
  // place asked about in the same fill.
  const unsigned char *line_end(const unsigned char *p,
                                const unsigned char *limit) {
    if (line_from != nullptr && p >= line_from && p <= line_stop)
      return line_stop;
    const auto *const e = static_cast<const unsigned char *>(
        std::memchr(p, '\n', static_cast<std::size_t>(limit - p)));
    line_from = p;
    line_stop = e != nullptr ? e : limit;
    searched += static_cast<unsigned long long>(line_stop - p);
    return line_stop;
  }
};

// Converts plain numbers as scan_run does, in whichever layouts they come,
// or by the white space between them where layouts change too often,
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
      if (got > 0) learnt.lines_relearnt = 0;
      if (got > line.numbers) learnt.lines_put_off = 0;
      // Relearnt when the line differs, not where it ends the block.
      if (got == 0 && learnt.singles_before_learning <= 0 &&
          enough_left(s, LINE_BYTES) &&
          (line.length == 0 || !line_matches(line, s))) {
        const void *const e = std::memchr(s, '\n', LINE_BYTES);
        if (e != nullptr &&
            learn_line(
                s,
                static_cast<int>(static_cast<const unsigned char *>(e) - s) + 1,
                learnt.lines)) {
          got = scan_lines(s, limit, values + n, want, learnt.lines);
          // A form that holds for one line only, again and again (signs
          // that move the widths of "%.6e"), costs more to learn than it
          // saves.
          if (got > line.numbers) {
            learnt.lines_put_off = 0;
          } else if (++learnt.lines_relearnt > LINE_RELEARNS) {
            learnt.lines_relearnt = 0;
            learnt.singles_before_learning =
                LINE_RETRY << std::min(learnt.lines_put_off, LINE_BACKOFFS);
            ++learnt.lines_put_off;
          }
        } else {
          learnt.singles_before_learning = LINE_RETRY;
        }
      }
      if (got > 0) {
        n += got;
        at = s;
        if (n == room || !enough_left(s, 0)) return n;
        continue;
      }
    }
    // Single numbers up to the end of the line, to meet the next line at
    // its start. The end is searched for once a line, not once a run: runs
    // of a table of many layouts are short, and a search from each to the
    // end of a long line made the cost of a number grow with the line.
    const unsigned char *stop = limit;
    if (learnt.singles_before_learning <= 0) stop = learnt.line_end(at, limit);
    // NaN and infinity words where a run or the white space stopped: the
    // layout learnt goes on after them.
    if (word_start(at)) {
      const int got = scan_words(at, limit, stop, values + n, want);
      if (got == 0) return n;  // one the caller takes singly
      n += got;
      learnt.singles_before_learning -= got;
      if (n == room || !enough_left(at, 0)) return n;
      continue;
    }
    if (learnt.singles_before_run > 0) {
      // Where runs do not pay, numbers go by the white space between them.
      const int got =
          scan_spaced_as(learnt.spaced_avx2, at, limit, stop, values + n,
                         std::min(want, learnt.singles_before_run));
      if (got == 0) {
        --learnt.singles_before_run;  // the caller takes this one singly
        return n;
      }
      n += got;
      learnt.singles_before_run -= got;
      learnt.singles_before_learning -= got;
      if (n == room || !enough_left(at, 0)) return n;
      continue;
    }
    // A run of short numbers, or of long ones where the last run was: the
    // other when it takes none.
    int got = learnt.long_numbers
                  ? scan_long_layout_run(at, limit, values + n, want,
                                         learnt.long_layout, stop,
                                         avx2_path(learnt.lines))
                  : scan_layout_run(at, limit, values + n, want, learnt.layout,
                                    stop, avx2_path(learnt.lines));
    if (got == 0) {
      learnt.long_numbers = !learnt.long_numbers;
      got = learnt.long_numbers
                ? scan_long_layout_run(at, limit, values + n, want,
                                       learnt.long_layout, stop,
                                       avx2_path(learnt.lines))
                : scan_layout_run(at, limit, values + n, want, learnt.layout,
                                  stop, avx2_path(learnt.lines));
    }
    // A run of fewer than 4 (where more were wanted) costs more than it
    // saves: the numbers of "%g" change their layouts that often.
    const bool churned = learnt.layout.churned;
    learnt.layout.churned = false;
    // One that stopped at a NaN or infinity word is no miss.
    if (((got < RUN_SHORT && got < want) || churned) && !word_start(at) &&
        ++learnt.runs_missed > RUN_MISSES)
      learnt.singles_before_run =
          RUN_BACKOFF * std::min(learnt.runs_missed, RUN_BACKOFF);
    else if (got >= RUN_SHORT && !churned)
      learnt.runs_missed = 0;
    // Numbers with no exponent go faster by the white space, two a step,
    // than by runs of their layouts, where the reader's path is AVX2.
    if (learnt.spaced_avx2 && got > 0 && !learnt.long_numbers &&
        learnt.layout.exponent == NO_EXPONENT)
      learnt.singles_before_run = RUN_BACKOFF * RUN_BACKOFF;
#if !GRIDIMAGE_SSE2
    // The portable and the NEON code's too, when the places of the layouts
    // change from run to run ("%g", "%.9g"), which makes the runs learn layouts
    // at many numbers; not those whose places stay ("%f", "%.3f").
    if (got > 0 && !learnt.long_numbers) {
      if (learnt.run_places >= 0 && learnt.layout.places != learnt.run_places)
        learnt.singles_before_run = RUN_BACKOFF * RUN_BACKOFF;
      learnt.run_places = learnt.layout.places;
    }
#endif
    n += got;
    learnt.singles_before_learning -= got;
    // Stopped at a number of another form: a learnt one goes on in its run.
    if (at == from || n == room || !enough_left(at, 0)) return n;
  }
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_SCAN_H
