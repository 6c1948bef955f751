// The Python module fractal_terrain: the tool's terrain, conversions and
// writers over NumPy arrays. Heights are generated straight into the array
// the caller gets back, with the GIL released while the core works.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fractal/Synthesis.h>

#include "Conversions.h"
#include "HeightMap.h"
#include "HeightmapWriters.h"
#include "MemoryCheck.h"
#include "PendingOutput.h"
#include "TerrainGeneration.h"
#include "TerrainOptions.h"
#include "ThreadRunner.h"

namespace py = pybind11;

namespace fractal::python {
namespace {

using heightmaps::HeightmapFormat;
using heightmaps::MapDescription;
using heightmaps::PendingOutput;
using heightmaps::TerrainEntries;
using heightmaps::WriteError;

[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// The text the tool would read for an entry given as a Python value: strings
// as they are, whole numbers (int, NumPy integers) in decimal, other real
// numbers as the shortest text of their double, which reads back as the same
// double. The tool's conversions then apply unchanged.
std::string EntryText(const py::handle& value, const char* name) {
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (PyIndex_Check(value.ptr())) {
    const py::object whole = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!whole) throw py::error_already_set();
    return py::str(whole).cast<std::string>();
  }
  if (PyFloat_Check(value.ptr()) || py::hasattr(value, "__float__")) {
    return py::repr(py::float_(py::reinterpret_borrow<py::object>(value))).cast<std::string>();
  }
  Raise(PyExc_TypeError, std::string(name) + ": give a number or its text, not " +
                             py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
}

// generate()'s keywords beside raw, and the option texts they stand for.
// An expert option that the tool may leave out is left out by None.
struct EntryKeyword {
  const char* name;
  std::string cli::EntryTexts::*text;
  bool cli::EntryTexts::*given = nullptr;
};
const EntryKeyword kEntryKeywords[] = {
    {"size", &cli::EntryTexts::size},
    {"spacing", &cli::EntryTexts::spacing},
    {"seed", &cli::EntryTexts::seed},
    {"roughness", &cli::EntryTexts::roughness},
    {"max_height", &cli::EntryTexts::maxHeight},
    {"glaciation", &cli::EntryTexts::glaciation},
    {"threads", &cli::EntryTexts::threads},
    {"erosion", &cli::EntryTexts::erosion},
    {"erosion_iterations", &cli::EntryTexts::erosionIterations, &cli::EntryTexts::erosionIterationsGiven},
    {"erosion_rain", &cli::EntryTexts::erosionRain, &cli::EntryTexts::erosionRainGiven},
    {"erosion_capacity", &cli::EntryTexts::erosionCapacity, &cli::EntryTexts::erosionCapacityGiven},
    {"talus_angle", &cli::EntryTexts::talusAngle, &cli::EntryTexts::talusAngleGiven},
};

// The option texts of generate()'s keywords; those not given keep the
// tool's defaults. An unknown keyword raises ValueError.
cli::EntryTexts EntryTextsOf(const py::dict& keywords) {
  cli::EntryTexts texts;
  for (const auto& [key, value] : keywords) {
    const std::string name = py::str(key).cast<std::string>();
    if (name == "raw") {
      try {
        texts.raw = value.cast<bool>();
      } catch (const py::cast_error&) {
        Raise(PyExc_TypeError, "raw: give True or False");
      }
      continue;
    }
    const auto keyword = std::find_if(std::begin(kEntryKeywords), std::end(kEntryKeywords),
                                      [&](const EntryKeyword& k) { return name == k.name; });
    if (keyword == std::end(kEntryKeywords)) {
      Raise(PyExc_ValueError, "entries: '" + name + "' is not an entry; give the keywords of generate()");
    }
    if (keyword->given) {
      if (value.is_none()) continue;
      texts.*(keyword->given) = true;
    }
    texts.*(keyword->text) = EntryText(value, keyword->name);
  }
  return texts;
}

// The entries and thread count, converted and checked by the tool's own
// code; ValueError with the tool's message on a refusal.
terrain::EntryRequest ConvertEntries(const terrain::EntryTexts& texts) {
  terrain::ConvertedEntries converted = terrain::EntriesFromTexts(texts);
  if (!converted.request) Raise(PyExc_ValueError, converted.refusal);
  return *converted.request;
}

// generate()'s and convert_entries()'s arguments, in their order.
struct EntryArguments {
  py::object size, spacing, seed, roughness, maxHeight, glaciation;
  bool raw;
  py::object threads, erosion, erosionIterations, erosionRain, erosionCapacity, talusAngle;
};

terrain::EntryRequest ConvertArguments(const EntryArguments& a) {
  return ConvertEntries(EntryTextsOf(py::dict(
      py::arg("size") = a.size, py::arg("spacing") = a.spacing, py::arg("seed") = a.seed,
      py::arg("roughness") = a.roughness, py::arg("max_height") = a.maxHeight,
      py::arg("glaciation") = a.glaciation, py::arg("raw") = a.raw, py::arg("threads") = a.threads,
      py::arg("erosion") = a.erosion, py::arg("erosion_iterations") = a.erosionIterations,
      py::arg("erosion_rain") = a.erosionRain, py::arg("erosion_capacity") = a.erosionCapacity,
      py::arg("talus_angle") = a.talusAngle)));
}

// Defines a function of the entries, with generate()'s keywords and defaults.
template <typename Result>
void DefineEntryFunction(py::module_& module, const char* name, Result (*function)(const terrain::EntryRequest&),
                         const char* doc) {
  module.def(
      name,
      [function](const py::object& size, const py::object& spacing, const py::object& seed,
                 const py::object& roughness, const py::object& maxHeight, const py::object& glaciation, bool raw,
                 const py::object& threads, const py::object& erosion, const py::object& erosionIterations,
                 const py::object& erosionRain, const py::object& erosionCapacity, const py::object& talusAngle) {
        return function(ConvertArguments({size, spacing, seed, roughness, maxHeight, glaciation, raw, threads,
                                          erosion, erosionIterations, erosionRain, erosionCapacity, talusAngle}));
      },
      py::arg("size") = 257, py::arg("spacing") = 30.0, py::arg("seed") = 346, py::arg("roughness") = 10,
      py::arg("max_height") = 1000, py::arg("glaciation") = 20, py::arg("raw") = false, py::arg("threads") = 0,
      py::arg("erosion") = 0, py::arg("erosion_iterations") = py::none(), py::arg("erosion_rain") = py::none(),
      py::arg("erosion_capacity") = py::none(), py::arg("talus_angle") = py::none(), doc);
}

py::dict EntriesDict(const terrain::EntryRequest& request) {
  const TerrainEntries& e = request.entries;
  // A square's size is its number, a rectangle's its "300x200", as --size takes them.
  const py::object sizeValue = heightmaps::KeptColumns(e) == heightmaps::KeptRows(e)
                              ? py::object(py::int_(heightmaps::KeptColumns(e)))
                              : py::object(py::str(heightmaps::SizeText(e)));
  // The erosion's options mean something only when it erodes.
  const bool erodes = e.erosion.strength > 0;
  const auto ifEroding = [erodes](auto value) { return erodes ? py::cast(value) : py::none(); };
  return py::dict(py::arg("size") = sizeValue, py::arg("spacing") = static_cast<double>(e.spacing),
                  py::arg("seed") = e.seed, py::arg("roughness") = e.roughness, py::arg("max_height") = e.maxHeight,
                  py::arg("glaciation") = e.glaciation, py::arg("raw") = e.raw,
                  py::arg("threads") = request.threads, py::arg("erosion") = e.erosion.strength,
                  py::arg("erosion_iterations") = ifEroding(e.erosion.iterations),
                  py::arg("erosion_rain") = ifEroding(static_cast<double>(e.erosion.rain)),
                  py::arg("erosion_capacity") = ifEroding(static_cast<double>(e.erosion.capacity)),
                  py::arg("talus_angle") = ifEroding(static_cast<double>(e.erosion.talusAngle)));
}

std::string Mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

// A grid that the machine cannot hold is refused before the array exists:
// an allocation that the system grants lazily would otherwise end the
// interpreter when the heights are written.
void CheckMemory(std::uint64_t bytes, const std::string& what, const std::string& use = "for its heights") {
  const std::optional<std::uint64_t> available = cli::AvailableMemory();
  if (available && bytes > *available) {
    Raise(PyExc_MemoryError, what + " needs " + Mebibytes(bytes) + " " + use + ", but only " +
                                 Mebibytes(*available) + " of memory is available");
  }
}

// A new C-contiguous float32 array of rows x columns, not initialised.
py::array_t<float> NewHeights(std::int32_t rows, std::int32_t columns) {
  return py::array_t<float>({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
}

py::array_t<float> Generate(const terrain::EntryRequest& request) {
  const TerrainEntries& entries = request.entries;
  const std::int32_t rows = heightmaps::KeptRows(entries);
  const std::int32_t columns = heightmaps::KeptColumns(entries);
  const bool whole = heightmaps::IsWholeSynthesis(entries);
  // Another size is the corner of the whole map, made whole first.
  const std::uint64_t bytes =
      cli::TerrainMemoryBytes(entries) +
      (whole ? 0 : static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns) * sizeof(float));
  const bool erodes = entries.erosion.strength > 0;
  CheckMemory(bytes, "a grid of " + std::to_string(entries.size) + " points per side",
              erodes ? "for its heights and their erosion" : "for its heights");
  py::array_t<float> heights = NewHeights(rows, columns);
  std::unique_ptr<float[]> full(whole ? nullptr : new float[cli::HeightBufferBytes(entries.size) / sizeof(float)]);
  float* data = heights.mutable_data();
  bool outOfMemory = false;
  {
    py::gil_scoped_release release;
    cli::ThreadRunner runner(request.threads);
    try {
      cli::GenerateTerrain(entries, whole ? data : full.get(), runner.Runner());
    } catch (const std::bad_alloc&) {
      outOfMemory = true;  // the erosion's working arrays
    }
    if (!whole && !outOfMemory) {
      cli::KeepCorner(full.get(), entries.size, columns, rows);
      std::memcpy(data, full.get(), static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) * sizeof(float));
    }
  }
  if (outOfMemory) {
    Raise(PyExc_MemoryError, "cannot get the memory to erode a grid of " + std::to_string(entries.size) +
                                 " points per side");
  }
  return heights;
}

// ---- Arrays handed in by the caller -----------------------------------------

// arr as a float32 array in native byte order, or TypeError/ValueError
// saying what was wrong and how to make one. Never converts.
py::array Float32Array(const py::object& arr, const char* name) {
  if (!py::isinstance<py::array>(arr)) {
    Raise(PyExc_TypeError, std::string(name) + ": give a numpy.ndarray of float32, not " +
                               py::str(py::type::handle_of(arr).attr("__name__")).cast<std::string>());
  }
  py::array array = py::reinterpret_borrow<py::array>(arr);
  if (!array.dtype().equal(py::dtype::of<float>())) {
    Raise(PyExc_TypeError, std::string(name) + ": the dtype is " + py::str(array.dtype()).cast<std::string>() +
                               "; give float32 in native byte order, e.g. heights.astype(numpy.float32)");
  }
  return array;
}

// The array's heights where the core may write them in place: contiguous in
// row order, aligned and writeable. Raises otherwise, since a copy would
// leave the caller's array unchanged.
float* InPlaceHeights(py::array& array, const char* name) {
  if (!(array.flags() & py::array::c_style)) {
    Raise(PyExc_ValueError, std::string(name) +
                                ": the array is not C-contiguous (a view, a transpose or Fortran order); "
                                "give numpy.ascontiguousarray(heights) and use the result");
  }
  if (!array.writeable()) Raise(PyExc_ValueError, std::string(name) + ": the array is read-only");
  float* data = static_cast<float*>(array.mutable_data());
  if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) != 0) {
    Raise(PyExc_ValueError, std::string(name) + ": the array's data is not aligned for float32");
  }
  return data;
}

// A Python int within the 32-bit range, or ValueError naming the range.
std::int32_t Int32(const py::object& value, const char* name) {
  const py::object whole = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!whole) throw py::error_already_set();
  int overflow = 0;
  const long long result = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
  if (overflow != 0 || result < std::numeric_limits<std::int32_t>::min() ||
      result > std::numeric_limits<std::int32_t>::max()) {
    Raise(PyExc_ValueError, std::string(name) + ": " + py::str(whole).cast<std::string>() +
                                " is not accepted; give a whole number from -2147483648 to 2147483647");
  }
  return static_cast<std::int32_t>(result);
}

// The float nearest to a Python real number, as the core takes it.
float NearestFloat(double value, const char* name) {
  const std::optional<float> nearest = settings::NearestFloat(value);
  if (!nearest) {
    Raise(PyExc_ValueError, std::string(name) + ": " + py::repr(py::float_(value)).cast<std::string>() +
                                " is not accepted; give a finite number within the float range");
  }
  return *nearest;
}

unsigned ThreadCount(const py::object& threads) {
  const std::int32_t count = Int32(threads, "threads");
  if (count < 0 || count > 256) {
    Raise(PyExc_ValueError, "threads: " + std::to_string(count) +
                                " is not accepted; give a whole number from 0 to 256 (0: one per core)");
  }
  return static_cast<unsigned>(count);
}

py::array_t<float> GenerateHeightFieldArray(const py::object& n, const py::object& seed, double amplitude,
                                            double H, const py::object& out, const py::object& threads) {
  const std::int32_t side = Int32(n, "n");
  // (n + 1)^2 must fit the core's 32-bit index: powers of two up to 32768.
  if (side < 2 || side > 32768 || !IsPowerOfTwo(side)) {
    Raise(PyExc_ValueError,
          "n: " + std::to_string(side) + " is not accepted; give a power of two from 2 to 32768");
  }
  const std::int32_t seedValue = Int32(seed, "seed");
  const float amplitudeValue = NearestFloat(amplitude, "amplitude");
  const float exponent = NearestFloat(H, "H");
  const unsigned threadCount = ThreadCount(threads);
  const std::int32_t points = side + 1;

  py::array_t<float> heights;
  if (out.is_none()) {
    CheckMemory(cli::HeightBufferBytes(points), "a field of " + std::to_string(points) + " points per side");
    heights = NewHeights(points, points);
  } else {
    py::array given = Float32Array(out, "out");
    if (given.ndim() != 2 || given.shape(0) != points || given.shape(1) != points) {
      Raise(PyExc_ValueError, "out: the shape is " + py::str(given.attr("shape")).cast<std::string>() +
                                  "; give (" + std::to_string(points) + ", " + std::to_string(points) +
                                  ") for n = " + std::to_string(side));
    }
    InPlaceHeights(given, "out");
    heights = py::reinterpret_borrow<py::array_t<float>>(given);
  }
  float* data = heights.mutable_data();
  {
    py::gil_scoped_release release;
    cli::ThreadRunner runner(threadCount);
    GenerateHeightFieldParallel(data, side, seedValue, amplitudeValue, exponent, runner.Runner());
  }
  return heights;
}

void RescaleAndFlattenArray(const py::object& heights, const py::object& maxHeight, const py::object& flattening,
                            const py::object& threads) {
  py::array array = Float32Array(heights, "heights");
  float* data = InPlaceHeights(array, "heights");
  if (array.size() > std::numeric_limits<std::int32_t>::max()) {
    Raise(PyExc_ValueError, "heights: " + std::to_string(array.size()) +
                                " heights are too many; give at most 2147483647 at a time");
  }
  const std::int32_t count = static_cast<std::int32_t>(array.size());
  const std::int32_t maxHeightValue = Int32(maxHeight, "max_height");
  const std::int32_t flatteningValue = Int32(flattening, "flattening");
  const unsigned threadCount = ThreadCount(threads);
  py::gil_scoped_release release;
  cli::ThreadRunner runner(threadCount);
  RescaleAndFlattenParallel(data, count, maxHeightValue, flatteningValue, runner.Runner());
}

// ---- Writing ----------------------------------------------------------------

// A path argument (str, bytes or os.PathLike) as the file system's bytes.
std::string PathBytes(const py::object& path) {
  return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

// One file of a save, from its temporary name to its final one.
struct SaveOutput {
  enum class Kind { Heightmap, Sidecar, Preview } kind;
  PendingOutput* file;
};

void Save(const py::object& path, const py::object& heights, const py::object& spacing,
          const py::object& format, const py::object& preview, const py::object& entries,
          const py::object& threads) {
  py::array array = Float32Array(heights, "heights");
  if (array.ndim() != 2 || array.shape(0) < 1 || array.shape(1) < 1 ||
      array.shape(0) > std::numeric_limits<std::int32_t>::max() ||
      array.shape(1) > std::numeric_limits<std::int32_t>::max()) {
    Raise(PyExc_ValueError, "heights: the shape is " + py::str(array.attr("shape")).cast<std::string>() +
                                "; give a 2-D array (rows, columns) with at least one height");
  }
  // The writers read rows one after another: a view is made contiguous first.
  array = py::reinterpret_borrow<py::array>(py::module_::import("numpy").attr("ascontiguousarray")(array));
  const auto rows = static_cast<std::int32_t>(array.shape(0));
  const auto columns = static_cast<std::int32_t>(array.shape(1));

  cli::OutputTexts texts;
  texts.outputGiven = !path.is_none();
  if (texts.outputGiven) texts.output = PathBytes(path);
  texts.previewGiven = !preview.is_none();
  if (texts.previewGiven) texts.preview = PathBytes(preview);
  texts.formatGiven = !format.is_none();
  if (texts.formatGiven) {
    if (!py::isinstance<py::str>(format)) Raise(PyExc_TypeError, "format: give png, r16, r32, exr or tif as a str");
    texts.format = format.cast<std::string>();
  }
  cli::ConvertedTexts files = cli::OutputsFromTexts(texts);
  if (!files.request) Raise(PyExc_ValueError, files.refusal);
  const cli::TerrainRequest& request = *files.request;

  // The recorded entries and the spacing go through the tool's conversions
  // too; the spacing defaults to the entries' own.
  std::optional<TerrainEntries> recorded;
  cli::EntryTexts gridTexts;
  if (!entries.is_none()) {
    gridTexts = EntryTextsOf(py::dict(entries));
    recorded = ConvertEntries(gridTexts).entries;
    if (rows != heightmaps::KeptRows(*recorded) || columns != heightmaps::KeptColumns(*recorded)) {
      Raise(PyExc_ValueError, "entries: they make " + std::to_string(heightmaps::KeptRows(*recorded)) + " x " +
                                  std::to_string(heightmaps::KeptColumns(*recorded)) + " heights, not " +
                                  std::to_string(rows) + " x " + std::to_string(columns));
    }
  }
  if (!spacing.is_none()) gridTexts.spacing = EntryText(spacing, "spacing");
  const float gridSpacing = ConvertEntries(gridTexts).entries.spacing;
  const unsigned threadCount = ThreadCount(threads);

  MapDescription map;
  map.grid = heightmaps::HeightGrid{static_cast<const float*>(array.data()), columns, rows, gridSpacing};
  map.entries = recorded;
  map.software = std::string("fractal_terrain ") + cli::ToolVersion();

  // The temporary files are claimed with the GIL held: their registration
  // for signal clean-up is not safe from two threads at once.
  heightmaps::OutputSet outputFiles;
  std::vector<SaveOutput> outputs;
  std::string failure;
  try {
    if (request.heightmapPath) {
      outputs.push_back({SaveOutput::Kind::Heightmap, &outputFiles.Add(*request.heightmapPath)});
      if (heightmaps::FormatHasSidecar(request.heightmapFormat)) {
        outputs.push_back(
            {SaveOutput::Kind::Sidecar, &outputFiles.Add(heightmaps::SidecarPath(*request.heightmapPath))});
      }
    }
    if (request.previewPath) {
      outputs.push_back({SaveOutput::Kind::Preview, &outputFiles.Add(*request.previewPath)});
    }
  } catch (const heightmaps::TargetError& error) {
    Raise(PyExc_ValueError, error.what());
  } catch (const WriteError& error) {
    Raise(PyExc_OSError, error.what());
  }

  {
    py::gil_scoped_release release;
    cli::ThreadRunner runner(threadCount);
    const heightmaps::WriterThreads writerThreads{runner.Runner(), runner.Threads()};
    try {
      map.range = heightmaps::FindHeightRange(map.grid, runner.Runner());
      for (SaveOutput& output : outputs) {
        output.file->Write([&](const std::string& temp) {
          switch (output.kind) {
            case SaveOutput::Kind::Heightmap:
              heightmaps::WriteHeightmap(request.heightmapFormat, map, temp, {}, writerThreads);
              break;
            case SaveOutput::Kind::Sidecar:
              heightmaps::WriteSidecar(request.heightmapFormat, map,
                                       std::filesystem::path(*request.heightmapPath).filename().string(), temp);
              break;
            case SaveOutput::Kind::Preview:
              heightmaps::WritePreview(map, temp, {}, writerThreads);
              break;
          }
        });
      }
      // Only complete files take their names, all together, as in the tool.
      outputFiles.Commit();
    } catch (const WriteError& error) {
      failure = error.what();
    }
  }
  if (!failure.empty()) Raise(PyExc_OSError, failure);
}

}  // namespace
}  // namespace fractal::python

PYBIND11_MODULE(fractal_terrain, module) {
  using namespace fractal::python;
  namespace cli = fractal::cli;
  module.doc() =
      "Seamless fractal terrains as NumPy arrays, bit for bit the heights that the\n"
      "fractal-terrain tool writes, and the tool's heightmap writers.";
  module.attr("__version__") = cli::ToolVersion();

  DefineEntryFunction(module, "generate", &Generate,
                      R"doc(generate(size=257, spacing=30.0, seed=346, roughness=10, max_height=1000, glaciation=20, raw=False, threads=0, erosion=0, erosion_iterations=None, erosion_rain=None, erosion_capacity=None, talus_angle=None) -> numpy.ndarray

The terrain of the entries: a new C-contiguous float32 array of shape
(rows, columns), row 0 first, bit for bit the heights that fractal-terrain
writes for the same entries.

Each entry is a number or its text, read as the tool reads its options
(through the same conversions): size is 2^k + 1 from 65 to 32769 points per
side for a whole, seamless map, or any other side from 2 to 32769, or
"COLUMNSxROWS", for the corner of the next whole map (the same heights, bit
for bit); spacing is kept as the nearest float; seed is read as the nearest
double, cut off toward zero, and keeps the low 32 bits of that whole number
(12.7 gives 12, 2**32 + 5 gives 5; above 2**53 the nearest double may be a
neighbour, 2**53 + 1 gives the seed of 2**53); roughness is 0 to 100;
max_height is cut off toward zero within the 32-bit range; glaciation
(valley flattening) is 1 to 100; raw gives the fractal field before the
flattening; threads is 0 to 256, 0 meaning one per core (the heights are the
same whatever the number). erosion is 0 to 100: 0 none, above it the whole
map is eroded by rain and rockfall and still tiles. Its expert options, None
when not given (the strength's defaults), need an erosion above 0:
erosion_iterations is 1 to 100000, erosion_rain 0 to 1 (water per iteration,
in spacings), erosion_capacity 0 to 1000, talus_angle 0 to 89 degrees, each
kept as the nearest float, as --erosion-iterations, --erosion-rain,
--erosion-capacity and --talus-angle take them.

Raises ValueError with the tool's message for an entry it refuses, TypeError
for a value that is neither a number nor a text, MemoryError when the machine
lacks the memory for the grid. The GIL is released while the heights are
made, so several threads may generate at once.)doc");

  DefineEntryFunction(module, "convert_entries", &EntriesDict,
                      R"doc(convert_entries(size=257, spacing=30.0, seed=346, roughness=10, max_height=1000, glaciation=20, raw=False, threads=0, erosion=0, erosion_iterations=None, erosion_rain=None, erosion_capacity=None, talus_angle=None) -> dict

The entries as generate() reads them, without generating: a dict with the
same keys holding the values the terrain is made from (size, seed, roughness,
max_height, glaciation, threads, erosion and erosion_iterations as int;
spacing, erosion_rain, erosion_capacity and talus_angle as the float kept,
widened to a Python float; raw as bool). With an erosion above 0 its expert
options are the ones used, the strength's defaults where not given; with
none they are None. Given back to generate(), the dict makes the same map.
Raises ValueError with the tool's message for an entry it refuses, as
generate() does.)doc");

  module.def("save", &Save, py::arg("path"), py::arg("heights"), py::kw_only(), py::arg("spacing") = py::none(),
             py::arg("format") = py::none(), py::arg("preview") = py::none(), py::arg("entries") = py::none(),
             py::arg("threads") = 0,
             R"doc(save(path, heights, *, spacing=None, format=None, preview=None, entries=None, threads=0) -> None

Writes a float32 array of shape (rows, columns) with the tool's writers.

path: the heightmap (str or os.PathLike), or None for a preview alone; its
extension (.png, .r16, .r32, .exr, .tif) gives the format unless format names one
("png", "r16", "r32", "exr" or "tif"). A .r16 or .r32 gets its JSON sidecar
path + ".json". preview: an optional shaded-relief picture (8-bit RGB PNG).
spacing: the distance between points, as the tool reads --spacing (default:
the entries' spacing, else 30). entries: an optional dict with generate()'s
keywords (missing ones take its defaults), recorded in the files as the tool
records its entries; they must make an array of this shape. threads: 0 to
256 threads for the writers that compress blocks of rows in parallel (PNG,
EXR, the preview), 0 meaning one per core; the bytes are the same whatever
the number.

The files are written as the tool writes its own: complete before any takes
its name, then replacing their targets all together, keeping a replaced
file's permissions and writing through a symlink to the file it names. On a
failure no new file appears and every file it would have replaced keeps its
contents. Raises ValueError for an output or entry the tool would refuse
(also an output that is not a regular file, or two outputs that are one
file), TypeError for a heights array that is not float32, and OSError with
the tool's message when a file cannot be written. The GIL is released while
the files are written.)doc");

  module.def("generate_height_field", &GenerateHeightFieldArray, py::arg("n"), py::arg("seed"),
             py::arg("amplitude"), py::arg("H"), py::kw_only(), py::arg("out") = py::none(),
             py::arg("threads") = 0,
             R"doc(generate_height_field(n, seed, amplitude, H, *, out=None, threads=0) -> numpy.ndarray

The periodic fractal field of the core, before any rescaling: an
(n + 1, n + 1) float32 array whose last row and column repeat the first ones
and whose corners are 0. n is a power of two from 2 to 32768; seed a whole
number within the 32-bit range; amplitude and H (the roughness exponent) are
taken as the nearest floats. generate() uses amplitude = float(max_height // 2
rounded toward zero) and H = 1 - roughness / 100.

out: an existing C-contiguous, writeable float32 array of that shape to fill
instead of a new one (it is returned). threads as in generate(). Raises
ValueError for a bad n, seed, amplitude, H or out (shape, contiguity), and
TypeError when out is not a float32 numpy.ndarray.)doc");

  module.def("rescale_and_flatten", &RescaleAndFlattenArray, py::arg("heights"), py::arg("max_height"),
             py::arg("flattening"), py::kw_only(), py::arg("threads") = 0,
             R"doc(rescale_and_flatten(heights, max_height, flattening, *, threads=0) -> None

Rescales a field in place as generate() does after generate_height_field():
the lowest points become max_height and the highest max_height * e^-k with
k = flattening / 10, along the valley-flattening curve. heights is a
C-contiguous, writeable float32 array of any shape holding at most
2147483647 heights; max_height and flattening are whole numbers within the
32-bit range. Raises TypeError for another type or dtype (no copy is made,
since the caller's array would stay unchanged) and ValueError for a
non-contiguous or read-only array or a value out of range.)doc");
}
