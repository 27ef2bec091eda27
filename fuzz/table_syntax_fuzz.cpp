// Fuzz target: a table stream with comments, commas and counts of numbers
// a line against a plain model of that syntax, byte by byte, and fscanf
// ("%f") on the text the model makes of the bytes; read in whole blocks
// and in small ones, which must agree in every respect. The first byte
// chooses the syntax, the rest is the table.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reference.h"
#include "table.h"

namespace {

using gridimage_internal::Vector_path;
using gridimage_table::Table_rows;
using gridimage_table::Table_stream;
using gridimage_table::Table_syntax;

constexpr int ATTEMPTS = 64;
constexpr std::uint32_t UNTOUCHED = 0x7FA5A5A5;  // a NaN no conversion makes

// The syntax byte by byte: the plain text, the first fault and its place,
// and the numbers on each line. Bytes up to ' ' and from 0x80 part
// numbers as white space does: no number holds one.
struct Model {
  std::string plain;
  Table_stream::Status fault = Table_stream::READING;
  std::size_t fault_at = 0;  // the text's size: at its end
  Table_rows rows;
  long long numbers = 0;
};

Model model(const std::string &text, const Table_syntax &syntax) {
  Model m;
  m.plain = text;
  bool comment = false, in_number = false, filled = false, comma = false;
  long long line = 1, on_line = 0;
  const auto end_line = [&] {
    if (on_line > 0) {
      if (++m.rows.rows == 1) {
        m.rows.length = on_line;
      } else if (on_line != m.rows.length && m.rows.uneven_line == 0) {
        m.rows.uneven_line = line;
        m.rows.uneven_length = on_line;
      }
      m.numbers += on_line;
    }
    ++line;
    on_line = 0;
    in_number = filled = comma = false;
  };
  const auto fail = [&m](Table_stream::Status kind, std::size_t at) {
    m.fault = kind;
    m.fault_at = at;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    if (comment) {
      if (c == '\n') {
        comment = false;
        end_line();
      } else {
        m.plain[i] = ' ';
      }
    } else if (c == '\n') {
      if (comma) return fail(Table_stream::EMPTY_FIELD, i), m;
      end_line();
    } else if (c <= ' ' || c >= 0x80) {
      in_number = false;
    } else if (c == '#' && syntax.comments) {
      if (comma) return fail(Table_stream::EMPTY_FIELD, i), m;
      comment = true;
      in_number = false;
      m.plain[i] = ' ';
    } else if (c == ',' && syntax.commas) {
      if (!filled) return fail(Table_stream::EMPTY_FIELD, i), m;
      m.plain[i] = ' ';
      filled = in_number = false;
      comma = true;
    } else if (!in_number) {
      if (syntax.commas && filled) return fail(Table_stream::NO_COMMA, i), m;
      in_number = filled = true;
      comma = false;
      ++on_line;
    }
  }
  if (comma) return fail(Table_stream::EMPTY_FIELD, text.size()), m;
  end_line();
  return m;
}

struct Streamed {
  int stored = 0;
  std::uint32_t bits[ATTEMPTS];
  Table_stream::Status status;
  long long line, column;
  Table_rows rows;
};

// The table from an unlinked file, in calls of 1 to 8 values.
Streamed stream(const std::string &text, const Table_syntax &syntax,
                std::size_t block,
                Vector_path widest = gridimage_table::TABLE_WIDEST) {
  std::FILE *file = std::tmpfile();
  if (file == nullptr ||
      std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
      std::fflush(file) != 0 || ::lseek(fileno(file), 0, SEEK_SET) != 0)
    std::abort();
  Streamed s;
  float values[ATTEMPTS];
  for (float &v : values) std::memcpy(&v, &UNTOUCHED, sizeof v);
  Table_stream in(fileno(file), syntax, block, widest);
  for (int call = 0; s.stored < ATTEMPTS; ++call) {
    const int want = std::min(1 + call % 8, ATTEMPTS - s.stored);
    const int got = in.read(values + s.stored, want);
    s.stored += got;
    if (got < want) break;
  }
  std::memcpy(s.bits, values, sizeof s.bits);
  s.status = in.status();
  s.line = in.line();
  s.column = in.column();
  s.rows = in.rows();
  std::fclose(file);
  return s;
}

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "table stream's syntax: %s\n", what);
  std::abort();
}

bool same_rows(const Table_rows &a, const Table_rows &b) {
  return a.rows == b.rows && a.length == b.length &&
         a.uneven_line == b.uneven_line &&
         a.uneven_length == b.uneven_length && a.exact == b.exact;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const Table_syntax syntax{(data[0] & 1) != 0, (data[0] & 2) != 0, true};
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  const Model m = model(text, syntax);
  float fscanf_values[ATTEMPTS];
  for (float &v : fscanf_values) std::memcpy(&v, &UNTOUCHED, sizeof v);
  // The numbers before the fault, as fscanf reads them from the plain text.
  const std::string before = m.plain.substr(0, m.fault_at);
  const int fscanf_stored = reference::fscanf_values(
      m.fault != Table_stream::READING ? before + ";" : m.plain,
      fscanf_values, ATTEMPTS);
  std::uint32_t want[ATTEMPTS];
  std::memcpy(want, fscanf_values, sizeof want);

  const std::size_t blocks[] = {gridimage_table::TABLE_BLOCK, 1 + data[0] % 8u,
                                384 + data[size - 1] % 128u};
  const Streamed first = stream(text, syntax, blocks[0]);
  for (const std::size_t block : blocks) {
    // The base path once, on the odd block.
    const Streamed s =
        stream(text, syntax, block,
               block != blocks[1] ? gridimage_table::TABLE_WIDEST
                                  : Vector_path::base);
    if (s.stored != first.stored || s.status != first.status ||
        s.line != first.line || s.column != first.column ||
        std::memcmp(s.bits, first.bits, sizeof s.bits) != 0 ||
        (s.status == Table_stream::ENDED && !same_rows(s.rows, first.rows)))
      fail("blocks of different sizes or paths differ");
  }
  const Streamed &s = first;
  if (std::memcmp(s.bits, want, sizeof(std::uint32_t) * s.stored) != 0)
    fail("values differ from fscanf's on the plain text");
  if (s.stored == ATTEMPTS) return 0;
  if (s.status == Table_stream::READING) fail("stopped while reading");
  // The attempt after the last value failed for fscanf too, or the input
  // ended.
  if (want[s.stored] != UNTOUCHED) fail("stopped where fscanf goes on");
  if (s.status == Table_stream::ENDED) {
    if (m.fault != Table_stream::READING) fail("ended past a fault");
    if (fscanf_stored != s.stored) fail("ended where fscanf goes on");
    Table_rows rows = m.rows;
    rows.exact = m.numbers == s.stored;
    if (!same_rows(s.rows, rows)) fail("rows differ from the model's");
    return 0;
  }
  if (s.status == Table_stream::EMPTY_FIELD ||
      s.status == Table_stream::NO_COMMA) {
    if (s.status != m.fault) fail("a fault of another kind than the model's");
    long long line = 1, column = 1;
    for (std::size_t i = 0; i < m.fault_at; ++i) {
      line += text[i] == '\n';
      column = text[i] == '\n' ? 1 : column + 1;
    }
    if (s.line != line || s.column != column)
      fail("a fault at another place than the model's");
  }
  return 0;
}
