// The surface figure for Python: zernike, aperture, fit, remove and strehl
// over the library's figure module, with the conventions, names and
// defaults of `gridimage figure` (Noll, RMS-normalised, piston and tilt
// removed, the aperture from the valid values' centroid and farthest one).
// Only converts arguments and results; the work is the library's, done the
// way the tool does it: the fit over the aperture's values alone, NaN
// everywhere else.
#include "figure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "figure_bindings.h"
#include "objects.h"
#include "term_names.h"

namespace py = pybind11;

namespace gridimage_python {
namespace {

// choice returns a position in this table. That number goes to the library as its ordering code
// and comes back here to pick a name for messages and results, so the names must keep the order of
// the library's codes.
const char *ORDERINGS[] = {"noll", "ansi", "fringe"};
const char *NORMALIZATIONS[] = {"rms", "peak"};

// Returns the position of given in names, compared exactly and with case. Anything but a str
// matches nothing. The list for the error grows as the names are tried: with three it reads
// "'noll', 'ansi' or 'fringe'", with two "'rms' or 'peak'".
int choice(const char *function, const char *argument, const py::object &given,
           const char *const *names, int count) {
  std::string list;
  for (int k = 0; k < count; ++k) {
    if (py::isinstance<py::str>(given) &&
        py::cast<std::string>(given) == names[k])
      return k;
    list += std::string(k == 0           ? "'"
                        : k + 1 == count ? " or '"
                                         : ", '") +
            names[k] + "'";
  }
  throw py::value_error(std::string(function) + ": " + argument + " must be " +
                        list + ", not " +
                        py::cast<std::string>(py::repr(given)));
}

// The library's failure codes as Python's exceptions.
void check(const char *function, int status) {
  if (status == FIGURE_OK) return;
  // pybind11 turns bad_alloc into MemoryError; the other failures become ValueError with the
  // library's own text.
  if (status == FIGURE_NO_MEMORY) throw std::bad_alloc();
  throw py::value_error(std::string(function) +
                        ": map: " + Figure_message(status));
}

// Turns a Python number into a finite double. bool is refused by name because it is a subclass of
// int and would pass as 0 or 1; the __float__ test lets numpy scalars in.
double finite(const char *function, const char *argument,
              const py::handle &value) {
  PyObject *p = value.ptr();
  if (PyBool_Check(p) || !(PyFloat_Check(p) || PyLong_Check(p) ||
                           PyObject_HasAttrString(p, "__float__")))
    throw py::type_error(std::string(function) + ": " + argument +
                         " must be a number");
  const double v = py::cast<double>(value);
  if (!std::isfinite(v))
    throw py::value_error(std::string(function) + ": " + argument +
                          " must be finite");
  return v;
}

// What every figure routine takes beyond the map: its aperture's options.
struct Aperture_options {
  // Borrowed, and used for the messages of later steps, so it must outlive the options; the
  // callers pass string literals.
  const char *function;
  int ordering = FIGURE_NOLL;
  int normalization = FIGURE_RMS;
  Figure_aperture aperture{};
  // The FIGURE_..._GIVEN bits: they tell Figure_find_aperture which of centre and radius the
  // caller set. A field without its bit still holds 0 from the initialiser and is not yet a real
  // centre or radius.
  int given = 0;
};

// Checks every option before the map is looked at, so a bad option is reported whatever the map
// is. The result is not complete until Figure_find_aperture has filled in its aperture.
Aperture_options aperture_options(const char *function,
                                  const py::object &ordering,
                                  const py::object &normalization,
                                  const py::object &nodata,
                                  const py::object &center,
                                  const py::object &radius,
                                  const py::object &obscuration) {
  Aperture_options o;
  o.function = function;
  o.ordering = choice(function, "ordering", ordering, ORDERINGS, 3);
  o.normalization =
      choice(function, "normalization", normalization, NORMALIZATIONS, 2);
  // A separate flag says whether a no-data value exists, since any number, 0 too, may be one.
  if (!nodata.is_none()) {
    o.aperture.has_nodata = 1;
    o.aperture.nodata = float32_of(function, "nodata", nodata);
  }
  if (!center.is_none()) {
    // The length is tested before the items are read; finite then checks each of them, so a
    // two-letter string fails there with TypeError.
    if (!py::isinstance<py::sequence>(center) || py::len(center) != 2)
      throw py::value_error(std::string(function) +
                            ": center must be (x, y): column, row");
    py::sequence xy = center;
    o.aperture.center_x = finite(function, "center", xy[0]);
    o.aperture.center_y = finite(function, "center", xy[1]);
    o.given |= FIGURE_CENTER_GIVEN;
  }
  if (!radius.is_none()) {
    o.aperture.radius = finite(function, "radius", radius);
    if (!(o.aperture.radius > 0))
      throw py::value_error(std::string(function) + ": radius must be above 0");
    o.given |= FIGURE_RADIUS_GIVEN;
  }
  o.aperture.obscuration = finite(function, "obscuration", obscuration);
  // At 1 the ring between the inner and outer radius would have no width. Both limits are written
  // so that the test states what is allowed.
  if (!(o.aperture.obscuration >= 0 && o.aperture.obscuration < 1))
    throw py::value_error(std::string(function) +
                          ": obscuration must be from 0 up to (not) 1");
  return o;
}

// The library takes columns first, while the buffer classes give rows first. Named fields keep the
// two from being exchanged.
struct Map_sides {
  int nx;
  int ny;
};

// The casts keep their values because Float_input with dims 2 and Map_output have already limited
// both sides to the int range.
Map_sides sides(const char *function, std::size_t rows, std::size_t columns) {
  if (rows == 0 || columns == 0)
    throw py::value_error(std::string(function) + ": map is empty");
  return {static_cast<int>(columns), static_cast<int>(rows)};
}

// The map's values in its aperture, NaN elsewhere, as the tool measures
// them: whatever a removal leaves is then measured as it is, zeros too.
std::vector<float> inside(const float *values, Map_sides s,
                          const Figure_aperture &ap) {
  // Every value starts as NaN and only accepted ones are written, so a skipped value needs no
  // further step. The product is taken in size_t, as two int sides could overflow int.
  std::vector<float> work(static_cast<std::size_t>(s.nx) * s.ny,
                          std::numeric_limits<float>::quiet_NaN());
  for (int r = 0; r < s.ny; ++r) {
    const double dy = r - ap.center_y;
    for (int c = 0; c < s.nx; ++c) {
      const std::size_t at = static_cast<std::size_t>(r) * s.nx + c;
      const float v = values[at];
      if (!std::isfinite(v) || (ap.has_nodata && v == ap.nodata)) continue;
      const double dx = c - ap.center_x;
      const double rho = std::sqrt(dx * dx + dy * dy) / ap.radius;
      // Both edges belong to the aperture. With centre (5, 5), radius 10 and obscuration 0.2,
      // column 8 of row 9 has rho 0.5 and is kept, while column 6 of row 5 has rho 0.1 and is left
      // out.
      if (rho > 1.0 || rho < ap.obscuration) continue;
      work[at] = v;
    }
  }
  return work;
}

// Appends the indices one word stands for. Words are compared as they are, without trimming
// blanks, and duplicates are left for term_indices to remove.
void add_word(const char *function, int ordering, const std::string &word,
              std::vector<int> *indices) {
  // The terms gridimage figure --remove names.
  for (const gridimage_tool::Term_name &named : gridimage_tool::TERM_NAMES) {
    if (word != named.name) continue;
    // A word may name several terms, each stored as a degree and frequency, so the index has to be
    // looked up in the chosen ordering. One that this ordering lacks fails the whole call.
    for (int k = 0; k < named.count; ++k) {
      int index;
      if (Zernike_index(ordering, named.terms[k].first, named.terms[k].second,
                        &index) != FIGURE_OK)
        throw py::value_error(std::string(function) + ": " + word +
                              " is not in the " + ORDERINGS[ordering] +
                              " ordering");
      indices->push_back(index);
    }
    return;
  }
  // Adds nothing, so alone it gives an empty list, for which fit_terms does no fit.
  if (word == "none") return;
  throw py::value_error(std::string(function) + ": terms: '" + word +
                        "' is none of piston, tilt, power, astigmatism, coma, "
                        "trefoil, spherical, none");
}

void add_index(const char *function, int ordering, long long index,
               std::vector<int> *indices) {
  int n, m;
  // The int range is tested first: a cast of a larger value would change it, perhaps into the
  // index of a real term.
  if (index < INT32_MIN || index > INT32_MAX ||
      Zernike_term(ordering, static_cast<int>(index), &n, &m) != FIGURE_OK)
    throw py::value_error(std::string(function) + ": term " +
                          std::to_string(index) + " is not in the " +
                          ORDERINGS[ordering] + " ordering (from " +
                          std::to_string(Zernike_first_index(ordering)) + ")");
  indices->push_back(static_cast<int>(index));
}

// terms: N (the ordering's first N), a name or a comma-separated list of
// them as --remove takes it, or a sequence of names and indices. Rising,
// each once, as the tool has them.
std::vector<int> term_indices(const char *function, int ordering,
                              const py::object &terms) {
  std::vector<int> indices;
  const char *wrong = ": terms must be a number of terms, names or indices";
  // bool passes PyIndex_Check, so without this True would mean one term.
  if (PyBool_Check(terms.ptr()))
    throw py::type_error(std::string(function) + wrong);
  // A bare integer is a count, not an index. Three terms are 1, 2, 3 in noll, which starts at 1,
  // and 0, 1, 2 in ansi, which starts at 0. A count of 0 gives an empty list.
  if (PyIndex_Check(terms.ptr())) {
    const long long n = py::cast<long long>(terms);
    if (n < 0 || n > Zernike_count(ordering))
      throw py::value_error(std::string(function) + ": " + std::to_string(n) +
                            " terms: the " + ORDERINGS[ordering] +
                            " ordering has " +
                            std::to_string(Zernike_count(ordering)));
    const int first = Zernike_first_index(ordering);
    for (long long k = 0; k < n; ++k)
      indices.push_back(first + static_cast<int>(k));
    return indices;
  }
  // A string and a sequence both become this list, so one loop below checks their items alike.
  py::list items;
  if (py::isinstance<py::str>(terms)) {
    const std::string text = py::cast<std::string>(terms);
    std::size_t start = 0;
    // For "piston,tilt" the first comma is at 6, giving "piston"; the search goes on from 7, finds
    // no comma, and takes the rest, "tilt". An empty piece is kept and then refused as an unknown
    // word.
    for (;;) {
      const std::size_t comma = text.find(',', start);
      items.append(text.substr(start, comma == std::string::npos
                                          ? std::string::npos
                                          : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (py::isinstance<py::iterable>(terms)) {
    for (py::handle item : terms) items.append(item);
  } else {
    throw py::type_error(std::string(function) + wrong);
  }
  for (py::handle item : items) {
    if (py::isinstance<py::str>(item))
      add_word(function, ordering, py::cast<std::string>(item), &indices);
    else if (PyIndex_Check(item.ptr()) && !PyBool_Check(item.ptr()))
      add_index(function, ordering, py::cast<long long>(item), &indices);
    else
      throw py::type_error(std::string(function) + wrong);
  }
  // unique drops only neighbours, so the sort must come first. A term given twice, say by name and
  // by index, would put two equal columns in the fit, which could not be told apart.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return indices;
}

// Looks the type up when a result is made, so each name that add_figure registers must be
// reachable as an attribute of the gridimage package.
py::object result_type(const char *name) {
  return py::module_::import("gridimage").attr(name);
}

// The arguments go by position and must follow the field order given for "Aperture" in add_figure.
// The cast to py::object gives both arms of the choice a common type.
py::object aperture_result(const Figure_aperture &ap) {
  return result_type("Aperture")(
      py::make_tuple(ap.center_x, ap.center_y), ap.radius, ap.obscuration,
      ap.valid, ap.has_nodata ? py::object(py::float_(ap.nodata)) : py::none());
}

// Builds the Fit tuple. coefficients[k] belongs to indices[k], and the terms are listed in that
// same order, so neither may be reordered alone.
py::object fit_result(const Aperture_options &o,
                      const std::vector<int> &indices,
                      const std::vector<double> &coefficients) {
  py::object term_type = result_type("Term");
  py::list terms;
  for (int index : indices) {
    int n, m;
    // Turns the index back into degree and frequency; term_indices has already held the indices to
    // this ordering.
    Zernike_term(o.ordering, index, &n, &m);
    char name[FIGURE_NAME_SIZE];
    Zernike_name(n, m, name, sizeof name);
    terms.append(term_type(index, n, m, name));
  }
  py::list values;
  for (double c : coefficients) values.append(c);
  // The type is given so that an empty list also becomes a float64 array.
  py::object array =
      py::module_::import("numpy").attr("array")(values, "float64");
  return result_type("Fit")(array, py::tuple(terms),
                            aperture_result(o.aperture), ORDERINGS[o.ordering],
                            NORMALIZATIONS[o.normalization]);
}

// Finds the aperture (o.aperture gets it) and returns the map's values in
// it, NaN elsewhere, with o.aperture's no-data value then left out.
std::vector<float> find_aperture(Aperture_options *o, const float *values,
                                 Map_sides s) {
  int status;
  std::vector<float> work;
  {
    // Nothing in this scope touches a Python object. The caller's Float_input or Map_output keeps
    // values held meanwhile.
    py::gil_scoped_release unlocked;
    status = Figure_find_aperture(values, s.nx, s.ny, o->given, &o->aperture);
    // Runs only on success, because the centre and radius that inside divides and compares by are
    // set by the call before it.
    if (status == FIGURE_OK) work = inside(values, s, o->aperture);
  }
  check(o->function, status);
  return work;
}

// Fits the terms to work over the aperture, and removes them from work
// when asked: the coefficients.
std::vector<double> fit_terms(const Aperture_options &o,
                              std::vector<float> *work, Map_sides s,
                              const std::vector<int> &indices, bool remove) {
  // One coefficient for each index, in the order of indices. With no terms the empty vector is
  // returned and work stays as it was.
  std::vector<double> c(indices.size());
  if (indices.empty()) return c;
  Figure_aperture in = o.aperture;
  // The no-data values are already NaN in work. With the flag left on, a value that comes to equal
  // the no-data number once terms are removed would be dropped from the measure.
  in.has_nodata = 0;
  const int count = static_cast<int>(indices.size());
  int status;
  {
    py::gil_scoped_release unlocked;
    status = Figure_fit(work->data(), s.nx, s.ny, &in, o.ordering,
                        o.normalization, indices.data(), count, c.data());
    // Subtracts the coefficients just fitted, with the same aperture, ordering and scaling; any
    // other would take out a different surface.
    if (status == FIGURE_OK && remove)
      status = Figure_remove(work->data(), s.nx, s.ny, &in, o.ordering,
                             o.normalization, indices.data(), count, c.data());
  }
  check(o.function, status);
  return c;
}

// Evaluates one term over arrays. numpy does the conversion and broadcasting, and the library then
// gets three flat double arrays of equal length.
py::object zernike(int index, const py::object &rho, const py::object &theta,
                   const py::object &ordering_name,
                   const py::object &normalization_name) {
  const int ordering =
      choice("zernike", "ordering", ordering_name, ORDERINGS, 3);
  const int normalization =
      choice("zernike", "normalization", normalization_name, NORMALIZATIONS, 2);
  int n, m;
  if (Zernike_term(ordering, index, &n, &m) != FIGURE_OK)
    throw py::value_error("zernike: term " + std::to_string(index) +
                          " is not in the " + ORDERINGS[ordering] +
                          " ordering (from " +
                          std::to_string(Zernike_first_index(ordering)) + ")");
  py::module_ np = py::module_::import("numpy");
  // Conversion to float64 comes first, so whatever is broadcast already has the type the library
  // reads.
  py::tuple both = np.attr("broadcast_arrays")(
      np.attr("asarray")(rho, "float64"), np.attr("asarray")(theta, "float64"));
  // A broadcast view repeats values through strides of 0. This makes real C-ordered arrays of
  // them: rho of shape (3,) with a scalar theta gives theta three stored values. asarray keeps an
  // array of no dimensions as it is, which the scalar test at the end relies on.
  py::object r = np.attr("asarray")(both[0], py::arg("order") = "C");
  py::object t = np.attr("asarray")(both[1], py::arg("order") = "C");
  py::object out = np.attr("empty")(r.attr("shape"), "float64");
  // Plain C structures with no destructor, so each way out below has to release those already
  // acquired.
  Py_buffer rb, tb, ob;
  if (PyObject_GetBuffer(r.ptr(), &rb, PyBUF_C_CONTIGUOUS) != 0)
    throw py::error_already_set();
  if (PyObject_GetBuffer(t.ptr(), &tb, PyBUF_C_CONTIGUOUS) != 0) {
    PyBuffer_Release(&rb);
    throw py::error_already_set();
  }
  if (PyObject_GetBuffer(out.ptr(), &ob, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE) !=
      0) {
    PyBuffer_Release(&rb);
    PyBuffer_Release(&tb);
    throw py::error_already_set();
  }
  int status;
  {
    py::gil_scoped_release unlocked;
    // rb.len is in bytes, so the division gives the number of points; it serves for all three
    // arrays because they share one shape.
    status = Zernike(
        ordering, normalization, index, static_cast<const double *>(rb.buf),
        static_cast<const double *>(tb.buf), static_cast<double *>(ob.buf),
        static_cast<std::size_t>(rb.len) / sizeof(double));
  }
  // All three are released before the status is checked, since check may throw.
  PyBuffer_Release(&rb);
  PyBuffer_Release(&tb);
  PyBuffer_Release(&ob);
  check("zernike", status);
  // A scalar in, a scalar out, as numpy's functions do.
  return py::len(r.attr("shape")) == 0 ? out[py::tuple()] : out;
}

// Gives the aperture alone. It calls the library directly rather than through find_aperture, which
// would also build a masked copy of the map that is not needed here.
py::object aperture(const py::object &map, const py::object &nodata,
                    const py::object &center, const py::object &radius,
                    const py::object &obscuration) {
  // The ordering and normalization only satisfy the shared option check; the result does not use
  // them.
  Aperture_options o =
      aperture_options("aperture", py::str("noll"), py::str("rms"), nodata,
                       center, radius, obscuration);
  Float_input values(map.ptr(), "aperture", "map", 2);
  const Map_sides s = sides("aperture", values.rows(), values.columns());
  int status;
  {
    py::gil_scoped_release unlocked;
    status =
        Figure_find_aperture(values.data(), s.nx, s.ny, o.given, &o.aperture);
  }
  check("aperture", status);
  return aperture_result(o.aperture);
}

// Options, terms and map are checked in that order, then the aperture is found and the fit made on
// the masked copy, so the caller's map is only read.
py::object fit(const py::object &map, const py::object &terms,
               const py::object &ordering, const py::object &normalization,
               const py::object &nodata, const py::object &center,
               const py::object &radius, const py::object &obscuration) {
  Aperture_options o = aperture_options("fit", ordering, normalization, nodata,
                                        center, radius, obscuration);
  const std::vector<int> indices = term_indices("fit", o.ordering, terms);
  Float_input values(map.ptr(), "fit", "map", 2);
  const Map_sides s = sides("fit", values.rows(), values.columns());
  std::vector<float> work = find_aperture(&o, values.data(), s);
  // Passing false leaves work unreduced; only the coefficients are wanted.
  return fit_result(o, indices, fit_terms(o, &work, s, indices, false));
}

// Works on a masked copy and writes to the caller's array as the last step before the result is
// built. If finding the aperture or fitting fails, the exception leaves the map unchanged.
py::object remove(const py::object &map, const py::object &terms,
                  const py::object &ordering, const py::object &normalization,
                  const py::object &nodata, const py::object &center,
                  const py::object &radius, const py::object &obscuration) {
  Aperture_options o = aperture_options("remove", ordering, normalization,
                                        nodata, center, radius, obscuration);
  const std::vector<int> indices = term_indices("remove", o.ordering, terms);
  // Takes the array itself or raises: a converted copy would receive the change in the caller's
  // place.
  Map_output out(map.ptr(), "remove", "map", false);
  const Map_sides s = sides("remove", out.rows(), out.columns());
  float *values = static_cast<float *>(out.data());
  std::vector<float> work = find_aperture(&o, values, s);
  const std::vector<double> c = fit_terms(o, &work, s, indices, true);
  // NaN marks what lies outside the aperture or was not valid, so those places, no-data values
  // too, keep what the map held.
  for (std::size_t i = 0; i < work.size(); ++i)
    if (!std::isnan(work[i])) values[i] = work[i];
  return fit_result(o, indices, c);
}

// Measures what is left of the map once the terms are taken out. Only the copy in work is reduced;
// the map comes in through Float_input and is never written.
py::object strehl(const py::object &map, double wavelength, bool wavefront,
                  const py::object &removed, const py::object &ordering,
                  const py::object &normalization, const py::object &nodata,
                  const py::object &center, const py::object &radius,
                  const py::object &obscuration) {
  // pybind11 has already made this a double, so finite is not used and NaN and infinity are caught
  // here.
  if (!std::isfinite(wavelength) || !(wavelength > 0))
    throw py::value_error("strehl: wavelength must be finite and above 0");
  Aperture_options o = aperture_options("strehl", ordering, normalization,
                                        nodata, center, radius, obscuration);
  const std::vector<int> indices = term_indices("strehl", o.ordering, removed);
  Float_input values(map.ptr(), "strehl", "map", 2);
  const Map_sides s = sides("strehl", values.rows(), values.columns());
  std::vector<float> work = find_aperture(&o, values.data(), s);
  const std::vector<double> c = fit_terms(o, &work, s, indices, true);
  // As in fit_terms, what remains must count even where it happens to equal the no-data number.
  Figure_aperture in = o.aperture;
  in.has_nodata = 0;
  double exact = 0.0, marechal = 0.0;
  int status;
  {
    py::gil_scoped_release unlocked;
    status = Figure_strehl(work.data(), s.nx, s.ny, &in, wavelength,
                           wavefront ? 1 : 0, &exact, &marechal);
  }
  check("strehl", status);
  // The last field carries the whole Fit, so the caller can see which terms were removed and by
  // how much.
  return result_type("Strehl")(exact, marechal, wavelength, wavefront,
                               fit_result(o, indices, c));
}

// Makes a collections.namedtuple and adds it to the module. The fields are filled by position
// elsewhere, so a change of their order here must be matched where the type is called.
py::object named_tuple(py::module_ &m, const char *name, py::tuple fields,
                       const char *doc) {
  py::object type =
      py::module_::import("collections").attr("namedtuple")(name, fields);
  // namedtuple would otherwise record a module of its own finding. Pickle looks a class up by this
  // name, so the type has to be available from gridimage.
  type.attr("__module__") = "gridimage";
  type.attr("__doc__") = doc;
  m.attr(name) = type;
  return type;
}

}  // namespace

// Registers the result types and functions. The signature at the head of each docstring is written
// by hand and repeats the argument names and defaults, so it must be changed together with the
// py::arg list.
void add_figure(py::module_ &m) {
  named_tuple(m, "Term", py::make_tuple("index", "n", "m", "name"),
              "A Zernike term: its index in the ordering used, its radial "
              "degree n and\nazimuthal frequency m (m > 0: cosine, m < 0: "
              "sine), and its name.");
  named_tuple(
      m, "Aperture",
      py::make_tuple("center", "radius", "obscuration", "valid", "nodata"),
      R"(The aperture a figure is measured over.

center       (x, y): the column and row of the centre (x first, as
             gridimage figure --center X,Y takes it; not numpy's order)
radius       the unit radius, in columns
obscuration  the inner radius over the outer one (0: none)
valid        the count of values in the aperture
nodata       the no-data value given, or None)");
  named_tuple(m, "Fit",
              py::make_tuple("coefficients", "terms", "aperture", "ordering",
                             "normalization"),
              R"(A fit of Zernike terms: coefficients (a float64 array, in the
map's units), terms (a Term each, in the same order), the aperture, and
the ordering and normalization the terms are numbered and scaled by.)");
  named_tuple(
      m, "Strehl",
      py::make_tuple("exact", "marechal", "wavelength", "wavefront", "removed"),
      R"(The Strehl ratio of a map: exact, |mean of exp(i 2 pi W / wavelength)|^2,
and marechal, exp(-(2 pi s / wavelength)^2), with W = 2 x the map for a
surface (wavefront False) or the map itself for a wavefront, after the
terms in removed (a Fit) were taken out.)");

  // Shared text, added to the end of the docstring of each function that takes a map.
  const char *APERTURE_ARGS = R"(
The aperture: values are valid when finite and not nodata (compared as the
float32 nearest it); without center=(x, y) (column, row) the centre is the
centroid of the valid values, without radius (in columns) the distance of
the farthest one; obscuration is the inner radius over the outer.
Geometry: x = (column - cx) / R, y = (row - cy) / R, so y counts rows
upward (as FITS does); theta from +x, counter-clockwise.)";

  // The docstring opens with the call and a line "--", the form from which CPython takes a text
  // signature; nothing may come before it.
  m.def("zernike", &zernike, py::arg("index"), py::arg("rho"), py::arg("theta"),
        py::kw_only(), py::arg("ordering") = "noll",
        py::arg("normalization") = "rms",
        R"(zernike(index, rho, theta, *, ordering='noll', normalization='rms')
--

The Zernike term index of ordering ('noll' from 1, 'ansi' from 0,
'fringe' 1 to 37) at rho and theta (radians, counter-clockwise from +x),
broadcast against each other as numpy does: a float64 array, or a float for
scalars. Z = N R_n^|m|(rho) cos(m theta) for m >= 0, sin(|m| theta) for
m < 0; normalization 'rms' makes each term's RMS over the unit disk 1,
'peak' makes it 1 at the edge.)");

  std::string doc =
      R"(aperture(map, *, nodata=None, center=None, radius=None, obscuration=0)
--

The aperture gridimage figure measures map over: an Aperture (center,
radius, obscuration, valid, nodata).)";
  // pybind11 keeps its own copy of the docstring, so the temporary string may end with this
  // statement and doc can be used again below.
  m.def("aperture", &aperture, py::arg("map"), py::kw_only(),
        py::arg("nodata") = py::none(), py::arg("center") = py::none(),
        py::arg("radius") = py::none(), py::arg("obscuration") = 0.0,
        (doc + APERTURE_ARGS).c_str());

  doc =
      R"(fit(map, terms=36, *, ordering='noll', normalization='rms', nodata=None, center=None, radius=None, obscuration=0)
--

Fits Zernike terms to map's values in its aperture by least squares, all
at once: a Fit (coefficients, terms, aperture, ordering, normalization).
terms: N (the ordering's first N), or names (piston, tilt, power,
astigmatism, coma, trefoil, spherical, as a sequence or a comma-separated
string) and indices. The terms come rising, each once. Raises ValueError
when the aperture holds no value or too few, or the terms cannot be told
apart over it.)";
  // The default of 36 is an integer, so term_indices reads it as the ordering's first 36 terms,
  // not as term 36.
  m.def("fit", &fit, py::arg("map"), py::arg("terms") = 36, py::kw_only(),
        py::arg("ordering") = "noll", py::arg("normalization") = "rms",
        py::arg("nodata") = py::none(), py::arg("center") = py::none(),
        py::arg("radius") = py::none(), py::arg("obscuration") = 0.0,
        (doc + APERTURE_ARGS).c_str());

  doc =
      R"(remove(map, terms=('piston', 'tilt'), *, ordering='noll', normalization='rms', nodata=None, center=None, radius=None, obscuration=0)
--

Fits the terms to map's values in its aperture and subtracts them, in
place (each value the float32 nearest its difference, taken in double);
values outside the aperture stay as they are. map: a writable C-contiguous
float32 2-D array. Returns the Fit of the removed terms.)";
  // The default is an immutable tuple, made once here and shared by all calls.
  m.def("remove", &remove, py::arg("map"),
        py::arg("terms") = py::make_tuple("piston", "tilt"), py::kw_only(),
        py::arg("ordering") = "noll", py::arg("normalization") = "rms",
        py::arg("nodata") = py::none(), py::arg("center") = py::none(),
        py::arg("radius") = py::none(), py::arg("obscuration") = 0.0,
        (doc + APERTURE_ARGS).c_str());

  doc =
      R"(strehl(map, wavelength, *, wavefront=False, remove=('piston', 'tilt'), ordering='noll', normalization='rms', nodata=None, center=None, radius=None, obscuration=0)
--

The Strehl ratio of map as gridimage figure --wavelength gives it: the
terms in remove are fitted and taken out of the aperture's values first
(the map is not changed), then W is 2 x the values (a surface, at normal
incidence) or the values (wavefront=True), wavelength in the map's units.
A Strehl (exact, marechal, wavelength, wavefront, removed).)";
  // The keyword is "remove" in Python although the C++ parameter is called removed. The arguments
  // are matched by position, so this list must follow the parameter order of strehl.
  m.def("strehl", &strehl, py::arg("map"), py::arg("wavelength"), py::kw_only(),
        py::arg("wavefront") = false,
        py::arg("remove") = py::make_tuple("piston", "tilt"),
        py::arg("ordering") = "noll", py::arg("normalization") = "rms",
        py::arg("nodata") = py::none(), py::arg("center") = py::none(),
        py::arg("radius") = py::none(), py::arg("obscuration") = 0.0,
        (doc + APERTURE_ARGS).c_str());
}

}  // namespace gridimage_python
