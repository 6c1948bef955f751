/*
 * Maps format names and file extensions, in any case, to HeightmapFormat values and back, and
 * answers per-format questions for the writers and the tool: a description, whether a JSON sidecar
 * is needed, and whether samples go through the 16-bit mapping. FormatFromPath defers to
 * FormatFromName, so both accept the same names.
 */
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "HeightmapWriters.h"

namespace fractal::heightmaps {

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter keeps std::tolower defined for bytes above 127, which a plain char
  // could pass as negative.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::optional<HeightmapFormat> FormatFromName(std::string_view name) {
  const std::string lower = LowerCase(name);
  if (lower == "png") return HeightmapFormat::Png16;
  if (lower == "r16") return HeightmapFormat::Raw16;
  if (lower == "r32") return HeightmapFormat::Raw32;
  if (lower == "exr") return HeightmapFormat::Exr;
  if (lower == "tif" || lower == "tiff") return HeightmapFormat::GeoTiff;
  return std::nullopt;
}

std::optional<HeightmapFormat> FormatFromPath(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  // extension() keeps the leading dot: "map.TIFF" gives ".TIFF", and substr(1) gives "TIFF", which
  // is GeoTiff. No extension ("") or a lone "." gives nullopt.
  if (extension.size() < 2) return std::nullopt;
  return FormatFromName(std::string_view(extension).substr(1));
}

const char* FormatName(HeightmapFormat format) {
  switch (format) {
    case HeightmapFormat::Png16: return "png";
    case HeightmapFormat::Raw16: return "r16";
    case HeightmapFormat::Raw32: return "r32";
    case HeightmapFormat::Exr: return "exr";
    case HeightmapFormat::GeoTiff: return "tif";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "?";
}

const char* FormatDescription(HeightmapFormat format) {
  switch (format) {
    case HeightmapFormat::Png16: return "16-bit grayscale PNG";
    case HeightmapFormat::Raw16: return "raw 16-bit little-endian";
    case HeightmapFormat::Raw32: return "raw float32 little-endian";
    case HeightmapFormat::Exr: return "OpenEXR float32";
    case HeightmapFormat::GeoTiff: return "GeoTIFF float32, DEFLATE";
  }
  // Same fallback as FormatName for a value outside the enumerators.
  return "?";
}

bool FormatHasSidecar(HeightmapFormat format) {
  return format == HeightmapFormat::Raw16 || format == HeightmapFormat::Raw32;
}

bool FormatUses16BitMapping(HeightmapFormat format) {
  return format == HeightmapFormat::Png16 || format == HeightmapFormat::Raw16;
}

std::string SidecarPath(const std::string& heightmapPath) { return heightmapPath + ".json"; }

}  // namespace fractal::heightmaps
