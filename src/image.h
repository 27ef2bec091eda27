/* gridimage: image storage.
 *
 * An image is a table of row pointers over one contiguous, zero-filled block of
 * elements: image[row][column], and image[0] is the whole image in row-major
 * order, so it can be handed to Read_image / Write_image in one piece.
 * nx is the row length (columns), ny the number of rows; both are ints and
 * always come in the order (nx, ny).
 *
 * Out of memory is fatal here: a routine that cannot get its memory writes a
 * one-line message naming itself to stderr and ends the process with exit(2),
 * so buffered output is still flushed. None of them ever returns null. */
#ifndef GRIDIMAGE_IMAGE_H
#define GRIDIMAGE_IMAGE_H

#ifdef __cplusplus
extern "C" {
#endif

/* One complex element, 8 bytes. The library moves it whole and never looks
 * inside. */
typedef struct {
  float re;
  float im;
} Complex;

typedef float **Image;
typedef Complex **Complex_image;

/* Returns a zero-filled image of ny rows of nx floats. The caller owns it and
 * hands it to Free_image (or frees image[0], then image). A side of zero is
 * allowed and gives an empty image that can still be released.
 * Never returns null: when the row table cannot be allocated it writes
 * "Alloc_image : Could not allocate array", when the block cannot (or when a
 * side is negative or the block would exceed INT_MAX bytes) it writes
 * "Alloc_image : Could not allocate image", then exits 2. */
Image Alloc_image(int nx, int ny);

/* The same for Complex elements (8 * nx * ny bytes of block); its messages
 * name Alloc_complex_image. */
Complex_image Alloc_complex_image(int nx, int ny);

/* Release an image made by Alloc_image / Alloc_complex_image: the block, then
 * the row table. A null image is ignored. */
void Free_image(Image image);
void Free_complex_image(Complex_image image);

/* Quadrant shifts of a square image of n rows of n elements, in place: the
 * left and right halves of every row change places, then the top and bottom
 * halves, so the element at the origin moves to the centre (n/2, n/2).
 * Shift_to_center moves element (r, c) to ((r + h) mod n, (c + h) mod n) with
 * h = n / 2; Shift_to_origin is its exact inverse, moving (r, c) to
 * ((r - h) mod n, (c - h) mod n). For an even side both are the same
 * operation, its own inverse; for an odd side they are inverse rotations.
 * Elements are moved as raw bytes; the row table is left as it was, so
 * image[0] is still the whole image in row-major order. A side of zero or
 * less changes nothing. The routines take one row of scratch memory and
 * release it before they return; when it cannot be had they write
 * "Shift_to_center : Could not allocate memory" (both float directions) or
 * "Shift_complex_to_center : Could not allocate memory" (both complex
 * directions) to stderr and exit 2. */
void Shift_to_center(Image image, int n);
void Shift_to_origin(Image image, int n);
void Shift_complex_to_center(Complex_image image, int n);
void Shift_complex_to_origin(Complex_image image, int n);

#ifdef __cplusplus
}
#endif

#endif /* GRIDIMAGE_IMAGE_H */
