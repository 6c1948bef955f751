// A tile set of a raw format written from bands of the map's rows as they
// come (a TileSetBands of raw files): each band's rows go to the tiles they
// cross, so the map is never whole in memory. Only the files of one row of
// tiles (two where rows of tiles share their edge row) are open at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HeightMap.h"
#include "HeightmapWriters.h"
#include "RawRowWriter.h"
#include "TileSetBands.h"
#include "Tiles.h"

namespace fractal::heightmaps {

class RawTileSetWriter {
 public:
  // Tile (x, y) of layout goes to paths[x + y * layout.count], in format
  // (Raw16 with range's mapping, or Raw32). Opens nothing yet.
  RawTileSetWriter(HeightmapFormat format, HeightRange range, const TileLayout& layout,
                   std::vector<std::string> paths);
  ~RawTileSetWriter();

  // The map's rows firstRow .. firstRow + rows - 1, each of the map's
  // columns heights (heights[c + r * columns]). Bands come in order, each
  // starting where the one before ended. Throws WriteError.
  void Write(const float* heights, std::int32_t firstRow, std::int32_t rows);

  // Checks that every row came and that every tile is closed. Throws
  // WriteError, std::logic_error for missing rows.
  void Finish();

 private:
  std::int32_t columns_;
  std::vector<std::string> paths_;
  TileSetBands tiles_;
  std::int32_t nextRow_ = 0;
};

}  // namespace fractal::heightmaps
