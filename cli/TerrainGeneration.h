// The terrain of a set of entries, built exactly as the plug-in builds it
// for a host, so that the same entries give the same heights bit for bit.
#pragma once

#include <cstdint>

#include <fractal/Synthesis.h>

#include "HeightMap.h"

namespace fractal::cli {

using heightmaps::TerrainEntries;

// Grid sizes the tool accepts: 2^k + 1 points per side from 65 to 32769.
// The dialog offers 65 to 1025; larger maps are limited by memory, and
// 32769 is the largest whose point count fits the 32-bit count of the build.
constexpr std::int32_t kSmallestGridSize = 65;
constexpr std::int32_t kLargestGridSize = 32769;

// True when size is one of the accepted grid sizes.
bool IsAcceptedGridSize(std::int32_t size);

// Points per side a map may have when it is a corner of a synthesised one:
// 2 to 32769, in each direction.
constexpr std::int32_t kSmallestMapSide = 2;
constexpr std::int32_t kLargestMapSide = kLargestGridSize;

// The smallest accepted grid size with at least columns and rows points per
// side: the map whose corner the columns x rows map is. Needs both within
// kSmallestMapSide..kLargestMapSide.
std::int32_t SynthesisSizeFor(std::int32_t columns, std::int32_t rows);

// Keeps the first rows rows and columns columns of the size x size grid in
// heights, moved together at its start: heights[c + r * columns] is the
// point that was at heights[c + r * size]. Needs columns, rows <= size.
void KeepCorner(float* heights, std::int32_t size, std::int32_t columns, std::int32_t rows);

// Reverses the order of the rows of a columns x rows grid in place.
void FlipRows(float* heights, std::int32_t columns, std::int32_t rows);

// Bytes of the height buffer for size points per side: size^2 floats.
std::uint64_t HeightBufferBytes(std::int32_t size);

// Fills heights[0 .. size^2) with the terrain of the entries: the periodic
// fractal field (amplitude and roughness exponent derived from the maximum
// height and roughness as the plug-in derives them), then, unless
// entries.raw, the rescaling with valley flattening. Needs an accepted
// entries.size and room for size^2 floats. The passes run on parallel's
// threads; the heights are the same bits as from the serial synthesis.
void GenerateTerrain(const TerrainEntries& entries, float* heights, const ParallelRunner& parallel);

}  // namespace fractal::cli
