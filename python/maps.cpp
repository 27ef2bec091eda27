// read_map and write_map: maps in every format the tool reads and writes,
// through its own table of formats (tools/gridimage/format.h), so that a
// file reads the same in Python as on the command line.
#include "maps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "format.h"
#include "map.h"
#include "objects.h"

namespace py = pybind11;
using gridimage_tool::Byte_order;
using gridimage_tool::Map;
using gridimage_tool::Shape_request;
using gridimage_tool::Value_type;

namespace gridimage_python {
namespace {

// Resumes the search after the inserted text, so a replacement that itself contains the searched
// phrase is not found again and the loop ends. The searched phrase must not be empty: an empty one
// matches at every position. The table in python_words has no such entry.
void replace_all(std::string *text, const std::string &from,
                 const std::string &to) {
  for (std::size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

// "--nx A --ny B" as "shape=(B, A)": rows first.
void name_shapes(std::string *text) {
  const std::string nx = "--nx ";
  const std::string ny = " --ny ";
  // Each pass resumes one character past the last match, whether that match was rewritten or
  // skipped. For example "--nx 512 --ny 256" gives columns "512" and rows "256" and becomes
  // "shape=(256, 512)"; the text around it stays.
  for (std::size_t at = text->find(nx); at != std::string::npos;
       at = text->find(nx, at + 1)) {
    std::size_t end = at + nx.size();
    const std::size_t a = end;
    while (end < text->size() && std::isdigit((*text)[end])) ++end;
    const std::string columns = text->substr(a, end - a);
    // Without digits, or without " --ny " straight after them, the phrase is left alone. "--nx and
    // --ny" stops here with empty columns and is reworded later by the table in python_words.
    if (columns.empty() || text->compare(end, ny.size(), ny) != 0) continue;
    std::size_t b = end + ny.size();
    std::size_t stop = b;
    while (stop < text->size() && std::isdigit((*text)[stop])) ++stop;
    const std::string rows = text->substr(b, stop - b);
    if (rows.empty()) continue;
    // The replaced span runs from the start of "--nx" to just past the last digit of the rows, so
    // both options go in one step.
    text->replace(at, stop - at, "shape=(" + rows + ", " + columns + ")");
  }
}

// The tool's message in the words of the Python call: its options become
// the keyword arguments that say the same.
std::string python_words(std::string message) {
  const std::string tool = "gridimage: ";
  // A search backwards from position 0 can only match at the start, so this is a prefix test: the
  // same words further on in the message are kept.
  if (message.rfind(tool, 0) == 0) message.erase(0, tool.size());
  while (!message.empty() && message.back() == '\n') message.pop_back();
  name_shapes(&message);
  // The entries are whole phrases, not bare options, so an option in other wording stays as the
  // tool wrote it. No phrase contains another, so their order does not change the result. A new
  // message that names an option needs its phrase added here to speak in keyword arguments.
  static const std::pair<const char *, const char *> WORDS[] = {
      {"--type and --byte-order", "dtype and byte_order"},
      {"--nx and --ny", "shape=(rows, columns)"},
      {"--type f4", "dtype='float32'"},
      {"--type f8", "dtype='float64'"},
      {"--type c8", "dtype='complex64'"},
      {"(--type)", "(dtype)"},
      {"--to FORMAT", "format=..."},
  };
  for (const auto &[from, to] : WORDS) replace_all(&message, from, to);
  return message;
}

// A failure of the format code: OSError when the message ends in the file
// system's own words for an error (": No such file or directory"), else
// ValueError.
[[noreturn]] void raise_failure(const std::string &error,
                                const py::object &path) {
  // The rewording also strips trailing newlines, and the comparison with the end of the message
  // below depends on that.
  const std::string message = python_words(error);
  // The failure arrives as text alone, so its errno is recovered by trying the text of each of
  // these codes. A system error that is not listed ends as ValueError.
  static const int SYSTEM_ERRORS[] = {
      ENOENT, EISDIR,  ENOTDIR, EACCES,       EPERM, EROFS,  ENOSPC,
      EDQUOT, EFBIG,   EIO,     ENAMETOOLONG, ELOOP, EMFILE, ENFILE,
      ENXIO,  ETXTBSY, EEXIST,  EBUSY,        EXDEV, EPIPE};
  for (const int e : SYSTEM_ERRORS) {
    // The leading ": " makes the system's words match only as the closing clause of the message.
    // With "a.fits: Permission denied" the loop stops at EACCES, and Python then raises
    // PermissionError, its subclass of OSError for that code.
    const std::string system = std::string(": ") + std::strerror(e);
    if (message.size() >= system.size() &&
        message.compare(message.size() - system.size(), system.size(),
                        system) == 0) {
      // The Python call on the next line builds its exception from errno, so errno must be set
      // immediately before it. The throw after it carries the pending Python exception through the
      // C++ frames; all this needs the GIL held.
      errno = e;
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
      throw py::error_already_set();
    }
  }
  // Tried after the system errors; pybind11 turns std::bad_alloc into MemoryError.
  if (message.find(": out of memory") != std::string::npos)
    throw std::bad_alloc();
  throw py::value_error(message);
}

// A null result means that the caller named no format, which leaves the choice to the format code.
// An unknown name never gives null: it raises ValueError with the list of names the table knows.
const gridimage_tool::Format *format_of(const char *function,
                                        const py::object &format) {
  if (format.is_none()) return nullptr;
  const std::string name = py::str(format);
  const gridimage_tool::Format *found =
      gridimage_tool::format_named(name.c_str());
  if (found == nullptr)
    throw py::value_error(std::string(function) + ": format must be " +
                          gridimage_tool::format_names() + ", not " +
                          py::cast<std::string>(py::repr(format)));
  return found;
}

// dtype and byte_order of a raw file into the request: numpy's dtypes
// (a dtype's own byte order counts) or their names.
void element_of(const char *function, const py::object &dtype,
                const py::object &byte_order, Shape_request *request) {
  // The machine's own order stands unless dtype or byte_order says otherwise; order_given records
  // that dtype did, so that the two can be compared further down.
  Byte_order order = Byte_order::native;
  bool order_given = false;
  if (!dtype.is_none()) {
    // numpy.dtype brings a type, a name such as 'float32' or a dtype object to one form, so only
    // its kind and size need testing. What numpy itself refuses raises numpy's own exception.
    py::object d = py::module_::import("numpy").attr("dtype")(dtype);
    const std::string kind = py::str(d.attr("kind"));
    const int size = py::cast<int>(d.attr("itemsize"));
    // Kind and size are tested together: float16 is also kind "f" but has 2 bytes and is refused,
    // while complex64 is kind "c" with 8 bytes, two 4-byte floats.
    if (kind == "f" && size == 4) {
      request->type = Value_type::f4;
    } else if (kind == "f" && size == 8) {
      request->type = Value_type::f8;
    } else if (kind == "c" && size == 8) {
      request->type = Value_type::c8;
    } else {
      throw py::type_error(std::string(function) +
                           ": dtype must be float32, float64 or complex64, "
                           "not " +
                           py::cast<std::string>(py::str(d)));
    }
    // Set only when a dtype was passed, which keeps an explicit float32 apart from the default
    // type.
    request->type_given = true;
    const std::string mark = py::str(d.attr("byteorder"));
    // numpy reports the machine's own order as "=", which needs no case because order already
    // starts as native. On a little-endian machine '>f4' gives ">" and so big.
    if (mark == "<" || mark == ">") {
      order = mark == "<" ? Byte_order::little : Byte_order::big;
      order_given = true;
    }
  }
  if (!byte_order.is_none()) {
    const std::string name = py::str(byte_order);
    Byte_order asked;
    if (name == "native" || name == "=") {
      asked = Byte_order::native;
    } else if (name == "little" || name == "<") {
      asked = Byte_order::little;
    } else if (name == "big" || name == ">") {
      asked = Byte_order::big;
    } else {
      throw py::value_error(std::string(function) +
                            ": byte_order must be 'native', 'little' or "
                            "'big', not " +
                            py::cast<std::string>(py::repr(byte_order)));
    }
    // On a little-endian machine dtype '>f4' with byte_order='little' raises here, while with
    // 'big' it passes. A dtype that set no order leaves byte_order to decide alone.
    if (order_given && asked != order)
      throw py::value_error(std::string(function) +
                            ": dtype and byte_order give two byte orders");
    order = asked;
  }
  request->order = order;
}

// A path as the format code takes it: "-" is a file of that name here,
// not standard input.
std::string map_path(const std::string &path) {
  return path == "-" ? "./-" : path;
}

// The arguments are checked and turned into C++ values while the GIL is held; the file is touched
// after that, without the GIL, and a failure is raised once the GIL is back.
py::object read_map(const py::object &path_object, const py::object &format,
                    const py::object &shape, const py::object &dtype,
                    const py::object &byte_order) {
  Shape_request request;
  request.format = format_of("read_map", format);
  const auto [rows, columns] = shape_of("read_map", shape);
  // The request holds its sides as int, so a larger side is refused before the casts below could
  // change its value.
  if (rows > INT32_MAX || columns > INT32_MAX)
    throw py::value_error("read_map: shape is more than a map can hold");
  request.ny = static_cast<int>(rows);
  request.nx = static_cast<int>(columns);
  element_of("read_map", dtype, byte_order, &request);
  const Path path = file_path(path_object);
  const std::string name = map_path(path.bytes);
  Map map;
  std::string error;
  bool ok;
  // Carries the errno of a failed open out of the unlocked block, since taking the GIL back may
  // change errno itself.
  int error_number = 0;
  {
    py::gil_scoped_release unlocked;
    // The file system's failures first, with their errno, as OSError.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error_number = errno;
      // The error text stays empty on this path, and that is how the code after the block tells a
      // failed open from a failure of the format code.
      ok = false;
    } else {
      ::close(fd);
      // Opens the file again by name; the descriptor above served only to test it. If the file
      // vanishes in between, the failure comes back as text and goes through raise_failure.
      ok = gridimage_tool::read_map(name.c_str(), request, &map, &error);
    }
  }
  if (!ok && error.empty()) {
    errno = error_number;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.object.ptr());
    throw py::error_already_set();
  }
  if (!ok) raise_failure(error, path.object);
  // The values are moved, as the map is not used again. Rows come first, so ny precedes nx.
  return float32_array(std::move(map.values), static_cast<std::size_t>(map.ny),
                       static_cast<std::size_t>(map.nx));
}

void write_map(const py::object &path_object, const py::object &array,
               const py::object &format, const py::object &dtype,
               const py::object &byte_order, const py::object &nodata,
               const py::object &units) {
  Shape_request request;
  request.format = format_of("write_map", format);
  element_of("write_map", dtype, byte_order, &request);
  Map map;
  if (!nodata.is_none()) {
    map.has_nodata = true;
    // Rounded to float32 because the map's values are floats: 0.1 as a double would equal none of
    // them.
    map.nodata = float32_of("write_map", "nodata", nodata);
  }
  if (!units.is_none()) map.units = py::cast<std::string>(py::str(units));
  const Path path = file_path(path_object);
  const std::string name = map_path(path.bytes);
  Float_input values(array.ptr(), "write_map", "array", 2);
  // Must come before the casts to int below: an array with no rows but a huge number of columns
  // has a count of 0 and would pass the limit on the count.
  if (values.rows() == 0 || values.columns() == 0)
    throw py::value_error("write_map: array is empty");
  // With neither side 0, each side is at most the count, so this one limit also makes both sides
  // fit an int.
  if (values.count() > gridimage_tool::MAX_MAP_VALUES)
    throw py::value_error(
        "write_map: array holds more values than a map "
        "can (2^31 bytes of floats)");
  std::string error;
  bool ok;
  {
    py::gil_scoped_release unlocked;
    map.nx = static_cast<int>(values.columns());
    map.ny = static_cast<int>(values.rows());
    // The map owns its values, so they are copied, and the copy runs without the GIL as well. If
    // the allocation throws, leaving the block takes the GIL back before the exception reaches
    // Python.
    map.values.assign(values.data(), values.data() + values.count());
    ok = gridimage_tool::write_map(name.c_str(), map, request, &error);
  }
  if (!ok) raise_failure(error, path.object);
}

}  // namespace

// The signature at the head of each docstring is written by hand and is the one help() shows,
// because the module turns off pybind11's generated ones. A changed argument or default must be
// changed in both places.
void add_maps(py::module_ &m) {
  m.def(
      "read_map", &read_map, py::arg("path"), py::kw_only(),
      py::arg("format") = py::none(), py::arg("shape") = py::none(),
      py::arg("dtype") = py::none(), py::arg("byte_order") = py::none(),
      R"(read_map(path, *, format=None, shape=None, dtype=None, byte_order=None)
--

Reads a map as gridimage reads it: a new float32 array of shape
(rows, columns).

format is one of the tool's formats ('raw', 'fits', 'npy', 'text', 'csv');
without it the name's extension decides (.raw .bin .new, .fits .fit .fts,
.npy, .txt .tab .asc, .csv), then the content (FITS by its first card,
.npy by its magic, text when every byte is text), else raw. Text is read
exactly as fscanf("%f") reads it ('#' comments; csv: one comma between
numbers). A raw file has no header: its shape is shape=(rows, columns)
(one side may be -1), else a square of its size; its elements are dtype
(float32, the default; float64, each read as the float nearest it;
complex64, read as the magnitudes) in byte_order ('native', 'little',
'big'; a dtype such as '>f4' carries its own). A FITS image's blanks and a
float FITS image's NaNs come as NaN.

Raises OSError when the file cannot be read, ValueError naming the file
when its content or size does not fit what was asked.)");

  // The array may be passed by position; everything after it is by keyword only.
  m.def(
      "write_map", &write_map, py::arg("path"), py::arg("array"), py::kw_only(),
      py::arg("format") = py::none(), py::arg("dtype") = py::none(),
      py::arg("byte_order") = py::none(), py::arg("nodata") = py::none(),
      py::arg("units") = py::none(),
      R"(write_map(path, array, *, format=None, dtype=None, byte_order=None, nodata=None, units=None)
--

Writes a 2-D array as gridimage convert writes a map, whole or not at all
(a file that cannot be finished is not left behind): in format, or the
one the name's extension gives (see read_map). Float arrays of other
types, byte orders and strides are converted to float32 first. A raw file
is written in dtype (float32, float64) and byte_order; text as the
shortest decimals that read back to the same floats, a row a line; a FITS
image with the values equal to nodata as NaN (its blanks) and units as
BUNIT. Other formats write the values as they are.

Raises OSError when the file system refuses, ValueError otherwise.)");
}

}  // namespace gridimage_python
