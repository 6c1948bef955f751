// The entries as texts (the tool's options, the page's fields): their
// conversions, the dialog's own, so that the same text gives the same
// terrain everywhere, and their checks with the messages the tool prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Conversions.h"
#include "HeightMap.h"
#include "TerrainGeneration.h"

namespace fractal::terrain {

using heightmaps::ErosionEntries;
using heightmaps::TerrainEntries;

// The version that --version prints and the files record.
const char* ToolVersion();

// The texts of the options that make the entries, as given on the command
// line (the defaults are the tool's).
struct EntryTexts {
  std::string size = "257";
  std::string spacing = "30";
  std::string seed = "346";
  std::string roughness = "10";
  std::string maxHeight = "1000";
  std::string glaciation = "20";
  std::string threads = "0";
  bool raw = false;
  std::string erosion = "0";
  // The erosion's expert options, meaningful where given.
  std::string erosionIterations;
  std::string erosionRain;
  std::string erosionCapacity;
  std::string talusAngle;
  bool erosionIterationsGiven = false;
  bool erosionRainGiven = false;
  bool erosionCapacityGiven = false;
  bool talusAngleGiven = false;
};

// The entries of a run and the threads it runs on.
struct EntryRequest {
  TerrainEntries entries;
  unsigned threads = 0;  // 0: one per core
};

// Texts converted and checked: the entries, or the message of the first
// refusal (e.g. "--roughness: '101' is not accepted; give a whole number
// from 0 to 100").
struct ConvertedEntries {
  std::optional<EntryRequest> request;
  std::string refusal;
};

// The entries and the thread count of the texts, with up to largestSide
// points per side: kLargestGridSize for a map made whole in memory, up to
// kLargestMapSide where it is written in bands of rows.
ConvertedEntries EntriesFromTexts(const EntryTexts& texts, std::int32_t largestSide = kLargestGridSize);

// The checks' building blocks, shared with the front ends' other options.

// A refused option value; its text is the whole message.
struct UsageError {
  std::string message;
};

// value's text through the dialog's conversion, or a UsageError naming the
// option, the text and what the option accepts.
template <typename T>
T Convert(const std::string& option, const std::string& text, T (*convert)(const std::string&),
          const std::string& accepted) {
  try {
    return convert(text);
  } catch (const settings::ConversionError&) {
    throw UsageError{option + ": '" + text + "' is not accepted; " + accepted};
  }
}

std::int32_t ConvertInRange(const std::string& option, const std::string& text, std::int32_t low,
                            std::int32_t high);

// The most levels of detail in one mesh file.
constexpr std::size_t kMostMeshLevels = 16;

// A mesh's errors in metres, each 0 or more: one error (--mesh-error), or
// with levels up to kMostMeshLevels separated by commas (--mesh-lods).
// Throws UsageError naming option.
std::vector<double> ConvertMeshErrors(const std::string& option, const std::string& text, bool levels);

}  // namespace fractal::terrain
