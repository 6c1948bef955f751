// The terrain of a set of entries, built exactly as the plug-in builds it
// for a host, so that the same entries give the same heights bit for bit.
#pragma once

#include <cstdint>

#include <fractal/Erosion.h>
#include <fractal/Synthesis.h>

#include "HeightMap.h"

namespace fractal::terrain {

using heightmaps::ErosionEntries;
using heightmaps::TerrainEntries;

// Grid sizes the tool accepts: 2^k + 1 points per side from 65 to 32769.
// The dialog offers 65 to 1025; larger maps are limited by memory, and
// 32769 is the largest whose point count fits the 32-bit count of the build.
constexpr std::int32_t kSmallestGridSize = 65;
constexpr std::int32_t kLargestGridSize = 32769;

// True when size is one of the accepted grid sizes.
bool IsAcceptedGridSize(std::int32_t size);

// Maps written in bands of rows (StreamedOutputs.h), never whole in memory,
// may have up to 2^18 + 1 points per side.
constexpr std::int32_t kLargestStreamedGridSize = 262145;

// Points per side a map may have when it is a corner of a synthesised one:
// 2 to 262145, in each direction (above kLargestGridSize only when streamed).
constexpr std::int32_t kSmallestMapSide = 2;
constexpr std::int32_t kLargestMapSide = kLargestStreamedGridSize;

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

// Bytes of the erosion's three masks for size points per side.
std::uint64_t ErosionMaskBytes(std::int32_t size);

// Bytes that a run with these entries needs for its heights and, when it
// erodes them, for the erosion's working arrays.
std::uint64_t TerrainMemoryBytes(const TerrainEntries& entries);

// The erosion's parameters for the entries: the strength's defaults with the
// entries' iterations, rain, capacity and talus angle.
ErosionParameters ErosionParametersFor(const TerrainEntries& entries);

// The entries' erosion options filled in from the strength's defaults; the
// options given (iterations, rain, capacity, talus angle) replace them.
ErosionEntries DefaultErosionEntries(std::int32_t strength);

// Fills heights[0 .. size^2) with the terrain of the entries: the periodic
// fractal field (amplitude and roughness exponent derived from the maximum
// height and roughness as the plug-in derives them), then, unless
// entries.raw, the rescaling with valley flattening, and, with an erosion
// strength above 0, the erosion of the whole periodic map. Needs an accepted
// entries.size and room for size^2 floats. The passes run on parallel's
// threads; the heights are the same bits as from the serial functions.
// progress is told (0, rounds) once the synthesis is done and before the
// erosion takes its memory, then after each round (see ErodeHeightField);
// returning false stops the run there: then false is returned and the
// heights are unspecified.
// Throws std::bad_alloc when the erosion's arrays cannot be allocated.
// masks, when eroding, get the erosion's flow, deposition and wear (those
// not null, size^2 floats each, laid out as the heights; see
// ErodeHeightFieldWithMasks); the heights are the same bits with or without.
bool GenerateTerrain(const TerrainEntries& entries, float* heights, const ParallelRunner& parallel,
                     const ErosionProgress& progress = {}, const ErosionMasks& masks = {});

}  // namespace fractal::terrain
