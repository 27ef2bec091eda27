// Runs of plain numbers of one layout, 64 bytes at a time.
#ifndef GRIDIMAGE_TABLE_RUN_H
#define GRIDIMAGE_TABLE_RUN_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/batch_sse2.h"
#include "table/layout.h"

namespace gridimage_table {
namespace {

// After a number at q, which starts at byte at of the 64 whose white space
// is space, did not fit the layout: learns its layout and tells whether
// that holds, or false when it is no plain number wholly in the 64 bytes.
[[gnu::noinline]] bool relearn(const unsigned char *q, int at,
                               std::uint64_t space, Layout &layout) {
  if (at >= 64) return false;
  const std::uint64_t after = space >> at;
  if (after == 0) return false;  // it may go on past the chunk
  return learn(q, std::countr_zero(after), layout) && Matcher(layout)(q);
}

// The lowest n set bits of mask (all of them when it has fewer).
inline std::uint64_t lowest_bits(std::uint64_t mask, int n) {
  std::uint64_t kept = 0;
  for (; n > 0 && mask != 0; --n) {
    kept |= mask & -mask;
    mask &= mask - 1;
  }
  return kept;
}

// Converts plain numbers of the layout, 64 bytes at a time, from *at (the
// start of a number), into values, at most room of them, while at least
// MARGIN bytes are left before limit, and returns how many. *at moves to
// the start of the next number: the first that is not plain, or that lies
// beyond. A number of another layout is learnt from; the run goes on in
// that one while it has the same form of exponent and width of digits.
// Where each number starts comes from the mask of white space alone, so
// the numbers are independent work.
template <Exponent E, bool wide>
int scan_run(const unsigned char **at, const unsigned char *limit,
             float *values, int room, Layout &layout) {
  Fast<E, wide> fast(layout);
#if defined(__SSE2__)
  Batch batch = batch_for(layout);
  // Numbers waiting to be converted four at a time.
  const unsigned char *waiting[4];
  float *waiting_out = values;
  unsigned signs = 0;
  int count = 0;
  const auto flush = [&] {
    for (int j = 0; j < count; ++j) {
      const std::uint32_t bits = fast.value(waiting[j]) | (signs >> j & 1)
                                                              << 31;
      std::memcpy(waiting_out + j, &bits, sizeof bits);
    }
    count = 0;
    signs = 0;
  };
#else
  const auto flush = [] {};
#endif
  const unsigned char *p = *at;
  float *const first = values;
  float *const last = values + room;
  while (limit - p >= static_cast<std::ptrdiff_t>(MARGIN) && values < last) {
    const std::uint64_t space = space_mask(p);
    const std::uint64_t all = ~space & (space << 1 | 1);
    // At most 32 numbers start in 64 bytes: fewer may be wanted at the end.
    std::uint64_t starts =
        last - values < 32 ? lowest_bits(all, static_cast<int>(last - values))
                           : all;
    const std::uint64_t left = all ^ starts;
    for (; starts != 0; ++values) {
      const int i = std::countr_zero(starts);
      const unsigned c = p[i];
      const std::uint32_t negative = c == '-';
      const int body = i + (((c - '+') & 0xFD) == 0);
      const unsigned char *const q = p + body;
      const int end = body + fast.length;
      if (end >= 64 && i > 0) break;  // the next chunk starts with it
      if (end >= 64 || ((space >> end) & 1) == 0 || !fast.matches(q)) {
        flush();
        if (!relearn(q, body, space, layout) || layout.exponent != E ||
            (layout.digits > 8) != wide) {
          *at = p + i;
          return static_cast<int>(values - first);
        }
        fast = Fast<E, wide>(layout);
#if defined(__SSE2__)
        batch = batch_for(layout);
#endif
      }
#if defined(__SSE2__)
      if (batch.usable) {
        if (count == 0) waiting_out = values;
        waiting[count] = q;
        signs |= negative << count;
        if (++count == 4) {
          if (batch_values(waiting, fast.length, batch, signs, waiting_out)) {
            count = 0;
            signs = 0;
          } else {
            flush();
          }
        }
        starts &= starts - 1;
        continue;
      }
#endif
      const std::uint32_t bits = fast.value(q) | negative << 31;
      std::memcpy(values, &bits, sizeof bits);
      starts &= starts - 1;
    }
    starts |= left;
    p += starts != 0 ? std::countr_zero(starts) : 64;
  }
  flush();
  *at = p;
  return static_cast<int>(values - first);
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_RUN_H
