// The package's meshes: mesh() over a NumPy height grid.
#pragma once

#include <pybind11/pybind11.h>

namespace fractal::python {

// Adds mesh() to the compiled module.
void AddMeshBindings(pybind11::module_& module);

}  // namespace fractal::python
