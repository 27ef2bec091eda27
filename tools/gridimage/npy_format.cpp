/*
 * Reads two-dimensional .npy arrays of floats, doubles or complex values into a Map, and writes a
 * Map as a version 1 .npy file. Reading goes from header_length, which checks the magic and finds
 * where the values start, to parse_header and its Dict_reader, then to finish, which turns the
 * stored elements into floats in row order. read_npy does this for bytes in memory, while
 * read_npy_format reads a regular file straight into the map and falls back to read_npy for other
 * input. The size of the data must match the header exactly before any values are loaded.
 */
#include "npy_format.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "message.h"
#include "raw_format.h"

namespace gridimage_tool {

namespace {

constexpr unsigned char MAGIC[] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
// A header is a few dozen bytes; this bounds what a hostile one makes us
// read before the values.
constexpr std::size_t MOST_HEADER = 1 << 20;

// Dict_reader fills in the type, order, layout and sides; parse_header adds data_offset once the
// dict has been accepted.
struct Header {
  std::size_t data_offset = 0;  // where the values start
  Value_type type = Value_type::f4;
  Byte_order order = Byte_order::little;
  // True when the file holds the array column by column, which finish turns into rows.
  bool fortran = false;
  // Rows come first, as in the file's shape tuple.
  long long ny = 0, nx = 0;
};

// The header's dict literal, read as far as a header can go: string keys,
// and values that are strings, True, False or tuples of whole numbers.
class Dict_reader {
 public:
  // The text has no terminating zero, so the helpers compare p_ with end_ before they look at a
  // character.
  Dict_reader(const char *text, std::size_t size)
      : p_(text), end_(text + size) {}

  // Takes the three keys in any order and fills header as it goes, so header may be partly set
  // when this returns false. Reading stops at the closing brace, and what follows it, normally
  // padding, is not looked at.
  bool read(Header *header, const char *name, std::string *error) {
    name_ = name;
    error_ = error;
    bool descr = false, order = false, shape = false;
    skip();
    if (!take('{')) return bad("its header is not a dict");
    for (;;) {
      skip();
      // Tested before a key is read so that a comma may precede the brace, as in the "), }" that
      // write_npy_format produces. An empty dict also leaves here and is refused below for its
      // missing keys.
      if (take('}')) break;
      std::string key;
      if (!string(&key)) return bad("its header's keys are not strings");
      skip();
      if (!take(':')) return bad("its header is not a dict");
      skip();
      // A key given twice, which numpy never writes, has no one meaning:
      // a reader that takes the first and one that takes the last would
      // read different arrays from the same bytes.
      if ((key == "descr" && descr) || (key == "fortran_order" && order) ||
          (key == "shape" && shape))
        return bad("its header gives a key twice");
      if (key == "descr") {
        std::string text;
        // A structured array's descr is a list of fields rather than a string, so a missing quote
        // here earns its own message.
        if (!string(&text)) {
          return fail(error,
                      "gridimage: %s: a structured .npy array, not a "
                      "map of floats\n",
                      name);
        }
        if (!type_of(text, header)) return false;
        descr = true;
      } else if (key == "fortran_order") {
        if (word("True")) {
          header->fortran = true;
        } else if (word("False")) {
          header->fortran = false;
        } else {
          return bad("its fortran_order is not True or False");
        }
        order = true;
      } else if (key == "shape") {
        if (!shape_of(header)) return false;
        shape = true;
      } else {
        return bad("its header holds an unknown key");
      }
      skip();
      if (take(',')) continue;
      skip();
      if (take('}')) break;
      return bad("its header is not a dict");
    }
    // Without this a missing key would silently take the default in Header, such as little-endian
    // floats.
    if (!descr || !order || !shape)
      return bad("its header lacks descr, fortran_order or shape");
    return true;
  }

 private:
  bool bad(const char *what) {
    return fail(error_, "gridimage: %s: not a .npy file that numpy wrote: %s\n",
                name_, what);
  }
  void skip() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n')) ++p_;
  }
  // Moves on only when the character matches, so callers can try one alternative after another
  // from the same place.
  bool take(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool word(const char *w) {
    const std::size_t n = std::strlen(w);
    if (static_cast<std::size_t>(end_ - p_) >= n &&
        std::memcmp(p_, w, n) == 0) {
      p_ += n;
      return true;
    }
    return false;
  }
  // Gives the text between two matching quotes of either kind. Escapes are refused instead of
  // decoded. On failure p_ may already have moved, which is harmless because the callers then give
  // up on the whole header.
  bool string(std::string *out) {
    if (p_ >= end_ || (*p_ != '\'' && *p_ != '"')) return false;
    const char quote = *p_++;
    const char *start = p_;
    while (p_ < end_ && *p_ != quote) {
      if (*p_ == '\\') return false;
      ++p_;
    }
    if (p_ >= end_) return false;
    out->assign(start, p_);
    ++p_;
    return true;
  }
  // The descr must match one of the six entries exactly; '<' is little-endian and '>' is
  // big-endian. So '<i4' is refused, and the message names it.
  bool type_of(const std::string &text, Header *header) {
    static const struct {
      const char *descr;
      Value_type type;
      Byte_order order;
    } TYPES[] = {
        {"<f4", Value_type::f4, Byte_order::little},
        {">f4", Value_type::f4, Byte_order::big},
        {"<f8", Value_type::f8, Byte_order::little},
        {">f8", Value_type::f8, Byte_order::big},
        {"<c8", Value_type::c8, Byte_order::little},
        {">c8", Value_type::c8, Byte_order::big},
    };
    for (const auto &t : TYPES) {
      if (text == t.descr) {
        header->type = t.type;
        header->order = t.order;
        return true;
      }
    }
    if (text.find('O') != std::string::npos && text.size() <= 3) {
      return fail(error_,
                  "gridimage: %s: a .npy object array, which needs a pickle; "
                  "gridimage does not load pickles\n",
                  name_);
    }
    // Named in the message as far as it is a short printable word.
    std::string shown = text.size() <= 16 ? text : "?";
    // Whether char is signed or not, a byte above 0x7F fails one of the two comparisons and
    // becomes '?', so the message stays plain ASCII.
    for (char &c : shown) {
      if (c < 0x20 || c > 0x7E) c = '?';
    }
    return fail(error_,
                "gridimage: %s: a .npy array of '%s', not one of '<f4', "
                "'>f4', '<f8', '>f8', '<c8', '>c8'\n",
                name_, shown.c_str());
  }
  // Reads the tuple as a list of sides, with a comma allowed before the closing parenthesis, then
  // accepts just two sides that are not zero and whose product a map can hold.
  bool shape_of(Header *header) {
    if (!take('(')) return bad("its shape is not a tuple");
    std::vector<long long> sides;
    for (;;) {
      skip();
      if (take(')')) break;
      long long v = 0;
      const char *start = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        // Checked before the multiplication: v is at most 10^12 here, so the next value is at most
        // 10^13 + 9, far inside a long long.
        if (v > 1000000000000LL) return bad("its shape is too large");
        v = v * 10 + (*p_++ - '0');
      }
      if (p_ == start) return bad("its shape is not a tuple of numbers");
      // Python 2 wrote long integers with this suffix, as in (512L, 512L).
      if (p_ < end_ && *p_ == 'L') ++p_;
      // Further sides are still parsed but not stored, which bounds the vector; more than two are
      // refused below anyway.
      if (sides.size() < 8) sides.push_back(v);
      skip();
      if (take(',')) continue;
      skip();
      if (take(')')) break;
      return bad("its shape is not a tuple");
    }
    if (sides.size() != 2) {
      return fail(error_,
                  "gridimage: %s: a %zu-dimensional .npy array, not a map\n",
                  name_, sides.size());
    }
    header->ny = sides[0];
    header->nx = sides[1];
    if (header->nx == 0 || header->ny == 0) {
      return fail(error_, "gridimage: %s: an empty .npy array (%lld x %lld)\n",
                  name_, header->nx, header->ny);
    }
    const long long most = static_cast<long long>(MAX_MAP_VALUES);
    // Dividing avoids a product that could overflow, and the zero test above makes the division
    // possible. For nx = 30000, most / nx is 17895, the largest ny accepted. Later code relies on
    // this when it multiplies nx by ny and casts both to int.
    if (header->nx > most || header->ny > most / header->nx) {
      return fail(error_,
                  "gridimage: %s: a %lld x %lld .npy array, more than a map "
                  "can hold\n",
                  name_, header->nx, header->ny);
    }
    return true;
  }

  const char *p_;
  const char *end_;
  const char *name_ = "";
  std::string *error_ = nullptr;
};

// The length of the magic, version and header at head (given size bytes of
// it, at least 12 or the whole file), or 0 after saying why.
std::size_t header_length(const char *name, const unsigned char *head,
                          std::size_t size, std::string *error) {
  // The version byte and the two length bytes of version 1 end at byte 10, so a shorter head
  // cannot be read further.
  if (!looks_like_npy(head, size) || size < 10) {
    fail(error, "gridimage: %s: not a .npy file (no \\x93NUMPY magic)\n", name);
    return 0;
  }
  const unsigned major = head[6];
  std::size_t length = 0;
  if (major == 1) {
    // The length field is little-endian on every machine, so it is put together byte by byte. In
    // version 1 it has two bytes: 0x76 and 0x00 mean 118 characters of dict, so the values start
    // at 10 + 118 = 128.
    length = 10 + (head[8] | static_cast<std::size_t>(head[9]) << 8);
  } else if ((major == 2 || major == 3) && size >= 12) {
    // Versions 2 and 3 widen the length to four bytes, which puts the dict at byte 12.
    length = 12 + (head[8] | static_cast<std::size_t>(head[9]) << 8 |
                   static_cast<std::size_t>(head[10]) << 16 |
                   static_cast<std::size_t>(head[11]) << 24);
  } else if (major == 2 || major == 3) {
    fail(error, "gridimage: %s: the .npy file ends in its header\n", name);
    return 0;
  } else {
    fail(error, "gridimage: %s: a .npy file of version %u, not 1, 2 or 3\n",
         name, major);
    return 0;
  }
  // The length comes from the file, so it is bounded before a caller allocates that much.
  if (length > MOST_HEADER) {
    fail(error,
         "gridimage: %s: a .npy header of %zu bytes, more than a "
         "header needs\n",
         name, length);
    return 0;
  }
  return length;
}

bool parse_header(const char *name, const unsigned char *head,
                  std::size_t length, Header *header, std::string *error) {
  // header_length added this same 10 or 12 to the dict's length, so length - start cannot wrap
  // below zero.
  const std::size_t start = head[6] == 1 ? 10 : 12;
  Dict_reader reader(reinterpret_cast<const char *>(head) + start,
                     length - start);
  if (!reader.read(header, name, error)) return false;
  header->data_offset = length;
  return true;
}

// A c8 element is two 4-byte floats, so it is as wide as an f8.
std::size_t width_of(Value_type type) { return type == Value_type::f4 ? 4 : 8; }

// Checks the data's size and turns the values, already at map->values as
// the file holds them, into the map.
bool finish(const char *name, const Header &header, long long data_size,
            Map *map, std::string *error) {
  const std::size_t count = static_cast<std::size_t>(header.nx * header.ny);
  const long long want = static_cast<long long>(count) *
                         static_cast<long long>(width_of(header.type));
  // The size tests come before values is touched. Both readers count on this: on a mismatch they
  // call finish without loading anything, just to get the right message.
  if (data_size < want) {
    return fail(error,
                "gridimage: %s: the .npy file ends before its %lld x %lld "
                "values\n",
                name, header.ny, header.nx);
  }
  if (data_size > want) {
    return fail(error,
                "gridimage: %s: %lld bytes after the .npy array's values\n",
                name, data_size - want);
  }
  float *values = map->values.data();
  // Swapping comes before to_floats, so that the conversion meets native numbers. An f8 is swapped
  // as one 8-byte unit, but a c8 as two separate floats: 6 complex values are 48 bytes, so 12
  // units of 4.
  if (needs_swap(header.order)) {
    swap_bytes(values, header.type == Value_type::f8 ? count : want / 4,
               header.type == Value_type::f8 ? 8 : 4);
  }
  if (header.type != Value_type::f4) {
    // Converts in place, the same buffer being source and target. Elements of 8 bytes took up two
    // floats each, so the second half is left over and the resize below drops it.
    if (!to_floats(values, count, header.type, values, name, error))
      return false;
  }
  map->values.resize(count);
  map->nx = static_cast<int>(header.nx);
  map->ny = static_cast<int>(header.ny);
  if (header.fortran) {
    // Column by column in the file: value (row r, column c) at c * ny + r.
    std::vector<float> rows(count);
    // For 2 rows and 3 columns, file value 1 is column 0, row 1 and goes to rows[3], while value 2
    // is column 1, row 0 and goes to rows[1]. The copy goes through a second vector because an
    // in-place move would overwrite values still to be read.
    for (std::size_t c = 0; c < static_cast<std::size_t>(map->nx); ++c) {
      const float *column = map->values.data() + c * map->ny;
      for (std::size_t r = 0; r < static_cast<std::size_t>(map->ny); ++r)
        rows[r * map->nx + c] = column[r];
    }
    map->values.swap(rows);
  }
  map->complex = header.type == Value_type::c8;
  return true;
}

}  // namespace

bool looks_like_npy(const unsigned char *head, std::size_t size) {
  // The size is tested first, so a head shorter than the magic is not read past its end.
  return size >= sizeof MAGIC && std::memcmp(head, MAGIC, sizeof MAGIC) == 0;
}

bool read_npy(const char *name, const unsigned char *bytes, std::size_t size,
              Map *map, std::string *error) {
  const std::size_t length = header_length(name, bytes, size, error);
  if (length == 0) return false;
  // The header's length is only a claim by the file; parsing that many bytes would run past the
  // buffer if it were too large.
  if (length > size) {
    return fail(error, "gridimage: %s: the .npy file ends in its header\n",
                name);
  }
  Header header;
  if (!parse_header(name, bytes, length, &header, error)) return false;
  const std::size_t data = size - length;
  const std::size_t count = static_cast<std::size_t>(header.nx * header.ny);
  // Leaves before the map is resized, and finish returns false with the message. Past this point
  // data is a whole number of 4-byte units, so data / 4 loses nothing.
  if (data != count * width_of(header.type))
    return finish(name, header, static_cast<long long>(data), map, error);
  map->values.resize(data / 4);
  std::memcpy(map->values.data(), bytes + length, data);
  map->bytes = static_cast<long long>(size);
  return finish(name, header, static_cast<long long>(data), map, error);
}

bool read_npy_format(Input_file *in, const Shape_request &, Map *map,
                     std::string *error) {
  struct stat st;
  // A regular file that is still unread can go straight into the map, without a second copy of its
  // values in memory. Once read_all has run, the descriptor has been used up and the bytes must
  // come from the Input_file.
  if (!in->is_read() && ::fstat(in->fd(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size >= 12) {
    // The header first, then the values straight into the map.
    unsigned char head[12];
    if (!read_exactly(in->fd(), head, sizeof head, in->name(), error))
      return false;
    const std::size_t length =
        header_length(in->name(), head, sizeof head, error);
    if (length == 0) return false;
    // Compared with the file's size before the header buffer is allocated.
    if (length > static_cast<unsigned long long>(st.st_size)) {
      return fail(error, "gridimage: %s: the .npy file ends in its header\n",
                  in->name());
    }
    std::vector<unsigned char> whole(length);
    std::memcpy(whole.data(), head, sizeof head);
    if (length > sizeof head &&
        !read_exactly(in->fd(), whole.data() + sizeof head,
                      length - sizeof head, in->name(), error))
      return false;
    Header header;
    if (!parse_header(in->name(), whole.data(), length, &header, error))
      return false;
    // The data's size follows from fstat, so a file that is too short or too long is reported
    // before its values are allocated or read.
    const long long data =
        static_cast<long long>(st.st_size) - static_cast<long long>(length);
    const std::size_t count = static_cast<std::size_t>(header.nx * header.ny);
    const long long want =
        static_cast<long long>(count * width_of(header.type));
    if (data != want) return finish(in->name(), header, data, map, error);
    // Room for the elements as stored: an f8 or c8 takes two floats until finish shrinks the
    // vector.
    map->values.resize(static_cast<std::size_t>(want) / 4);
    if (!read_exactly(in->fd(), map->values.data(),
                      static_cast<std::size_t>(want), in->name(), error))
      return false;
    map->bytes = static_cast<long long>(st.st_size);
    return finish(in->name(), header, data, map, error);
  }
  if (!in->is_read() && !in->read_all())
    return fail(error, "%s", in->error().c_str());
  return read_npy(in->name(), in->bytes(), in->size(), map, error);
}

bool write_npy_format(const char *name, const Map &map,
                      const Shape_request &request, Output_file *out,
                      std::string *error) {
  // The header must state a definite order, so native is resolved to this machine's own.
  const bool little =
      request.order == Byte_order::native
          ? needs_swap(Byte_order::big)  // big needs a swap: a little machine
          : request.order == Byte_order::little;
  std::string dict =
      std::string("{'descr': '") + (little ? '<' : '>') +
      type_name(request.type) + "', 'fortran_order': False, 'shape': (" +
      std::to_string(map.ny) + ", " + std::to_string(map.nx) + "), }";
  // Padded with spaces and ended by a newline so that the values start on
  // a multiple of 64 bytes, as numpy pads.
  std::size_t total = 10 + dict.size() + 1;
  // Rounds up to the next multiple of 64. A dict of 63 characters gives 10 + 63 + 1 = 74, rounded
  // to 128, so 54 spaces are added and the newline is byte 128.
  total = (total + 63) / 64 * 64;
  dict.append(total - 10 - dict.size() - 1, ' ');
  dict += '\n';
  // The magic, version 1.0 and the padded dict's length, low byte first. Two bytes are plenty, as
  // the dict holds just a type and two ints.
  unsigned char prefix[10] = {0x93,
                              'N',
                              'U',
                              'M',
                              'P',
                              'Y',
                              1,
                              0,
                              static_cast<unsigned char>(dict.size() & 0xFF),
                              static_cast<unsigned char>(dict.size() >> 8)};
  if (!out->open(name) || !out->write(prefix, sizeof prefix) ||
      !out->write(dict.data(), dict.size()))
    return fail(error, "%s", out->error().c_str());
  // The values must be stored in the order the descr names, so the raw writer gets a copy of the
  // request with that order set.
  Shape_request raw = request;
  raw.order = little ? Byte_order::little : Byte_order::big;
  return write_raw_values(map, raw, out, error);
}

}  // namespace gridimage_tool
