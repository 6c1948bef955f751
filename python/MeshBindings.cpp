/*
 * Exposes mesh() to Python. It checks the float32 height grid and the numeric arguments, then
 * computes the mesh errors with the GIL released. From those errors it picks an error bound,
 * either max_error as given or one derived from a triangle budget, and extracts the mesh. The
 * grid-point indices of the mesh become (x, y, height) vertex rows, and the triangles are copied
 * with their winding reversed. Refusals from the meshing code are kept as text and raised as
 * ValueError once the GIL is held again.
 */
#include "MeshBindings.h"

#include <pybind11/numpy.h>

#include <fractal/Meshes.h>

#include <cmath>
#include <limits>
#include <string>

namespace py = pybind11;

namespace fractal::python {
namespace {

// Sets the pending Python error and throws error_already_set, which pybind11 hands back to Python
// as that exception type. This needs the GIL, which is why errors met while it is released are
// stored and raised afterwards.
[[noreturn]] void RaiseValue(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// (vertices, triangles): vertices an (n, 3) float64 array of (column *
// spacing, row * spacing, height), triangles an (m, 3) uint32 array of
// vertex indices, counter-clockwise seen from +z (so, in that right-handed
// frame, facing up).
py::tuple Mesh(const py::object& heightsObject, const py::object& spacingObject, const py::object& maxErrorObject,
               const py::object& maxTrianglesObject) {
  const py::module_ numpy = py::module_::import("numpy");
  // Only an exact float32 dtype passes; other dtypes are refused rather than converted, so the
  // heights meshed are the ones given.
  if (!py::isinstance<py::array>(heightsObject) ||
      !py::reinterpret_borrow<py::array>(heightsObject).dtype().is(py::dtype::of<float>())) {
    RaiseValue(PyExc_TypeError, "heights: give a float32 numpy.ndarray (heights.astype(numpy.float32)); the error "
                                "is kept for the heights as given, so they are not converted here");
  }
  // Row-major layout lets data() be indexed as row * side + column below, and this local keeps the
  // buffer alive while the GIL is released.
  const py::array heights = numpy.attr("ascontiguousarray")(heightsObject);
  if (heights.ndim() != 2 || heights.shape(0) != heights.shape(1)) {
    RaiseValue(PyExc_ValueError, "heights: give a square 2-D array of 2^k + 1 points per side (3, 5, 9, ..., "
                                 "32769)");
  }
  // Sizes above 32769 are refused here, with the message that GridSizeProblem gives.
  if (heights.shape(0) > 32769) {
    RaiseValue(PyExc_ValueError, meshes::GridSizeProblem(heights.shape(0)));
  }
  double spacing = 0.0, maxError = 0.0;
  try {
    spacing = spacingObject.cast<double>();
    maxError = maxErrorObject.cast<double>();
  } catch (const py::cast_error&) {
    RaiseValue(PyExc_TypeError, "spacing and max_error: give numbers");
  }
  // Written as !(spacing > 0.0) so that NaN fails too.
  if (!(spacing > 0.0) || !std::isfinite(spacing)) {
    RaiseValue(PyExc_ValueError, "spacing: give the distance between neighbouring points, above 0, not " +
                                     py::str(spacingObject).cast<std::string>());
  }
  // Zero stands for no budget, since any budget that is given is at least 2.
  std::uint64_t maxTriangles = 0;
  if (!maxTrianglesObject.is_none()) {
    if (!py::isinstance<py::int_>(maxTrianglesObject) || maxTrianglesObject.cast<long long>() < 2) {
      RaiseValue(PyExc_ValueError, "max_triangles: a mesh has at least 2 triangles: give a whole number of 2 or "
                                   "more, or None");
    }
    maxTriangles = maxTrianglesObject.cast<std::uint64_t>();
  }

  const auto side = static_cast<std::int32_t>(heights.shape(0));
  meshes::GridMesh mesh;
  std::string refusal;
  {
    py::gil_scoped_release release;
    try {
      const meshes::MeshErrors errors = meshes::ComputeMeshErrors(static_cast<const float*>(heights.data()), side);
      // With a budget, ErrorForBudget picks the error bound; otherwise max_error is used as given.
      const double error = maxTriangles > 0 ? meshes::ErrorForBudget(errors, maxTriangles) : maxError;
      mesh = meshes::ExtractMesh(errors, error);
    } catch (const meshes::MeshError& e) {
      refusal = e.what();
    }
  }
  if (!refusal.empty()) RaiseValue(PyExc_ValueError, refusal);

  const auto count = static_cast<py::ssize_t>(mesh.points.size());
  py::array_t<double> vertices({count, py::ssize_t{3}});
  py::array_t<std::uint32_t> triangles({static_cast<py::ssize_t>(mesh.TriangleCount()), py::ssize_t{3}});
  {
    const float* h = static_cast<const float*>(heights.data());
    double* v = vertices.mutable_data();
    std::uint32_t* t = triangles.mutable_data();
    // The raw pointers are taken first, while the GIL is still held; the loops after the release
    // touch only C++ memory.
    py::gil_scoped_release release;
    for (py::ssize_t i = 0; i < count; ++i) {
      const std::uint32_t index = mesh.points[i];
      // Example: with side 5, index 7 is column 2, row 1, so with spacing 10 the vertex is (20,
      // 10, heights[1][2]).
      v[3 * i] = static_cast<double>(index % static_cast<std::uint32_t>(side)) * spacing;
      v[3 * i + 1] = static_cast<double>(index / static_cast<std::uint32_t>(side)) * spacing;
      v[3 * i + 2] = h[index];
    }
    // The mesh's order is counter-clockwise with rows running down; seen
    // from +z with rows running up the y axis, that is clockwise: swap.
    for (std::size_t i = 0; i < mesh.TriangleCount(); ++i) {
      t[3 * i] = mesh.triangles[3 * i];
      t[3 * i + 1] = mesh.triangles[3 * i + 2];
      t[3 * i + 2] = mesh.triangles[3 * i + 1];
    }
  }
  return py::make_tuple(vertices, triangles);
}

}  // namespace

void AddMeshBindings(py::module_& module) {
  module.def("mesh", &Mesh, py::arg("heights"), py::arg("spacing"), py::arg("max_error"),
             py::arg("max_triangles") = py::none(),
             "(vertices, triangles) of the error-bounded mesh of a square grid of heights.");
}

}  // namespace fractal::python
