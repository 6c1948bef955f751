/*
 * Turns the texts of the command-line entries into checked values, and each converter throws
 * UsageError with a message naming the option and what it accepts. ConvertEntries runs the
 * converters in a fixed order: the size first, and the spacing before the erosion, whose check
 * needs it. EntriesFromTexts stops at the first UsageError and returns its message with no
 * request. A mesh error may be a single number or a comma-separated list, one per level.
 */
#include "EntryTexts.h"

#include <algorithm>
#include <utility>

#include "TerrainGeneration.h"

namespace fractal::terrain {

using namespace fractal::heightmaps;

// The same accepted text serves both Convert's refusal of unreadable text and the range refusal
// below, so both messages name the bounds.
std::int32_t ConvertInRange(const std::string& option, const std::string& text, std::int32_t low,
                            std::int32_t high) {
  const std::string accepted =
      "give a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  const std::int32_t value = Convert(option, text, settings::StrToInt, accepted);
  if (value < low || value > high) throw UsageError{option + ": '" + text + "' is not accepted; " + accepted};
  return value;
}

namespace {

// A mesh's error in metres, 0 or more; throws UsageError.
double ConvertMeshError(const std::string& option, const std::string& text) {
  const std::string accepted =
      "give the largest height in metres that a map point may lie off the mesh, 0 or more (0 keeps every "
      "point the surface needs), e.g. 0.5";
  const double error = Convert(option, text, settings::StrToFloat, accepted);
  // Written as !(error >= 0.0) so that NaN is refused too; a plain error < 0.0 would let it
  // through.
  if (!(error >= 0.0)) throw UsageError{option + ": '" + text + "' is not accepted; " + accepted};
  return error;
}

}  // namespace

std::vector<double> ConvertMeshErrors(const std::string& option, const std::string& text, bool levels) {
  // Without levels the text is not split at commas: it must be one number.
  if (!levels) return {ConvertMeshError(option, text)};
  std::vector<double> errors;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // On the last piece comma is npos, so comma - start wraps to a huge count, which substr clamps
    // to the rest of the text. For "0.5,2,8" the pieces are "0.5", "2" and "8".
    errors.push_back(ConvertMeshError(option, text.substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The count is checked only after every piece has converted, so a bad number is reported before
  // too many numbers are.
  if (errors.size() > kMostMeshLevels) {
    throw UsageError{option + ": '" + text + "' is not accepted; give at most " + std::to_string(kMostMeshLevels) +
                     " errors, separated by commas, e.g. 0.5,2,8"};
  }
  return errors;
}

namespace {

// --size N or --size COLUMNSxROWS into the entries: the synthesised 2^k + 1
// size and the corner of it that is kept, up to largestSide points per side.
void ConvertSize(const std::string& text, TerrainEntries& entries, std::int32_t largestSide) {
  // The whole maps within reach: 2^k + 1 up to the largest within largestSide.
  std::int32_t largestWhole = kSmallestGridSize;
  while ((largestWhole - 1) * 2 + 1 <= largestSide) largestWhole = (largestWhole - 1) * 2 + 1;
  // The loop above moves through the sizes 2^k + 1 while the next one fits. If it started at 65
  // with largestSide 1000, it would pass 129 and 257, stop at 513, and 513 would be named here.
  const std::string accepted =
      "give points per side from " + std::to_string(kSmallestMapSide) + " to " + std::to_string(largestSide) +
      ", or COLUMNSxROWS such as 2017x1009; 2^k + 1 from " + std::to_string(kSmallestGridSize) +
      " (65, 129, 257, ..., " + std::to_string(largestWhole) +
      ") makes a whole seamless map, any other size is the corner of the next one";
  // The refusal is built once and thrown for every failure of either side, so StrToInt's own
  // message never reaches the user.
  const UsageError refused{"--size: '" + text + "' is not accepted; " + accepted};
  const auto side = [&](const std::string& part) {
    std::int32_t value = 0;
    try {
      value = settings::StrToInt(part);
    } catch (const settings::ConversionError&) {
      throw refused;
    }
    if (value < kSmallestMapSide || value > largestSide) throw refused;
    return value;
  };
  // Only the first x or X splits the text: "2017x1009" gives 2017 columns and 1009 rows, and text
  // without one gives a square.
  const std::size_t times = text.find_first_of("xX");
  const std::int32_t columns = side(text.substr(0, times));
  const std::int32_t rows = times == std::string::npos ? columns : side(text.substr(times + 1));
  entries.size = SynthesisSizeFor(columns, rows);
  // A side equal to the synthesised size is stored as 0; any other side is stored as given.
  entries.columns = columns == entries.size ? 0 : columns;
  entries.rows = rows == entries.size ? 0 : rows;
}

// A decimal number within [low, high], kept as the nearest float.
float ConvertDecimalInRange(const std::string& option, const std::string& text, double low, double high,
                            const std::string& accepted) {
  const double value = Convert(option, text, settings::StrToFloat, accepted);
  if (!(value >= low && value <= high)) throw UsageError{option + ": '" + text + "' is not accepted; " + accepted};
  // The range is checked on the double before it is narrowed to float.
  return static_cast<float>(value);
}

// The erosion's strength and expert options; these need a strength above 0.
ErosionEntries ToErosion(const EntryTexts& texts, float spacing) {
  const std::int32_t strength = ConvertInRange("--erosion", texts.erosion, 0, 100);
  const std::pair<const char*, bool> experts[] = {{"--erosion-iterations", texts.erosionIterationsGiven},
                                                  {"--erosion-rain", texts.erosionRainGiven},
                                                  {"--erosion-capacity", texts.erosionCapacityGiven},
                                                  {"--talus-angle", texts.talusAngleGiven}};
  ErosionEntries erosion = DefaultErosionEntries(strength);
  // With the strength at 0, giving any expert option is refused, and the first given one in the
  // array's order is named.
  if (strength == 0) {
    for (const auto& [option, given] : experts) {
      if (given) throw UsageError{std::string(option) + ": erosion is off; give --erosion N (1 to 100) as well"};
    }
    return erosion;
  }
  // Only the spacing is set on check, so the test covers just the spacing, with the other fields
  // at their defaults.
  ErosionParameters check;
  check.spacing = spacing;
  if (!AreValidErosionParameters(check)) {
    throw UsageError{"--erosion: needs a --spacing from 0.000001 to 1E12, not '" + FloatText(spacing) + "'"};
  }
  if (texts.erosionIterationsGiven) {
    erosion.iterations = ConvertInRange("--erosion-iterations", texts.erosionIterations, 1, 100000);
  }
  if (texts.erosionRainGiven) {
    erosion.rain = ConvertDecimalInRange("--erosion-rain", texts.erosionRain, 0.0, 1.0,
                                         "give a decimal number from 0 to 1 (water per iteration, in spacings)");
  }
  if (texts.erosionCapacityGiven) {
    erosion.capacity = ConvertDecimalInRange("--erosion-capacity", texts.erosionCapacity, 0.0, 1000.0,
                                             "give a decimal number from 0 to 1000");
  }
  if (texts.talusAngleGiven) {
    erosion.talusAngle = ConvertDecimalInRange("--talus-angle", texts.talusAngle, 0.0, 89.0,
                                               "give an angle in degrees from 0 to 89");
  }
  return erosion;
}

// The entries and the thread count into request; throws UsageError.
void ConvertEntries(const EntryTexts& texts, EntryRequest& request, std::int32_t largestSide) {
  TerrainEntries& entries = request.entries;
  ConvertSize(texts.size, entries, largestSide);
  entries.spacing = Convert("--spacing", texts.spacing, settings::SpacingFromText,
                            "give a decimal number within the float range, e.g. 30 or 2.5");
  entries.seed = Convert("--seed", texts.seed, settings::SeedFromText,
                         "give a decimal number, e.g. 346 (read as the nearest double, a fraction is cut "
                         "off and the low 32 bits of the whole number are kept; that double must lie in "
                         "-2^63..2^63 - 1024, so from -9223372036854775808 to 9223372036854774784: "
                         "9223372036854775807 reads as 2^63)");
  entries.roughness = ConvertInRange("--roughness", texts.roughness, 0, 100);
  entries.maxHeight = Convert("--max-height", texts.maxHeight, settings::MaxHeightFromText,
                              "give a decimal number whose whole part lies in -2147483648..2147483647, "
                              "e.g. 1000");
  entries.glaciation = ConvertInRange("--glaciation", texts.glaciation, 1, 100);
  entries.raw = texts.raw;
  entries.erosion = ToErosion(texts, entries.spacing);
  // The range check keeps the value non-negative, so the cast to unsigned cannot wrap.
  request.threads = static_cast<unsigned>(ConvertInRange("--threads", texts.threads, 0, 256));
}

}  // namespace

const char* ToolVersion() { return FRACTAL_VERSION; }

ConvertedEntries EntriesFromTexts(const EntryTexts& texts, std::int32_t largestSide) {
  // The request starts engaged, and ConvertEntries fills it in place; a refusal replaces the whole
  // result with nullopt and the message.
  ConvertedEntries converted{EntryRequest{}, {}};
  try {
    // The caller's largestSide is capped at kLargestMapSide, so a larger value passed in cannot
    // raise the limit.
    ConvertEntries(texts, *converted.request, std::min(largestSide, kLargestMapSide));
  } catch (const UsageError& error) {
    return ConvertedEntries{std::nullopt, error.message};
  }
  return converted;
}

}  // namespace fractal::terrain
