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
  if (avx2)
    return scan_long_runs(
        at, limit, values, room, layout, stop,
        [](const unsigned char *&from, const unsigned char *end,
           const unsigned char *before, float *out, int space, Long_layout &l) {
          return long_avx2_takes(l)
                     ? scan_long_avx2(from, end, before, out, space, l)
                     : scan_long_avx2_learning(from, end, before, out, space,
                                               l);
        });
#else
  (void)avx2;
#endif
  return scan_long_layout_run(at, limit, values, room, layout, stop);
}

}  // namespace
}  // namespace gridimage_table

#endif  // GRIDIMAGE_TABLE_LONGS_H
