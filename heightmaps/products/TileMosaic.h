// One virtual raster over the GeoTIFF files of a tile set (a GDAL VRT): GIS
// tools open the whole map as one dataset while its tiles stay files of
// their own.
#pragma once

#include <string>

#include "HeightMap.h"
#include "Tiles.h"

namespace fractal::heightmaps {

// The mosaic's path for a tile set named mapPath: mapPath with its
// extension (.tif) replaced by .vrt.
std::string TileMosaicPath(const std::string& mapPath);

// Writes to path the mosaic of manifest's tiles, .tif files beside path
// (each tile's file name as the manifest lists it, relative to path): a
// float32 raster of map's whole size (map.grid.columns x rows, the tiles'
// shared edges overlapping), every tile at its place, north up as the
// tiles are, georeferenced as the whole map's GeoTIFF is (its pixel size the
// spacing, points at pixel centres) and in EPSG:map.epsg when it is set. The
// same manifest and map give the same bytes. Throws WriteError, also for a
// spacing that is not above 0.
void WriteTileMosaic(const TileManifest& manifest, const MapDescription& map, const std::string& path);

}  // namespace fractal::heightmaps
