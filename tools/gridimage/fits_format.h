// Maps as FITS files, through cfitsio. Written as a primary image of 4-byte
// floats (BITPIX -32), NAXIS1 = nx, NAXIS2 = ny, row 0 of the map as FITS
// row 1. Read from the primary image or, when that is empty, the first image
// extension: any BITPIX, BSCALE and BZERO applied, undefined (BLANK) pixels
// as NaN, as floats; a tile-compressed image is refused. Built without
// cfitsio, each says so and fails.
#ifndef GRIDIMAGE_TOOL_FITS_FORMAT_H
#define GRIDIMAGE_TOOL_FITS_FORMAT_H

#include <cstddef>

#include "map_file.h"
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

// A FITS file made in memory (malloc'd, released with the object).
struct Fits_file {
  void *bytes = nullptr;
  std::size_t size = 0;

  Fits_file() = default;
  Fits_file(const Fits_file &) = delete;
  Fits_file &operator=(const Fits_file &) = delete;
  ~Fits_file();
};

// Makes ny rows of nx values into a FITS file in memory, so that nothing of
// cfitsio can fail once the output is open (name is the output, for
// messages). False after saying why.
bool make_fits(const char *name, const float *values, int nx, int ny,
               Fits_file *fits_file);

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_TOOL_FITS_FORMAT_H
