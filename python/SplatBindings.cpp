/*
 * Exposes splat() to Python. It checks a float32 height grid, the spacing, the seamless flag, an
 * optional rules text and an optional masks dict, then fills a (rows, columns, kSplatChannels)
 * uint8 array. The masks are gathered into MasksFromPython, which owns the log-scaled flow copy
 * and holds the other mask arrays, so the raw pointers in SplatMasks stay valid. With the GIL
 * released, the height range is found once and the rows are split into 64-row tasks for a
 * ThreadRunner. Each task writes its own slice of the output.
 */
#include "SplatBindings.h"

#include <pybind11/numpy.h>

#include <cmath>
#include <string>
#include <vector>

#include "ErosionMaskFiles.h"
#include "HeightMap.h"
#include "SplatMap.h"
#include "ThreadRunner.h"

namespace py = pybind11;

namespace fractal::python {
namespace {

using namespace fractal::heightmaps;

// Throws with the Python error set, so pybind11 raises that type; it must be called while the GIL
// is held.
[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// A C-contiguous float32 copy-free view of a 2-D array, or TypeError/ValueError naming what.
py::array Float32Grid(const py::object& object, const std::string& what) {
  // Only an exact float32 dtype passes; other dtypes raise TypeError rather than being converted.
  if (!py::isinstance<py::array>(object) ||
      !py::reinterpret_borrow<py::array>(object).dtype().is(py::dtype::of<float>())) {
    Raise(PyExc_TypeError, what + ": give a float32 numpy.ndarray (e.g. .astype(numpy.float32))");
  }
  // A non-contiguous input is copied here, so the caller must keep the returned array for as long
  // as it uses its data.
  const py::array array = py::module_::import("numpy").attr("ascontiguousarray")(object);
  if (array.ndim() != 2 || array.shape(0) < 1 || array.shape(1) < 1) {
    Raise(PyExc_ValueError, what + ": give a 2-D array of at least one point");
  }
  return array;
}

// Rows of the splat map one task of the runner makes.
constexpr std::int32_t kRowsPerTask = 64;

// True when side - 1 is a power of two: side 9 gives 8 & 7 = 0 and passes, side 10 gives 9 & 8 = 8
// and fails; sides 1 and 2 are excluded.
bool IsWholeMapSide(py::ssize_t side) { return side >= 3 && ((side - 1) & (side - 2)) == 0; }

// The masks as the tool's splat map reads them: flow as ln(points drained),
// each with the range its picture spans. Holds the scaled copy of flow.
struct MasksFromPython {
  SplatMasks masks;
  // The flow mask is copied because LogScaleFlow rewrites values in place, and the caller's array
  // must stay as it was.
  std::vector<float> flow;
  py::array deposition, wear;  // kept alive for the pointers
};

// None leaves out untouched. Otherwise each key must be flow, deposition or wear, and each array
// must have the heights' shape.
void ReadMasks(const py::object& object, py::ssize_t rows, py::ssize_t columns, MasksFromPython& out) {
  if (object.is_none()) return;
  if (!py::isinstance<py::dict>(object)) {
    Raise(PyExc_TypeError, "masks: give a dict of float32 arrays by name (\"flow\", \"deposition\", \"wear\"), as "
                           "generate(..., masks=True) returns it, or None");
  }
  const py::dict dict = py::reinterpret_borrow<py::dict>(object);
  for (const auto& item : dict) {
    const std::string name = py::str(item.first).cast<std::string>();
    if (name != "flow" && name != "deposition" && name != "wear") {
      Raise(PyExc_ValueError, "masks: '" + name + "' is no mask; give flow, deposition and/or wear");
    }
    const py::array array = Float32Grid(py::reinterpret_borrow<py::object>(item.second), "masks['" + name + "']");
    if (array.shape(0) != rows || array.shape(1) != columns) {
      Raise(PyExc_ValueError, "masks['" + name + "']: give the heights' shape, (" + std::to_string(rows) + ", " +
                                  std::to_string(columns) + ")");
    }
    const auto count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    // Only the columns and rows of this grid are used below; its data stays null.
    const HeightGrid grid{nullptr, static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows), 1.0f};
    terrain::ThreadRunner runner(1);
    if (name == "flow") {
      const float* values = static_cast<const float*>(array.data());
      out.flow.assign(values, values + count);
      LogScaleFlow(out.flow.data(), count, runner.Runner());
      out.masks.flow = out.flow.data();
      // The flow range is taken over the log-scaled values, which are the ones the splat map
      // reads.
      out.masks.flowRange = ErosionMaskRange(HeightGrid{out.flow.data(), grid.columns, grid.rows, 1.0f},
                                             runner.Runner());
    } else {
      const float* values = static_cast<const float*>(array.data());
      const HeightRange range =
          ErosionMaskRange(HeightGrid{values, grid.columns, grid.rows, 1.0f}, runner.Runner());
      if (name == "deposition") {
        // The array may be a fresh contiguous copy, so it is kept in out for as long as
        // masks.deposition points into it.
        out.deposition = array;
        out.masks.deposition = values;
        out.masks.depositionRange = range;
      } else {
        out.wear = array;
        out.masks.wear = values;
        out.masks.wearRange = range;
      }
    }
  }
}

py::array_t<std::uint8_t> Splat(const py::object& heightsObject, const py::object& spacingObject,
                                const py::object& seamlessObject, const py::object& masksObject,
                                const py::object& rulesObject) {
  const py::array heights = Float32Grid(heightsObject, "heights");
  const py::ssize_t rows = heights.shape(0), columns = heights.shape(1);
  if (rows > 262145 || columns > 262145) Raise(PyExc_ValueError, "heights: give at most 262145 points per side");
  double spacing = 0.0;
  try {
    spacing = spacingObject.cast<double>();
  } catch (const py::cast_error&) {
    Raise(PyExc_TypeError, "spacing: give a number");
  }
  if (!(spacing > 0.0) || !std::isfinite(spacing)) {
    Raise(PyExc_ValueError, "spacing: give the distance in metres between neighbouring points, above 0, not " +
                                py::str(spacingObject).cast<std::string>());
  }
  // By default a square grid of 2^k + 1 points per side counts as seamless: 1025 x 1025 wraps,
  // while 1000 x 1000 clamps.
  bool seamless = rows == columns && IsWholeMapSide(rows);
  if (!seamlessObject.is_none()) {
    if (!py::isinstance<py::bool_>(seamlessObject)) Raise(PyExc_TypeError, "seamless: give True, False or None");
    seamless = seamlessObject.cast<bool>();
    // An explicit True still needs three points per side, since the last row and column repeat the
    // first.
    if (seamless && (rows < 3 || columns < 3)) {
      Raise(PyExc_ValueError, "seamless: a seamless map has at least 3 points per side, its last row and column "
                              "repeating its first");
    }
  }
  SplatRules rules = DefaultSplatRules();
  if (!rulesObject.is_none()) {
    if (!py::isinstance<py::str>(rulesObject)) {
      Raise(PyExc_TypeError, "rules: give the rules' text (a str, as in a --splat-rules file) or None");
    }
    try {
      // A parse error becomes a ValueError carrying the parser's message after "rules: ".
      rules = ParseSplatRules(rulesObject.cast<std::string>());
    } catch (const SplatRulesError& error) {
      Raise(PyExc_ValueError, std::string("rules: ") + error.what());
    }
  }
  MasksFromPython masks;
  // The masks are read before the GIL is released, because ReadMasks touches Python objects.
  ReadMasks(masksObject, rows, columns, masks);

  MapDescription map;
  map.grid = HeightGrid{static_cast<const float*>(heights.data()), static_cast<std::int32_t>(columns),
                        static_cast<std::int32_t>(rows), static_cast<float>(spacing)};
  py::array_t<std::uint8_t> pixels({rows, columns, static_cast<py::ssize_t>(kSplatChannels)});
  // The output pointer is taken while the GIL is held; the tasks write through it afterwards.
  std::uint8_t* bytes = pixels.mutable_data();
  {
    py::gil_scoped_release release;
    terrain::ThreadRunner runner(0);
    // The height range is found once, before any task runs, and every task reads it through map.
    map.range = FindHeightRange(map.grid, runner.Runner());
    const GridRegion region{0, 0, map.grid.columns, map.grid.rows};
    const NormalEdges edges = seamless ? NormalEdges::Wrap : NormalEdges::Clamp;
    // run takes a captureless lambda and a void* context, so everything the tasks need travels in
    // this struct by reference.
    struct Task {
      const MapDescription& map;
      NormalEdges edges;
      const SplatRules& rules;
      const SplatMasks& masks;
      const GridRegion& region;
      std::uint8_t* bytes;
    } task{map, edges, rules, masks.masks, region, bytes};
    // Rounds up: 200 rows give (200 + 63) / 64 = 4 tasks, and the last of them makes 200 - 192 = 8
    // rows.
    const int tasks = static_cast<int>((map.grid.rows + kRowsPerTask - 1) / kRowsPerTask);
    const ParallelRunner parallel = runner.Runner();
    parallel.run(parallel.runner, tasks, [](void* context, int index) {
      const Task& t = *static_cast<const Task*>(context);
      const std::int32_t first = index * kRowsPerTask;
      const std::int32_t count = std::min(kRowsPerTask, t.region.rows - first);
      // Each task writes only its own rows, starting first * columns * kSplatChannels bytes in, so
      // no two tasks overlap.
      SplatMapRows(t.map, t.edges, t.rules, t.masks, t.map.rowOrder, t.region, first, count,
                   t.bytes + static_cast<std::size_t>(first) * t.region.columns * kSplatChannels);
    }, &task);
  }
  return pixels;
}

}  // namespace

void AddSplatBindings(py::module_& module) {
  module.def("splat", &Splat, py::arg("heights"), py::arg("spacing"), py::arg("seamless") = py::none(),
             py::arg("masks") = py::none(), py::arg("rules") = py::none(),
             "The splat map of a grid of heights, (rows, columns, 4) uint8 weights summing to 255.");
}

}  // namespace fractal::python
