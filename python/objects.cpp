/*
 * Converts Python arguments to C++ values and hands C++ float blocks back as numpy arrays. The
 * argument converters throw Python exceptions on bad input, so callers go on only with checked
 * values. For results, both float32_array overloads fill a Values and pass it to wrap, which needs
 * add_values_type to have registered that type first.
 */
#include "objects.h"

#include <cerrno>
#include <cstring>

namespace py = pybind11;

namespace gridimage_python {
namespace {

// Values that Python owns once a function hands them over: numpy wraps
// them through their buffer, without a copy.
struct Values {
  Float_block block;
  std::vector<float> vector;
  // Points into whichever of block and vector holds the floats; moving either keeps its heap
  // buffer in place, so the pointer stays good when Values moves.
  float *data;
  std::size_t rows;
  std::size_t columns;
};

// The cast moves values into a new Python object, and asarray reads it through the buffer
// protocol; the array keeps that object, and so the floats, alive.
py::object wrap(Values values) {
  py::object held = py::cast(std::move(values));
  return py::module_::import("numpy").attr("asarray")(held);
}

}  // namespace

Path file_path(const py::object &path) {
  py::object fspath = py::module_::import("os").attr("fspath")(path);
  Path result;
  result.object = fspath;
  if (PyBytes_Check(fspath.ptr())) {
    result.bytes.assign(
        PyBytes_AS_STRING(fspath.ptr()),
        static_cast<std::size_t>(PyBytes_GET_SIZE(fspath.ptr())));
    PyObject *text = PyUnicode_DecodeFSDefault(result.bytes.c_str());
    if (text == nullptr) throw py::error_already_set();
    result.name = py::reinterpret_steal<py::str>(text);
  } else {
    PyObject *encoded = PyUnicode_EncodeFSDefault(fspath.ptr());
    if (encoded == nullptr) throw py::error_already_set();
    result.bytes.assign(PyBytes_AS_STRING(encoded),
                        static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    result.name = py::str(fspath);
  }
  // Checked for both kinds of path: c_str() would end at the first NUL and name another file,
  // "a\0b" becoming "a".
  if (result.bytes.find('\0') != std::string::npos)
    throw py::value_error("a path holds no NUL character");
  return result;
}

void raise_os_error(int error_number, const Path &path) {
  // The Python call reads errno and picks the subclass from it, ENOENT giving FileNotFoundError.
  errno = error_number;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.object.ptr());
  throw py::error_already_set();
}

std::pair<std::size_t, std::size_t> shape_of(const char *function,
                                             const py::object &shape) {
  if (shape.is_none()) return {0, 0};
  const std::string wrong =
      std::string(function) +
      ": shape must be None or (rows, columns), positive ints, one of them "
      "-1 at most";
  // A str is a sequence too, so "34" would otherwise pass as two sides.
  if (!py::isinstance<py::sequence>(shape) || py::isinstance<py::str>(shape))
    throw py::type_error(wrong);
  py::sequence sides = shape;
  if (sides.size() != 2) throw py::value_error(wrong);
  long long side[2];
  for (int k = 0; k < 2; ++k) {
    py::object item = sides[k];
    // bool is a subclass of int: without its own test, True would count as a side of 1.
    if (!PyIndex_Check(item.ptr()) || PyBool_Check(item.ptr()))
      throw py::type_error(wrong);
    side[k] = py::cast<long long>(item);
    if (side[k] == 0 || side[k] < -1) throw py::value_error(wrong);
  }
  if (side[0] == -1 && side[1] == -1) throw py::value_error(wrong);
  // 0 is free to mean "not given" since a side of 0 was refused above: (-1, 5) gives {0, 5}.
  return {side[0] == -1 ? 0 : static_cast<std::size_t>(side[0]),
          side[1] == -1 ? 0 : static_cast<std::size_t>(side[1])};
}

float float32_of(const char *function, const char *argument,
                 const py::object &number) {
  PyObject *p = number.ptr();
  if (PyBool_Check(p) || !(PyFloat_Check(p) || PyLong_Check(p) ||
                           PyObject_HasAttrString(p, "__float__")))
    throw py::type_error(std::string(function) + ": " + argument +
                         " must be None or a number");
  return static_cast<float>(py::cast<double>(number));
}

py::object float32_array(Float_block block, std::size_t rows,
                         std::size_t columns) {
  // Taken before the move, which leaves block null.
  float *data = block.get();
  return wrap(Values{std::move(block), {}, data, rows, columns});
}

py::object float32_array(std::vector<float> values, std::size_t rows,
                         std::size_t columns) {
  float *data = values.data();
  return wrap(Values{nullptr, std::move(values), data, rows, columns});
}

void add_values_type(py::module_ &m) {
  py::class_<Values>(m, "_Values", py::buffer_protocol(),
                     "A block of float32 values that a numpy array wraps.")
      .def_buffer([](Values &v) {
        // Rows lie one after another without gaps: 3 x 5 values have strides of 20 and 4 bytes.
        return py::buffer_info(
            v.data, sizeof(float), "f", 2,
            {static_cast<py::ssize_t>(v.rows),
             static_cast<py::ssize_t>(v.columns)},
            {static_cast<py::ssize_t>(v.columns * sizeof(float)),
             static_cast<py::ssize_t>(sizeof(float))});
      });
}

}  // namespace gridimage_python
