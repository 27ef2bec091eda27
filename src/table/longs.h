// Which loop converts the runs of long numbers: the AVX2 one
// (table/long_avx2.h) where the reader's path is AVX2 and the exponent has
// two digits, else scan_long_run (table/long.h), SSE2 or plain. The same
// bits either way.
#ifndef GRIDIMAGE_TABLE_LONGS_H
#define GRIDIMAGE_TABLE_LONGS_H

#include "table/classes.h"
#include "table/long.h"
#include "vector_paths.h"

#if GRIDIMAGE_AVX2
#include "table/long_avx2.h"
#endif

namespace gridimage_table {
namespace {

// scan_long_layout_run through the AVX2 loop where avx2 is set (the
// reader's path is AVX2).
inline int scan_long_layout_run(const unsigned char *&at,
                                const unsigned char *limit, float *values,
                                int room, Long_layout &layout,
                                const unsigned char *stop, bool avx2) {
#if GRIDIMAGE_AVX2
  if (avx2) {
    if (stop == nullptr) stop = limit;
    int n = 0;
    for (int tries = 0; tries < 3 && n < room; ++tries) {
      const bool three = layout.three;
      n += three ? scan_long_run<true>(at, limit, stop, values + n, room - n,
                                       layout)
             : long_avx2_takes(layout)
                 ? scan_long_avx2(at, limit, stop, values + n, room - n, layout)
                 : scan_long_avx2_learning(at, limit, stop, values + n,
                                           room - n, layout);
      if (layout.three == three) break;
    }
    return n;
  }
#else
  (void)avx2;
#endif
  return scan_long_layout_run(at, limit, values, room, layout, stop);
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_LONGS_H
