// The tool's text maps on arbitrary bytes: read_text must keep the same
// floats as fscanf("%f") takes one by one, stop at the first attempt that
// fails, and place it where fscanf stopped (line and column of the first
// byte it could not take), or find the end; with a wanted count it keeps
// that many and counts the rest; from a descriptor or from memory alike.
//
// Input: one byte that picks the wanted count (0: any) and the first
// capacity, so that the growth and the counting paths both run, and (its
// bit 4) reading from memory or a descriptor; the rest is the text.
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "text_format.h"

namespace {

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether s begins one of the words fscanf reads as a float.
bool word_prefix(const std::string &s) {
  return std::string("infinity").starts_with(s) ||
         std::string("nan").starts_with(s);
}

struct Reference {
  std::vector<float> values;
  bool ended = false;
  long long line = 0, column = 0;
  long long lines = 0, per_line = 0;
};

// fscanf one number at a time, which is what the reader must match.
Reference scan(const std::uint8_t *data, std::size_t size) {
  Reference r;
  if (size == 0) {
    r.ended = true;
    return r;
  }
  std::FILE *in = ::fmemopen(const_cast<std::uint8_t *>(data), size, "r");
  expect(in != nullptr, "fmemopen failed");
  for (;;) {
    if (std::fscanf(in, " ") < 0) {
      r.ended = true;
      break;
    }
    const long before = std::ftell(in);
    float v;
    const int got = std::fscanf(in, "%f", &v);
    if (got == 1) {
      r.values.push_back(v);
      continue;
    }
    const long at = std::ftell(in);
    if (got == EOF && at == before) {
      r.ended = true;
      break;
    }
    // fscanf stops before the first byte it cannot take, except inside
    // "inf", "infinity" or "nan", where it takes that byte too.
    std::string taken(reinterpret_cast<const char *>(data) + before,
                      static_cast<std::size_t>(at - before));
    if (!taken.empty() && (taken[0] == '+' || taken[0] == '-'))
      taken.erase(0, 1);
    for (char &c : taken) c = static_cast<char>(std::tolower(c));
    long first_refused = at;
    if (taken.size() >= 2 && !word_prefix(taken) &&
        word_prefix(taken.substr(0, taken.size() - 1)))
      first_refused = at - 1;
    r.line = 1;
    r.column = 1;
    for (long i = 0; i < first_refused; ++i) {
      if (data[i] == '\n') {
        ++r.line;
        r.column = 1;
      } else {
        ++r.column;
      }
    }
    break;
  }
  std::fclose(in);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const std::size_t wanted = data[0] & 0x0F;  // 0: any count
  const std::size_t first_capacity = 1 + (data[0] >> 4);
  const bool from_memory = (data[0] & 0x10) != 0;
  ++data;
  --size;
  // Comments and commas are the table stream's, fuzzed against a model of
  // them in table_syntax_fuzz: here the text holds neither.
  if (std::memchr(data, '#', size) != nullptr) return 0;
  const Reference want = scan(data, size);

  const int fd = ::memfd_create("convert_text_fuzz", 0);
  expect(fd >= 0, "memfd_create failed");
  expect(size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size),
         "cannot fill the memory file");
  expect(::lseek(fd, 0, SEEK_SET) == 0, "cannot rewind the memory file");
  gridimage_tool::Number_table table;
  gridimage_tool::Text_source source;
  if (from_memory) {
    source.bytes = data;
    source.size = size;
  } else {
    source.fd = fd;
  }
  std::string error;
  const bool ok = gridimage_tool::read_text(source, "in", false, wanted, &table,
                                            &error, first_capacity);
  ::close(fd);
  expect(ok == error.empty(), "a failure without its message, or the reverse");

  expect(ok == want.ended, "stopped where fscanf did not");
  expect(table.bad_line == want.line && table.bad_column == want.column,
         "placed the failure elsewhere");
  expect(table.count == want.values.size(), "a different count");
  const std::size_t kept =
      wanted > 0 && wanted < table.count ? wanted : table.count;
  expect(table.values != nullptr || kept == 0, "no values kept");
  for (std::size_t k = 0; k < kept; ++k)
    expect(same_bits(table.values[k], want.values[k]), "a different value");
  return 0;
}
