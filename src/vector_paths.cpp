#include "vector_paths.h"

namespace gridimage_internal {

bool runs_here(Vector_path path) {
  switch (path) {
    case Vector_path::base:
      return true;
#if GRIDIMAGE_X86
    // Cheap once done: the answers may be wanted before libgcc's own
    // constructor has read them.
    case Vector_path::avx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
    case Vector_path::avx512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f");
#else
    case Vector_path::avx2:
    case Vector_path::avx512:
      return false;
#endif
  }
  return false;
}

const char *why_not_here(Vector_path path) {
  if (runs_here(path)) return nullptr;
  switch (path) {
    case Vector_path::base:
      break;
#if GRIDIMAGE_X86
    case Vector_path::avx2:
      return "no AVX2 on this processor";
    case Vector_path::avx512:
      return "no AVX-512 on this processor";
#else
    case Vector_path::avx2:
      return "no AVX2 on this processor (x86 only)";
    case Vector_path::avx512:
      return "no AVX-512 on this processor (x86 only)";
#endif
  }
  return nullptr;
}

}  // namespace gridimage_internal
