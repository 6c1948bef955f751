/*
 * Maps an import target's name to its enum and back, and for each target gives its default
 * heightmap format, row order and side, the formats it takes, what is wrong with a map's size, and
 * the values a user enters in that target's import dialog. ImportSettingsFor builds a list of
 * named settings, each either a number or a text, and SettingsText prints that list one setting
 * per line. Each switch names Unreal, Unity, Godot and Gis; the return after it is reached only
 * for a value none of its cases name.
 */
#include "ImportTargets.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fractal/Synthesis.h>

namespace fractal::cli {

using heightmaps::ImportSetting;

// Case does not matter, so "Unity" and "GODOT" match; any other name, an empty one included, gives
// no target.
std::optional<ImportTarget> TargetFromName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "unreal") return ImportTarget::Unreal;
  if (lower == "unity") return ImportTarget::Unity;
  if (lower == "godot") return ImportTarget::Godot;
  if (lower == "gis") return ImportTarget::Gis;
  return std::nullopt;
}

const char* TargetName(ImportTarget target) {
  switch (target) {
    case ImportTarget::Unreal: return "unreal";
    case ImportTarget::Unity: return "unity";
    case ImportTarget::Godot: return "godot";
    case ImportTarget::Gis: return "gis";
  }
  return "?";
}

TargetDefaults DefaultsFor(ImportTarget target) {
  switch (target) {
    // 253, the recommended landscape size nearest the tool's own default.
    case ImportTarget::Unreal: return {HeightmapFormat::Png16, RowOrder::NorthUp, 253};
    // Unity's rows default to SouthUp, which is why its settings tell the user to leave Flip
    // Vertically off.
    case ImportTarget::Unity: return {HeightmapFormat::Raw16, RowOrder::SouthUp, 257};
    case ImportTarget::Godot: return {HeightmapFormat::Exr, RowOrder::NorthUp, 257};
    case ImportTarget::Gis: return {HeightmapFormat::GeoTiff, RowOrder::NorthUp, 257};
  }
  return {HeightmapFormat::Png16, RowOrder::NorthUp, 257};
}

bool TargetAcceptsFormat(ImportTarget target, HeightmapFormat format) {
  switch (target) {
    case ImportTarget::Unreal: return format == HeightmapFormat::Png16 || format == HeightmapFormat::Raw16;
    case ImportTarget::Unity: return format == HeightmapFormat::Raw16;
    case ImportTarget::Godot: return format == HeightmapFormat::Exr || format == HeightmapFormat::Raw16;
    case ImportTarget::Gis: return format == HeightmapFormat::GeoTiff;
  }
  return false;
}

std::string AcceptedFormatNames(ImportTarget target) {
  switch (target) {
    case ImportTarget::Unreal: return "png or r16";
    case ImportTarget::Unity: return "r16 (16-bit RAW; a .raw name is taken as r16)";
    case ImportTarget::Godot: return "exr or r16";
    case ImportTarget::Gis: return "tif";
  }
  return "";
}

std::string TargetSizeProblem(ImportTarget target, std::int32_t tileColumns, std::int32_t tileRows,
                              std::int32_t tiles) {
  // With tiles the sizes are a tile's, so the message says "per tile" rather than describing the
  // whole map.
  const std::string what = std::to_string(tileColumns) + " x " + std::to_string(tileRows) + " points" +
                           (tiles > 0 ? " per tile" : "");
  switch (target) {
    case ImportTarget::Unreal: {
      // Each side is checked on its own against kUnrealSizes, so a 253 x 505 tile passes as well
      // as a square one.
      const auto recommended = [](std::int32_t side) {
        return std::find(std::begin(kUnrealSizes), std::end(kUnrealSizes), side) != std::end(kUnrealSizes);
      };
      if (recommended(tileColumns) && recommended(tileRows)) return "";
      return "--target unreal: " + what +
             " is not a landscape size Unreal recommends; give --size 127, 253, 505, 1009, 2017, 4033 or "
             "8129, or tiles of one of those sizes: --tiles N with --size N x (S - 1) + 1, e.g. --size 1009 "
             "--tiles 2 for tiles of 505";
    }
    case ImportTarget::Unity: {
      // A Unity side must equal the other, lie from 33 to kUnityLargestSide, and be one more than
      // a power of two: 257 passes (256), 253 fails.
      const bool accepted = tileColumns == tileRows && tileColumns >= 33 && tileColumns <= kUnityLargestSide &&
                            IsPowerOfTwo(tileColumns - 1);
      if (accepted) return "";
      std::string message = "--target unity: " + what +
                            " is not a Unity terrain heightmap; Unity takes squares of 2^k + 1 points per side "
                            "from 33 to 4097";
      // The tile count is suggested only for a square 2^k + 1 map that is too big; with
      // kUnityLargestSide at 4097, one 8193 map gives 8192 / 4096 * 1 = 2 tiles.
      if (tileColumns == tileRows && tileColumns > kUnityLargestSide && IsPowerOfTwo(tileColumns - 1)) {
        message += "; cut bigger maps into tiles of at most 4097, e.g. --tiles " +
                   std::to_string((tileColumns - 1) / (kUnityLargestSide - 1) * std::max(tiles, 1));
      }
      return message;
    }
    case ImportTarget::Godot:
    // Neither Godot nor GIS limits the size here.
    case ImportTarget::Gis: return "";
  }
  return "";
}

namespace {

// Number leaves the text empty and Text sets the number to 0; SettingsText tells them apart only
// by whether the text is empty.
ImportSetting Number(const std::string& name, double value) { return {name, value, ""}; }
ImportSetting Text(const std::string& name, const std::string& text) { return {name, 0, text}; }

}  // namespace

ImportSettings ImportSettingsFor(ImportTarget target, HeightmapFormat format, std::int32_t columns,
                                 std::int32_t rows, float spacing, HeightRange range, std::int32_t tiles) {
  const double min = range.min;
  const double max = range.max;
  const double step = spacing;
  const std::string resolution = std::to_string(columns) + " x " + std::to_string(rows);
  ImportSettings settings{TargetName(target), {}};
  std::vector<ImportSetting>& v = settings.values;
  switch (target) {
    case ImportTarget::Unreal:
      // A 16-bit value of 32768 lies at Location Z; each step of 1/128 of
      // the Z scale is a centimetre. Spanning max - min over 65535 steps
      // gives a Z scale of (max - min) * 100 / 512, and the lowest sample
      // lands on min with Location Z at the middle of the range.
      v.push_back(Text("Heightmap Resolution", resolution + (tiles > 0 ? " per tile" : "")));
      v.push_back(Number("Location X", 0));
      v.push_back(Number("Location Y", 0));
      // Heights from 0 to 512 m give Location Z (0 + 512) * 50 = 25600 cm, the middle of the
      // range, and Scale Z 512 * 100 / 512 = 100.
      v.push_back(Number("Location Z", (min + max) * 50));
      // Metres become centimetres: a spacing of 2 m gives a scale of 200.
      v.push_back(Number("Scale X", step * 100));
      v.push_back(Number("Scale Y", step * 100));
      v.push_back(Number("Scale Z", (max - min) * 100 / 512));
      if (tiles > 0) v.push_back(Text("Tiles", "import them together as one landscape; the manifest lists them"));
      break;
    case ImportTarget::Unity:
      v.push_back(Number("Heightmap Resolution", columns));
      v.push_back(Text("Depth", "Bit 16"));
      v.push_back(Text("Byte Order", "Windows"));
      v.push_back(Text("Flip Vertically", "off (the rows are already flipped)"));
      // The width spans the gaps between points, not the points: 257 columns at 2 m make 512 m.
      v.push_back(Number("Terrain Width", (columns - 1) * step));
      v.push_back(Number("Terrain Length", (rows - 1) * step));
      v.push_back(Number("Terrain Height", max - min));
      v.push_back(Number("Position Y", min));
      if (tiles > 0) {
        v.push_back(Text("Tile Position", "tile x{x}_y{y} at X = x * Terrain Width, Z = y * Terrain Length"));
      }
      break;
    case ImportTarget::Godot:
      v.push_back(Text("Heightmap Resolution", resolution + (tiles > 0 ? " per tile" : "")));
      // Only Raw16 gets the height range to stretch its 16-bit values over; the other formats are
      // described as heights stored in metres.
      if (format == HeightmapFormat::Raw16) {
        v.push_back(Number("Min Height", min));
        v.push_back(Number("Max Height", max));
      } else {
        v.push_back(Text("Heights", "metres, as stored (height scale 1, offset 0)"));
      }
      v.push_back(Number("Vertex Spacing", step));
      break;
    case ImportTarget::Gis:
      v.push_back(Number("Pixel Size", step));
      v.push_back(Text("Raster Type", "PixelIsPoint: the grid's points are pixel centres"));
      v.push_back(Text("Coordinate System", "none; assign one in the GIS"));
      v.push_back(Text("Origin", "the map's first column on x = 0, its last row on y = 0"));
      v.push_back(Text("Compression", "DEFLATE with the floating-point predictor"));
      break;
  }
  return settings;
}

std::string SettingsText(const ImportSettings& settings) {
  std::string text;
  for (const ImportSetting& value : settings.values) {
    text += "  " + value.name + ": ";
    if (value.text.empty()) {
      char number[32];
      // With no format given, to_chars writes the shortest text that reads back to the same
      // double, so 100 prints as "100", not "100.000000".
      const std::to_chars_result written = std::to_chars(number, number + sizeof number, value.number);
      text.append(number, written.ptr);
    } else {
      text += value.text;
    }
    text += "\n";
  }
  return text;
}

}  // namespace fractal::cli
