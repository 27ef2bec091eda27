// Runs of plain numbers of learnt layouts, converted 64 bytes at a time.
#ifndef GRIDIMAGE_TABLE_RUN_H
#define GRIDIMAGE_TABLE_RUN_H

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "table/classes.h"
#include "table/digits.h"
#include "table/layout.h"
#include "table/quads.h"
#include "table/runs_avx2.h"

namespace gridimage_table {
namespace {

// Bit i tells whether byte i of the 64 at p is white space: space_mask, in
// vectors where the build has them, and space_mask_words, the portable
// form, in every build (space_mask where no vector form is built).
//
// Eight bytes a step, space_bytes giving the top bit of each byte of the
// word x that is white space. In x, a byte is '\t' to '\r' when its top
// bit is clear and its low seven bits are from 9 to 13: (x | 0x80..) -
// 0x09.. and 0x8D.. - (x & 0x7F..) set the top bit of each byte in one
// bound, with no borrow across bytes. A blank is a zero byte of x ^
// 0x20..: the top bits left clear by ((y & 0x7f..) + 0x7f..) | y, as in
// count_breaks. The top bits, one a byte, are gathered by one product,
// byte i to bit 56 + i.
inline std::uint64_t space_bytes(std::uint64_t x) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t top = 0x8080808080808080ULL;
  const std::uint64_t controls = ((x | top) - 0x0909090909090909ULL) &
                                 (0x8D8D8D8D8D8D8D8DULL - (x & low7)) & ~x;
  const std::uint64_t y = x ^ 0x2020202020202020ULL;
  const std::uint64_t blanks = ~(((y & low7) + low7) | y);
  return (controls | blanks) & top;
}

inline std::uint64_t space_mask_words(const unsigned char *p) {
  std::uint64_t space = 0;
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t s = space_bytes(load8(p + 8 * i));
    space |= (((s >> 7) * 0x0102040810204080ULL) >> 56) << (8 * i);
  }
  return space;
}

#if GRIDIMAGE_SSE2
inline std::uint64_t space_mask(const unsigned char *p) {
  std::uint64_t space = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i x =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
    const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8('\t'));  // \t to \r
    const __m128i s =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t),
                     _mm_cmpeq_epi8(x, _mm_set1_epi8(' ')));
    space |= static_cast<std::uint64_t>(
                 static_cast<std::uint16_t>(_mm_movemask_epi8(s)))
             << (16 * i);
  }
  return space;
}
#elif GRIDIMAGE_NEON
// Sixteen bytes a vector; each compare's bytes, weighed 1 to 128 within
// each eight, are added pairwise three times into the mask's bytes.
inline std::uint64_t space_mask(const unsigned char *p) {
  static constexpr std::uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                               1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t w = vld1q_u8(weights);
  uint8x16_t s[4];
  for (int i = 0; i < 4; ++i) {
    const uint8x16_t x = vld1q_u8(p + 16 * i);
    const uint8x16_t t = vsubq_u8(x, vdupq_n_u8('\t'));  // \t to \r
    s[i] = vandq_u8(
        vorrq_u8(vcleq_u8(t, vdupq_n_u8(4)), vceqq_u8(x, vdupq_n_u8(' '))), w);
  }
  const uint8x16_t halves =
      vpaddq_u8(vpaddq_u8(s[0], s[1]), vpaddq_u8(s[2], s[3]));
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(halves, halves)), 0);
}
#else
inline std::uint64_t space_mask(const unsigned char *p) {
  return space_mask_words(p);
}
#endif

// After a number at q, which starts at byte offset of the 64 whose white
// space is space, did not fit the layout: learns its layout and tells
// whether that holds, or false when it is no plain number wholly in the 64
// bytes.
[[gnu::noinline]] inline bool relearn(const unsigned char *q, int offset,
                                      std::uint64_t space, Layout &layout) {
  if (offset >= 64) return false;
  const std::uint64_t after = space >> offset;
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

// Converts plain numbers of the layout, 64 bytes at a time, from `at` (the
// start of a number), into values, at most room of them, while MARGIN
// bytes are left before limit, and returns how many; none that starts at
// stop or after it (stop is limit, or the white space that ends a line).
// `at` moves to the next number, or white space before it: the first
// number that is not plain, or that lies beyond. A number of another
// layout is learnt from;
// the run goes on in that one while it has the same form of exponent and
// width of digits. Where each number starts comes from the mask of white
// space alone, so the numbers are independent work.
// Changes of layout a run makes before it may end for making too many.
constexpr int RUN_CHANGES = 4;

template <Exponent E, bool two_words>
int scan_run(const unsigned char *&at, const unsigned char *limit,
             const unsigned char *stop, float *values, int room, Layout &layout,
             bool avx2) {
  Unpacked<E, two_words> unpacked(layout);
#if GRIDIMAGE_AVX2
  // Whole chunks of the layout go through the AVX2 loop where the path is
  // AVX2; the chunks it leaves, number by number through this one. After
  // a chunk it takes nothing of, it is tried again after a chunk of one
  // layout here ("%g" changes layouts at most numbers).
  Run_avx2 wide;
  bool wide_ready = false;  // wide is for the layout
  bool try_wide = false;
#else
  (void)avx2;
#endif
  Quad_weights weights = quad_weights_for(layout);
  // After a change of layout, the weights wait for a few numbers of the
  // new one; and a run whose layouts change at most numbers ("%g") ends,
  // for the caller to take its numbers singly.
  int unweighed = -1;  // numbers since the change, or -1 once weighed
  int changes = 0;
  // Numbers waiting to be converted four at a time.
  const unsigned char *waiting[4];
  float *waiting_out = values;
  unsigned signs = 0;
  int count = 0;
  const auto flush = [&] {
    for (int j = 0; j < count; ++j) {
      const std::uint32_t bits = unpacked.value(waiting[j]) | (signs >> j & 1)
                                                                  << 31;
      std::memcpy(waiting_out + j, &bits, sizeof bits);
    }
    count = 0;
    signs = 0;
  };
  const unsigned char *p = at;
  float *const first = values;
  float *const last = values + room;
#if !GRIDIMAGE_SSE2 && !GRIDIMAGE_NEON
  // The portable code takes numbers of up to 8 digits, with no exponent or
  // the "e-05" that printf writes, one to three white space bytes apart, as
  // a table of one format writes them ("%14.6e" two or three), with no
  // mask: from s, a number's start, while each fits the layout and ends at
  // white space, the next starting after one, two or three bytes of it. It
  // returns where it stopped: a number it did not take, or white space
  // before the next.
  // (The other forms stay out, keeping the code small.)
  constexpr bool CHAINED = !two_words && (E == NO_EXPONENT || E == E_SIGN_DD);
  const auto chain = [&](const unsigned char *s) {
    flush();
    // In locals, which the stores of values leave alone; no number starts
    // at the bound or after it.
    const Unpacked<E, two_words> u = unpacked;
    const std::ptrdiff_t reach =
        std::min(stop - s, limit - s - static_cast<std::ptrdiff_t>(MARGIN) + 1);
    if (reach <= 0 || u.length > 16) return s;  // or no layout learnt yet
    const unsigned char *const bound = s + reach;
    float *out = values;
    float *const end = last;
    // s lies before bound; white space there fails the layout's check.
    while (out < end) {
      const unsigned c = *s;
      const std::uint32_t negative = c == '-';
      const unsigned char *const q = s + (((c - '+') & 0xFD) == 0);
      const unsigned char *const z = q + u.length;
      if (!is_space(*z) || !u.matches(q)) break;
      const std::uint32_t bits = u.chained_value(q) | negative << 31;
      std::memcpy(out++, &bits, sizeof bits);
      const unsigned char *next = z + 1 + is_space(z[1]);
      next += is_space(*next);
      if (next >= bound) {
        s = z;  // the white space after the number, not past stop
        break;
      }
      s = next;
    }
    values = out;
    return s;
  };
  if constexpr (CHAINED) p = chain(p);
#endif
  while (limit - p >= static_cast<std::ptrdiff_t>(MARGIN) && values < last) {
#if GRIDIMAGE_AVX2
    Run_masks first_masks;
    if (try_wide && run_avx2_suits(layout) &&
        run_avx2_fits(p, layout.length, first_masks)) {
      if (!wide_ready) run_avx2_for(layout, wide);
      wide_ready = true;
      {
        flush();
        const unsigned char *from = p;  // (p itself stays in a register)
        const int got =
            scan_run_avx2(from, limit, stop, values,
                          static_cast<int>(last - values), wide, first_masks);
        p = from;
        values += got;
        try_wide = got > 0;
        if (limit - p < static_cast<std::ptrdiff_t>(MARGIN) || values == last)
          break;
      }
    }
    const int changes_before = changes;
#endif
    const std::ptrdiff_t to_stop = stop - p;
    if (to_stop <= 0) break;
    const std::uint64_t space = space_mask(p);
    std::uint64_t all = ~space & (space << 1 | 1);
    const bool cut = to_stop < 64;
    if (cut) all &= (std::uint64_t{1} << to_stop) - 1;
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
      const int end = body + unpacked.length;
      if (end >= 64 && i > 0) break;  // the next chunk starts with it
      if (end >= 64 || ((space >> end) & 1) == 0 || !unpacked.matches(q)) {
        flush();
        if (++changes >= RUN_CHANGES &&
            2 * changes > static_cast<int>(values - first)) {
          layout.churned = true;
          at = p + i;
          return static_cast<int>(values - first);
        }
        if (!relearn(q, body, space, layout) || layout.exponent != E ||
            (layout.digits > 8) != two_words) {
          at = p + i;
          return static_cast<int>(values - first);
        }
        unpacked = Unpacked<E, two_words>(layout);
#if GRIDIMAGE_AVX2
        wide_ready = false;
#endif
        weights.usable = false;
        unweighed = 0;
      }
      if (unweighed >= 0 && ++unweighed > 4) {
        weights = quad_weights_for(layout);
        unweighed = -1;
      }
      if (weights.usable) {
        if (count == 0) waiting_out = values;
        waiting[count] = q;
        signs |= negative << count;
        if (++count == 4) {
          if (quad_values(waiting, unpacked.length, weights, signs,
                          waiting_out)) {
            count = 0;
            signs = 0;
          } else {
            flush();
          }
        }
        starts &= starts - 1;
        continue;
      }
      const std::uint32_t bits = unpacked.value(q) | negative << 31;
      std::memcpy(values, &bits, sizeof bits);
      starts &= starts - 1;
    }
    starts |= left;
#if GRIDIMAGE_AVX2
    try_wide = avx2 && changes == changes_before;
#endif
    if (starts != 0) {
      p += std::countr_zero(starts);
#if !GRIDIMAGE_SSE2 && !GRIDIMAGE_NEON
      if constexpr (CHAINED)
        p = chain(p);  // from the number that ends past the 64 bytes
#endif
    } else if (cut) {
      p = stop;  // white space: the next number lies beyond it
      break;
    } else {
      p += 64;
    }
  }
  flush();
  at = p;
  return static_cast<int>(values - first);
}

using Run_scan = int (*)(const unsigned char *&, const unsigned char *,
                         const unsigned char *, float *, int, Layout &, bool);

template <int... i>
constexpr std::array<Run_scan, sizeof...(i)> make_run_scans(
    std::integer_sequence<int, i...>) {
  return {&scan_run<static_cast<Exponent>(i / 2), i % 2 == 1>...};
}

// The run for each form of exponent and width of digits.
constexpr auto RUN_SCANS =
    make_run_scans(std::make_integer_sequence<int, 2 * EXPONENTS>{});

// The run for numbers of the layout, up to stop (by default the whole
// data), with the AVX2 loop where avx2 is set (the reader's path is AVX2).
inline int scan_layout_run(const unsigned char *&at, const unsigned char *limit,
                           float *values, int room, Layout &layout,
                           const unsigned char *stop = nullptr,
                           bool avx2 = false) {
  return RUN_SCANS[2 * layout.exponent + (layout.digits > 8)](
      at, limit, stop != nullptr ? stop : limit, values, room, layout, avx2);
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_RUN_H
