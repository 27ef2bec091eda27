/* Test-only allocator shim, LD_PRELOAD-ed into a program: the k-th
 * allocation of the process (counted from its start over malloc, calloc,
 * realloc and the aligned forms; k from GRIDIMAGE_FAIL_ALLOC) returns null
 * with ENOMEM, and every other one is served by the C library. When it fails
 * one, it appends "<k> <function> <size>\n" to the file named by
 * GRIDIMAGE_FAIL_ALLOC_LOG, so a run that never got that far shows as one
 * with no log. Unset, it only counts. */
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *old, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);

static long calls;
static long fail_at = -1; /* -1: not read yet, 0: never fail */

/* Neither getenv nor the formatting below allocates. */
static long target(void) {
  if (fail_at < 0) {
    const char *text = getenv("GRIDIMAGE_FAIL_ALLOC");
    long k = 0;
    for (; text != NULL && *text >= '0' && *text <= '9'; ++text)
      k = 10 * k + (*text - '0');
    fail_at = k;
  }
  return fail_at;
}

static char *put_number(char *at, unsigned long n) {
  char digits[24];
  int length = 0;
  do {
    digits[length++] = (char)('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (length > 0) *at++ = digits[--length];
  return at;
}

/* Whether this call is the one to fail; logs it if so. */
static int should_fail(const char *function, size_t size) {
  ++calls;
  if (calls != target()) return 0;
  const char *log = getenv("GRIDIMAGE_FAIL_ALLOC_LOG");
  if (log != NULL) {
    char line[96];
    char *at = put_number(line, (unsigned long)calls);
    *at++ = ' ';
    const size_t name = strlen(function);
    memcpy(at, function, name);
    at += name;
    *at++ = ' ';
    at = put_number(at, size);
    *at++ = '\n';
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      if (write(fd, line, (size_t)(at - line)) < 0) {
        /* nothing to be done: the harness then sees no log */
      }
      close(fd);
    }
  }
  errno = ENOMEM;
  return 1;
}

void *malloc(size_t size) {
  return should_fail("malloc", size) ? NULL : __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
  return should_fail("calloc", count * size) ? NULL
                                             : __libc_calloc(count, size);
}

void *realloc(void *old, size_t size) {
  return should_fail("realloc", size) ? NULL : __libc_realloc(old, size);
}

void *memalign(size_t alignment, size_t size) {
  return should_fail("memalign", size) ? NULL
                                       : __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
  void *block = memalign(alignment, size);
  if (block == NULL) return ENOMEM;
  *out = block;
  return 0;
}
