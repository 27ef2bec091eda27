/* gridimage: utilities.
 *
 * Raw image files hold nothing but the elements of one image: nx * ny
 * elements in row-major order, in the machine's byte order (little-endian on
 * x86 and ARM), no header. The data kind picks the element size: exactly 1
 * means 4-byte floats, any other value 8-byte Complex. Reader and writer
 * must agree on nx, ny and the kind.
 *
 * File routines return 1 on success and 0 on failure; they never end the
 * process. Arrays and strings passed to the other routines belong to the
 * caller, who sizes them; the routines work in place or into the caller's
 * buffers and keep nothing. Arithmetic is single precision, each product and
 * sum rounded in the order given, except where double precision is named. */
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

/* Filters a float image of ny rows of nx floats in place with a 3 x 3 kernel
 * of 9 floats in row-major order, applied as stored (not flipped): K[a][b]
 * weights the element at row offset a - 1, column offset b - 1. An interior
 * element becomes the sum, over the kernel rows a = 0, 1, 2, of
 * s = ((p0 + p1) + s) + p2 with p0, p1, p2 the three products of that row and
 * s starting from +0, all nine products formed whatever their weight; it is
 * computed from the unfiltered image. Border elements (first and last row and
 * column) are multiplied by the centre weight K[1][1]; an image with fewer
 * than 3 rows or columns is all border. The image is reached only through its
 * row table; the kernel is only read. Many columns are summed at once, with
 * the widest vectors the processor offers (SSE2, AVX2 or AVX-512, chosen on
 * each call), each in that same order, so every path gives the same bits
 * (but for which of two NaNs meeting in a sum or product comes through).
 * Flushes stdout before it starts. A side of zero or less does nothing.
 * Takes three rows of scratch memory; when they cannot be had it writes
 * "Convolve : Could not allocate memory" to stderr and exits 2. */
void Convolve(Image image, const float *kernel, int nx, int ny);

/* Rounds half up: x + 0.5 in double precision, truncated toward zero, so
 * 2.5 gives 3, -2.5 gives -2 and -2.4 gives -1. NaN and results outside the
 * int range give -2147483648. */
int roundval(float x);

/* sin(x) / x with x in radians, computed in double precision and rounded to
 * float; exactly 1 for x = +0 or -0, NaN for NaN and for infinities. */
float sinc(float x);

/* Scales the nx * ny floats at values (an Image through image[0], say) so
 * that they sum to 1: the sum is taken in float in index order, and every
 * value is multiplied by the float reciprocal of it. Only the product
 * nx * ny is tested: nothing happens when it is zero or negative, or when
 * the sum is zero or NaN. */
void Flux_normalize(float *values, int nx, int ny);

/* Sets *min and *max to the least and greatest of the n floats at values,
 * starting from the bounds 1e32 and -1e32, which stand when no value passes
 * them (n of zero or less included). NaNs never replace a bound. */
void Min_max(const float *values, int n, float *min, float *max);

/* The machine's byte order: 1 for little-endian, 0 for big-endian, -1 for any
 * other. */
int Swap_test(void);

/* Reverses the bytes of each of the n 4-byte words at data, in place; the
 * words may be ints or floats alike. n of zero or less changes nothing. */
void Swap_int(void *data, int n);

/* Text helpers. Character classes are those of the POSIX locale whatever the
 * caller's locale: white space is blank, tab, newline, vertical tab, form
 * feed and carriage return; graphic characters are 0x21 to 0x7E. */

/* Fills the field dst[0 .. n - 1] with src, blank-padded, never writing a
 * NUL; src is read up to its NUL or its n-th character, whichever comes
 * first. n of zero or less writes nothing. */
void xstrncpy(char *dst, const char *src, int n);

/* Reduces s in place to its first token: the run of graphic characters that
 * follows any leading white space. s becomes empty when that run is empty. */
void strcompress(char *s);

/* Cuts s at its first blank (0x20 only; tabs do not count). */
void Str_trim(char *s);

/* Splits line at its first '=': keyword gets the first token of the text
 * before it (as strcompress leaves it), value everything after it unchanged,
 * up to and including line's NUL. Without '=', keyword gets the line's first
 * token and value the empty string. The caller sizes the buffers: keyword
 * needs the length of the text before '=' plus one, value the length of the
 * rest plus one. */
void Get_keyword_value(const char *line, char *keyword, char *value);

#ifdef __cplusplus
}
#endif

#endif /* GRIDIMAGE_MISC_H */
