// What the tool and the page put beside a map's meshes in a mesh file, and
// the memory its meshes take: one rule for both, so that their files are
// the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include <fractal/MeshFiles.h>

#include "HeightMap.h"

namespace fractal::terrain {

// The record of a mesh file of map (of tile (x, y) of it, when given): the
// map's software as the generator, and its entries, spacing and height
// range (the tile, the triangle budget when above 0) as the extras.
meshes::MeshRecord MeshRecordOf(const heightmaps::MapDescription& map,
                                std::optional<std::pair<std::int32_t, std::int32_t>> tile,
                                std::uint64_t triangleBudget);

// Bytes the meshes of a map of points take beside it: the errors (4 bytes a
// point) and the largest mesh made at once (at most every point, 32 bytes
// each in memory, and 2 triangles a square, 12 bytes each), with its vertex
// table.
std::uint64_t MeshPeakBytes(std::uint64_t points);

}  // namespace fractal::terrain
