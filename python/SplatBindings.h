// The package's splat maps: splat() over a NumPy height grid.
#pragma once

#include <pybind11/pybind11.h>

namespace fractal::python {

// Adds splat() to the compiled module.
void AddSplatBindings(pybind11::module_& module);

}  // namespace fractal::python
