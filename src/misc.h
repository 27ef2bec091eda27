/* gridimage: utilities.
 *
 * Raw image files hold nothing but the elements of one image: nx * ny
 * elements in row-major order, in the host's byte order, no header. The data
 * kind picks the element size: exactly 1 means 4-byte floats, any other value
 * 8-byte Complex. Reader and writer must agree on nx, ny and the kind.
 *
 * File routines return 1 on success and 0 on failure; they never end the
 * process. */
#ifndef GRIDIMAGE_MISC_H
#define GRIDIMAGE_MISC_H

#include "image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads nx * ny elements from the file name into buffer, which the caller
 * owns and sizes. Returns 1 if the whole block was read (bytes beyond it are
 * ignored), 0 if the file cannot be opened or is too short (the buffer may then
 * hold part of the file), and 0 without touching anything when a side is
 * negative, the block is empty or it would exceed INT_MAX bytes. Silent. */
int Read_image(const char *name, void *buffer, int nx, int ny, int data_kind);

/* Writes nx * ny elements of data to the file name, creating or truncating
 * it. Returns 1 if every byte reached the file, close included. If the file
 * cannot be created it returns 0 silently; if the data cannot be written in
 * full, or is lost when the file is closed, or the block is empty, it writes
 * "Write_image - Error writing to file." to stderr and returns 0. A negative
 * side or a block over INT_MAX bytes returns 0 without touching any file. */
int Write_image(const char *name, const void *data, int nx, int ny,
                int data_kind);

#ifdef __cplusplus
}
#endif

#endif /* GRIDIMAGE_MISC_H */
