// read_map and write_map (maps.cpp), over the tool's table of formats.
#ifndef GRIDIMAGE_PYTHON_MAPS_H
#define GRIDIMAGE_PYTHON_MAPS_H

#include <pybind11/pybind11.h>

namespace gridimage_python {

// Adds read_map and write_map.
void add_maps(pybind11::module_ &m);

}  // namespace gridimage_python

#endif  // GRIDIMAGE_PYTHON_MAPS_H
