#include "TileMosaic.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "FileSink.h"
#include "WriteError.h"

namespace fractal::heightmaps {
namespace {

// The shortest text that reads back as value.
std::string NumberText(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// A placed map's coordinates without an exponent ("5000015", not
// "5.000015e+06"), for people reading the file; the digits read back as the
// same double.
std::string FixedText(double value) {
  char text[512];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (result.ec != std::errc()) return NumberText(value);
  return std::string(text, result.ptr);
}

std::string XmlEscaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string Rect(const char* name, std::int32_t x, std::int32_t y, const GridRegion& region) {
  return std::string("      <") + name + " xOff=\"" + std::to_string(x) + "\" yOff=\"" + std::to_string(y) +
         "\" xSize=\"" + std::to_string(region.columns) + "\" ySize=\"" + std::to_string(region.rows) + "\"/>\n";
}

}  // namespace

std::string TileMosaicPath(const std::string& mapPath) {
  return std::filesystem::path(mapPath).replace_extension(".vrt").string();
}

void WriteTileMosaic(const TileManifest& manifest, const MapDescription& map, const std::string& path) {
  const HeightGrid& grid = map.grid;
  if (!(grid.spacing > 0) || !std::isfinite(grid.spacing)) {
    throw WriteError("cannot write '" + path + "': a mosaic's pixel size is the spacing, which must be above 0, not " +
                     FloatText(grid.spacing));
  }
  // As the GeoTIFFs: the points are pixel centres, the map's first point on
  // map.origin, or else its first column on x = 0 and its northern row on
  // y = (rows - 1) * spacing; the raster's corner lies half a pixel beyond.
  const double spacing = grid.spacing;
  const double half = spacing / 2;
  const std::string west = map.origin ? FixedText(map.origin->x - half) : NumberText(-half);
  const std::string north =
      map.origin ? FixedText(map.origin->y + half) : NumberText((grid.rows - 1) * spacing + half);
  std::string text = "<VRTDataset rasterXSize=\"" + std::to_string(grid.columns) + "\" rasterYSize=\"" +
                     std::to_string(grid.rows) + "\">\n";
  if (map.epsg != 0) text += "  <SRS dataAxisToSRSAxisMapping=\"1,2\">EPSG:" + std::to_string(map.epsg) + "</SRS>\n";
  text += "  <GeoTransform>" + west + ", " + NumberText(spacing) + ", 0, " + north + ", 0, " + NumberText(-spacing) +
          "</GeoTransform>\n";
  text += "  <Metadata>\n    <MDI key=\"AREA_OR_POINT\">Point</MDI>\n  </Metadata>\n";
  text += "  <VRTRasterBand dataType=\"Float32\" band=\"1\">\n";
  // The heights are metres, as the tiles' GeoTIFFs say.
  text += "    <UnitType>metre</UnitType>\n";
  // The tiles are north up whatever the rows' order: with the rows flipped,
  // tile y 0 holds the map's southern rows.
  const bool flipped = map.rowOrder == RowOrder::SouthUp;
  for (const ManifestTile& tile : manifest.tiles) {
    const GridRegion region = manifest.layout.Region(tile.x, tile.y);
    const std::int32_t top = flipped ? grid.rows - region.firstRow - region.rows : region.firstRow;
    text += "    <SimpleSource>\n";
    text += "      <SourceFilename relativeToVRT=\"1\">" + XmlEscaped(tile.file) + "</SourceFilename>\n";
    text += "      <SourceBand>1</SourceBand>\n";
    text += Rect("SrcRect", 0, 0, region);
    text += Rect("DstRect", region.firstColumn, top, region);
    text += "    </SimpleSource>\n";
  }
  text += "  </VRTRasterBand>\n</VRTDataset>\n";
  FileSink file(path);
  file.Write(text.data(), text.size());
  file.Close();
}

}  // namespace fractal::heightmaps
