// The text and keyword helpers on arbitrary bytes, each in a buffer of
// exactly the size its contract gives it, so ASan sees any byte read or
// written beyond; every result is checked against a plain form written here.
//
// Input: one byte, the field width for xstrncpy as a signed char; the rest is
// the text (cut at its first NUL where a string is wanted).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "misc.h"

namespace {

bool white(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool graphic(unsigned char c) { return c >= 0x21 && c <= 0x7E; }

std::string first_token(const std::string &text) {
  std::size_t i = 0;
  while (i < text.size() && white(text[i])) ++i;
  std::size_t end = i;
  while (end < text.size() && graphic(text[end])) ++end;
  return text.substr(i, end - i);
}

void check_xstrncpy(const std::vector<char> &bytes, int n) {
  // src needs its NUL only when it is shorter than the field.
  std::vector<char> src(bytes);
  const bool terminated =
      !src.empty() && std::memchr(src.data(), '\0', src.size()) != nullptr;
  if (!terminated && src.size() < static_cast<std::size_t>(n > 0 ? n : 0))
    src.push_back('\0');
  if (src.empty()) src.push_back('\0');
  if (n <= 0) {
    char guard = 'g';
    xstrncpy(&guard, src.data(), n);
    expect(guard == 'g', "xstrncpy wrote into a field of no width");
    return;
  }
  std::vector<char> field(static_cast<std::size_t>(n));
  xstrncpy(field.data(), src.data(), n);
  bool ended = false;
  for (int i = 0; i < n; ++i) {
    ended = ended || src[i] == '\0';
    expect(field[i] == (ended ? ' ' : src[i]), "xstrncpy: wrong field");
  }
}

void check_strcompress(const std::string &text) {
  std::vector<char> s(text.begin(), text.end());
  s.push_back('\0');
  const std::vector<char> before(s);
  strcompress(s.data());
  const std::string token = first_token(text);
  expect(std::memcmp(s.data(), token.data(), token.size()) == 0 &&
             s[token.size()] == '\0',
         "strcompress: wrong token");
  for (std::size_t i = token.size() + 1; i < s.size(); ++i)
    expect(s[i] == before[i], "strcompress: changed bytes past the token");
}

void check_str_trim(const std::string &text) {
  std::vector<char> s(text.begin(), text.end());
  s.push_back('\0');
  Str_trim(s.data());
  const std::size_t blank = text.find(' ');
  for (std::size_t i = 0; i < text.size(); ++i)
    expect(s[i] == (i == blank ? '\0' : text[i]), "Str_trim: wrong bytes");
}

void check_get_keyword_value(const std::string &text) {
  std::vector<char> line(text.begin(), text.end());
  line.push_back('\0');
  const std::size_t equals = text.find('=');
  const std::size_t k = equals == std::string::npos ? text.size() : equals;
  const std::string rest =
      equals == std::string::npos ? "" : text.substr(equals + 1);
  std::vector<char> keyword(k + 1, 'k');
  std::vector<char> value(rest.size() + 1, 'v');
  Get_keyword_value(line.data(), keyword.data(), value.data());
  const std::string token = first_token(text.substr(0, k));
  expect(std::string(keyword.data()) == token, "Get_keyword_value: keyword");
  expect(std::memcmp(value.data(), rest.c_str(), rest.size() + 1) == 0,
         "Get_keyword_value: value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const int n = static_cast<signed char>(data[0]);
  const std::vector<char> bytes(data + 1, data + size);
  check_xstrncpy(bytes, n);
  const std::string text(bytes.begin(),
                         std::find(bytes.begin(), bytes.end(), '\0'));
  check_strcompress(text);
  check_str_trim(text);
  check_get_keyword_value(text);
  return 0;
}
