// The vector instruction sets the library's fast paths are written for, in
// one list that the library, its tests, fuzz targets and benchmarks share:
// each path is chosen, run, compared or skipped by this list alone.
// Internal to the library: not installed.
#ifndef GRIDIMAGE_VECTOR_PATHS_H
#define GRIDIMAGE_VECTOR_PATHS_H

#if defined(__x86_64__) || defined(__i386__)
#define GRIDIMAGE_X86 1
#else
#define GRIDIMAGE_X86 0
#endif

// The paths this build has. SSE2 wherever the compiler targets it: every
// x86-64, and 32-bit x86 built with -msse2. AVX2 and AVX-512 besides, in
// functions built for them and chosen at run time, where the compiler
// builds SSE2 code for x86 and can target a function at a wider set: the
// wider paths stand on SSE2's single-precision arithmetic, never on x87's.
// Each path's code tests its macro alone; elsewhere (aarch64, s390x and the
// rest) the base path's portable code does it all. A build with
// GRIDIMAGE_PORTABLE (cmake -DGRIDIMAGE_PORTABLE=ON) has that code alone on
// x86 too, so that it is tested and measured there.
#if !defined(GRIDIMAGE_PORTABLE)
#define GRIDIMAGE_PORTABLE 0
#endif

#if defined(__SSE2__) && !GRIDIMAGE_PORTABLE
#define GRIDIMAGE_SSE2 1
#else
#define GRIDIMAGE_SSE2 0
#endif

// NEON on little-endian aarch64: the base path's stages that pay for it
// take it in place of their portable code.
#if defined(__ARM_NEON) && defined(__aarch64__) && \
    !defined(__ARM_BIG_ENDIAN) && !GRIDIMAGE_PORTABLE
#define GRIDIMAGE_NEON 1
#else
#define GRIDIMAGE_NEON 0
#endif

#if GRIDIMAGE_X86 && GRIDIMAGE_SSE2 && (defined(__GNUC__) || defined(__clang__))
#define GRIDIMAGE_AVX2 1
#define GRIDIMAGE_AVX512 1
#else
#define GRIDIMAGE_AVX2 0
#define GRIDIMAGE_AVX512 0
#endif

// The library's internal functions: linked into its own programs and tests,
// never exported from the shared library.
#define GRIDIMAGE_INTERNAL __attribute__((visibility("hidden")))

namespace gridimage_internal {

// Narrowest first. The base path is SSE2 on x86 (every x86-64 has it, and
// 32-bit builds ask for it), and the portable code elsewhere: four lanes of
// the compiler's generic vectors in Convolve, plain code in the table
// reader. Only the base path is in every build and on every processor.
// The AVX2 path takes POPCNT, BMI1 and BMI2 besides, which every processor
// with AVX2 has: the table reader's syntax pass counts with POPCNT, and its
// masks are walked by BMI's shifts, lowest bits and trailing zeros (never
// by pdep or pext, slow on some of those processors).
enum class Vector_path { base, avx2, avx512 };

// The target of every function of the table reader's AVX2 path.
#define GRIDIMAGE_AVX2_TARGET "avx2,popcnt,bmi,bmi2"

struct Vector_path_name {
  Vector_path path;
  const char *name;  // what runs, for messages
  const char *tag;   // the same as an identifier, for test names
};

inline constexpr Vector_path_name VECTOR_PATHS[] = {
#if GRIDIMAGE_SSE2
    {Vector_path::base, "SSE2", "SSE2"},
#else
    {Vector_path::base, "portable", "Portable"},
#endif
    {Vector_path::avx2, "AVX2", "AVX2"},
    {Vector_path::avx512, "AVX-512", "AVX512"},
};

// The paths of the table reader: AVX2 for its whole lines and its syntax
// pass, and the base path. Convolve has every path in the list.
inline constexpr Vector_path_name TABLE_READER_PATHS[] = {VECTOR_PATHS[0],
                                                          VECTOR_PATHS[1]};

// Whether this build has path and this processor runs it, asked of the
// processor on each call: the one place that asks it.
GRIDIMAGE_INTERNAL bool runs_here(Vector_path path);

// Why path does not run here, as a sentence such as "no AVX2 on this
// processor"; null when it does.
GRIDIMAGE_INTERNAL const char *why_not_here(Vector_path path);

}  // namespace gridimage_internal

#endif  // GRIDIMAGE_VECTOR_PATHS_H
