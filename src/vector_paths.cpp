/*
 * Decides whether a vector path can run, from what the build holds and what the processor reports.
 * runs_here gives the yes or no; why_not_here calls it first and, on a no, goes through the same
 * conditions again to name the first that fails. No answer is kept here, so each call works it out
 * afresh.
 */
#include "vector_paths.h"

namespace gridimage_internal {

bool runs_here(Vector_path path) {
  switch (path) {
    case Vector_path::base:
      return true;
    // Cheap once done: the answers may be wanted before libgcc's own
    // constructor has read them.
    case Vector_path::avx2:
#if GRIDIMAGE_AVX2
      __builtin_cpu_init();
      // All four features of GRIDIMAGE_AVX2_TARGET must be there, since code built for that target
      // may use any of them.
      return __builtin_cpu_supports("avx2") &&
             __builtin_cpu_supports("popcnt") &&
             __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
      return false;
#endif
    case Vector_path::avx512:
#if GRIDIMAGE_AVX512
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f");
#else
      return false;
#endif
  }
  // Reached only by a value outside the enumeration, which counts as not running.
  return false;
}

const char *why_not_here(Vector_path path) {
  if (runs_here(path)) return nullptr;
  switch (path) {
    case Vector_path::base:
      break;
#if !GRIDIMAGE_X86
    case Vector_path::avx2:
      return "no AVX2 on this processor (x86 only)";
    case Vector_path::avx512:
      return "no AVX-512 on this processor (x86 only)";
#else
    case Vector_path::avx2:
#if GRIDIMAGE_AVX2
      // runs_here has just read the answers.
      if (!__builtin_cpu_supports("avx2")) return "no AVX2 on this processor";
      if (!__builtin_cpu_supports("popcnt"))
        return "no POPCNT on this processor";
      // runs_here said no, and AVX2 and POPCNT are present, so one of the BMI sets is missing.
      return "no BMI1 or BMI2 on this processor";
#elif GRIDIMAGE_PORTABLE
      return "no AVX2 in this build (portable code only)";
#else
      return "no AVX2 in this build (x86 without SSE2)";
#endif
    case Vector_path::avx512:
#if GRIDIMAGE_AVX512
      return "no AVX-512 on this processor";
#elif GRIDIMAGE_PORTABLE
      return "no AVX-512 in this build (portable code only)";
#else
      return "no AVX-512 in this build (x86 without SSE2)";
#endif
#endif
  }
  return nullptr;
}

}  // namespace gridimage_internal
