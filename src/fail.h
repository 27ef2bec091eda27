// Fatal and non-fatal one-line messages shared by the library's modules.
#ifndef GRIDIMAGE_FAIL_H
#define GRIDIMAGE_FAIL_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

// Sends a fixed message whole, in one write.
template <std::size_t N>
void report(const char (&message)[N]) {
  std::fwrite(message, 1, N - 1, stderr);
}

template <std::size_t N>
[[noreturn]] void fail(const char (&message)[N]) {
  report(message);
  std::exit(2);  // exit, not _exit: buffered stdout still gets flushed
}

}  // namespace

#endif  // GRIDIMAGE_FAIL_H
