/*
 * Chooses a row of the format table for a path and calls that row's reader or writer through its
 * function pointers. Reading and writing both take the requested format first, then the one the
 * extension names; after that reading looks at the content and falls back to raw, while writing
 * accepts only a nameless stream as raw. Lookups hand out pointers into the one constant table, so
 * rows are compared by address. Failures come back as false with a message, running out of memory
 * included.
 */
#include "format.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <new>

#include "fits_format.h"
#include "message.h"
#include "npy_format.h"
#include "raw_format.h"
#include "text_format.h"

namespace gridimage_tool {

namespace {

// In the order the content is tried when the name does not tell: raw
// never by content, text after the formats that have a magic.
const Format FORMATS[] = {
    {"raw", ".raw .bin .new",
     "f4, f8 or c8 elements (--type), row 0 first, no header", nullptr,
     read_raw_format, write_raw_format},
    {"fits", ".fits .fit .fts", "a FITS image", looks_like_fits,
     read_fits_format, write_fits_format},
    {"npy", ".npy", "numpy's .npy (np.load, np.save)", looks_like_npy,
     read_npy_format, write_npy_format},
    {"text", ".txt .tab .asc", "numbers separated by white space",
     looks_like_text, read_text_format, write_text_format},
    {"csv", ".csv", "numbers separated by commas", nullptr, read_csv_format,
     write_csv_format},
};

// Relies on raw being the first row. Callers compare addresses with this row to detect raw, so
// moving it in the table means changing the index here.
const Format &raw_format() { return FORMATS[0]; }

// The extension of path's last part, lower case with its dot; empty if
// none.
std::string extension_of(const char *path) {
  const char *base = std::strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  const char *dot = std::strrchr(base, '.');
  // A leading dot is part of the name, so "dir/.fits" has no extension; "map.fits.gz" gives ".gz",
  // the last one only.
  if (dot == nullptr || dot == base) return "";
  std::string extension(dot);
  for (char &c : extension) c = static_cast<char>(std::tolower(c));
  return extension;
}

bool has_word(const char *list, const std::string &word) {
  const std::size_t n = word.size();
  for (const char *p = list; *p != '\0';) {
    const char *end = std::strchr(p, ' ');
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
    // Lengths must agree as well as bytes, so ".fit" does not match the first five-character word
    // of ".fits .fit .fts" but does match the second.
    if (length == n && std::memcmp(p, word.data(), n) == 0) return true;
    if (end == nullptr) break;
    p = end + 1;
  }
  return false;
}

// Whether an output name without an extension is a stream rather than a
// file: standard output under any of its names (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N), or an existing device or FIFO. Such names are raw, as
// "-" is, unless --to says otherwise.
bool names_a_stream(const char *path) {
  if (std::strcmp(path, "-") == 0 || std::strcmp(path, "/dev/stdout") == 0 ||
      std::strcmp(path, "/dev/stderr") == 0 ||
      std::strncmp(path, "/dev/fd/", 8) == 0 ||
      std::strncmp(path, "/proc/self/fd/", 14) == 0)
    return true;
  struct stat st;
  // A path that does not exist yet gives false, as does a directory, so a plain new name without
  // an extension ends in write_map's error instead of becoming raw.
  return ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool read_in(const char *path, const Shape_request &request, Map *map,
             std::string *error) {
  Input_file in;
  if (!in.open(path)) return fail(error, "%s", in.error().c_str());
  const Format *format = request.format;
  if (format == nullptr && std::strcmp(path, "-") != 0)
    format = format_of_name(path);
  if (format == nullptr) {
    // The content decides.
    if (!in.read_all()) return fail(error, "%s", in.error().c_str());
    // The first match wins, so table order matters. Rows with a null recognise (raw and csv) are
    // passed over: csv is reached only by extension or by request.
    for (const Format &f : FORMATS) {
      if (f.recognise != nullptr && f.recognise(in.bytes(), in.size())) {
        format = &f;
        break;
      }
    }
    if (format == nullptr) format = &raw_format();
  }
  const bool raw = format == &raw_format();
  // Any given type is refused, even f4, but a native byte order passes. Without raw_options_strict
  // both options are dropped just below instead.
  if (!raw && request.raw_options_strict &&
      (request.type_given || request.order != Byte_order::native)) {
    return fail(error,
                "gridimage: %s: --type and --byte-order are for raw files "
                "only, and this is read as %s\n",
                in.name(), format->name);
  }
  // The request is const and serves other files too, so the raw-only settings are reset in a copy;
  // the rest of it still reaches the reader.
  Shape_request asked = request;
  if (!raw) {
    asked.type = Value_type::f4;
    asked.order = Byte_order::native;
  }
  if (!format->read(&in, asked, map, error)) return false;
  // Set only after a successful read; it points into the static table, so it stays valid for the
  // whole run.
  map->format = format;
  return true;
}

}  // namespace

const Format *formats(std::size_t *count) {
  *count = std::size(FORMATS);
  return FORMATS;
}

// The match is exact and case-sensitive: "FITS" finds nothing here, though the extension ".FITS"
// is found by format_of_name.
const Format *format_named(const char *name) {
  for (const Format &f : FORMATS) {
    if (std::strcmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}

const Format *format_of_name(const char *path) {
  const std::string extension = extension_of(path);
  if (extension.empty()) return nullptr;
  for (const Format &f : FORMATS) {
    if (has_word(f.extensions, extension)) return &f;
  }
  return nullptr;
}

std::string format_names() {
  std::string names;
  const std::size_t n = std::size(FORMATS);
  for (std::size_t i = 0; i < n; ++i) {
    // With five rows the last, i = 4, is preceded by " or ", which gives "raw, fits, npy, text or
    // csv".
    if (i > 0) names += i + 1 == n ? " or " : ", ";
    names += FORMATS[i].name;
  }
  return names;
}

bool read_map(const char *path, const Shape_request &request, Map *map,
              std::string *error) {
  try {
    return read_in(path, request, map, error);
  } catch (const std::bad_alloc &) {
    return fail(error, "gridimage: %s: out of memory\n",
                std::strcmp(path, "-") == 0 ? "standard input" : path);
  }
}

bool write_map(const char *path, const Map &map, const Shape_request &request,
               std::string *error) {
  const Format *format = request.format;
  if (format == nullptr) {
    format = format_of_name(path);
    // The extension must be empty, so a FIFO called "out.xyz" still gets the error below;
    // "/dev/fd/3" becomes raw.
    if (format == nullptr && extension_of(path).empty() && names_a_stream(path))
      format = &raw_format();
  }
  if (format == nullptr) {
    const std::string extension = extension_of(path);
    std::string known;
    for (const Format &f : FORMATS) {
      if (!known.empty()) known += ", ";
      known += f.name;
      known += " (";
      known += f.extensions;
      known += ")";
    }
    const std::string why =
        extension.empty() ? "no extension to tell its format"
                          : "no format has the extension '" + extension + "'";
    return fail(error,
                "gridimage: %s: %s: give --to FORMAT, or a name that ends "
                "in one of these: %s\n",
                path, why.c_str(), known.c_str());
  }
  try {
    // Nothing is opened before the format is settled, so a bad name leaves an existing file alone.
    // On a failed write or an exception, out is destroyed without commit having been called here.
    Output_file out;
    if (!format->write(path, map, request, &out, error)) return false;
    // A writer that made its output apart (FITS) has committed it.
    if (out.is_open() && !out.commit())
      return fail(error, "%s", out.error().c_str());
    return true;
  } catch (const std::bad_alloc &) {
    return fail(error, "gridimage: %s: out of memory\n", path);
  }
}

}  // namespace gridimage_tool
