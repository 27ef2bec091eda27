// The FITS reading of the gridimage tool on arbitrary bytes, the whole path
// it takes on a file (the walk over the HDUs, each header's checks, the
// data), read from a descriptor as the tool reads one: read_fits must
// refuse, or give a map whose shape accounts for every value, within its
// bounded memory.
//
// Input: the bytes of the file. A seed is a FITS file, valid or hostile,
// whose header and data the fuzzer then bends.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fits_format.h"
#include "fuzz_support.h"

namespace {

// One file in memory, reused by every input: a regular file, so that data
// units are skipped by seeking, as the tool skips them in a named file.
int memory_file() {
  static const int fd = ::memfd_create("in.fits", 0);
  expect(fd >= 0, "no memfd");
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const int fd = memory_file();
  expect(::ftruncate(fd, 0) == 0 &&
             ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size) &&
             ::lseek(fd, 0, SEEK_SET) == 0,
         "cannot fill the memfd");
  gridimage_tool::Map map;
  std::string error;
  // At most 2^22 values, so that the fuzzer's memory stays bounded.
  const bool ok =
      gridimage_tool::read_fits(fd, "in.fits", &map, &error, 1u << 22);
  expect(ok == error.empty(), "a failure without its message, or the reverse");
  if (!ok) return 0;
  expect(map.nx >= 1 && map.ny >= 1, "an empty shape");
  expect(map.values.size() == static_cast<std::size_t>(map.nx) *
                                  static_cast<std::size_t>(map.ny),
         "the values do not fill the shape");
  expect(!map.complex, "a FITS map read as complex");
  expect(map.values.size() <= (1u << 22), "more values than allowed");
  // Every value came from the file: 2880 bytes of header, then at least
  // one byte a value.
  expect(2880 + map.values.size() <= size, "more values than bytes");
  expect(map.bytes == static_cast<long long>(size), "the wrong file size");
  return 0;
}
