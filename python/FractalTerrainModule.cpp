// The compiled part of the Python package fractal_terrain: the tool's
// terrain, conversions and writers over NumPy arrays. Heights are generated
// straight into the array the caller gets back, with the GIL released while
// the core works.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fractal/Synthesis.h>

#include "Conversions.h"
#include "HeightMap.h"
#include "HeightmapWriters.h"
#include "MeshBindings.h"
#include "SplatBindings.h"
#include "MemoryCheck.h"
#include "OutputClaim.h"
#include "OutputPlan.h"
#include "OutputWriting.h"
#include "OutputTexts.h"
#include "PartFiles.h"
#include "PendingOutput.h"
#include "ProjectedSystems.h"
#include "StreamingPolicy.h"
#include "TerrainGeneration.h"
#include "FreeSpace.h"
#include "ThreadRunner.h"
#include "TileMosaic.h"
#include "Tiles.h"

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

// A True or False keyword. None is no truth value here: these have no "not
// given" as the expert options have.
bool Flag(const py::handle& value, const char* name) {
  if (value.is_none()) Raise(PyExc_TypeError, std::string(name) + ": give True or False, not None");
  try {
    return value.cast<bool>();
  } catch (const py::cast_error&) {
    Raise(PyExc_TypeError, std::string(name) + ": give True or False");
  }
}

// generate()'s keywords beside raw, and the option texts they stand for.
// An expert option that the tool may leave out is left out by None.
struct EntryKeyword {
  const char* name;
  std::string terrain::EntryTexts::*text;
  bool terrain::EntryTexts::*given = nullptr;
};
const EntryKeyword kEntryKeywords[] = {
    {"size", &terrain::EntryTexts::size},
    {"spacing", &terrain::EntryTexts::spacing},
    {"seed", &terrain::EntryTexts::seed},
    {"roughness", &terrain::EntryTexts::roughness},
    {"max_height", &terrain::EntryTexts::maxHeight},
    {"glaciation", &terrain::EntryTexts::glaciation},
    {"threads", &terrain::EntryTexts::threads},
    {"erosion", &terrain::EntryTexts::erosion},
    {"erosion_iterations", &terrain::EntryTexts::erosionIterations, &terrain::EntryTexts::erosionIterationsGiven},
    {"erosion_rain", &terrain::EntryTexts::erosionRain, &terrain::EntryTexts::erosionRainGiven},
    {"erosion_capacity", &terrain::EntryTexts::erosionCapacity, &terrain::EntryTexts::erosionCapacityGiven},
    {"talus_angle", &terrain::EntryTexts::talusAngle, &terrain::EntryTexts::talusAngleGiven},
};

// The option texts of generate()'s keywords; those not given keep the
// tool's defaults. An unknown keyword raises ValueError.
terrain::EntryTexts EntryTextsOf(const py::dict& keywords) {
  terrain::EntryTexts texts;
  for (const auto& [key, value] : keywords) {
    const std::string name = py::str(key).cast<std::string>();
    if (name == "raw") {
      texts.raw = Flag(value, "raw");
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

// The tool's options that stand for this module's keywords: "--erosion-rain"
// is erosion_rain, "-o" the path of save().
std::optional<std::string> KeywordOfOption(const std::string& option) {
  if (option == "-o") return "path";
  if (option.size() < 3 || option.compare(0, 2, "--") != 0) return std::nullopt;
  std::string keyword = option.substr(2);
  std::replace(keyword.begin(), keyword.end(), '-', '_');
  const bool entry = std::any_of(std::begin(kEntryKeywords), std::end(kEntryKeywords),
                                 [&](const EntryKeyword& k) { return keyword == k.name; });
  if (entry || keyword == "raw" || keyword == "preview" || keyword == "format" || keyword == "tiles" ||
      keyword == "epsg" || keyword == "origin" || keyword == "cog" || keyword == "compression") {
    return keyword;
  }
  return std::nullopt;
}

// A refusal of the tool's conversions, which name the command line's
// options, with this module's keywords in their place: "--erosion-rain:
// erosion is off; give --erosion N (1 to 100) as well" becomes "erosion_rain:
// erosion is off; give erosion=N (1 to 100) as well", and "give -o FILE"
// "give path". The caller's own texts, which the message quotes, stay as
// they are whatever they hold.
std::string KeywordMessage(const std::string& message, std::vector<std::string> quoted) {
  std::sort(quoted.begin(), quoted.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  const auto isOptionChar = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; };
  std::string result;
  std::size_t i = 0;
  while (i < message.size()) {
    if (message[i] == '\'') {
      const auto text = std::find_if(quoted.begin(), quoted.end(), [&](const std::string& t) {
        return message.compare(i, t.size() + 2, "'" + t + "'") == 0;
      });
      if (text != quoted.end()) {
        result += message.substr(i, text->size() + 2);
        i += text->size() + 2;
        continue;
      }
    }
    const bool startsWord = i == 0 || message[i - 1] == ' ' || message[i - 1] == '(';
    if (message[i] == '-' && startsWord) {
      std::size_t end = i;
      while (end < message.size() && isOptionChar(message[end])) ++end;
      if (const std::optional<std::string> keyword = KeywordOfOption(message.substr(i, end - i))) {
        // "--erosion N" and "-o FILE" say how to give the option.
        const auto follows = [&](const std::string& word) {
          return message.compare(end, word.size(), word) == 0 &&
                 (end + word.size() == message.size() || !isOptionChar(message[end + word.size()]));
        };
        if (follows(" N")) {
          result += *keyword + "=N";
          end += 2;
        } else {
          result += *keyword;
          if (follows(" FILE")) end += 5;
        }
        i = end;
        continue;
      }
    }
    result += message[i++];
  }
  return result;
}

std::vector<std::string> TextsOf(const terrain::EntryTexts& t) {
  return {t.size,    t.spacing,  t.seed,  t.roughness,         t.maxHeight,   t.glaciation,      t.threads,
          t.erosion, t.erosionIterations, t.erosionRain, t.erosionCapacity, t.talusAngle};
}

// The entries and thread count, converted and checked by the tool's own
// code; ValueError with the tool's message, in keywords, on a refusal.
terrain::EntryRequest ConvertEntries(const terrain::EntryTexts& texts) {
  terrain::ConvertedEntries converted = terrain::EntriesFromTexts(texts);
  if (!converted.request) Raise(PyExc_ValueError, KeywordMessage(converted.refusal, TextsOf(texts)));
  return *converted.request;
}

// The entries of the functions that make the map window by window, which
// never hold it whole: sizes up to the tool's streamed limit. An eroded map
// is made whole first (the erosion moves water and sediment across all of
// it), so it keeps the in-memory limit, refused as the tool refuses it.
terrain::EntryRequest ConvertWindowedEntries(const terrain::EntryTexts& texts) {
  terrain::ConvertedEntries converted = terrain::EntriesFromTexts(texts, terrain::kLargestStreamedGridSize);
  if (!converted.request) Raise(PyExc_ValueError, KeywordMessage(converted.refusal, TextsOf(texts)));
  const TerrainEntries& e = converted.request->entries;
  if (e.erosion.strength > 0 && e.size > terrain::kLargestGridSize) {
    const std::string inMemory = std::to_string(terrain::kLargestGridSize);
    Raise(PyExc_ValueError,
          "size: '" + heightmaps::SizeText(e) + "' is not accepted for erosion, which needs the whole map in "
          "memory. Maps above " + inMemory + " points per side are made window by window, without erosion, up to " +
              std::to_string(terrain::kLargestStreamedGridSize) + " points per side; otherwise give points per "
              "side from " + std::to_string(terrain::kSmallestMapSide) + " to " + inMemory + " (2^k + 1 from " +
              std::to_string(terrain::kSmallestGridSize) + " makes a whole seamless map)");
  }
  return *converted.request;
}

using EntryConverter = terrain::EntryRequest (*)(const terrain::EntryTexts&);

// generate()'s and convert_entries()'s arguments, in their order.
struct EntryArguments {
  py::object size, spacing, seed, roughness, maxHeight, glaciation, raw, threads, erosion, erosionIterations,
      erosionRain, erosionCapacity, talusAngle;
};

terrain::EntryRequest ConvertArguments(const EntryArguments& a, EntryConverter convert = ConvertEntries) {
  return convert(EntryTextsOf(py::dict(
      py::arg("size") = a.size, py::arg("spacing") = a.spacing, py::arg("seed") = a.seed,
      py::arg("roughness") = a.roughness, py::arg("max_height") = a.maxHeight,
      py::arg("glaciation") = a.glaciation, py::arg("raw") = a.raw, py::arg("threads") = a.threads,
      py::arg("erosion") = a.erosion, py::arg("erosion_iterations") = a.erosionIterations,
      py::arg("erosion_rain") = a.erosionRain, py::arg("erosion_capacity") = a.erosionCapacity,
      py::arg("talus_angle") = a.talusAngle)));
}

// Defines a function of the entries, with generate()'s keywords and
// defaults, converted by convert.
template <typename Result>
void DefineEntryFunction(py::module_& module, const char* name, Result (*function)(const terrain::EntryRequest&),
                         const char* doc, EntryConverter convert = ConvertEntries) {
  module.def(
      name,
      [function, convert](const py::object& size, const py::object& spacing, const py::object& seed,
                          const py::object& roughness, const py::object& maxHeight, const py::object& glaciation,
                          const py::object& raw, const py::object& threads, const py::object& erosion,
                          const py::object& erosionIterations, const py::object& erosionRain,
                          const py::object& erosionCapacity, const py::object& talusAngle) {
        return function(ConvertArguments({size, spacing, seed, roughness, maxHeight, glaciation, raw, threads,
                                          erosion, erosionIterations, erosionRain, erosionCapacity, talusAngle},
                                         convert));
      },
      py::arg("size") = 257, py::arg("spacing") = 30.0, py::arg("seed") = 346, py::arg("roughness") = 10,
      py::arg("max_height") = 1000, py::arg("glaciation") = 20, py::arg("raw") = false, py::arg("threads") = 0,
      py::arg("erosion") = 0, py::arg("erosion_iterations") = py::none(), py::arg("erosion_rain") = py::none(),
      py::arg("erosion_capacity") = py::none(), py::arg("talus_angle") = py::none(), doc);
}

// A kept float as the Python float of the text the tool prints for it (the
// shortest that reads back to it): 0.02, not its widening 0.019999999552965164.
py::float_ ToolFloat(float value) { return py::float_(py::str(heightmaps::FloatText(value))); }

py::dict EntriesDict(const terrain::EntryRequest& request) {
  const TerrainEntries& e = request.entries;
  // A square's size is its number, a rectangle's its "300x200", as --size takes them.
  const py::object sizeValue = heightmaps::KeptColumns(e) == heightmaps::KeptRows(e)
                              ? py::object(py::int_(heightmaps::KeptColumns(e)))
                              : py::object(py::str(heightmaps::SizeText(e)));
  // The erosion's options mean something only when it erodes.
  const bool erodes = e.erosion.strength > 0;
  const auto ifEroding = [erodes](const py::object& value) { return erodes ? value : py::none(); };
  return py::dict(py::arg("size") = sizeValue, py::arg("spacing") = ToolFloat(e.spacing),
                  py::arg("seed") = e.seed, py::arg("roughness") = e.roughness, py::arg("max_height") = e.maxHeight,
                  py::arg("glaciation") = e.glaciation, py::arg("raw") = e.raw,
                  py::arg("threads") = request.threads, py::arg("erosion") = e.erosion.strength,
                  py::arg("erosion_iterations") = ifEroding(py::int_(e.erosion.iterations)),
                  py::arg("erosion_rain") = ifEroding(ToolFloat(e.erosion.rain)),
                  py::arg("erosion_capacity") = ifEroding(ToolFloat(e.erosion.capacity)),
                  py::arg("talus_angle") = ifEroding(ToolFloat(e.erosion.talusAngle)));
}

std::string Mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

// A grid that the machine cannot hold is refused before the array exists:
// an allocation that the system grants lazily would otherwise end the
// interpreter when the heights are written.
void CheckMemory(std::uint64_t bytes, const std::string& what, const std::string& use = "for its heights") {
  const std::optional<std::uint64_t> available = terrain::AvailableMemory();
  if (available && bytes > *available) {
    Raise(PyExc_MemoryError, what + " needs " + Mebibytes(bytes) + " " + use + ", but only " +
                                 Mebibytes(*available) + " of memory is available");
  }
}

// A new C-contiguous float32 array of rows x columns, not initialised.
py::array_t<float> NewHeights(std::int32_t rows, std::int32_t columns) {
  return py::array_t<float>({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
}

// Lets Python's signal handlers run every kInterval while the core works
// without the GIL, asked on the thread that called in (where Python runs
// them): false once one raises (KeyboardInterrupt at Ctrl-C), and the work
// stops; the caller then throws the exception it left set. Also an
// erosion's progress, which stops it between rounds.
class SignalCheck {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};

  bool KeepGoing() {
    if (raised_) return false;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now < next_) return true;
    next_ = now + kInterval;
    py::gil_scoped_acquire gil;
    raised_ = PyErr_CheckSignals() != 0;
    return !raised_;
  }

  bool operator()(std::int32_t, std::int32_t) { return KeepGoing(); }

  bool Raised() const { return raised_; }

 private:
  std::chrono::steady_clock::time_point next_{};  // the first round checks at once
  bool raised_ = false;
};

// The heights of the request and, with masks, the erosion's masks in a dict
// beside them: (heights, {"flow": ..., "deposition": ..., "wear": ...}).
py::object Generate(const terrain::EntryRequest& request, bool masks) {
  const TerrainEntries& entries = request.entries;
  const std::int32_t rows = heightmaps::KeptRows(entries);
  const std::int32_t columns = heightmaps::KeptColumns(entries);
  const bool whole = heightmaps::IsWholeSynthesis(entries);
  const bool erodes = entries.erosion.strength > 0;
  if (masks && !erodes) Raise(PyExc_ValueError, "masks: erosion is off; give erosion=N (1 to 100) as well");
  // Another size is the corner of the whole map, made whole first.
  const std::uint64_t keptBytes = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(columns) * sizeof(float);
  const std::uint64_t bytes = terrain::TerrainMemoryBytes(entries) + (whole ? 0 : keptBytes) +
                              (masks ? terrain::ErosionMaskBytes(entries.size) + (whole ? 0 : 3 * keptBytes) : 0);
  CheckMemory(bytes, "a grid of " + std::to_string(entries.size) + " points per side",
              masks    ? "for its heights, their erosion and its masks"
              : erodes ? "for its heights and their erosion"
                       : "for its heights");
  // Each map is made in its array, or, for a corner, whole beside it.
  struct Map {
    py::array_t<float> array;
    std::unique_ptr<float[]> full;
    float* Data() { return full ? full.get() : array.mutable_data(); }
  };
  const std::size_t fullCount = terrain::HeightBufferBytes(entries.size) / sizeof(float);
  const auto newMap = [&] {
    return Map{NewHeights(rows, columns), whole ? nullptr : std::make_unique<float[]>(fullCount)};
  };
  std::vector<Map> maps;
  maps.push_back(newMap());
  if (masks) {
    for (int i = 0; i < 3; ++i) maps.push_back(newMap());
  }
  std::vector<float*> data;
  for (Map& map : maps) data.push_back(map.Data());
  ErosionMasks maskPointers;
  if (masks) maskPointers = {data[1], data[2], data[3]};
  bool outOfMemory = false;
  SignalCheck signals;
  {
    py::gil_scoped_release release;
    terrain::ThreadRunner runner(request.threads);
    // The synthesis's tasks only compute heights, which a stop leaves
    // unfinished and unused; the erosion stops between its rounds only.
    terrain::StoppableRunner stoppable(runner.Runner(), [&signals] { return signals.KeepGoing(); });
    const ErosionProgress rounds = [&](std::int32_t done, std::int32_t total) {
      if (done == 0) stoppable.Disarm();
      return signals(done, total);
    };
    try {
      terrain::GenerateTerrain(entries, data[0], stoppable.Runner(), rounds, maskPointers);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;  // the erosion's working arrays
    }
    for (std::size_t i = 0; i < maps.size() && !whole && !outOfMemory && !signals.Raised(); ++i) {
      terrain::KeepCorner(data[i], entries.size, columns, rows);
      std::memcpy(maps[i].array.mutable_data(), data[i], static_cast<std::size_t>(keptBytes));
    }
  }
  if (signals.Raised()) throw py::error_already_set();
  if (outOfMemory) {
    Raise(PyExc_MemoryError, "cannot get the memory to erode a grid of " + std::to_string(entries.size) +
                                 " points per side");
  }
  if (!masks) return std::move(maps[0].array);
  return py::make_tuple(maps[0].array, py::dict(py::arg("flow") = maps[1].array,
                                                py::arg("deposition") = maps[2].array,
                                                py::arg("wear") = maps[3].array));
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
    CheckMemory(terrain::HeightBufferBytes(points), "a field of " + std::to_string(points) + " points per side");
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
    terrain::ThreadRunner runner(threadCount);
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
  terrain::ThreadRunner runner(threadCount);
  RescaleAndFlattenParallel(data, count, maxHeightValue, flatteningValue, runner.Runner());
}

// ---- Windows of the map -------------------------------------------------------

// Rows of a window that one thread makes at a time: the margin each band
// needs costs a few percent at this height, and its scratch stays within
// tens of MB on the widest maps.
constexpr std::int32_t kBandRows = 256;

// The synthesis behind the entries' map, as GenerateTerrain derives it.
struct Synthesis {
  int n;
  std::int32_t seed;
  float amplitude;
  float H;
};

Synthesis SynthesisOf(const TerrainEntries& entries) {
  return {entries.size - 1, entries.seed, AmplitudeForMaxHeight(entries.maxHeight),
          RoughnessExponent(entries.roughness)};
}

py::tuple ExtremesTuple(HeightExtremes extremes) { return py::make_tuple(extremes.min, extremes.max); }

// (row0, col0, rows, cols) within a map of mapRows x mapColumns, or
// ValueError saying what fits.
MapWindow WindowOf(const py::object& window, std::int32_t mapRows, std::int32_t mapColumns) {
  const std::string accepted = "give (row0, col0, rows, cols) with rows, cols >= 1 inside the " +
                               std::to_string(mapRows) + " x " + std::to_string(mapColumns) + " map";
  if (!py::isinstance<py::sequence>(window) || py::isinstance<py::str>(window) || py::len(window) != 4) {
    Raise(PyExc_ValueError, "window: " + py::repr(window).cast<std::string>() + " is not accepted; " + accepted);
  }
  const py::sequence values = py::reinterpret_borrow<py::sequence>(window);
  std::int64_t v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (!PyIndex_Check(values[i].ptr())) {
      Raise(PyExc_TypeError, "window: give whole numbers (row0, col0, rows, cols), not " +
                                 py::repr(window).cast<std::string>());
    }
    v[i] = Int32(values[i], "window");
  }
  if (v[0] < 0 || v[1] < 0 || v[2] < 1 || v[3] < 1 || v[0] + v[2] > mapRows || v[1] + v[3] > mapColumns) {
    Raise(PyExc_ValueError, "window: " + py::repr(window).cast<std::string>() + " is not accepted; " + accepted);
  }
  return {static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]), static_cast<std::int32_t>(v[2]),
          static_cast<std::int32_t>(v[3])};
}

// (min, max) as the raw extremes that raw_extremes() returns.
HeightExtremes ExtremesOf(const py::object& extremes) {
  if (!py::isinstance<py::sequence>(extremes) || py::isinstance<py::str>(extremes) || py::len(extremes) != 2) {
    Raise(PyExc_ValueError, "extremes: give (min, max) as raw_extremes() returns them");
  }
  const py::sequence values = py::reinterpret_borrow<py::sequence>(extremes);
  return {Int32(values[0], "extremes"), Int32(values[1], "extremes")};
}

// Calls work(slot) for slot in [0, slots) on the runner's threads.
template <typename Work>
void RunSlots(const ParallelRunner& parallel, int slots, Work& work) {
  parallel.run(
      parallel.runner, slots, [](void* context, int slot) { (*static_cast<Work*>(context))(slot); }, &work);
}

// The raw field of area computed band by band on the runner's threads, each
// band into its rows of out (area.rows x area.cols floats); then
// visit(heights, band) runs on it. Stops between bands once signals says
// so. False when the synthesis refused a band.
template <typename Visit>
bool ForEachRawBand(const Synthesis& s, const MapWindow& area, terrain::ThreadRunner& runner, float* out,
                    SignalCheck& signals, Visit visit) {
  const std::int32_t bandRows = std::min(kBandRows, area.rows);
  const int bands = (area.rows + bandRows - 1) / bandRows;
  const int slots = std::min<int>(bands, static_cast<int>(std::max(runner.Threads(), 1u)));
  const std::size_t scratchFloats = MapWindowScratchFloats(bandRows, area.cols);
  std::vector<float> scratch(static_cast<std::size_t>(slots) * scratchFloats);
  std::atomic<bool> refused{false};
  std::atomic<bool> stopped{false};
  const std::thread::id caller = std::this_thread::get_id();
  auto work = [&](int slot) {
    float* own = scratch.data() + static_cast<std::size_t>(slot) * scratchFloats;
    for (int b = slot; b < bands; b += slots) {
      if (stopped.load(std::memory_order_relaxed)) return;
      if (std::this_thread::get_id() == caller && !signals.KeepGoing()) {
        stopped = true;
        return;
      }
      const MapWindow band{area.row0 + b * bandRows, area.col0, std::min(bandRows, area.rows - b * bandRows),
                           area.cols};
      float* heights =
          out + static_cast<std::size_t>(b) * static_cast<std::size_t>(bandRows) * static_cast<std::size_t>(area.cols);
      if (GenerateHeightFieldWindow(heights, s.n, s.seed, s.amplitude, s.H, band, own, scratchFloats) == 0) {
        refused = true;
        return;
      }
      visit(heights, band);
    }
  };
  RunSlots(runner.Runner(), slots, work);
  return !refused;
}

// The bytes a window of rows x cols needs beside its own heights, on threads.
std::uint64_t WindowScratchBytes(std::int32_t rows, std::int32_t cols, unsigned threads) {
  const std::int32_t bandRows = std::min(kBandRows, rows);
  return static_cast<std::uint64_t>(MapWindowScratchFloats(bandRows, cols)) * sizeof(float) * std::max(threads, 1u);
}

unsigned RunnerThreads(unsigned requested) { return terrain::ThreadRunner(requested).Threads(); }

// The raw extremes of the last few fields asked for: a loop over the
// windows of one map pays for its extremes pass once (seconds at 262145
// points per side, a minute at roughness 100).
class RecentExtremes {
 public:
  std::optional<HeightExtremes> Find(const Synthesis& s) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [field, extremes] : kept_) {
      if (Same(field, s)) return extremes;
    }
    return std::nullopt;
  }

  void Keep(const Synthesis& s, HeightExtremes extremes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() == kMostKept) kept_.pop_front();
    kept_.emplace_back(s, extremes);
  }

 private:
  static constexpr std::size_t kMostKept = 16;
  static bool Same(const Synthesis& a, const Synthesis& b) {
    return a.n == b.n && a.seed == b.seed && a.amplitude == b.amplitude && a.H == b.H;
  }
  std::mutex mutex_;
  std::deque<std::pair<Synthesis, HeightExtremes>> kept_;
};

RecentExtremes recentExtremes;

// The extremes of the whole raw field that the rescaling takes, found window
// by window in bounded memory, or kept from a call before.
HeightExtremes FindRawExtremes(const TerrainEntries& entries, terrain::ThreadRunner& runner) {
  const Synthesis s = SynthesisOf(entries);
  if (const std::optional<HeightExtremes> kept = recentExtremes.Find(s)) return *kept;
  const int slots = static_cast<int>(std::max(runner.Threads(), 1u));
  std::vector<float> scratch(static_cast<std::size_t>(slots) * HeightFieldExtremesScratchFloats());
  HeightExtremes extremes;
  if (FindHeightFieldExtremesParallel(s.n, s.seed, s.amplitude, s.H, &extremes, scratch.data(), scratch.size(),
                                      slots, runner.Runner()) == 0) {
    throw std::logic_error("the extremes pass refused the entries' map");
  }
  recentExtremes.Keep(s, extremes);
  return extremes;
}

py::tuple RawExtremes(const terrain::EntryRequest& request) {
  HeightExtremes extremes;
  {
    py::gil_scoped_release release;
    terrain::ThreadRunner runner(request.threads);
    extremes = FindRawExtremes(request.entries, runner);
  }
  return ExtremesTuple(extremes);
}

// ((min, max) raw extremes or None for a raw map, (min, max) height range
// of the map): what a tile set needs before its first tile, found in one
// pass over the raw field that skips what cannot change them (a small part
// of a generation on smooth maps). The rescaling is monotone, so the map's
// range is the image of the raw field's over the kept corner.
py::tuple ExtremesAndRange(const terrain::EntryRequest& request) {
  const TerrainEntries& e = request.entries;
  const Synthesis s = SynthesisOf(e);
  const MapWindow kept{0, 0, std::min(heightmaps::KeptRows(e), s.n), std::min(heightmaps::KeptColumns(e), s.n)};
  const unsigned threads = RunnerThreads(request.threads);
  CheckMemory(static_cast<std::uint64_t>(HeightFieldExtremesScratchFloats()) * sizeof(float) * threads,
              "the extremes pass", "for its scratch");
  HeightExtremes extremes;
  HeightFieldRange raw;
  bool done = false;
  {
    py::gil_scoped_release release;
    terrain::ThreadRunner runner(request.threads);
    const int slots = static_cast<int>(std::max(runner.Threads(), 1u));
    std::vector<float> scratch(static_cast<std::size_t>(slots) * HeightFieldExtremesScratchFloats());
    done = FindHeightFieldExtremesAndRangeParallel(s.n, s.seed, s.amplitude, s.H, kept, &extremes, &raw,
                                                   scratch.data(), scratch.size(), slots, runner.Runner()) == s.n;
  }
  if (!done) Raise(PyExc_RuntimeError, "the synthesis refused the map");
  float ends[2] = {raw.min, raw.max};
  if (!e.raw) RescaleWithExtremes(ends, 2, extremes, e.maxHeight, e.glaciation);
  // As the writers take a range: the finite heights' lowest and highest.
  const heightmaps::HeightRange range = heightmaps::FindHeightRange(heightmaps::HeightGrid{ends, 2, 1, 1.0f});
  return py::make_tuple(e.raw ? py::object(py::none()) : py::object(ExtremesTuple(extremes)),
                        py::make_tuple(range.min, range.max));
}

// (rows, columns, size): the map's shape and the side of the whole map it is
// the corner of (the same for a whole map).
py::tuple MapShape(const terrain::EntryRequest& request) {
  const TerrainEntries& e = request.entries;
  return py::make_tuple(heightmaps::KeptRows(e), heightmaps::KeptColumns(e), e.size);
}

// The window's rows and columns of a map of the given columns, in a new array.
py::array_t<float> CutWindow(const py::array_t<float>& whole, std::int32_t columns, const MapWindow& area) {
  py::array_t<float> part = NewHeights(area.rows, area.cols);
  for (std::int32_t r = 0; r < area.rows; ++r) {
    std::memcpy(part.mutable_data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(area.cols),
                whole.data() + static_cast<std::size_t>(area.row0 + r) * static_cast<std::size_t>(columns) +
                    static_cast<std::size_t>(area.col0),
                static_cast<std::size_t>(area.cols) * sizeof(float));
  }
  return part;
}

// A window of the entries' map (raw, or rescaled with the raw extremes given
// or found first), without the rest of it; with masks (generate()'s keyword,
// among the entries' keywords), the window of the eroded map and its masks.
py::object GenerateWindow(const py::object& window, const py::object& extremes, const py::kwargs& keywords) {
  py::dict entries(keywords);
  bool masks = false;
  if (entries.contains("masks")) {
    masks = Flag(entries["masks"], "masks");
    PyDict_DelItemString(entries.ptr(), "masks");
  }
  const terrain::EntryRequest request = ConvertWindowedEntries(EntryTextsOf(entries));
  const TerrainEntries& e = request.entries;
  const MapWindow area = WindowOf(window, heightmaps::KeptRows(e), heightmaps::KeptColumns(e));
  if ((e.raw || e.erosion.strength > 0) && !extremes.is_none()) {
    Raise(PyExc_ValueError, std::string("extremes: ") +
                                (e.raw ? "a raw window is not rescaled" : "an eroded map's window is cut from it") +
                                "; give none");
  }
  if (masks || e.erosion.strength > 0) {
    // The erosion moves water and sediment across the whole map: the window is cut from it.
    const py::object whole = Generate(request, masks);
    const std::int32_t columns = heightmaps::KeptColumns(e);
    if (!masks) return CutWindow(whole.cast<py::array_t<float>>(), columns, area);
    const py::tuple both = whole.cast<py::tuple>();
    py::dict cut;
    for (const auto& [name, values] : both[1].cast<py::dict>()) {
      cut[name] = CutWindow(values.cast<py::array_t<float>>(), columns, area);
    }
    return py::make_tuple(CutWindow(both[0].cast<py::array_t<float>>(), columns, area), cut);
  }
  std::optional<HeightExtremes> given;
  if (!extremes.is_none()) given = ExtremesOf(extremes);
  const unsigned threads = RunnerThreads(request.threads);
  const std::uint64_t extremesBytes =
      e.raw || given ? 0 : static_cast<std::uint64_t>(HeightFieldExtremesScratchFloats()) * sizeof(float) * threads;
  CheckMemory(static_cast<std::uint64_t>(area.rows) * static_cast<std::uint64_t>(area.cols) * sizeof(float) +
                  std::max(extremesBytes, WindowScratchBytes(area.rows, area.cols, threads)),
              "a window of " + std::to_string(area.rows) + " x " + std::to_string(area.cols) + " points",
              "for its heights and scratch");
  py::array_t<float> heights = NewHeights(area.rows, area.cols);
  float* data = heights.mutable_data();
  bool done = false;
  SignalCheck signals;
  {
    py::gil_scoped_release release;
    terrain::ThreadRunner runner(request.threads);
    const HeightExtremes found = e.raw ? HeightExtremes{} : given ? *given : FindRawExtremes(e, runner);
    done = ForEachRawBand(SynthesisOf(e), area, runner, data, signals, [&](float* band, const MapWindow& part) {
      if (!e.raw) {
        RescaleWithExtremes(band, static_cast<std::size_t>(part.rows) * static_cast<std::size_t>(part.cols), found,
                            e.maxHeight, e.glaciation);
      }
    });
  }
  if (signals.Raised()) throw py::error_already_set();
  if (!done) Raise(PyExc_RuntimeError, "the synthesis refused the window");
  return heights;
}

// ---- Writing ----------------------------------------------------------------

// A path argument (str, bytes or os.PathLike) as the file system's bytes.
// A NUL byte is refused as open() refuses it: the system would end the name there.
std::string PathBytes(const py::object& path, const char* name) {
  std::string bytes = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
  if (bytes.find('\0') != std::string::npos) Raise(PyExc_ValueError, std::string(name) + ": embedded null byte");
  return bytes;
}

// Whether the last row and column of a C-contiguous float32 array hold the
// bits of its first ones.
bool EdgesRepeat(const py::array& array, std::int32_t rows, std::int32_t columns) {
  const auto* heights = static_cast<const float*>(array.data());
  const std::size_t width = static_cast<std::size_t>(columns);
  const float* last = heights + static_cast<std::size_t>(rows - 1) * width;
  if (std::memcmp(heights, last, width * sizeof(float)) != 0) return false;
  for (std::size_t row = 0; row < static_cast<std::size_t>(rows); ++row) {
    if (std::memcmp(heights + row * width, heights + row * width + width - 1, sizeof(float)) != 0) return false;
  }
  return true;
}

// One file of a save, from its temporary name to its final one.
struct SaveOutput {
  enum class Kind { Heightmap, Sidecar, Preview } kind;
  PendingOutput* file;
};

// Refuses, with OSError and both numbers, files that the free space of
// their file systems cannot hold (statvfs; a bound for compressed files).
void CheckFreeSpace(const std::vector<terrain::PlannedOutput>& plans, const terrain::TerrainRequest& request,
                    std::int32_t columns, std::int32_t rows) {
  const std::string problem = terrain::FreeSpaceProblem(plans, request, columns, rows, terrain::QueryFreeSpace,
                                                         "give ignore_free_space=True");
  if (!problem.empty()) Raise(PyExc_OSError, "cannot write '" + plans.front().path + "': " + problem);
}

// The line a commit prints while it waits for another run's, on
// sys.stderr (the commit runs without the GIL).
void WaitNoticeOnStderr(const std::string& line) {
  py::gil_scoped_acquire gil;
  py::print("fractal_terrain: " + line, py::arg("file") = py::module_::import("sys").attr("stderr"),
            py::arg("flush") = true);
}

// The origin keyword as the tool's --origin text: (x, y), two numbers in
// metres, or the "X,Y" text itself.
std::string OriginText(const py::object& origin) {
  if (py::isinstance<py::str>(origin)) return origin.cast<std::string>();
  if (!py::isinstance<py::sequence>(origin) || py::isinstance<py::bytes>(origin) || py::len(origin) != 2) {
    Raise(PyExc_TypeError, "origin: give (x, y), the easting and northing in metres of the map's first "
                           "(north-west) point");
  }
  const py::sequence point = py::reinterpret_borrow<py::sequence>(origin);
  for (const py::handle value : point) {
    if (py::isinstance<py::bool_>(value)) Raise(PyExc_TypeError, "origin: give two numbers, not a bool");
  }
  return EntryText(point[0], "origin") + "," + EntryText(point[1], "origin");
}

// The GeoTIFF's keywords into the tool's option texts.
void SetGeoTiffTexts(terrain::OutputTexts& texts, const py::object& epsg, const py::object& origin,
                     const py::object& cog, const py::object& compression) {
  texts.epsgGiven = !epsg.is_none();
  if (texts.epsgGiven) texts.epsg = EntryText(epsg, "epsg");
  texts.originGiven = !origin.is_none();
  if (texts.originGiven) texts.origin = OriginText(origin);
  texts.cog = Flag(cog, "cog");
  texts.compressionGiven = !compression.is_none();
  if (texts.compressionGiven) {
    if (!py::isinstance<py::str>(compression)) Raise(PyExc_TypeError, "compression: give deflate or zstd as a str");
    texts.compression = compression.cast<std::string>();
  }
}

// The tool's warning for a map beyond its system's area of use, as a
// UserWarning (an exception where warnings are made errors).
void WarnBeyondAreaOfUse(std::int32_t epsg, std::int32_t columns, std::int32_t rows, double spacing,
                         const std::optional<heightmaps::GroundPoint>& origin) {
  if (epsg == 0) return;
  const std::string warning =
      terrain::AreaOfUseWarning(epsg, terrain::MapExtent(columns, rows, spacing, origin));
  if (warning.empty()) return;
  const std::string text = warning + (origin ? "" : "; give origin=(x, y) to place the map's first point");
  if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 2) != 0) throw py::error_already_set();
}

void Save(const py::object& path, const py::object& heights, const py::object& spacing,
          const py::object& format, const py::object& preview, const py::object& entries,
          const py::object& threads, const py::object& epsg, const py::object& origin, const py::object& cog,
          const py::object& compression, const py::object& ignoreFreeSpace) {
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

  // The tool's own refusal would offer its normal map, which save() does not write.
  if (path.is_none() && preview.is_none()) {
    Raise(PyExc_ValueError, "nothing to write; give path for a heightmap and/or preview for a picture");
  }
  terrain::OutputTexts texts;
  texts.outputGiven = !path.is_none();
  if (texts.outputGiven) texts.output = PathBytes(path, "path");
  texts.previewGiven = !preview.is_none();
  if (texts.previewGiven) texts.preview = PathBytes(preview, "preview");
  texts.formatGiven = !format.is_none();
  if (texts.formatGiven) {
    if (!py::isinstance<py::str>(format)) Raise(PyExc_TypeError, "format: give png, r16, r32, exr or tif as a str");
    texts.format = format.cast<std::string>();
  }
  SetGeoTiffTexts(texts, epsg, origin, cog, compression);
  terrain::ConvertedTexts files = terrain::OutputsFromTexts(texts);
  if (!files.request) {
    Raise(PyExc_ValueError, KeywordMessage(files.refusal, {texts.output, texts.preview, texts.format, texts.epsg,
                                                           texts.origin, texts.compression}));
  }
  const terrain::TerrainRequest& request = *files.request;

  // The recorded entries and the spacing go through the tool's conversions
  // too; the spacing defaults to the entries' own.
  std::optional<TerrainEntries> recorded;
  terrain::EntryTexts gridTexts;
  if (!entries.is_none()) {
    gridTexts = EntryTextsOf(py::dict(entries));
    recorded = ConvertEntries(gridTexts).entries;
    if (rows != heightmaps::KeptRows(*recorded) || columns != heightmaps::KeptColumns(*recorded)) {
      Raise(PyExc_ValueError, "entries: they make " + std::to_string(heightmaps::KeptRows(*recorded)) + " x " +
                                  std::to_string(heightmaps::KeptColumns(*recorded)) + " heights, not " +
                                  std::to_string(rows) + " x " + std::to_string(columns));
    }
    // Regenerating would cost what generate() costs; what is cheap is that
    // every whole map the entries make, eroded or not, repeats its first
    // row and column as its last ones, bit for bit.
    if (heightmaps::IsWholeSynthesis(*recorded) && !EdgesRepeat(array, rows, columns)) {
      Raise(PyExc_ValueError, "entries: they make a whole map, whose last row and column repeat the first ones; "
                              "these heights do not, so they are not that map (give the entries they were made "
                              "from, or none)");
    }
  }
  if (!spacing.is_none()) gridTexts.spacing = EntryText(spacing, "spacing");
  const float gridSpacing = ConvertEntries(gridTexts).entries.spacing;
  // A GeoTIFF's pixel size is the spacing: a refused argument, not a failed write.
  if (request.heightmapPath && request.heightmapFormat == HeightmapFormat::GeoTiff && !(gridSpacing > 0)) {
    Raise(PyExc_ValueError, "spacing: '" + py::str(py::float_(gridSpacing)).cast<std::string>() +
                                "' is not accepted for a GeoTIFF, whose pixel size it is; give a distance above 0, e.g. 30");
  }
  const unsigned threadCount = ThreadCount(threads);
  if (!Flag(ignoreFreeSpace, "ignore_free_space")) {
    CheckFreeSpace(terrain::PlanOutputs(request), request, columns, rows);
  }
  WarnBeyondAreaOfUse(request.epsg, columns, rows, gridSpacing, request.origin);

  MapDescription map;
  map.grid = heightmaps::HeightGrid{static_cast<const float*>(array.data()), columns, rows, gridSpacing};
  map.entries = recorded;
  map.software = std::string("fractal_terrain ") + terrain::ToolVersion();
  map.epsg = request.epsg;
  map.origin = request.origin;
  map.cloudOptimized = request.cloudOptimized;
  map.compression = request.geoTiffCompression;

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
    // A heightmap named as a tile set's map replaces the set, as in the tool.
    if (request.heightmapPath) terrain::RemoveTileSetOnCommit(*outputs.front().file, outputFiles);
    outputFiles.OnLockWait(WaitNoticeOnStderr);
  } catch (const heightmaps::TargetError& error) {
    Raise(PyExc_ValueError, KeywordMessage(error.what(), {texts.output, texts.preview, texts.output + ".json"}));
  } catch (const WriteError& error) {
    Raise(PyExc_OSError, error.what());
  }

  {
    py::gil_scoped_release release;
    terrain::ThreadRunner runner(threadCount);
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

// The code of a coordinate system as the tool's --epsg reads it (a number
// or its text), or ValueError with the tool's message.
std::int32_t CheckEpsg(const py::object& epsg) {
  if (py::isinstance<py::bool_>(epsg)) Raise(PyExc_TypeError, "epsg: give a whole number, not a bool");
  const std::string text = EntryText(epsg, "epsg");
  const terrain::ConvertedEpsg code = terrain::EpsgFromText(text);
  if (!code.code) Raise(PyExc_ValueError, KeywordMessage(code.refusal, {text}));
  return *code.code;
}

// (x, y) as the tool's --origin reads it, or ValueError with its message.
py::tuple CheckOrigin(const py::object& origin) {
  const std::string text = OriginText(origin);
  const terrain::ConvertedOrigin converted = terrain::OriginFromText(text);
  if (!converted.origin) Raise(PyExc_ValueError, KeywordMessage(converted.refusal, {text}));
  return py::make_tuple(converted.origin->x, converted.origin->y);
}

std::string AreaOfUseWarningText(std::int32_t epsg, std::int32_t columns, std::int32_t rows, double spacing,
                                 const py::object& origin) {
  std::optional<heightmaps::GroundPoint> point;
  if (!origin.is_none()) {
    const py::tuple checked = CheckOrigin(origin);
    point = heightmaps::GroundPoint{checked[0].cast<double>(), checked[1].cast<double>()};
  }
  return terrain::AreaOfUseWarning(epsg, terrain::MapExtent(columns, rows, spacing, point));
}

// ---- Tile sets --------------------------------------------------------------

// The lowest and highest finite height of a 2-D float32 array, as the
// writers' 16-bit mapping and the tool's manifest take them.
py::tuple HeightRangeOf(const py::object& heights) {
  py::array array = Float32Array(heights, "heights");
  array = py::reinterpret_borrow<py::array>(py::module_::import("numpy").attr("ascontiguousarray")(array));
  if (array.ndim() != 2 || array.shape(0) < 1 || array.shape(1) < 1 ||
      array.shape(0) > std::numeric_limits<std::int32_t>::max() ||
      array.shape(1) > std::numeric_limits<std::int32_t>::max()) {
    Raise(PyExc_ValueError, "heights: give a 2-D array with at least one height and at most 2147483647 rows "
                            "and columns");
  }
  const heightmaps::HeightGrid grid{static_cast<const float*>(array.data()), static_cast<std::int32_t>(array.shape(1)),
                                    static_cast<std::int32_t>(array.shape(0)), 1.0f};
  heightmaps::HeightRange range;
  {
    py::gil_scoped_release release;
    range = heightmaps::FindHeightRange(grid);
  }
  return py::make_tuple(range.min, range.max);
}

// A tile set as the tool plans it for path and tiles per side: the
// request's files checked by the tool's conversions, the layout checked
// against the entries' map.
struct TileSet {
  terrain::TerrainRequest request;
  heightmaps::TileLayout layout;
  std::string path;
};

TileSet PlanTileSet(const py::object& path, const py::object& tiles, const py::object& format,
                    const py::object& epsg, const py::kwargs& keywords) {
  // The GeoTIFF's keywords beside epsg come with the entries' keywords.
  py::dict entryKeywords(keywords);
  py::object geoTiff[3] = {py::none(), py::bool_(false), py::none()};
  const char* const geoTiffNames[3] = {"origin", "cog", "compression"};
  for (int i = 0; i < 3; ++i) {
    if (entryKeywords.contains(geoTiffNames[i])) geoTiff[i] = entryKeywords.attr("pop")(geoTiffNames[i]);
  }
  const terrain::EntryTexts entryTexts = EntryTextsOf(entryKeywords);
  const terrain::EntryRequest entries = ConvertWindowedEntries(entryTexts);
  TileSet set{{}, {}, PathBytes(path, "path")};
  static_cast<terrain::EntryRequest&>(set.request) = entries;
  terrain::OutputTexts texts;
  texts.outputGiven = true;
  texts.output = set.path;
  texts.formatGiven = !format.is_none();
  if (texts.formatGiven) {
    if (!py::isinstance<py::str>(format)) Raise(PyExc_TypeError, "format: give png, r16, r32, exr or tif as a str");
    texts.format = format.cast<std::string>();
  }
  SetGeoTiffTexts(texts, epsg, geoTiff[0], geoTiff[1], geoTiff[2]);
  const terrain::ConvertedTexts files = terrain::OutputsFromTexts(texts);
  if (!files.request) {
    Raise(PyExc_ValueError,
          KeywordMessage(files.refusal, {texts.output, texts.format, texts.epsg, texts.origin, texts.compression}));
  }
  set.request.heightmapPath = files.request->heightmapPath;
  set.request.heightmapFormat = files.request->heightmapFormat;
  set.request.epsg = files.request->epsg;
  set.request.origin = files.request->origin;
  set.request.cloudOptimized = files.request->cloudOptimized;
  set.request.geoTiffCompression = files.request->geoTiffCompression;
  const TerrainEntries& e = set.request.entries;
  const std::int32_t count = Int32(tiles, "tiles");
  // Every tile is its own task's file, as a run in bands writes them: the
  // tool's limit for those, wherever the map can be made window by window
  // (an eroded map cannot; the tool keeps it to its in-memory limit).
  set.request.stream = terrain::StreamingProblem(set.request).empty();
  const std::int32_t most = terrain::MostTilesPerSide(set.request);
  const std::optional<heightmaps::TileLayout> layout =
      heightmaps::LayoutTiles(heightmaps::KeptColumns(e), heightmaps::KeptRows(e), count, most);
  if (!layout) {
    Raise(PyExc_ValueError, "tiles: " + std::to_string(count) + " is not accepted; the number of tiles per side "
                            "must divide both the columns - 1 and the rows - 1 of the " +
                                heightmaps::SizeText(e) + " map, and be at most " + std::to_string(most) +
                                (most < heightmaps::kMostStreamedTilesPerSide
                                     ? " (" + std::to_string(heightmaps::kMostStreamedTilesPerSide) +
                                           " without erosion)"
                                     : ""));
  }
  // Each tile is made in memory by one task: a map larger than that needs
  // tiles that are not.
  if (layout->tileColumns > terrain::kLargestGridSize || layout->tileRows > terrain::kLargestGridSize) {
    std::string fewest = "; no number of tiles per side does that for this size";
    for (std::int32_t more = count + 1; more <= most; ++more) {
      const auto smaller = heightmaps::LayoutTiles(heightmaps::KeptColumns(e), heightmaps::KeptRows(e), more, most);
      if (smaller && smaller->tileColumns <= terrain::kLargestGridSize &&
          smaller->tileRows <= terrain::kLargestGridSize) {
        fewest = ", e.g. tiles=" + std::to_string(more);
        break;
      }
    }
    Raise(PyExc_ValueError, "tiles: " + std::to_string(count) + " is not accepted for the " +
                                heightmaps::SizeText(e) + " map, whose tiles of " +
                                std::to_string(layout->tileColumns) + " x " + std::to_string(layout->tileRows) +
                                " points would each be made in memory; give tiles of at most " +
                                std::to_string(terrain::kLargestGridSize) + " points per side" + fewest);
  }
  set.layout = *layout;
  set.request.tiles = count;
  set.request.tileNamePattern = heightmaps::kDefaultTileNamePattern;
  return set;
}

// (min, max) as height_range() returns them.
heightmaps::HeightRange RangeOf(const py::object& range) {
  if (!py::isinstance<py::sequence>(range) || py::isinstance<py::str>(range) || py::len(range) != 2) {
    Raise(PyExc_ValueError, "range: give (min, max) as height_range() returns them");
  }
  const py::sequence bounds = py::reinterpret_borrow<py::sequence>(range);
  return {static_cast<float>(py::float_(bounds[0]).cast<double>()),
          static_cast<float>(py::float_(bounds[1]).cast<double>())};
}

// The whole map as the tool describes it in every file of a tile set.
MapDescription TileSetMap(const TileSet& set, heightmaps::HeightRange range) {
  const TerrainEntries& e = set.request.entries;
  MapDescription map;
  map.grid = heightmaps::HeightGrid{nullptr, heightmaps::KeptColumns(e), heightmaps::KeptRows(e), e.spacing};
  map.range = range;
  map.entries = e;
  map.software = std::string("fractal-terrain ") + terrain::ToolVersion();
  map.epsg = set.request.epsg;
  map.origin = set.request.origin;
  map.cloudOptimized = set.request.cloudOptimized;
  map.compression = set.request.geoTiffCompression;
  return map;
}

// The tile set's files: for each tile (x, y, heightmap, sidecar or None,
// (row0, col0, rows, cols)), row of tiles by row; the manifest's path; and whether
// the heightmaps need the whole map's height range (else only sidecars do).
py::tuple TilePlan(const py::object& path, const py::object& tiles, const py::object& format,
                   const py::object& epsg, const py::object& ignoreFreeSpace, const py::kwargs& keywords) {
  const TileSet set = PlanTileSet(path, tiles, format, epsg, keywords);
  py::list files;
  const std::vector<terrain::PlannedOutput> outputs = terrain::PlanOutputs(set.request);
  const TerrainEntries& e = set.request.entries;
  if (!Flag(ignoreFreeSpace, "ignore_free_space")) {
    CheckFreeSpace(outputs, set.request, heightmaps::KeptColumns(e), heightmaps::KeptRows(e));
  }
  WarnBeyondAreaOfUse(set.request.epsg, heightmaps::KeptColumns(e), heightmaps::KeptRows(e), e.spacing,
                      set.request.origin);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const terrain::PlannedOutput& output = outputs[i];
    if (output.kind != terrain::PlannedOutput::Kind::Heightmap) continue;
    const bool hasSidecar = i + 1 < outputs.size() && outputs[i + 1].kind == terrain::PlannedOutput::Kind::Sidecar;
    const heightmaps::GridRegion region = set.layout.Region(output.tileX, output.tileY);
    files.append(py::make_tuple(output.tileX, output.tileY, output.path,
                                hasSidecar ? py::object(py::str(outputs[i + 1].path)) : py::object(py::none()),
                                py::make_tuple(region.firstRow, region.firstColumn, region.rows, region.columns)));
  }
  // The 16-bit formats map the heights through the whole map's range, and
  // OpenEXR records it in its header; the others' heightmaps do not need it.
  const HeightmapFormat kind = set.request.heightmapFormat;
  const bool heightsNeedRange = heightmaps::FormatUses16BitMapping(kind) || kind == HeightmapFormat::Exr;
  const std::string manifestPath = heightmaps::TileManifestPath(set.path);
  // The old set there is replaced whole with the commit: a manifest that
  // cannot say which files are its own is refused now, before any work.
  try {
    if (terrain::ListsFilesBeside(manifestPath, heightmaps::OutputTarget(manifestPath))) {
      heightmaps::TileSetFiles(manifestPath);
    }
  } catch (const WriteError& error) {
    Raise(PyExc_OSError, error.what());
  }
  return py::make_tuple(files, manifestPath, heightsNeedRange);
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Writes tile (x, y) of the set to `to` (its sidecar to `sidecar_to`), as
// the tool writes it: heights are the tile's, range the whole map's.
void WriteTile(const py::object& path, const py::object& tiles, std::int32_t x, std::int32_t y,
               const py::object& heights, const py::object& range, const py::object& to,
               const py::object& sidecarTo, const py::object& format, const py::object& epsg,
               const py::kwargs& keywords) {
  const TileSet set = PlanTileSet(path, tiles, format, epsg, keywords);
  if (x < 0 || y < 0 || x >= set.layout.count || y >= set.layout.count) {
    Raise(PyExc_ValueError, "x, y: no such tile in " + std::to_string(set.layout.count) + " x " +
                                std::to_string(set.layout.count));
  }
  const heightmaps::GridRegion region = set.layout.Region(x, y);
  // The sidecar alone (no `to`) needs no heights.
  py::array array;
  if (!to.is_none()) {
    array = Float32Array(heights, "heights");
    array = py::reinterpret_borrow<py::array>(py::module_::import("numpy").attr("ascontiguousarray")(array));
    if (array.ndim() != 2 || array.shape(0) != region.rows || array.shape(1) != region.columns) {
      Raise(PyExc_ValueError, "heights: give the tile's " + std::to_string(region.rows) + " x " +
                                  std::to_string(region.columns) + " heights");
    }
  }
  MapDescription map = heightmaps::TilePart(TileSetMap(set, RangeOf(range)), region);
  map.grid.heights = to.is_none() ? nullptr : static_cast<const float*>(array.data());
  const std::string tilePath = heightmaps::TilePath(set.path, set.request.tileNamePattern, x, y);
  const std::optional<std::string> target = to.is_none() ? std::nullopt : std::optional(PathBytes(to, "to"));
  const std::optional<std::string> sidecar =
      sidecarTo.is_none() ? std::nullopt : std::optional(PathBytes(sidecarTo, "sidecar_to"));
  std::string failure;
  {
    py::gil_scoped_release release;
    try {
      if (target) heightmaps::WriteHeightmap(set.request.heightmapFormat, map, *target, {});
      if (sidecar && heightmaps::FormatHasSidecar(set.request.heightmapFormat)) {
        heightmaps::WriteSidecar(set.request.heightmapFormat, map, FileName(tilePath), *sidecar);
      }
    } catch (const WriteError& error) {
      failure = error.what();
    }
  }
  if (!failure.empty()) Raise(PyExc_OSError, failure);
}

// The set's manifest as the tool records it.
heightmaps::TileManifest ManifestOfSet(const TileSet& set) {
  return terrain::ManifestOf(set.request, set.layout, terrain::PlanOutputs(set.request));
}

// Writes the set's manifest to `to`, as the tool writes it.
void WriteManifest(const py::object& path, const py::object& tiles, const py::object& range, const py::object& to,
                   const py::object& format, const py::object& epsg, const py::kwargs& keywords) {
  const TileSet set = PlanTileSet(path, tiles, format, epsg, keywords);
  const MapDescription map = TileSetMap(set, RangeOf(range));
  const std::string target = PathBytes(to, "to");
  try {
    heightmaps::WriteTileManifest(ManifestOfSet(set), map, target);
  } catch (const WriteError& error) {
    Raise(PyExc_OSError, error.what());
  }
}

// The path of the set's mosaic, or None where the tool writes none (sets
// of formats other than GeoTIFF).
py::object MosaicPathOf(const py::object& path, const py::object& tiles, const py::object& format,
                        const py::object& epsg, const py::kwargs& keywords) {
  const TileSet set = PlanTileSet(path, tiles, format, epsg, keywords);
  for (const terrain::PlannedOutput& output : terrain::PlanOutputs(set.request)) {
    if (output.kind == terrain::PlannedOutput::Kind::Mosaic) return py::str(output.path);
  }
  return py::none();
}

// Writes the set's mosaic to `to`, as the tool writes it.
void WriteMosaic(const py::object& path, const py::object& tiles, const py::object& to, const py::object& format,
                 const py::object& epsg, const py::kwargs& keywords) {
  const TileSet set = PlanTileSet(path, tiles, format, epsg, keywords);
  const heightmaps::TileManifest manifest = ManifestOfSet(set);
  if (manifest.mosaic.empty()) {
    Raise(PyExc_ValueError, "path: a set of " + std::string(heightmaps::FormatName(set.request.heightmapFormat)) +
                                " tiles has no mosaic; only GeoTIFF (.tif) sets have one");
  }
  // The mosaic needs no heights nor range: only the map's size and place.
  const MapDescription map = TileSetMap(set, {0.0f, 0.0f});
  const std::string target = PathBytes(to, "to");
  try {
    heightmaps::WriteTileMosaic(manifest, map, target);
  } catch (const WriteError& error) {
    Raise(PyExc_OSError, error.what());
  }
}

// Gives the set's files, already written (`written`: (file, temporary) in
// the order of the tool's plan, each temporary beside its file), their
// names through the tool's commit: all or nothing, under the directories'
// locks, the old set's files that the new one does not overwrite removed.
// On failure every file keeps its old contents and the temporaries are gone.
void CommitTileSet(const py::object& path, const py::object& tiles, const py::list& written,
                   const py::object& format, const py::object& epsg, const py::kwargs& keywords) {
  const TileSet set = PlanTileSet(path, tiles, format, epsg, keywords);
  std::vector<terrain::PlannedOutput> plans = terrain::PlanOutputs(set.request);
  std::vector<std::string> temporaries;
  for (const py::handle item : written) {
    if (!py::isinstance<py::tuple>(item) || py::len(item) != 2) {
      Raise(PyExc_TypeError, "written: give (file, temporary) pairs");
    }
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    const std::string target = PathBytes(pair[0], "written");
    const std::size_t i = temporaries.size();
    if (i >= plans.size() || target != plans[i].path) {
      Raise(PyExc_ValueError, "written: '" + target + "' is not file " + std::to_string(i + 1) + " of the tile set");
    }
    temporaries.push_back(PathBytes(pair[1], "written"));
  }
  if (temporaries.size() != plans.size()) {
    Raise(PyExc_ValueError, "written: " + std::to_string(temporaries.size()) + " files for the tile set's " +
                                std::to_string(plans.size()));
  }
  std::string failure;
  {
    py::gil_scoped_release release;
    try {
      heightmaps::OutputSet files;
      terrain::AdoptOutputs(std::move(plans), temporaries, files);
      files.OnLockWait(WaitNoticeOnStderr);
      files.Commit();
    } catch (const WriteError& error) {
      failure = error.what();
    }
  }
  if (!failure.empty()) Raise(PyExc_OSError, failure);
}

}  // namespace
}  // namespace fractal::python

// The compiled half of the package fractal_terrain, whose plain Python
// functions (picklable, with real signatures and the documentation) call these.
PYBIND11_MODULE(_native, module) {
  using namespace fractal::python;
  namespace terrain = fractal::terrain;
  module.doc() = "The compiled functions of fractal_terrain; use them through that package.";
  module.attr("__version__") = terrain::ToolVersion();

  module.def(
      "generate",
      [](const py::object& size, const py::object& spacing, const py::object& seed, const py::object& roughness,
         const py::object& maxHeight, const py::object& glaciation, const py::object& raw, const py::object& threads,
         const py::object& erosion, const py::object& erosionIterations, const py::object& erosionRain,
         const py::object& erosionCapacity, const py::object& talusAngle, const py::object& masks) {
        const fractal::terrain::EntryRequest request =
            ConvertArguments({size, spacing, seed, roughness, maxHeight, glaciation, raw, threads, erosion,
                              erosionIterations, erosionRain, erosionCapacity, talusAngle});
        return Generate(request, Flag(masks, "masks"));
      },
      py::arg("size") = 257, py::arg("spacing") = 30.0, py::arg("seed") = 346, py::arg("roughness") = 10,
      py::arg("max_height") = 1000, py::arg("glaciation") = 20, py::arg("raw") = false, py::arg("threads") = 0,
      py::arg("erosion") = 0, py::arg("erosion_iterations") = py::none(), py::arg("erosion_rain") = py::none(),
      py::arg("erosion_capacity") = py::none(), py::arg("talus_angle") = py::none(), py::arg("masks") = false,
      "See fractal_terrain.generate.");

  DefineEntryFunction(module, "convert_entries", &EntriesDict, "See fractal_terrain.convert_entries.");

  module.def("save", &Save, py::arg("path"), py::arg("heights"), py::kw_only(), py::arg("spacing") = py::none(),
             py::arg("format") = py::none(), py::arg("preview") = py::none(), py::arg("entries") = py::none(),
             py::arg("threads") = 0, py::arg("epsg") = py::none(), py::arg("origin") = py::none(),
             py::arg("cog") = false, py::arg("compression") = py::none(), py::arg("ignore_free_space") = false,
             "See fractal_terrain.save.");

  module.def("check_epsg", &CheckEpsg, py::arg("epsg"),
             "The code of a projected coordinate system in metres as the tool's --epsg takes it.");
  module.def("check_origin", &CheckOrigin, py::arg("origin"),
             "(x, y) of the map's first point as the tool's --origin takes it.");
  module.def("area_of_use_warning", &AreaOfUseWarningText, py::arg("epsg"), py::arg("columns"), py::arg("rows"),
             py::arg("spacing"), py::arg("origin") = py::none(),
             "The tool's warning for a map beyond its system's area of use, or an empty str.");
  // generate()'s keywords: the entries every function of the map takes.
  py::tuple entryKeywords(std::size(kEntryKeywords) + 1);
  std::size_t keywordIndex = 0;
  for (const EntryKeyword& keyword : kEntryKeywords) entryKeywords[keywordIndex++] = py::str(keyword.name);
  entryKeywords[keywordIndex] = py::str("raw");
  module.attr("ENTRY_KEYWORDS") = entryKeywords;

  module.def("generate_height_field", &GenerateHeightFieldArray, py::arg("n"), py::arg("seed"),
             py::arg("amplitude"), py::arg("H"), py::kw_only(), py::arg("out") = py::none(),
             py::arg("threads") = 0, "See fractal_terrain.generate_height_field.");

  module.def("rescale_and_flatten", &RescaleAndFlattenArray, py::arg("heights"), py::arg("max_height"),
             py::arg("flattening"), py::kw_only(), py::arg("threads") = 0, "See fractal_terrain.rescale_and_flatten.");

  DefineEntryFunction(module, "convert_window_entries", &EntriesDict,
                      "convert_entries() for the functions that make the map window by window: sizes up to the "
                      "streamed limit without erosion.",
                      &ConvertWindowedEntries);
  DefineEntryFunction(module, "map_shape", &MapShape, "(rows, columns, size of the whole map it is the corner of).",
                      &ConvertWindowedEntries);
  DefineEntryFunction(module, "extremes_and_range", &ExtremesAndRange,
                      "(raw extremes or None for a raw map, (min, max) height range of the map), in one pass.",
                      &ConvertWindowedEntries);
  DefineEntryFunction(module, "raw_extremes", &RawExtremes,
                      "The raw field's extremes (min, max) that the rescaling takes, found window by window.",
                      &ConvertWindowedEntries);
  module.def("generate_window", &GenerateWindow, py::arg("window"), py::arg("extremes") = py::none(),
             "A window (row0, col0, rows, cols) of the map, alone; keywords: the entries.");
  AddMeshBindings(module);
  AddSplatBindings(module);
  module.def("height_range", &HeightRangeOf, py::arg("heights"), "(min, max) finite heights, as the writers take them.");
  module.def("tile_plan", &TilePlan, py::arg("path"), py::arg("tiles"), py::arg("format") = py::none(),
             py::arg("epsg") = py::none(), py::arg("ignore_free_space") = false,
             "The tool's files of a tile set, their free space checked; keywords: the entries.");
  module.def("write_tile", &WriteTile, py::arg("path"), py::arg("tiles"), py::arg("x"), py::arg("y"),
             py::arg("heights"), py::arg("range"), py::arg("to"), py::arg("sidecar_to") = py::none(),
             py::arg("format") = py::none(), py::arg("epsg") = py::none(), "One tile of a tile set, as the tool writes it.");
  module.def("write_tile_manifest", &WriteManifest, py::arg("path"), py::arg("tiles"), py::arg("range"),
             py::arg("to"), py::arg("format") = py::none(), py::arg("epsg") = py::none(),
             "The manifest of a tile set, as the tool writes it.");
  module.def("tile_mosaic", &MosaicPathOf, py::arg("path"), py::arg("tiles"), py::arg("format") = py::none(),
             py::arg("epsg") = py::none(), "The path of a tile set's mosaic, or None for a set without one.");
  module.def("write_tile_mosaic", &WriteMosaic, py::arg("path"), py::arg("tiles"), py::arg("to"),
             py::arg("format") = py::none(), py::arg("epsg") = py::none(),
             "The mosaic of a GeoTIFF tile set, as the tool writes it.");
  // The client's claim on the part files its workers write (PartFiles.h).
  py::class_<fractal::heightmaps::PartFileOwner>(module, "PartFileOwner",
                                                 "Holds the lock that tells a writer's part files alive.")
      .def(py::init([](const py::object& directory) {
             try {
               return std::make_unique<fractal::heightmaps::PartFileOwner>(PathBytes(directory, "directory"));
             } catch (const fractal::heightmaps::WriteError& error) {
               Raise(PyExc_OSError, error.what());
             }
           }),
           py::arg("directory"))
      .def_property_readonly("token", &fractal::heightmaps::PartFileOwner::Token)
      .def_property_readonly("lock_path", &fractal::heightmaps::PartFileOwner::LockPath)
      .def("release", &fractal::heightmaps::PartFileOwner::Release, "Removes the lock file.");
  module.def("part_file_name", &fractal::heightmaps::PartFileName, py::arg("name"), py::arg("token"),
             "The hidden name of a part file of name for token: .NAME.TOKEN.part.");
  module.def("commit_tile_set", &CommitTileSet, py::arg("path"), py::arg("tiles"), py::arg("written"),
             py::arg("format") = py::none(), py::arg("epsg") = py::none(),
             "Renames a tile set's written temporaries over its files, as the tool commits its set.");
}
