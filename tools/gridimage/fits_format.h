// Maps as FITS files, through cfitsio, in bounded memory: the map and a
// fixed buffer, whatever the file holds. Built without cfitsio, each says
// so and fails.
//
// Written as a primary image of 4-byte floats (BITPIX -32), NAXIS1 = nx,
// NAXIS2 = ny, row 0 of the map as FITS row 1, every float's bits as they
// are (-0, subnormals, infinities, NaN payloads).
//
// Read from the primary image or, when that has no axes, the first image
// extension. The headers up to it are walked here first, one by one, each
// size checked for overflow and a data unit that is not wanted skipped;
// only then does cfitsio open the file, move to the image and read its data
// a chunk at a time. A stream, or a file short of its last block's padding,
// is copied to an unnamed temporary file ($TMPDIR, else /tmp) first.
// Any BITPIX; BSCALE and BZERO applied in double unless they are 1 and 0,
// when 4-byte floats keep their bits; undefined (BLANK) integers as NaN.
// Axes of length 1 do not count: a 1 x 4 x 4 image is a 4 x 4 map, one with
// three axes longer than 1 a cube. Refused: a cube, a table, a
// tile-compressed image (ZIMAGE = T in a binary table, however the card is
// spaced), a value that scaling or BITPIX -64 puts beyond the float range.
//
// A float image's NaNs (and an integer image's BLANK values) are the map's
// no-data values, and BUNIT its units; written, the map's no-data values
// become NaN, the FITS way to blank floats, and its units BUNIT. Nothing is
// printed: a failure's message is put in *error.
#ifndef GRIDIMAGE_TOOL_FITS_FORMAT_H
#define GRIDIMAGE_TOOL_FITS_FORMAT_H

#include <cstddef>

#include <string>

#include "input_file.h"
#include "map.h"
#include "output_file.h"

namespace gridimage_tool {

// Whether this build reads and writes FITS.
bool fits_built_in();

// Reads the map held in the FITS file on fd (named name in messages) from
// where fd stands, into map; map->bytes is the file's size (for a stream,
// every byte up to its end). False after saying why: not FITS, a malformed
// or truncated header or data unit, no image, a cube, a table, more than
// max_values values, values beyond the float range, a read error, memory.
bool read_fits(int fd, const char *name, Map *map, std::string *error,
               std::size_t max_values = MAX_MAP_VALUES);

// Writes the map as the FITS file name, whole or not at all (see
// Output_file): made by cfitsio in a temporary folder of its own, then
// copied into the output, which is opened only then. False after saying
// why.
bool write_fits(const char *name, const Map &map, std::string *error);

// The format table's row. The writer commits the output itself.
bool looks_like_fits(const unsigned char *head, std::size_t size);
bool read_fits_format(Input_file *in, const Shape_request &request, Map *map,
                      std::string *error);
bool write_fits_format(const char *name, const Map &map,
                       const Shape_request &request, Output_file *out,
                       std::string *error);

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_TOOL_FITS_FORMAT_H
