// What the module's functions take: any object with the buffer protocol,
// checked before the library sees it.
//
// A function that only reads takes float32 values in C order as they are
// (no copy), and converts anything else of a float type (float16, float64,
// either byte order, any strides) into a float32 copy, each value the
// float nearest it. A function that writes in place takes a writable,
// aligned, C-contiguous array of the one dtype it works on, in the
// machine's byte order, and raises TypeError (the dtype) or ValueError (the
// rest) naming what is wrong otherwise: a copy would leave the caller's
// array as it was.
//
// Every message starts "FUNCTION: ARGUMENT ...". The classes hold the
// object's buffer until they are destroyed, which needs the GIL.
#ifndef GRIDIMAGE_PYTHON_ARRAYS_H
#define GRIDIMAGE_PYTHON_ARRAYS_H

#include <Python.h>

#include <cstddef>
#include <string>
#include <vector>

namespace gridimage_python {

// The element types the module knows by name.
enum class Element { float16, float32, float64, complex64, complex128, other };

// One object's buffer, as the buffer protocol gives it (strided, with its
// format). Throws pybind11::type_error when the object has no buffer.
class Buffer {
 public:
  Buffer(PyObject *object, const char *function, const char *argument);
  ~Buffer();
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;

  const Py_buffer &view() const { return view_; }
  Element element() const { return element_; }
  // The elements are in the other byte order than the machine's.
  bool swapped() const { return swapped_; }
  std::size_t count() const;  // elements
  bool c_contiguous() const;
  bool aligned() const;
  // "a float64 array", "a big-endian float32 array", "an int32 array".
  std::string description() const;
  // "FUNCTION: ARGUMENT" for messages.
  std::string who() const;

 private:
  Py_buffer view_{};
  Element element_ = Element::other;
  bool swapped_ = false;
  const char *function_;
  const char *argument_;
};

// Float values to read: the buffer's own when they are float32 in C order,
// else a converted copy. dims is the number of dimensions wanted (2 for a
// map: rows, columns), or -1 for any number (the values then count in C
// order, flattened).
class Float_input {
 public:
  Float_input(PyObject *object, const char *function, const char *argument,
              int dims);
  const float *data() const { return data_; }
  std::size_t count() const { return count_; }
  // For a map: its rows and columns.
  std::size_t rows() const { return rows_; }
  std::size_t columns() const { return columns_; }

 private:
  Buffer buffer_;
  std::vector<float> copy_;
  const float *data_ = nullptr;
  std::size_t count_ = 0;
  std::size_t rows_ = 0;
  std::size_t columns_ = 0;
};

// A map to change in place: 2-D, C-contiguous, writable and aligned, of
// float32 (or complex64 too, when complex_too) in the machine's byte order.
class Map_output {
 public:
  Map_output(PyObject *object, const char *function, const char *argument,
             bool complex_too);
  void *data() const { return buffer_.view().buf; }
  std::size_t rows() const { return rows_; }
  std::size_t columns() const { return columns_; }
  Element element() const { return buffer_.element(); }
  std::string who() const { return buffer_.who(); }

 private:
  Buffer buffer_;
  std::size_t rows_ = 0;
  std::size_t columns_ = 0;
};

// Values to change in place, of any shape: the same checks as Map_output
// for float32, without the one on dimensions.
class Float_output {
 public:
  Float_output(PyObject *object, const char *function, const char *argument);
  float *data() const { return static_cast<float *>(buffer_.view().buf); }
  std::size_t count() const { return buffer_.count(); }
  std::string who() const { return buffer_.who(); }

 private:
  Buffer buffer_;
};

}  // namespace gridimage_python

#endif  // GRIDIMAGE_PYTHON_ARRAYS_H
