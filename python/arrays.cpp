/*
 * Takes Python objects in through the buffer protocol and gives C++ code plain pointers to their
 * values, or raises a Python error naming the function and argument. Buffer acquires the view,
 * turns its format into an element type and a byte order, and releases the view on destruction.
 * Float_input lends the object's own memory when that is already native float32, aligned and
 * contiguous; otherwise Gather walks the strides into a copy it owns. Map_output and Float_output
 * never copy, so check_writable refuses whatever cannot be changed in place. A pointer handed out
 * is good only while the object that gave it lives.
 */
#include "arrays.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>

namespace py = pybind11;

namespace gridimage_python {
namespace {

constexpr bool LITTLE_ENDIAN_HOST = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The defaults stand for a format that matches no known type, so parse_format sets only what it
// recognises.
struct Parsed {
  Element element = Element::other;
  bool swapped = false;
};

// A buffer format: an optional byte order, then one type ("f", "Zf", ...).
Parsed parse_format(const char *format) {
  Parsed parsed;
  // The buffer protocol defines a missing format as unsigned bytes.
  if (format == nullptr) format = "B";
  bool little = LITTLE_ENDIAN_HOST;
  switch (*format) {
    case '<':
      little = true;
      ++format;
      break;
    case '>':
    case '!':
      little = false;
      ++format;
      break;
    case '@':
    case '=':
      ++format;
      break;
    default:
      break;
  }
  // On a little-endian host ">f" leaves little false, which differs from the host, so it is
  // swapped; "<f" and plain "f" are not.
  parsed.swapped = little != LITTLE_ENDIAN_HOST;
  // The whole remainder must match, so a format of several fields such as "ff" stays
  // Element::other.
  if (std::strcmp(format, "e") == 0) parsed.element = Element::float16;
  if (std::strcmp(format, "f") == 0) parsed.element = Element::float32;
  if (std::strcmp(format, "d") == 0) parsed.element = Element::float64;
  if (std::strcmp(format, "Zf") == 0) parsed.element = Element::complex64;
  if (std::strcmp(format, "Zd") == 0) parsed.element = Element::complex128;
  return parsed;
}

// Null for Element::other tells Buffer::description to build a name from the raw format instead.
const char *element_name(Element element) {
  switch (element) {
    case Element::float16:
      return "float16";
    case Element::float32:
      return "float32";
    case Element::float64:
      return "float64";
    case Element::complex64:
      return "complex64";
    case Element::complex128:
      return "complex128";
    default:
      return nullptr;
  }
}

// numpy's name for a buffer format it does not convert: "int32", "bool".
std::string other_name(const char *format, Py_ssize_t itemsize) {
  if (format == nullptr) format = "B";
  while (*format == '<' || *format == '>' || *format == '!' || *format == '@' ||
         *format == '=')
    ++format;
  // The width comes from itemsize because the size of a C type such as "l" varies by platform: "l"
  // with 8 bytes gives "int64".
  const std::string bits = std::to_string(8 * itemsize);
  if (std::strlen(format) == 1) {
    if (std::strchr("bhilqn", *format)) return "int" + bits;
    if (std::strchr("BHILQN", *format)) return "uint" + bits;
    if (*format == '?') return "bool";
    if (*format == 'g') return "float" + bits;
    if (*format == 'O') return "object";
  }
  return std::string("buffer format \"") + format + "\"";
}

// Copies the bytes out because a strided buffer may hold elements at addresses not aligned for
// their type.
std::uint16_t load16(const char *at, bool swapped) {
  std::uint16_t bits;
  std::memcpy(&bits, at, sizeof bits);
  return swapped ? __builtin_bswap16(bits) : bits;
}

// Swaps the bytes while they are still an integer, so a reversed pattern is never handled as a
// float.
float load32(const char *at, bool swapped) {
  std::uint32_t bits;
  std::memcpy(&bits, at, sizeof bits);
  if (swapped) bits = __builtin_bswap32(bits);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

float load64(const char *at, bool swapped) {
  std::uint64_t bits;
  std::memcpy(&bits, at, sizeof bits);
  if (swapped) bits = __builtin_bswap64(bits);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return static_cast<float>(value);  // the float nearest, as numpy casts
}

// Every half-precision value is a float, subnormals and NaN payloads
// included.
float from_half(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h >> 15) << 31;
  const std::uint32_t exponent = (h >> 10) & 0x1f;
  const std::uint32_t fraction = h & 0x3ff;
  std::uint32_t bits;
  // Zero and subnormals are fraction x 2^-24, which a float holds exactly: 0x0001 gives 2^-24. The
  // sign is added as a bit so that 0x8000 becomes -0.
  if (exponent == 0) {
    const float magnitude = static_cast<float>(fraction) * 0x1p-24f;
    std::memcpy(&bits, &magnitude, sizeof bits);
    bits |= sign;
  } else if (exponent == 31) {
    // A zero fraction gives infinity; any other keeps its NaN payload in the top fraction bits.
    bits = sign | 0x7f800000u | (fraction << 13);
  } else {
    // 112 is the difference of the exponent biases, 127 - 15. For 0x3C00 the exponent 15 becomes
    // 127, which is 1.0.
    bits = sign | ((exponent + 112) << 23) | (fraction << 13);
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// One pass over a view: run moves out forward with each value, so out must have room for every
// element. The view is borrowed, not released here.
struct Gather {
  const Py_buffer *view;
  Element element;
  bool swapped;
  float *out;

  float load(const char *at) const {
    switch (element) {
      case Element::float16:
        return from_half(load16(at, swapped));
      case Element::float32:
        return load32(at, swapped);
      // Only float64 gets here, as Float_input rejects other types before it builds a Gather.
      default:
        return load64(at, swapped);
    }
  }

  // The elements under at along dimensions dim and after, in C order.
  void run(const char *at, int dim) {
    // Needs at least one dimension and non-null strides; Float_input arranges both. Strides are
    // signed, so a reversed array is walked backwards from its first element.
    const Py_ssize_t n = view->shape[dim];
    const Py_ssize_t stride = view->strides[dim];
    if (dim + 1 == view->ndim) {
      for (Py_ssize_t k = 0; k < n; ++k) *out++ = load(at + k * stride);
    } else {
      for (Py_ssize_t k = 0; k < n; ++k) run(at + k * stride, dim + 1);
    }
  }
};

std::string dims_text(const Py_buffer &view) {
  return std::to_string(view.ndim) +
         (view.ndim == 1 ? " dimension" : " dimensions");
}

// A map has two dimensions, each within the library's int sides.
void check_map_dims(const Buffer &buffer) {
  const Py_buffer &view = buffer.view();
  if (view.ndim != 2)
    throw py::value_error(buffer.who() + " has " + dims_text(view) +
                          "; a map has 2 (rows, columns)");
  if (view.shape[0] > INT32_MAX || view.shape[1] > INT32_MAX)
    throw py::value_error(buffer.who() +
                          " has more than 2147483647 rows "
                          "or columns");
}

}  // namespace

// Keeps the two name pointers without copying the text, so they must outlive the object. They are
// set before the body because who() uses them in the first error.
Buffer::Buffer(PyObject *object, const char *function, const char *argument)
    : function_(function), argument_(argument) {
  if (!PyObject_CheckBuffer(object))
    throw py::type_error(who() + " is a " + Py_TYPE(object)->tp_name +
                         ", which has no buffer; give a numpy array");
  // Does not ask for a writable buffer, so read-only arrays are accepted here and check_writable
  // tests the flag later. On failure no view is held, and the destructor does not run.
  if (PyObject_GetBuffer(object, &view_, PyBUF_RECORDS_RO) != 0)
    throw py::error_already_set();
  const Parsed parsed = parse_format(view_.format);
  element_ = parsed.element;
  swapped_ = parsed.swapped;
}

Buffer::~Buffer() { PyBuffer_Release(&view_); }

// An array of no dimensions counts as one element, and a side of 0 makes the count 0.
std::size_t Buffer::count() const {
  std::size_t n = 1;
  for (int d = 0; d < view_.ndim; ++d)
    n *= static_cast<std::size_t>(view_.shape[d]);
  return n;
}

bool Buffer::c_contiguous() const {
  if (view_.strides == nullptr) return true;
  Py_ssize_t expected = view_.itemsize;
  for (int d = view_.ndim - 1; d >= 0; --d) {
    if (view_.shape[d] == 0) return true;
    // The stride of a side of 1 is never stepped over, so its value does not matter. A float32
    // array of 3 x 2 needs strides (8, 4); a transposed one with (4, 12) fails at the last
    // dimension.
    if (view_.shape[d] != 1 && view_.strides[d] != expected) return false;
    expected *= view_.shape[d];
  }
  return true;
}

// Tests only the start: in a contiguous buffer of floats the rest follow at multiples of their
// size.
bool Buffer::aligned() const {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(view_.buf);
  return at % alignof(float) == 0;
}

std::string Buffer::description() const {
  const char *name = element_name(element_);
  std::string text = name != nullptr ? std::string(name)
                                     : other_name(view_.format, view_.itemsize);
  if (swapped_ && name != nullptr)
    text = std::string(LITTLE_ENDIAN_HOST ? "big-endian " : "little-endian ") +
           text;
  // The test is on the start of the text, so "uint8" takes "a" while "int32" takes "an".
  const bool an = text.rfind("int", 0) == 0 || text.rfind("object", 0) == 0;
  return std::string(an ? "an " : "a ") + text + " array";
}

std::string Buffer::who() const {
  return std::string(function_) + ": " + argument_;
}

Float_input::Float_input(PyObject *object, const char *function,
                         const char *argument, int dims)
    : buffer_(object, function, argument) {
  const Py_buffer &view = buffer_.view();
  const Element element = buffer_.element();
  if (element != Element::float16 && element != Element::float32 &&
      element != Element::float64)
    throw py::type_error(buffer_.who() + " is " + buffer_.description() +
                         "; give float32 values (float64 and float16 are "
                         "converted)");
  if (dims == 2) {
    check_map_dims(buffer_);
    rows_ = static_cast<std::size_t>(view.shape[0]);
    columns_ = static_cast<std::size_t>(view.shape[1]);
  }
  count_ = buffer_.count();
  // The pointer stays valid because buffer_ holds the view for this object's lifetime.
  if (element == Element::float32 && !buffer_.swapped() &&
      buffer_.c_contiguous() && buffer_.aligned()) {
    data_ = static_cast<const float *>(view.buf);
    return;
  }
  copy_.resize(count_);
  data_ = copy_.data();
  if (count_ == 0) return;
  // Gather::run reads shape[0], so a scalar is shown to it as one dimension of length 1.
  if (view.ndim == 0) {
    Py_ssize_t one = 1;
    Py_ssize_t step = view.itemsize;
    Py_buffer flat = view;
    flat.ndim = 1;
    flat.shape = &one;
    flat.strides = &step;
    Gather{&flat, element, buffer_.swapped(), copy_.data()}.run(
        static_cast<const char *>(view.buf), 0);
    return;
  }
  // Without strides the data is contiguous, so they are built from the last dimension back: 2 x 3
  // doubles give (24, 8). The buffer protocol allows at most 64 dimensions.
  Py_ssize_t contiguous_strides[64];
  Py_buffer strided = view;
  if (view.strides == nullptr) {
    Py_ssize_t stride = view.itemsize;
    for (int d = view.ndim - 1; d >= 0; --d) {
      contiguous_strides[d] = stride;
      stride *= view.shape[d];
    }
    strided.strides = contiguous_strides;
  }
  // The walk touches raw memory only, and buffer_ keeps that memory held while other threads run.
  py::gil_scoped_release unlocked;
  Gather{&strided, element, buffer_.swapped(), copy_.data()}.run(
      static_cast<const char *>(view.buf), 0);
}

namespace {

// The checks of a buffer to write into, but for its dimensions.
void check_writable(const Buffer &buffer, bool complex_too) {
  const Element element = buffer.element();
  const bool kind_ok = element == Element::float32 ||
                       (complex_too && element == Element::complex64);
  const char *wanted = complex_too ? "float32 or complex64" : "float32";
  if (!kind_ok || buffer.swapped())
    throw py::type_error(
        buffer.who() + " is " + buffer.description() +
        "; it is changed in place, so it must be " + wanted +
        " in the machine's byte order (convert it first: "
        "a = a.astype(numpy." +
        (element == Element::complex128 ? "complex64" : "float32") + "))");
  if (buffer.view().readonly)
    throw py::value_error(buffer.who() +
                          " is read-only; it is changed in place (a.copy() "
                          "gives a writable copy)");
  // Callers index the data as one flat run, which a strided array would break.
  if (!buffer.c_contiguous())
    throw py::value_error(buffer.who() +
                          " is not C-contiguous; it is changed in place "
                          "(numpy.ascontiguousarray(a) gives a copy)");
  if (!buffer.aligned())
    throw py::value_error(buffer.who() +
                          " is not aligned to its elements; it is changed "
                          "in place (a.copy() gives an aligned copy)");
}

}  // namespace

Map_output::Map_output(PyObject *object, const char *function,
                       const char *argument, bool complex_too)
    : buffer_(object, function, argument) {
  check_writable(buffer_, complex_too);
  check_map_dims(buffer_);
  rows_ = static_cast<std::size_t>(buffer_.view().shape[0]);
  columns_ = static_cast<std::size_t>(buffer_.view().shape[1]);
}

// Leaves out check_map_dims, so count() covers the values of all dimensions in C order.
Float_output::Float_output(PyObject *object, const char *function,
                           const char *argument)
    : buffer_(object, function, argument) {
  check_writable(buffer_, false);
}

}  // namespace gridimage_python
