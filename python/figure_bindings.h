// The surface figure's functions of the module (figure.cpp).
#ifndef GRIDIMAGE_PYTHON_FIGURE_BINDINGS_H
#define GRIDIMAGE_PYTHON_FIGURE_BINDINGS_H

#include <pybind11/pybind11.h>

namespace gridimage_python {

// Adds zernike, aperture, fit, remove, strehl and their result types.
void add_figure(pybind11::module_ &m);

}  // namespace gridimage_python

#endif  // GRIDIMAGE_PYTHON_FIGURE_BINDINGS_H
