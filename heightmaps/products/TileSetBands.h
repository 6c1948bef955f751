// A tile set of any file kind written from bands of the map's rows as they
// come: each band is cut into the tiles' columns and fed to one band writer
// per tile, so the map is never whole in memory. Only the writers of one row
// of tiles are open at a time (two where rows of tiles share their edge row,
// or take a row of context from each other).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "BandWriter.h"
#include "NormalMap.h"
#include "Tiles.h"

namespace fractal::heightmaps {

// The writer of tile (tileX, tileY), whose place in the map is region (tile
// y 0 holds the map's first rows). Throws WriteError.
using TileWriterFactory =
    std::function<std::unique_ptr<BandWriter>(std::int32_t tileX, std::int32_t tileY, const GridRegion& region)>;

class TileSetBands final : public BandWriter {
 public:
  // Fed the rows of the map that layout cuts (count * (tileColumns - 1) + 1
  // heights each). Each tile's writer, made by factory when its first row
  // comes, is fed its rows, each pointing at the tile's first column with
  // the map's whole row around it, and with contextRows 1 also the map's
  // row before its first and after its last where the map has them (what a
  // normal map's tile needs). The rows come in the map's order, or from
  // its last row when fedFromLastRow: each tile's writer then takes its rows
  // from the tile's last too, and the factory still names tiles and regions
  // in the map's order. Opens nothing yet.
  TileSetBands(const TileLayout& layout, TileWriterFactory factory, std::int32_t contextRows = 0,
               bool fedFromLastRow = false);
  ~TileSetBands() override;

  // Throws what the tiles' writers or the factory throw (WriteError), and
  // std::logic_error for rows beyond the map.
  void Write(const float* heights, std::int32_t rows, std::size_t stride) override;
  // Throws std::logic_error when rows are missing.
  void Finish() override;

 private:
  TileLayout layout_;
  TileWriterFactory factory_;
  std::int32_t contextRows_;
  bool fedFromLastRow_;
  std::int32_t mapRows_;
  std::int32_t nextRow_ = 0;
  // The open writers of each row of tiles in the order fed, by x; empty when not open.
  std::vector<std::vector<std::unique_ptr<BandWriter>>> open_;
};

}  // namespace fractal::heightmaps
