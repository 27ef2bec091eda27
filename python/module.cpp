// The Python module gridimage: converts Python's arguments, calls the
// library without the GIL, and converts the results back. Arrays come in
// and go out through the buffer protocol alone (arrays.h), so the module
// builds against no numpy headers and imports under numpy 1 and 2 alike;
// numpy is imported only to wrap a result.
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "figure_bindings.h"
#include "image.h"
#include "maps.h"
#include "misc.h"
#include "objects.h"
#include "statistics.h"
#include "table_file.h"

namespace py = pybind11;
using namespace gridimage_python;

namespace {

// The library's functions take their counts as int. A larger array is either cut into pieces of
// this size (min_max) or refused (flux_normalize).
constexpr std::size_t INT_LIMIT = std::numeric_limits<int>::max();

// Does its work in three steps: the shape and path are converted under the GIL, the file is read
// without it into a plain Table_file, and the failure recorded there is raised afterwards.
py::object read_table(const py::object &path_object, const py::object &shape) {
  const auto [rows, columns] = shape_of("read_table", shape);
  const Path path = file_path(path_object);
  Table_file table;
  {
    py::gil_scoped_release unlocked;
    table = read_table_file(path.bytes.c_str(), path.name, rows, columns);
  }
  // Tested first because ENOMEM is also a nonzero error number and would otherwise be raised as
  // OSError. The message is looked at only when no error number is set.
  if (table.error_number == ENOMEM) throw std::bad_alloc();  // MemoryError
  if (table.error_number != 0) raise_os_error(table.error_number, path);
  if (!table.message.empty()) throw py::value_error(table.message);
  return float32_array(std::move(table.values), table.rows, table.columns);
}

// The float nearest a Python number, for no-data values: a map's values
// are floats, so only a float can equal one.
gridimage_tool::No_data no_data_of(const py::object &nodata) {
  // With None this goes back as constructed, with neither given nor value set here.
  gridimage_tool::No_data no_data;
  if (nodata.is_none()) return no_data;
  no_data.given = true;
  no_data.value = float32_of("statistics", "nodata", nodata);
  return no_data;
}

// Any figure taken over the valid values becomes None when there are none, while the counts are
// still reported. The conversions to Python objects wait until the GIL is held again.
py::object statistics(const py::object &map, const py::object &nodata) {
  const gridimage_tool::No_data no_data = no_data_of(nodata);
  // The last argument is the number of dimensions asked for, as in write_map, where it is 2; -1
  // accepts any shape.
  Float_input values(map.ptr(), "statistics", "map", -1);
  gridimage_tool::Stats stats;
  {
    py::gil_scoped_release unlocked;
    stats = gridimage_tool::statistics(values.data(), values.count(), no_data);
  }
  const bool any = stats.valid > 0;
  // Both branches are wrapped as py::object because the conditional needs one type for a number
  // and for None.
  auto figure = [any](double x) -> py::object {
    return any ? py::object(py::float_(x)) : py::none();
  };
  // Looked up at each call from the attribute that the module's initialisation sets, so no Python
  // object is kept in a C++ global.
  py::object type = py::module_::import("gridimage").attr("Statistics");
  // The ten values go in by position, so their order must be that of the field names given to
  // namedtuple at the module's start. The counts bypass figure and stay integers even when no
  // value is valid.
  return type(stats.valid, figure(stats.min), figure(stats.max),
              figure(stats.mean), figure(stats.rms), figure(stats.std),
              figure(stats.pv), stats.zeros, stats.non_finite, stats.no_data);
}

py::tuple min_max(const py::object &values_object) {
  Float_input values(values_object.ptr(), "min_max", "values", -1);
  float low = 1e32f;
  float high = -1e32f;
  {
    py::gil_scoped_release unlocked;
    // In pieces an int counts; each piece starts from the same bounds, so
    // the least of their least values is the whole one's.
    std::size_t done = 0;
    // The body runs once even for an empty array, with n = 0, and then ends. An array of
    // 3000000000 values takes two passes, of 2147483647 and 852516353 values; done moves the start
    // of the second past the first.
    do {
      const std::size_t n = std::min(values.count() - done, INT_LIMIT);
      float piece_low;
      float piece_high;
      Min_max(values.data() + done, static_cast<int>(n), &piece_low,
              &piece_high);
      // Strict comparisons keep the starting bound when a piece has nothing beyond it, since that
      // piece then reports the same bound.
      if (piece_low < low) low = piece_low;
      if (piece_high > high) high = piece_high;
      done += n;
    } while (done < values.count());
  }
  // Built after the block because creating Python objects needs the GIL. A float32 becomes a
  // Python float without rounding.
  return py::make_tuple(low, high);
}

void flux_normalize(const py::object &values_object) {
  Float_output values(values_object.ptr(), "flux_normalize", "values");
  // Refused rather than cut into pieces as in min_max: each piece would be scaled by its own sum,
  // and the whole would not sum to 1.
  if (values.count() > INT_LIMIT)
    throw py::value_error(values.who() + " holds more than 2147483647 values");
  // Declared last so that it is destroyed first: the GIL is held again by the time values is
  // released.
  py::gil_scoped_release unlocked;
  // An array of any shape goes in as one flat run, its count by 1.
  Flux_normalize(values.data(), static_cast<int>(values.count()), 1);
}

// The library's row table over a C-contiguous map.
template <typename T>
std::vector<T *> row_table(void *data, std::size_t rows, std::size_t columns) {
  // The table holds pointers into the map's own memory, not copies, so what the library writes
  // through it lands in the caller's array, and the table must not outlive that memory. In a 3 x 4
  // map row 2 starts at element 8.
  std::vector<T *> table(rows);
  for (std::size_t r = 0; r < rows; ++r)
    table[r] = static_cast<T *>(data) + r * columns;
  return table;
}

// The kernel is copied to the stack before the image is touched, so the library can overwrite the
// image while it still reads the kernel it was given.
void convolve(const py::object &image_object, const py::object &kernel_object) {
  Map_output image(image_object.ptr(), "convolve", "image", false);
  float kernel[9];
  {
    // Copied whatever its type: the image may be the kernel's own memory.
    Float_input given(kernel_object.ptr(), "convolve", "kernel", 2);
    // Also guards the copy below, which reads exactly nine floats from the converted kernel.
    if (given.rows() != 3 || given.columns() != 3)
      throw py::value_error(
          "convolve: kernel is " + std::to_string(given.rows()) + " x " +
          std::to_string(given.columns()) + "; it must be 3 x 3");
    std::memcpy(kernel, given.data(), sizeof kernel);
  }
  std::vector<float *> rows =
      row_table<float>(image.data(), image.rows(), image.columns());
  py::gil_scoped_release unlocked;
  // The library takes the columns before the rows. Swapping them would go unnoticed on a square
  // image and reach outside the row table or the rows on another.
  Convolve(rows.data(), kernel, static_cast<int>(image.columns()),
           static_cast<int>(image.rows()));
}

// One body serves both directions, which differ only for odd sides. With n = 5 the shift to the
// centre moves index 0 to 2, and the shift to the origin moves 2 back to 0; repeating the first
// would move it on to 4. With n = 4 either one undoes itself.
template <bool TO_CENTER>
void shift(const py::object &image_object) {
  const char *name = TO_CENTER ? "shift_to_center" : "shift_to_origin";
  // The last argument admits complex64 beside float32; convolve passes false and takes float32
  // alone.
  Map_output image(image_object.ptr(), name, "image", true);
  // Only one side is passed on to the library, so both must be equal.
  if (image.rows() != image.columns())
    throw py::value_error(image.who() + " is " + std::to_string(image.rows()) +
                          " x " + std::to_string(image.columns()) +
                          "; the shifts take a square map");
  const int n = static_cast<int>(image.rows());
  // The element type picks both the row table and the library function. A complex value must move
  // as a whole, and the rows of a complex map are n pairs apart, not n floats.
  if (image.element() == Element::complex64) {
    std::vector<Complex *> rows = row_table<Complex>(image.data(), n, n);
    py::gil_scoped_release unlocked;
    (TO_CENTER ? Shift_complex_to_center : Shift_complex_to_origin)(rows.data(),
                                                                    n);
  } else {
    std::vector<float *> rows = row_table<float>(image.data(), n, n);
    py::gil_scoped_release unlocked;
    (TO_CENTER ? Shift_to_center : Shift_to_origin)(rows.data(), n);
  }
}

// The lists of functions in this text are kept by hand, as is __all__ at the end of the module, so
// a function added or renamed has to be changed in both.
const char *MODULE_DOC = R"(Routines for square gridded images, for numpy users.

Maps are 2-D arrays of shape (rows, columns), as numpy has them: ny rows of
nx values, row 0 first. Values are float32.

Every function takes any object with the buffer protocol (numpy arrays,
memoryviews, array.array). A function that only reads takes a float32
C-contiguous array as it is, without a copy, and converts any other
float16, float64, byte order or strides into a float32 copy (each value the
float nearest it). A function that changes its argument in place
(convolve, flux_normalize, the shifts, remove) takes only a writable,
C-contiguous array of float32 (the shifts also complex64) in the machine's
byte order, and raises TypeError for another dtype and ValueError for a
read-only, non-contiguous or wrongly shaped array: it never works on a copy
the caller cannot see. The GIL is released while the library works.

Files:      read_table (the exact text reader), read_map and write_map
            (every format gridimage reads and writes: text, csv, raw,
            FITS, .npy)
Figures:    statistics, min_max; the surface figure (Zernike terms over an
            aperture, the conventions of gridimage figure): zernike,
            aperture, fit, remove (in place), strehl
In place:   convolve, flux_normalize, shift_to_center, shift_to_origin,
            remove
)";

}  // namespace

PYBIND11_MODULE(gridimage, m) {
  // Each docstring starts with its own signature in the form Python's
  // inspect and help() read ("name(args)\n--\n\n").
  py::options options;
  // Holds for definitions made while options is alive, so it comes before the first m.def and also
  // covers those in add_maps and add_figure.
  options.disable_function_signatures();
  m.doc() = MODULE_DOC;
  m.attr("__version__") = GRIDIMAGE_VERSION;

  add_values_type(m);

  // A namedtuple lets callers read the figures by name and still unpack or compare them as a plain
  // tuple.
  py::object namedtuple = py::module_::import("collections").attr("namedtuple");
  // statistics() fills these fields by position, so adding, removing or moving one here means the
  // same change in its call.
  py::object stats_type = namedtuple(
      "Statistics", py::make_tuple("valid", "min", "max", "mean", "rms", "std",
                                   "pv", "zeros", "non_finite", "nodata"));
  // Without this the type would take its module name from whichever frame happened to create it.
  // pickle finds a class by its module and name, so the name must lead back to
  // gridimage.Statistics.
  stats_type.attr("__module__") = "gridimage";
  stats_type.attr("__doc__") =
      R"(The figures of a map's values (gridimage.statistics).

valid       the count of valid values: finite and not the no-data value
min, max    the least and greatest valid value (as float32 has them)
mean        their mean, summed in double in C order
rms         their root mean square
std         their standard deviation about the mean, over the count (ddof=0)
pv          max - min, in double
zeros       valid values equal to 0 (-0 included)
non_finite  NaNs and infinities that are not the no-data value
nodata      values equal to the no-data value (0 when none is given)

min to pv are None when no value is valid.)";
  // This is the attribute that statistics() fetches when it builds its result.
  m.attr("Statistics") = stats_type;

  // Here shape may also be passed by position, unlike in read_map, where it is by keyword only.
  m.def("read_table", &read_table, py::arg("path"),
        py::arg("shape") = py::none(),
        R"(read_table(path, shape=None)
--

Reads a text table of numbers into a new float32 array of shape
(rows, columns).

The numbers are read exactly as C's fscanf("%f") reads them (the same
bits: each decimal rounded once to the nearest float, unlike
numpy.loadtxt(dtype=numpy.float32), which rounds to double first); they
are separated by any white space; '#' starts a comment to the end of its
line. shape is (rows, columns), or one side -1 to take it from the count;
without it a square count is an n x n map, else the lines are the rows
when each holds the same count (for a map at most 16 times longer than
wide), as gridimage reads text.

path: str, bytes or os.PathLike.
Raises OSError when the file cannot be read, and ValueError naming the
file when it holds something that is not a number ("FILE: line L,
column C: not a number") or a count that does not fit the shape.)");

  m.def("statistics", &statistics, py::arg("map"), py::kw_only(),
        py::arg("nodata") = py::none(),
        R"(statistics(map, *, nodata=None)
--

The figures gridimage info prints, of any float array: a Statistics
(valid, min, max, mean, rms, std, pv, zeros, non_finite, nodata).

Valid values are the finite ones that are not nodata; every figure but the
counts is over them alone. nodata is compared as the float32 nearest it;
NaN makes the NaNs the values without data, and 0 matches -0 too.)");

  m.def("min_max", &min_max, py::arg("values"),
        R"(min_max(values)
--

The library's Min_max: (least, greatest) of the values, starting from the
bounds 1e32 and -1e32 (as float32), which stand when no value passes them,
an empty array included. NaNs never replace a bound. Any shape.)");

  m.def("flux_normalize", &flux_normalize, py::arg("values"),
        R"(flux_normalize(values)
--

The library's Flux_normalize, in place: scales the values so that they sum
to 1. The sum is taken in float32 in C order, and every value is multiplied
by the float32 reciprocal of it; nothing changes when the sum is 0 or NaN
or the array is empty. values: a writable C-contiguous float32 array of any
shape (at most 2147483647 values).)");

  m.def("convolve", &convolve, py::arg("image"), py::arg("kernel"),
        R"(convolve(image, kernel)
--

The library's Convolve, in place: filters the 2-D float32 image with the
3 x 3 kernel as stored (a correlation: kernel[a][b] weights the element at
row offset a - 1, column offset b - 1, not flipped). Each interior element
becomes the sum over the kernel rows of ((p0 + p1) + s) + p2, in float32,
from the unfiltered image, the same bits on every processor; the first and
last rows and columns are multiplied by kernel[1][1]. kernel: any float
array of shape (3, 3), converted to float32.)");

  // The two shifts are the two instances of one template, so a change to its checks affects both
  // names.
  m.def("shift_to_center", &shift<true>, py::arg("image"),
        R"(shift_to_center(image)
--

The library's Shift_to_center, in place, on a square float32 or complex64
array of side n: moves element (r, c) to ((r + n//2) % n, (c + n//2) % n),
the origin to the centre, as numpy.fft.fftshift does.)");

  m.def("shift_to_origin", &shift<false>, py::arg("image"),
        R"(shift_to_origin(image)
--

The library's Shift_to_origin, in place: the exact inverse of
shift_to_center, moving (r, c) to ((r - n//2) % n, (c - n//2) % n), the
centre to the origin, as numpy.fft.ifftshift does.)");

  // Both calls add to the same module object and must stay within this function, while the
  // signature option above is still in force.
  add_maps(m);
  add_figure(m);

  // A star import takes just these names, so a new public function or result type stays out of it
  // until listed here. __version__ is an attribute of the module but is not exported this way.
  m.attr("__all__") = py::make_tuple(
      "Aperture", "Fit", "Statistics", "Strehl", "Term", "aperture", "convolve",
      "fit", "flux_normalize", "min_max", "read_map", "read_table", "remove",
      "shift_to_center", "shift_to_origin", "statistics", "strehl", "write_map",
      "zernike");
}
