// Checks of a grid mesh made independently of the triangulation: the mesh
// surface sampled at every grid point, and its edges matched up.
#pragma once

#include <fractal/Meshes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fractal::meshes::testing {

// The largest vertical distance between a grid point and the mesh surface
// over it, every point sampled in every triangle that holds it (edges
// included). Adds a failure when a point is in no triangle.
double LargestSurfaceError(const std::vector<float>& heights, const GridMesh& mesh);

// Empty when the mesh covers the grid's square once, without cracks: every
// triangle counter-clockwise (rows running down), areas summing to the
// square, every side either on the square's border or shared with exactly
// one other triangle, in the opposite direction. Otherwise what is wrong.
std::string WatertightProblem(const GridMesh& mesh);

// The mesh's vertices on one border of the grid, as grid points (column,
// row) in increasing order along it: 'N' row 0, 'S' the last row, 'W'
// column 0, 'E' the last column. Given as offsets along the side.
std::vector<std::int32_t> BorderPoints(const GridMesh& mesh, char side);

// The sides of the mesh's triangles that lie on one border, as pairs of
// offsets along it, sorted.
std::vector<std::pair<std::int32_t, std::int32_t>> BorderSegments(const GridMesh& mesh, char side);

// An OBJ file as read back: its v positions and its faces' vertex indices
// (from 0), three per triangle; empty when it cannot be read.
struct ObjFile {
  std::vector<float> positions;
  std::vector<std::uint32_t> triangles;
};
ObjFile ReadObj(const std::string& path);

// The grid mesh of a file's positions (x = column * spacing, z = row *
// spacing, in the map's frame) over the part of pointsPerSide points from
// (column0, row0); adds a failure for a position off the grid.
GridMesh GridMeshOf(const std::vector<float>& positions, const std::vector<std::uint32_t>& triangles, float spacing,
                    std::int32_t pointsPerSide, std::int32_t column0 = 0, std::int32_t row0 = 0);

// Test maps, pointsPerSide x pointsPerSide heights.
std::vector<float> FractalMap(std::int32_t pointsPerSide, std::int32_t seed, std::int32_t roughness);
std::vector<float> NoiseMap(std::int32_t pointsPerSide, std::uint32_t seed);
std::vector<float> BowlMap(std::int32_t pointsPerSide);
std::vector<float> PlaneMap(std::int32_t pointsPerSide);

}  // namespace fractal::meshes::testing
