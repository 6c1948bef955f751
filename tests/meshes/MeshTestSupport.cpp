/*
 * Checks a grid mesh against its height map without relying on how the mesh was triangulated, and
 * supplies the readers and test maps that feed those checks. A mesh vertex is a grid index (row *
 * pointsPerSide + column) that CornerOf turns into integer (x, y). Every geometric test runs on
 * exact 64-bit cross products of those corners, so no rounding decides inside, winding or border
 * membership. LargestSurfaceError and WatertightProblem judge a whole mesh, while BorderPoints and
 * BorderSegments reduce one side to sorted offsets so that two tiles' sides can be compared for
 * equality. ReadObj and GridMeshOf turn an OBJ file back into a GridMesh in that same index form.
 */
#include "MeshTestSupport.h"

#include <fractal/Synthesis.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <map>
#include <random>
#include <tuple>

namespace fractal::meshes::testing {
namespace {

// A grid point as integers: x is the column and y the row, both counted from 0.
struct Corner {
  std::int64_t x, y;
};

// Splits a vertex's grid index into column and row; with pointsPerSide 65, index 131 gives (1, 2).
Corner CornerOf(const GridMesh& mesh, std::uint32_t vertex) {
  const std::uint32_t index = mesh.points[vertex];
  return {index % static_cast<std::uint32_t>(mesh.pointsPerSide), index / static_cast<std::uint32_t>(mesh.pointsPerSide)};
}

// Twice the signed area of (a, b, point), positive when point is to the
// left of a -> b in x-right, y-down coordinates seen as y-up.
std::int64_t EdgeFunction(Corner a, Corner b, Corner point) {
  return (b.x - a.x) * (point.y - a.y) - (b.y - a.y) * (point.x - a.x);
}

}  // namespace

double LargestSurfaceError(const std::vector<float>& heights, const GridMesh& mesh) {
  const std::int64_t size = mesh.pointsPerSide;
  std::vector<char> covered(static_cast<std::size_t>(size * size), 0);
  double largest = 0.0;
  for (std::size_t t = 0; t < mesh.TriangleCount(); ++t) {
    const Corner v[3] = {CornerOf(mesh, mesh.triangles[3 * t]), CornerOf(mesh, mesh.triangles[3 * t + 1]),
                         CornerOf(mesh, mesh.triangles[3 * t + 2])};
    // The sign gives the triangle's winding. Zero means the three corners are collinear, which
    // would also make the division below divide by zero.
    const std::int64_t area2 = EdgeFunction(v[0], v[1], v[2]);
    if (area2 == 0) {
      ADD_FAILURE() << "degenerate triangle " << t;
      continue;
    }
    // Only grid points in the bounding box can be inside, so the scan grows with the triangle's
    // size rather than the grid's.
    const std::int64_t left = std::min({v[0].x, v[1].x, v[2].x}), right = std::max({v[0].x, v[1].x, v[2].x});
    const std::int64_t top = std::min({v[0].y, v[1].y, v[2].y}), bottom = std::max({v[0].y, v[1].y, v[2].y});
    for (std::int64_t y = top; y <= bottom; ++y) {
      for (std::int64_t x = left; x <= right; ++x) {
        const Corner point{x, y};
        // Barycentric weights as integers: all of one sign inside.
        const std::int64_t w0 = EdgeFunction(v[1], v[2], point);
        const std::int64_t w1 = EdgeFunction(v[2], v[0], point);
        const std::int64_t w2 = EdgeFunction(v[0], v[1], point);
        // Testing against area2's sign accepts both windings, and the non-strict tests count
        // points on edges and corners, so a point on a shared side is checked in each triangle
        // that holds it.
        const bool inside = area2 > 0 ? (w0 >= 0 && w1 >= 0 && w2 >= 0) : (w0 <= 0 && w1 <= 0 && w2 <= 0);
        if (!inside) continue;
        // heights is read with row stride size, so it must hold size * size values laid out row by
        // row like the mesh's indices.
        const auto height = [&](Corner c) { return static_cast<long double>(heights[c.x + c.y * size]); };
        // The weights sum to area2, so dividing by it normalises them: for corners (0,0), (2,0),
        // (0,2), area2 is 4, the point (1,1) gets weights 0, 2, 2, and the surface there is the
        // mean of the last two heights. Long double keeps the products of integer weights and
        // heights from losing precision.
        const long double surface =
            (w0 * height(v[0]) + w1 * height(v[1]) + w2 * height(v[2])) / static_cast<long double>(area2);
        largest = std::max(largest, static_cast<double>(std::fabs(height(point) - surface)));
        // Marked however large the error is; the count below only cares that some triangle holds
        // the point.
        covered[x + y * size] = 1;
      }
    }
  }
  // Any zero is a grid point that no triangle reached, which is a gap in the mesh.
  const auto missing = std::count(covered.begin(), covered.end(), 0);
  EXPECT_EQ(missing, 0) << "grid points in no triangle";
  return largest;
}

std::string WatertightProblem(const GridMesh& mesh) {
  // The square's side length in grid units: a 65-point grid has 64.
  const std::int64_t steps = mesh.pointsPerSide - 1;
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> sides;
  std::int64_t areaSum = 0;
  for (std::size_t t = 0; t < mesh.TriangleCount(); ++t) {
    const std::uint32_t* tri = &mesh.triangles[3 * t];
    const std::int64_t area2 = EdgeFunction(CornerOf(mesh, tri[0]), CornerOf(mesh, tri[1]), CornerOf(mesh, tri[2]));
    // Counter-clockwise on a screen whose rows run down is clockwise in
    // these y-up terms.
    if (area2 >= 0) return "triangle " + std::to_string(t) + " is not counter-clockwise";
    // area2 is negative here, so subtracting it adds twice the triangle's area.
    areaSum -= area2;
    // Sides are keyed by direction: two neighbours wound the same way walk their shared side in
    // opposite directions, so each key appears once and its reverse marks the neighbour.
    for (int i = 0; i < 3; ++i) ++sides[{tri[i], tri[(i + 1) % 3]}];
  }
  // This is twice the square's area: a 3-point grid has steps 2 and needs 8, as from two triangles
  // of area2 -4 each. Overlaps or gaps change the sum.
  if (areaSum != 2 * steps * steps) return "the triangles' areas do not add up to the grid's square";
  // Sides are visited in key order, so the problem reported is the one with the smallest vertex
  // pair.
  for (const auto& [side, count] : sides) {
    if (count != 1) return "a side is used twice in the same direction";
    // A reverse side means a neighbour shares this side.
    if (sides.count({side.second, side.first}) != 0) continue;
    const Corner a = CornerOf(mesh, side.first), b = CornerOf(mesh, side.second);
    // An unmatched side is allowed only when both ends lie on the same border line, which puts the
    // whole side on it.
    const bool onBorder = (a.x == b.x && (a.x == 0 || a.x == steps)) || (a.y == b.y && (a.y == 0 || a.y == steps));
    if (!onBorder) {
      return "crack: the side (" + std::to_string(a.x) + ", " + std::to_string(a.y) + ") - (" + std::to_string(b.x) +
             ", " + std::to_string(b.y) + ") has no neighbour";
    }
  }
  // An empty string means no problem was found.
  return {};
}

namespace {

// The offset along side of a corner on it, or -1.
std::int64_t OffsetOnSide(Corner c, char side, std::int64_t steps) {
  // A corner of the square sits on two sides and gets an offset on each. Any letter other than N,
  // S or W is treated as E.
  switch (side) {
    case 'N': return c.y == 0 ? c.x : -1;
    case 'S': return c.y == steps ? c.x : -1;
    case 'W': return c.x == 0 ? c.y : -1;
    default: return c.x == steps ? c.y : -1;
  }
}

}  // namespace

std::vector<std::int32_t> BorderPoints(const GridMesh& mesh, char side) {
  std::vector<std::int32_t> offsets;
  // Every vertex in points counts, whether or not a triangle uses it, and two vertices on one grid
  // point give that offset twice.
  for (std::uint32_t v = 0; v < mesh.points.size(); ++v) {
    const std::int64_t offset = OffsetOnSide(CornerOf(mesh, v), side, mesh.pointsPerSide - 1);
    if (offset >= 0) offsets.push_back(static_cast<std::int32_t>(offset));
  }
  // Sorting makes the result independent of vertex order, so two tiles can be compared with ==.
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

std::vector<std::pair<std::int32_t, std::int32_t>> BorderSegments(const GridMesh& mesh, char side) {
  std::vector<std::pair<std::int32_t, std::int32_t>> segments;
  for (std::size_t t = 0; t < mesh.TriangleCount(); ++t) {
    for (int i = 0; i < 3; ++i) {
      const std::int64_t a = OffsetOnSide(CornerOf(mesh, mesh.triangles[3 * t + i]), side, mesh.pointsPerSide - 1);
      const std::int64_t b =
          OffsetOnSide(CornerOf(mesh, mesh.triangles[3 * t + (i + 1) % 3]), side, mesh.pointsPerSide - 1);
      // Both ends on the border line means the side lies along it. Ordering the pair makes a side
      // the same whichever way a triangle winds it, so neighbouring tiles compare equal.
      if (a >= 0 && b >= 0) segments.emplace_back(static_cast<std::int32_t>(std::min(a, b)), static_cast<std::int32_t>(std::max(a, b)));
    }
  }
  std::sort(segments.begin(), segments.end());
  return segments;
}

ObjFile ReadObj(const std::string& path) {
  ObjFile file;
  std::FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) {
    ADD_FAILURE() << "cannot read " << path;
    return file;
  }
  char line[512];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    float x = 0, y = 0, z = 0;
    unsigned v[3], t[3], n[3];
    // Only 'v' lines with three numbers are positions; 'vn' and 'vt' lines fail at the letter
    // after v and are skipped.
    if (std::sscanf(line, "v %f %f %f", &x, &y, &z) == 3) {
      file.positions.insert(file.positions.end(), {x, y, z});
    } else if (std::sscanf(line, "f %u/%u/%u %u/%u/%u %u/%u/%u", &v[0], &t[0], &n[0], &v[1], &t[1], &n[1], &v[2],
                           &t[2], &n[2]) == 9) {
      // Faces count only when each corner gives position/texture/normal. Only the position index
      // is kept, moved from the file's 1-based numbering to 0-based, and faces written any other
      // way are skipped.
      for (unsigned k : v) file.triangles.push_back(k - 1);
    }
  }
  std::fclose(in);
  return file;
}

GridMesh GridMeshOf(const std::vector<float>& positions, const std::vector<std::uint32_t>& triangles, float spacing,
                    std::int32_t pointsPerSide, std::int32_t column0, std::int32_t row0) {
  // Triangles are taken as given, and points is filled in the order of positions, so vertex k is
  // the k-th position.
  GridMesh mesh{pointsPerSide, {}, triangles};
  // Positions come as x, y, z triples. y is not used, and a trailing partial triple is ignored.
  for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
    // Example: spacing 30 and column0 64 put x = 1950 at column 65 - 64 = 1.
    const double column = positions[i] / spacing - column0, row = positions[i + 2] / spacing - row0;
    if (column != std::round(column) || row != std::round(row) || column < 0 || row < 0 ||
        column >= pointsPerSide || row >= pointsPerSide) {
      ADD_FAILURE() << "position (" << positions[i] << ", " << positions[i + 2] << ") is off the part's grid";
      // The placeholder keeps later vertices at their own numbers, so the triangles still index
      // the right points.
      mesh.points.push_back(0);
      continue;
    }
    // The same row-major index that CornerOf expects.
    mesh.points.push_back(static_cast<std::uint32_t>(std::lround(row) * pointsPerSide + std::lround(column)));
  }
  return mesh;
}

std::vector<float> FractalMap(std::int32_t pointsPerSide, std::int32_t seed, std::int32_t roughness) {
  std::vector<float> heights(static_cast<std::size_t>(pointsPerSide) * pointsPerSide);
  // The generator is given pointsPerSide - 1, while the buffer holds pointsPerSide squared
  // heights.
  GenerateHeightField(heights.data(), pointsPerSide - 1, seed, AmplitudeForMaxHeight(1000), RoughnessExponent(roughness));
  RescaleAndFlatten(heights.data(), pointsPerSide * pointsPerSide, 1000, 20);
  return heights;
}

std::vector<float> NoiseMap(std::int32_t pointsPerSide, std::uint32_t seed) {
  // A fixed seed makes mt19937 produce the same sequence on every run.
  std::mt19937 random(seed);
  // Independent heights in [-50, 50): neighbours almost never share a plane, so an exact mesh
  // needs nearly every point.
  std::uniform_real_distribution<float> height(-50.0f, 50.0f);
  std::vector<float> heights(static_cast<std::size_t>(pointsPerSide) * pointsPerSide);
  for (float& h : heights) h = height(random);
  return heights;
}

std::vector<float> BowlMap(std::int32_t pointsPerSide) {
  // Curved everywhere, so each level's midpoints are off the plane by a
  // quarter of the level above's: the error at a midpoint alone understates
  // the error inside a triangle.
  std::vector<float> heights(static_cast<std::size_t>(pointsPerSide) * pointsPerSide);
  // For 129 points the centre is 64, and each corner rises 0.01 * (64² + 64²) = 81.92 above it.
  const double centre = (pointsPerSide - 1) / 2.0;
  for (std::int32_t r = 0; r < pointsPerSide; ++r) {
    for (std::int32_t c = 0; c < pointsPerSide; ++c) {
      const double dx = c - centre, dy = r - centre;
      heights[static_cast<std::size_t>(r) * pointsPerSide + c] = static_cast<float>(0.01 * (dx * dx + dy * dy));
    }
  }
  return heights;
}

std::vector<float> PlaneMap(std::int32_t pointsPerSide) {
  std::vector<float> heights(static_cast<std::size_t>(pointsPerSide) * pointsPerSide);
  for (std::int32_t r = 0; r < pointsPerSide; ++r) {
    for (std::int32_t c = 0; c < pointsPerSide; ++c) {
      // A single plane, so any triangulation reproduces every grid point. With 17 points the
      // corners are 100, 108, 96 and 104.
      heights[static_cast<std::size_t>(r) * pointsPerSide + c] = 100.0f + 0.5f * c - 0.25f * r;
    }
  }
  return heights;
}

}  // namespace fractal::meshes::testing
