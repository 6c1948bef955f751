/*
 * Converts between the four import targets and their lower-case names, gives each target's
 * defaults and the heightmap formats and sizes it takes, and turns a map's dimensions, spacing and
 * height range into the values a person enters in that target's importer. TargetFromName and
 * TargetName invert each other over the four names. TargetFormatForPath, TargetAcceptsFormat and
 * TargetSizeProblem feed the checks made on the options. ImportSettingsFor builds a list of named
 * settings, and SettingsText prints it: a setting with text shows its text, and one without shows
 * its number.
 */
#include "ImportTargets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include <fractal/Synthesis.h>

#include "Conversions.h"
#include "ProjectedSystems.h"
#include "ShortestFloatText.h"
#include "Tiles.h"

namespace fractal::terrain {

using heightmaps::ImportSetting;
using heightmaps::kDefaultTileNamePattern;

std::optional<ImportTarget> TargetFromName(std::string_view name) {
  // Lower-casing first lets "Unity" and "UNITY" name the same target as "unity".
  const std::string lower = heightmaps::LowerCase(name);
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
  // Reached only for a value outside the four enumerators, since each case above returns.
  return "?";
}

TargetDefaults DefaultsFor(ImportTarget target) {
  switch (target) {
    // 253, the recommended landscape size nearest the tool's own default.
    // Unreal lights with DirectX's normal maps (green towards the bottom row).
    case ImportTarget::Unreal:
      return {HeightmapFormat::Png16, RowOrder::NorthUp, 253, NormalConvention::DirectX, kDefaultTileNamePattern};
    // Unity's terrain tools gather tiles named NAME_X_Y, X the column from
    // the west and Y the row from the south: with the rows flipped, tile
    // row 0 is the southern one.
    case ImportTarget::Unity:
      return {HeightmapFormat::Raw16, RowOrder::SouthUp, 257, NormalConvention::OpenGl, "{stem}_{x}_{y}"};
    case ImportTarget::Godot:
      return {HeightmapFormat::Exr, RowOrder::NorthUp, 257, NormalConvention::OpenGl, kDefaultTileNamePattern};
    case ImportTarget::Gis:
      return {HeightmapFormat::GeoTiff, RowOrder::NorthUp, 257, NormalConvention::OpenGl, kDefaultTileNamePattern};
  }
  return {HeightmapFormat::Png16, RowOrder::NorthUp, 257, NormalConvention::OpenGl, kDefaultTileNamePattern};
}

HeightmapFormat TargetFormatForPath(ImportTarget target, const std::string& path) {
  // A ".raw" name (any case) gives r16 for every target, e.g. "land.RAW" with gis;
  // TargetAcceptsFormat then refuses it there, since gis takes only GeoTiff.
  if (heightmaps::LowerCase(std::filesystem::path(path).extension().string()) == ".raw") return HeightmapFormat::Raw16;
  return DefaultsFor(target).format;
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
  // For example "505 x 505 points per tile", or without the suffix when the map is not tiled.
  const std::string what = std::to_string(tileColumns) + " x " + std::to_string(tileRows) + " points" +
                           (tiles > 0 ? " per tile" : "");
  switch (target) {
    case ImportTarget::Unreal: {
      const auto recommended = [](std::int32_t side) {
        return std::find(std::begin(kUnrealSizes), std::end(kUnrealSizes), side) != std::end(kUnrealSizes);
      };
      // Each side is looked up on its own, so 253 x 505 passes as well as 505 x 505.
      if (recommended(tileColumns) && recommended(tileRows)) return "";
      return "--target unreal: " + what +
             " is not a landscape size Unreal recommends; give --size 127, 253, 505, 1009, 2017, 4033 or "
             "8129, or tiles of one of those sizes: --tiles N with --size N x (S - 1) + 1, e.g. --size 1009 "
             "--tiles 2 for tiles of 505";
    }
    case ImportTarget::Unity: {
      // Square, within 33..4097 and one more than a power of two: 4097 passes because 4096 is a
      // power of two, while 4096 and 4098 fail.
      const bool accepted = tileColumns == tileRows && tileColumns >= 33 && tileColumns <= kUnityLargestSide &&
                            IsPowerOfTwo(tileColumns - 1);
      if (accepted) return "";
      std::string message = "--target unity: " + what +
                            " is not a Unity terrain heightmap; Unity takes squares of 2^k + 1 points per side "
                            "from 33 to 4097";
      // The tiling hint is added only for squares of 2^k + 1 above 4097; e.g. an untiled 8193
      // gives 8192 / 4096 * 1 = 2, so "--tiles 2", and tiles of 8193 with --tiles 2 give 2 * 2 =
      // 4.
      if (tileColumns == tileRows && tileColumns > kUnityLargestSide && IsPowerOfTwo(tileColumns - 1)) {
        message += "; cut bigger maps into tiles of at most 4097, e.g. --tiles " +
                   std::to_string((tileColumns - 1) / (kUnityLargestSide - 1) * std::max(tiles, 1));
      }
      return message;
    }
    case ImportTarget::Godot:
    case ImportTarget::Gis: return "";
  }
  return "";
}

namespace {

// Number leaves the text empty, which is what makes SettingsText print the number; Text stores 0
// as the number, and SettingsText prints the text instead.
ImportSetting Number(const std::string& name, double value) { return {name, value, ""}; }
ImportSetting Text(const std::string& name, const std::string& text) { return {name, 0, text}; }

// The tiles' file name with {x} and {y} left in: "land_{x}_{y}.raw".
std::string TileNameTemplate(const std::string& mapPath, const std::string& pattern) {
  const std::filesystem::path map(mapPath);
  std::string name;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Each "{stem}" becomes the map's stem and every other character, {x} and {y} included, is
    // copied; e.g. map "out/land.raw" with "{stem}_{x}_{y}" gives "land_{x}_{y}.raw".
    if (pattern.compare(i, 6, "{stem}") == 0) {
      name += map.stem().string();
      i += 5;
    } else {
      name += pattern[i];
    }
  }
  return name + map.extension().string();
}

// The shortest text of a number that reads back as the same double.
std::string NumberText(double value) {
#if defined(__cpp_lib_to_chars)
  char text[32];
  // Without a format, to_chars writes the shortest text that reads back as the same double, so
  // 19.53125 prints as "19.53125" and not with padding digits.
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
#else
  return heightmaps::ShortestDoubleText(value);
#endif
}

// The distance between neighbouring half floats at the largest magnitude
// of the range: the steps in which a reader of half floats sees heights.
double HalfFloatStep(const HeightRange& range) {
  const double largest =
      std::max(std::fabs(static_cast<double>(range.min)), std::fabs(static_cast<double>(range.max)));
  // Below 2^-14 half floats are subnormal, evenly spaced 2^-24 apart.
  if (largest < std::ldexp(1.0, -14)) return std::ldexp(1.0, -24);
  // Half floats keep 10 fraction bits, so values between 2^e and 2^(e+1) are 2^(e-10) apart; e.g.
  // a range of -200..1500 has largest 1500, ilogb 10, and a step of 1 m.
  return std::ldexp(1.0, std::ilogb(largest) - 10);
}

}  // namespace

ImportSettings ImportSettingsFor(const ImportRequest& request) {
  const double min = request.range.min;
  const double max = request.range.max;
  const double step = request.spacing;
  const std::int32_t columns = request.columns;
  const std::int32_t rows = request.rows;
  const bool tiled = request.tiles > 0;
  const std::string resolution = std::to_string(columns) + " x " + std::to_string(rows);
  ImportSettings settings{TargetName(request.target), {}};
  std::vector<ImportSetting>& v = settings.values;
  switch (request.target) {
    case ImportTarget::Unreal:
      // A 16-bit value of 32768 lies at Location Z; each step of 1/128 of
      // the Z scale is a centimetre. Spanning max - min over 65535 steps
      // gives a Z scale of (max - min) * 100 / 512, and the lowest sample
      // lands on min with Location Z at the middle of the range.
      v.push_back(Text("Heightmap Resolution", resolution + (tiled ? " per tile" : "")));
      v.push_back(Number("Location X", 0));
      v.push_back(Number("Location Y", 0));
      // Worked through for a range of 0..1000 m with 30 m spacing: Location Z is 50000 cm (the
      // middle, 500 m), Scale X and Y are 3000, and Scale Z is 100000 / 512 = 195.3125.
      v.push_back(Number("Location Z", (min + max) * 50));
      v.push_back(Number("Scale X", step * 100));
      v.push_back(Number("Scale Y", step * 100));
      v.push_back(Number("Scale Z", (max - min) * 100 / 512));
      if (tiled) v.push_back(Text("Tiles", "import them together as one landscape; the manifest lists them"));
      break;
    case ImportTarget::Unity:
      v.push_back(Number("Heightmap Resolution", columns));
      v.push_back(Text("Depth", "Bit 16"));
      v.push_back(Text("Byte Order", "Windows"));
      v.push_back(Text("Flip Vertically", "off (the rows are already flipped)"));
      // Widths and lengths count the gaps between points: 257 columns spaced 30 m apart give 256 *
      // 30 = 7680 m.
      v.push_back(Number("Terrain Width", (columns - 1) * step));
      v.push_back(Number("Terrain Length", (rows - 1) * step));
      v.push_back(Number("Terrain Height", max - min));
      // Terrain Height spans max - min, and Position Y raises the terrain's base to min, so the
      // lowest sample lands on the lowest height.
      v.push_back(Number("Position Y", min));
      if (tiled) {
        v.push_back(Text("Tile Position", TileNameTemplate(request.mapPath, request.tilePattern) +
                                              " at X = {x} * Terrain Width, Z = {y} * Terrain Length"));
      }
      break;
    case ImportTarget::Godot:
      v.push_back(Text("Heightmap Resolution", resolution + (tiled ? " per tile" : "")));
      // r16 stores its samples scaled to the range, so the range has to be entered; the other
      // formats store metres directly.
      if (request.format == HeightmapFormat::Raw16) {
        v.push_back(Number("Min Height", min));
        v.push_back(Number("Max Height", max));
      } else {
        v.push_back(Text("Heights", "metres, as stored (height scale 1, offset 0)"));
      }
      v.push_back(Number("Vertex Spacing", step));
      // This note is added only for EXR output, with the step computed from this map's own range.
      if (request.format == HeightmapFormat::Exr) {
        v.push_back(Text("Godot 3", "reads OpenEXR as half floats (heights in steps of up to " +
                                        NumberText(HalfFloatStep(request.range)) +
                                        " m here, none beyond 65504 m): give it r16 (-o FILE.r16)"));
      }
      break;
    case ImportTarget::Gis:
      v.push_back(Number("Pixel Size", step));
      v.push_back(Text("Raster Type", "PixelIsPoint: the grid's points are pixel centres"));
      // An epsg of 0 means no coordinate system is recorded, so the user is told to assign one.
      if (request.epsg != 0) {
        v.push_back(Text("Coordinate System", "EPSG:" + std::to_string(request.epsg) + " (" +
                                                  ProjectedSystemName(request.epsg).value_or("?") +
                                                  "), recorded in the file"));
      } else {
        v.push_back(Text("Coordinate System", "none; assign one in the GIS, or give --epsg CODE"));
      }
      // Without an origin, the map is placed with its first column on x = 0 and its last row on y
      // = 0.
      if (request.origin) {
        v.push_back(Text("Origin", "the map's first (north-west) point on x = " +
                                       settings::FloatToStr(request.origin->x) + ", y = " +
                                       settings::FloatToStr(request.origin->y) + "; the raster's corner half a "
                                       "pixel further north-west"));
      } else {
        v.push_back(Text("Origin", "the map's first column on x = 0, its last row on y = 0"));
      }
      // Only Zstd is named as Zstandard; any other compression is reported as DEFLATE.
      v.push_back(Text("Compression", std::string(request.compression == heightmaps::GeoTiffCompression::Zstd ? "Zstandard"
                                                                                                  : "DEFLATE") +
                                          " with the floating-point predictor"));
      break;
  }
  return settings;
}

std::string SettingsText(const ImportSettings& settings) {
  std::string text;
  for (const ImportSetting& value : settings.values) {
    // Each setting becomes one line, indented by two spaces, with its name and a colon.
    text += "  " + value.name + ": ";
    if (value.text.empty()) {
      text += NumberText(value.number);
    } else {
      text += value.text;
    }
    text += "\n";
  }
  return text;
}

}  // namespace fractal::terrain
