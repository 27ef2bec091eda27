// Maps as FITS files, through cfitsio. Written as a primary image of 4-byte
// floats (BITPIX -32), NAXIS1 = nx, NAXIS2 = ny, row 0 of the map as FITS
// row 1. Read from the primary image or, when that is empty, the first image
// extension: any BITPIX, BSCALE and BZERO applied, undefined (BLANK) pixels
// as NaN, as floats. Built without cfitsio, each says so and fails.
#ifndef GRIDIMAGE_TOOL_FITS_FORMAT_H
#define GRIDIMAGE_TOOL_FITS_FORMAT_H

#include <cstddef>

#include "map_file.h"
#include "output_file.h"
#include "text_format.h"

namespace gridimage_tool {

// Whether this build reads and writes FITS.
bool fits_built_in();

// Reads the map held in the FITS file of size bytes at bytes (named name in
// messages) into map. False after saying why: not FITS, no image, a cube, a
// table, more than max_values values, values beyond the float range,
// memory.
bool read_fits(const char *name, const void *bytes, std::size_t size,
               Map_file *map, std::size_t max_values = MAX_MAP_VALUES);

// Writes ny rows of nx values as a FITS file to out (named name in
// messages). False after saying why.
bool write_fits(const char *name, Output_file *out, const float *values, int nx,
                int ny);

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_TOOL_FITS_FORMAT_H
