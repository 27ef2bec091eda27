// Runs of one short learnt layout in AVX2, a chunk of 64 bytes at a time:
// in a build that has the AVX2 path (GRIDIMAGE_AVX2), run only where the
// reader's path is AVX2 (scan_run in table/run.h chooses). Where each
// number starts, where its sign is and whether white space ends it are
// found for the whole chunk at once from its masks; then the numbers are
// checked against the layout by the loads that convert them, eight at a
// time in double lanes, which hold mantissas of up to 8 digits exactly.
#ifndef GRIDIMAGE_TABLE_RUNS_AVX2_H
#define GRIDIMAGE_TABLE_RUNS_AVX2_H

#include "vector_paths.h"

#if GRIDIMAGE_AVX2
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/classes.h"
#include "table/exact.h"
#include "table/layout.h"
#include "table/line_avx2.h"

namespace gridimage_table {
namespace {

// The powers of ten that are exact doubles, 10^0 to 10^22: a mantissa m
// below 2^53 times or over one of them is one correctly rounded double
// operation.
constexpr int EXACT_DOUBLE_POWER = 22;

// The most places after the point of a layout the AVX2 run takes (it
// takes at most 8 digits).
constexpr int RUN_PLACES = 8;

// What converts the numbers of one layout: each number is loaded as 16
// bytes from the byte before its body (its sign, or white space), and
// gathered by one shuffle into its digits, most significant first and
// ending at byte 7, its exponent's sign at byte 8, its exponent's digits at
// bytes 10 and 11 and the byte before it at 12; less '0' and '+' (bytes
// with nothing gathered are zero; the byte before, white space or a sign,
// is less '+' 0 but for '-', 2), tens weigh pairs of bytes, then hundreds
// pairs of those, into dwords of its first four digits' value, its last
// four's, its exponent plus 100 when that is negative, and 0 or 2 for its
// sign, which groups then weigh by -2^14 into the exponent's dword: bit 31
// of it, clear of the exponent's byte.
//
// "-1.2345e-05" gathers to 0 0 0 1 2 3 4 5 | 2 0 | 0 5 | 2 0 0 0: tens
// make 0 1 23 45 100 5 2 0, hundreds 1 2345 105 2; then 10^4 and 1 make
// the digits 12345, and 1 and -2^14 105 - 2^15, whose low byte is the
// exponent -5 (less the 4 places: 12345 / 10^9) and bit 31 the sign.
// (Left unset until run_avx2_for fills it: a run that never takes the
// AVX2 loop spends nothing on it.)
struct Run_avx2 {
  bool usable;  // at most 8 digits
  int length;
  int places;
  alignas(16) unsigned char from[16];
  alignas(16) unsigned char zero[16];
  // The layout's masks a byte further on: byte 0, the byte before the
  // body, passes whatever it is (the starts of the masks found it).
  alignas(16) unsigned char set[16], low[16], keep[16], width[16];
};

// A layout whose numbers the AVX2 run takes: at most 8 digits, and a body
// of at most 15 bytes, which a load from the byte before it holds.
inline bool run_avx2_suits(const Layout &l) {
  return l.digits <= 8 && l.places <= RUN_PLACES && l.length <= 15;
}

inline void run_avx2_for(const Layout &l, Run_avx2 &r) {
  r.usable = run_avx2_suits(l);
  if (!r.usable) return;
  r.length = l.length;
  r.places = l.places;
  layout_gather(l, 1, {10, 11, 8}, r.from, r.zero);
  r.from[12] = 0;
  r.zero[12] = '+';
  const auto later = [](const unsigned char *from, unsigned char *to) {
    to[0] = 0;
    std::memcpy(to + 1, from, 15);
  };
  later(l.set, r.set);
  later(l.low, r.low);
  later(l.keep, r.keep);
  later(l.width, r.width);
}

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline __m256i run_load_two(const unsigned char *a,
                                                                   const unsigned char *b) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)), 1);
}

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline __m256i run_broadcast(const unsigned char *m) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(m)));
}

// Bit i of the masks: byte i of the 64 at p is white space, a sign; and
// of space_after, byte 64 + i.
struct Run_masks {
  std::uint64_t space, sign;
  std::uint32_t space_after;
};

// White space is the byte the table holds at the place of its low four
// bits (bytes of bit 7 look up 0): ' ' at 0, '\t' to '\r' at 9 to 13, and
// at the other places 0, which no byte of those low bits is; and a sign
// the byte the other table holds, '+' at 11 and '-' at 13, and at the
// other places 0x80, which no byte is that looks it up (a NUL looks up
// place 0: a 0 there would take it for a sign).
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline __m256i run_spaces(__m256i x) {
  const __m256i table =
      _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0,  //
                       ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0);
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, x), x);
}

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline __m256i run_signs(__m256i x) {
  constexpr char o = static_cast<char>(0x80);
  const __m256i table = _mm256_setr_epi8(o, o, o, o, o, o, o, o, o, o, o, '+', o, '-', o, o,  //
                                         o, o, o, o, o, o, o, o, o, o, o, '+', o, '-', o, o);
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, x), x);
}

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline std::uint32_t run_bits(__m256i v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline Run_masks run_masks(const unsigned char *p) {
  const auto at = [p](int k) __attribute__((target(GRIDIMAGE_AVX2_TARGET))) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + k));
  };
  const __m256i x0 = at(0), x1 = at(32);
  const auto both = [](std::uint32_t lo, std::uint32_t hi) {
    return lo | static_cast<std::uint64_t>(hi) << 32;
  };
  return {both(run_bits(run_spaces(x0)), run_bits(run_spaces(x1))),
          both(run_bits(run_signs(x0)), run_bits(run_signs(x1))), run_bits(run_spaces(at(64)))};
}

// Doubles of the powers, as factor and divisor, for each number of places
// and each exponent as the gather makes it (e, or 100 + |e| for a negative
// one): the exact power 10^(e - places) is one of the two, the other 1.
// Where the power is out of reach the factor is 2^-1000 instead, which
// makes any value but 0 fall below the normal floats, and so go to the
// exact path.
struct Run_powers {
  double times[RUN_PLACES + 1][200], over[RUN_PLACES + 1][200];
};
constexpr Run_powers RUN_POWERS = [] {
  Run_powers s{};
  double ten[EXACT_DOUBLE_POWER + 1] = {1};
  for (int e = 1; e <= EXACT_DOUBLE_POWER; ++e) ten[e] = ten[e - 1] * 10;
  double out_of_reach = 1;
  for (int b = 0; b < 1000; ++b) out_of_reach /= 2;
  for (int places = 0; places <= RUN_PLACES; ++places) {
    for (int raw = 0; raw < 200; ++raw) {
      const int k = (raw < 100 ? raw : 100 - raw) - places;
      double &times = s.times[places][raw], &over = s.over[places][raw];
      times = over = 1;
      if (k > EXACT_DOUBLE_POWER || k < -EXACT_DOUBLE_POWER) {
        times = out_of_reach;
      } else if (k >= 0) {
        times = ten[k];
      } else {
        over = ten[-k];
      }
    }
  }
  return s;
}();

// Lanes that one double operation does not settle, converted after the
// loop (which then calls nothing, and keeps its registers).
struct Run_fixes {
  static constexpr int ROOM = 128;
  struct Fix {
    float *out;
    const unsigned char *q;
    std::uint32_t m, sign;
    int e;
  };
  int count = 0;
  Fix at[ROOM];
};

[[gnu::noinline]] inline void run_fix(Run_fixes &fixes, int length) {
  for (int j = 0; j < fixes.count; ++j) {
    const Run_fixes::Fix &f = fixes.at[j];
    const std::uint32_t b = slow_value_bits(f.m, f.e, f.q, length) | f.sign;
    std::memcpy(f.out, &b, sizeof b);
  }
  fixes.count = 0;
}

// The constants of the conversion, loaded once a run.
struct Run_avx2_weights {
  __m256i set, low, keep, width;  // the layout's check, two numbers at once
  __m256i from, zero, tens, hundreds, groups;
  const double *times, *over;  // the layout's powers, by the exponents
  int places;
};

[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline Run_avx2_weights run_avx2_weights(const Run_avx2 &r) {
  Run_avx2_weights w;
  w.set = run_broadcast(r.set);
  w.low = run_broadcast(r.low);
  w.keep = run_broadcast(r.keep);
  w.width = run_broadcast(r.width);
  w.from = run_broadcast(r.from);
  w.zero = run_broadcast(r.zero);
  w.tens = _mm256_setr_epi8(                                 //
      10, 1, 10, 1, 10, 1, 10, 1, 50, 0, 10, 1, 1, 0, 0, 0,  //
      10, 1, 10, 1, 10, 1, 10, 1, 50, 0, 10, 1, 1, 0, 0, 0);
  w.hundreds = _mm256_setr_epi16(100, 1, 100, 1, 1, 1, 1, 0,  //
                                 100, 1, 100, 1, 1, 1, 1, 0);
  w.groups = _mm256_setr_epi16(10000, 1, 1, -16384, 10000, 1, 1, -16384,  //
                               10000, 1, 1, -16384, 10000, 1, 1, -16384);
  w.times = RUN_POWERS.times[r.places];
  w.over = RUN_POWERS.over[r.places];
  w.places = r.places;
  return w;
}

// Converts the eight numbers whose bodies follow q[0] to q[7] (their
// signs, or white space) into out, count of them (1 to 8) stored; lanes
// left to the exact scalar path go to fixes. False,
// with nothing stored, when one of the eight is not of the layout: the
// same loads check them.
//
// The digits' value m (below 10^8) is an exact double, and m times or
// over an exact power of ten the double d nearest the value. Rounding is
// monotonic and even about 0, and the points halfway between two floats
// are doubles, so d rounds to the float the value does unless d is one of
// those points itself: its 29 bits below a float's precision a 1 and 28
// zeros. Such lanes, and those below the normal floats or beyond the
// exact powers, go to the exact scalar conversion.
[[gnu::target(GRIDIMAGE_AVX2_TARGET), gnu::always_inline]] inline bool run_avx2_eight(
    const unsigned char *const *q, const Run_avx2_weights &w, float *out, int count,
    Run_fixes &fixes) {
  // Not 0 in the bytes of the eight that are not of the layout: by how far
  // each lies beyond its width.
  __m256i wrong = _mm256_setzero_si256();
  const auto two = [&w, &wrong ](const unsigned char *a, const unsigned char *b)
      __attribute__((target(GRIDIMAGE_AVX2_TARGET))) {
    const __m256i x = run_load_two(a, b);
    const __m256i c = _mm256_and_si256(_mm256_sub_epi8(_mm256_or_si256(x, w.set), w.low), w.keep);
    wrong = _mm256_or_si256(wrong, _mm256_subs_epu8(c, w.width));
    const __m256i y = _mm256_subs_epu8(_mm256_shuffle_epi8(x, w.from), w.zero);
    return _mm256_madd_epi16(_mm256_maddubs_epi16(y, w.tens), w.hundreds);
  };
  const auto four =
      [&w, &two ](const unsigned char *const *f) __attribute__((target(GRIDIMAGE_AVX2_TARGET))) {
    return _mm256_madd_epi16(_mm256_packs_epi32(two(f[0], f[1]), two(f[2], f[3])), w.groups);
  };
  // Dwords m0 e0 m2 e2 | m1 e1 m3 e3, and the same of 4 to 7.
  const __m256 low = _mm256_castsi256_ps(four(q));
  const __m256 high = _mm256_castsi256_ps(four(q + 4));
  if (!_mm256_testz_si256(wrong, wrong)) return false;
  // Lanes of the even numbers 0 2 4 6, then of the odd ones 1 3 5 7.
  const __m256i m = _mm256_castps_si256(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i both = _mm256_castps_si256(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
  // The exponents as RUN_POWERS takes them (e, or 100 + |e|).
  const __m256i raw = _mm256_and_si256(both, _mm256_set1_epi32(0xFF));
  // The value of four lanes.
  const auto value = [&w](__m128i mm, __m128i k) __attribute__((target(GRIDIMAGE_AVX2_TARGET))) {
    // (The masked gather: the plain one's undefined start trips GCC 12.)
    const auto gather = [&k](const double *table) __attribute__((target(GRIDIMAGE_AVX2_TARGET))) {
      return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, k,
                                      _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
    };
    return _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(mm), gather(w.times)), gather(w.over));
  };
  const __m256d even_d = value(_mm256_castsi256_si128(m), _mm256_castsi256_si128(raw));
  const __m256d odd_d = value(_mm256_extracti128_si256(m, 1), _mm256_extracti128_si256(raw, 1));
  // The lanes the rounding does not settle, d on a halfway point, or below
  // the normal floats and not 0 (there the halfway points lie elsewhere,
  // and there go the powers out of reach; above them the points lie as
  // below FLT_MAX, and the rounding makes infinity where it should): by
  // the low and high halves of the eight doubles, of the numbers 0 2 1 3
  // 4 6 5 7. A d of the lanes is 0 or at least 2^-1000, so that its high
  // half h is 0 only for 0, and it lies below the normal floats where
  // 0 < h < FLT_MIN's: there h - 1 + 2^31 is below FLT_MIN's high half
  // - 1 + 2^31 as signed numbers, and for 0 it is 2^31 - 1, above them all.
  const __m256 e = _mm256_castpd_ps(even_d), o = _mm256_castpd_ps(odd_d);
  const __m256i lows = _mm256_castps_si256(_mm256_shuffle_ps(e, o, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i highs = _mm256_castps_si256(_mm256_shuffle_ps(e, o, _MM_SHUFFLE(3, 1, 3, 1)));
  constexpr auto normal_high = static_cast<std::int32_t>(NORMAL_LOW >> 32);
  const __m256i halfway = _mm256_cmpeq_epi32(_mm256_and_si256(lows, _mm256_set1_epi32(0x1FFFFFFF)),
                                             _mm256_set1_epi32(0x10000000));
  const __m256i outside = _mm256_cmpgt_epi32(
      _mm256_set1_epi32(
          static_cast<std::int32_t>(static_cast<std::uint32_t>(normal_high) - 1 + 0x80000000u)),
      _mm256_add_epi32(highs, _mm256_set1_epi32(0x7FFFFFFF)));
  const int slow = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(halfway, outside)));
  const __m128 even = _mm256_cvtpd_ps(even_d);
  const __m128 odd = _mm256_cvtpd_ps(odd_d);
  // The eight signed (the rounding is even about 0), then in order.
  const __m256i signs = _mm256_and_si256(both, _mm256_set1_epi32(static_cast<int>(0x80000000u)));
  const __m256 f =
      _mm256_permutevar8x32_ps(_mm256_or_ps(_mm256_set_m128(odd, even), _mm256_castsi256_ps(signs)),
                               _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  if (count == 8) {
    _mm256_storeu_ps(out, f);
  } else {
    _mm256_maskstore_ps(
        out,
        _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)), f);
  }
  if (slow != 0) {
    alignas(32) std::int32_t ms[8], es[8], ss[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(ms), m);
    _mm256_store_si256(reinterpret_cast<__m256i *>(ss), signs);
    _mm256_store_si256(reinterpret_cast<__m256i *>(es), raw);
    for (int bit = 0; bit < 8; ++bit) {
      static constexpr int number[8] = {0, 2, 1, 3, 4, 6, 5, 7};
      const int j = number[bit];
      const int lane = j % 2 == 0 ? j / 2 : 4 + j / 2;  // of m
      if ((slow >> bit & 1) == 0 || j >= count) continue;
      const int e = es[lane] < 100 ? es[lane] : 100 - es[lane];
      fixes.at[fixes.count++] = {out + j, q[j] + 1, static_cast<std::uint32_t>(ms[lane]),
                                 static_cast<std::uint32_t>(ss[lane]), e - w.places};
    }
  }
  return true;
}

// Whether the chunk at p may go through the AVX2 loop: a number starts
// it, and white space ends each of its numbers of the layout's length. A
// run whose layouts change at most numbers ("%g") tries the loop often and
// mostly in vain: this is seen before anything is made for the loop, whose
// first chunk then takes the masks k made here.
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] inline bool run_avx2_fits(const unsigned char *p, int length,
                                                                 Run_masks &k) {
  k = run_masks(p);
  const std::uint64_t starts = ~k.space & (k.space << 1 | 1);
  const std::uint64_t signed_starts = starts & k.sign;
  const std::uint64_t bodies = (starts ^ signed_starts) | signed_starts << 1;
  return bodies != 0 && (((bodies << length) & ~k.space) |
                         ((bodies >> (64 - length)) & ~std::uint64_t{k.space_after})) == 0;
}

// Converts plain numbers of the layout from `at` (the start of a number)
// into values, a chunk of 64 bytes at a time while MARGIN bytes are left
// before limit, 80 before stop and room for 32 numbers, and returns how
// many; stops, leaving `at` at the start of a number or at white space
// before one, at the first chunk that holds anything else: a number of
// another layout, or none. A chunk takes the numbers that start in it, and
// the next starts where the last of them ends. Their values are made eight
// at a time once 32 wait (and at the end), and an eight that is not all of
// the layout ends the loop at the first of them, the values before it
// kept. k holds the masks of the
// chunk at `at`, as run_avx2_fits made them.
//
// A number's sign is read with its digits, from the byte before its body,
// which is white space or a sign after white space: the masks find the
// bodies so (their compares are exact), and any other byte after white
// space (a NUL, a control byte, '#', 0x80, a digit) starts a body of its
// own, which the layout's check refuses, so that the loop ends at it as
// fscanf does. Only the first number's byte before may lie outside the
// data, and is never read.
[[gnu::target(GRIDIMAGE_AVX2_TARGET)]] int scan_run_avx2(const unsigned char *&at,
                                                         const unsigned char *limit,
                                                         const unsigned char *stop, float *values,
                                                         int room, const Run_avx2 &r, Run_masks k) {
  const Run_avx2_weights w = run_avx2_weights(r);
  const int length = r.length;
  // Numbers waiting for their values, each by the byte before its body:
  // fewer than 32 from the chunks before and 32 that start in the next
  // (taken eight at a time), and room past them for eight moved at once.
  alignas(32) const unsigned char *q[72];
  int waiting = 0;
  Run_fixes fixes;
  const unsigned char *const first = at;
  const unsigned char *p = at;
  // The chunks the loop may take start at most reach bytes after first.
  const std::ptrdiff_t reach =
      std::min(limit - first - static_cast<std::ptrdiff_t>(MARGIN), stop - first - 80);
  int n = 0;  // values stored
  if (reach < 0) return 0;
  const unsigned char *const last_chunk = first + reach;
  // Numbers taken (stored or waiting), and the most there may be before a
  // chunk, so that the up to 32 that start in it fit.
  int taken = 0;
  const int most = room - 32;
  // A body at first, with no sign, has no byte before it that may be read:
  // it is taken from a copy with white space before it.
  alignas(16) unsigned char lead[32];
  bool leading = ((k.space | k.sign) & 1) == 0;
  if (leading) {
    lead[0] = ' ';
    std::memcpy(lead + 1, first, sizeof lead - 1);
  }
  // The start of the number whose body follows b: b if it is its sign.
  const auto start = [first, &lead](const unsigned char *b) {
    if (b == lead) return first;
    return *b == '+' || *b == '-' ? b : b + 1;
  };
  // Converts the full eights of the j waiting, the rest moved to the front
  // (eight moved at once); false at an eight not all of the layout, with
  // `at` at its first number.
  const auto convert = [&](int j) __attribute__((target(GRIDIMAGE_AVX2_TARGET), always_inline)) {
    if (fixes.count > Run_fixes::ROOM - 64) run_fix(fixes, length);
    int g = 0;
    for (; j - g >= 8; g += 8) {
      if (!run_avx2_eight(q + g, w, values + n, 8, fixes)) {
        if (fixes.count > 0) run_fix(fixes, length);
        at = start(q[g]);
        return false;
      }
      n += 8;
    }
    const auto moved = reinterpret_cast<__m256i *>(q);
    const auto from = reinterpret_cast<const __m256i *>(q + g);
    _mm256_store_si256(moved, _mm256_loadu_si256(from));
    _mm256_store_si256(moved + 1, _mm256_loadu_si256(from + 1));
    waiting = j - g;
    return true;
  };
  while (taken <= most) {
    const std::uint64_t starts = ~k.space & (k.space << 1 | 1);
    const std::uint64_t signed_starts = starts & k.sign;
    // A number signed at byte 63 starts the next chunk.
    const std::uint64_t bodies = (starts ^ signed_starts) | signed_starts << 1;
    if (bodies == 0 || (((bodies << length) & ~k.space) |
                        ((bodies >> (64 - length)) & ~std::uint64_t{k.space_after})) != 0)
      break;
    // Eight a step, each taking the lowest bit left (bodies is not 0).
    const int count = std::popcount(bodies);
    const unsigned char *const before = p - 1;
    std::uint64_t t = bodies;
    for (const unsigned char **o = q + waiting;; o += 8) {
#pragma GCC unroll 8
      for (int u = 0; u < 8; ++u) {
        o[u] = before + std::countr_zero(t);
        t &= t - 1;  // the lowest bit cleared (one instruction with BMI1)
        if (t == 0) goto taken;
      }
    }
  taken:
    if (leading) {
      q[waiting] = lead;
      leading = false;
    }
    waiting += count;
    taken += count;
    p += (63 - std::countl_zero(bodies)) + length;  // after the last
    // The numbers of a few chunks converted together: the loop of eights
    // is entered less often.
    if (waiting >= 32 && !convert(waiting)) return n;
    // The next chunk's masks (only of a chunk the loop may take).
    if (p > last_chunk) break;
    k = run_masks(p);
  }
  if (waiting > 0) {  // the last of them, the rest filled up to eight
    if (!convert(waiting)) return n;
    if (waiting > 0) {
      for (int h = waiting; h < 8; ++h) q[h] = q[waiting - 1];
      if (run_avx2_eight(q, w, values + n, waiting, fixes)) {
        n += waiting;
      } else {
        p = start(q[0]);
      }
    }
  }
  if (fixes.count > 0) run_fix(fixes, length);
  at = p;
  return n;
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_AVX2
#endif  // GRIDIMAGE_TABLE_RUNS_AVX2_H
