// Meshes of a square height grid whose every point lies within a chosen
// vertical distance of the surface: a right-triangulated irregular network
// (Evans, Kollar and Mitzenmacher, "Right-triangulated irregular networks",
// Algorithmica 30, 2001) over a grid of 2^k + 1 points per side.
//
// The grid's square is cut by a diagonal into two right triangles; a
// triangle is split at the midpoint of its longest side into two halves of
// the same shape, down to triangles of one grid step. A mesh is the set of
// triangles left when a triangle is split exactly when it is not within the
// error, and, to leave no cracks, when its neighbour across the longest side
// is split. The errors are found once per grid (MeshErrors), bottom-up; a
// mesh for any error is then extracted from them in time proportional to
// its size.
//
// The error of a triangle is the largest vertical distance between any grid
// point in it (its edges included) and its plane, found point by point: not
// only at the midpoint of its longest side, which would let points deeper
// inside stray beyond the error. So every grid point lies within the error
// of the mesh surface.
//
// Grid points: the point at row r, column c holds heights[c + r * size];
// a mesh's vertex at column c, row r is that point. Errors are in the
// heights' unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace fractal::meshes {

// A refused argument; what() says what was wrong and what is accepted.
class MeshError : public std::invalid_argument {
 public:
  explicit MeshError(const std::string& message) : std::invalid_argument(message) {}
};

// Empty when a square grid of pointsPerSide points per side can be
// triangulated (2^k + 1, 3 to 32769); otherwise the reason, as a sentence
// naming the size and what is needed.
std::string GridSizeProblem(std::int64_t pointsPerSide);

// Per grid point, the error at which it enters a mesh: a mesh for the error
// e holds exactly the points whose value exceeds e, with the grid's four
// corners, which are always in. The values are monotonic over the triangle
// hierarchy (a triangle's value is at least its halves'), which is what
// keeps every extracted mesh free of cracks.
struct MeshErrors {
  std::int32_t pointsPerSide = 0;
  std::vector<float> pointErrors;  // pointsPerSide^2, rounded up to float
};

// The errors of heights, a grid of pointsPerSide x pointsPerSide points
// (row stride rowStride >= pointsPerSide, or pointsPerSide when 0). Heights
// must be finite. Throws MeshError for a size GridSizeProblem refuses, a
// stride smaller than the row, and a height that is not finite. Time: about
// 2 log2(size) passes over the grid; memory: 4 bytes a point.
MeshErrors ComputeMeshErrors(const float* heights, std::int32_t pointsPerSide, std::size_t rowStride = 0);

// Makes the errors of the points on a shared edge the same in both grids:
// the larger of the two, on west's last column and east's first
// (ShareColumnEdge), or on north's last row and south's first
// (ShareRowEdge). Call for every edge, then CloseMeshErrors on each grid:
// the meshes of both grids then have the same points on the edge for every
// error, the same edge segments, and still lie within the error. Needs
// grids of the same size (throws MeshError otherwise).
void ShareColumnEdge(MeshErrors& west, MeshErrors& east);
void ShareRowEdge(MeshErrors& north, MeshErrors& south);

// Restores the monotonic order of errors after values were raised (by the
// Share...Edge functions): each triangle's value becomes at least its
// halves'. Values never fall.
void CloseMeshErrors(MeshErrors& errors);

// The triangles of a mesh. points lists the vertices by grid index
// (c + r * pointsPerSide) in the order the triangles first use them;
// triangles holds three indices into points per triangle, counter-clockwise
// when the grid is seen from above with row 0 at the top (north) and
// columns running right (east).
struct GridMesh {
  std::int32_t pointsPerSide = 0;
  std::vector<std::uint32_t> points;
  std::vector<std::uint32_t> triangles;

  std::size_t TriangleCount() const { return triangles.size() / 3; }
};

// The mesh whose every grid point lies within maxError of its surface, with
// no point in it that is not needed for that: 0 keeps the points off the
// planes of the triangles around them, so a plane gives 2 triangles. Throws
// MeshError for a negative maxError or one that is not a number.
GridMesh ExtractMesh(const MeshErrors& errors, double maxError);

// The number of triangles ExtractMesh gives for maxError, without making
// the mesh. Throws as ExtractMesh does.
std::uint64_t CountTriangles(const MeshErrors& errors, double maxError);

// The smallest error whose mesh has at most maxTriangles triangles (the
// largest mesh within that budget): 0 when the whole mesh fits. Throws
// MeshError for a budget below 2, the fewest triangles a mesh has.
double ErrorForBudget(const MeshErrors& errors, std::uint64_t maxTriangles);

}  // namespace fractal::meshes
