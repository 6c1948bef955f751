// The error-bounded triangulation: every grid point within the error of
// the mesh, meshes without cracks, the budget's error, tiles whose borders
// meet, and the refusals.
#include <fractal/Meshes.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MeshTestSupport.h"

namespace fractal::meshes {
namespace {

using testing::BorderPoints;
using testing::BorderSegments;

// A named test map: size points per side and size * size heights in row-major order.
struct MapCase {
  const char* name;
  std::int32_t size;
  std::vector<float> heights;
};

// Every size is 2^k + 1, from the smallest accepted grid of 3 up to 257. The shapes range from a
// plane that needs two triangles to noise that needs almost every point.
std::vector<MapCase> MapCases() {
  return {
      {"fractal 65, rough", 65, testing::FractalMap(65, 346, 40)},
      {"fractal 129, smooth", 129, testing::FractalMap(129, 7, 5)},
      {"fractal 257", 257, testing::FractalMap(257, -12, 10)},
      {"noise 33", 33, testing::NoiseMap(33, 3)},
      {"bowl 129", 129, testing::BowlMap(129)},
      {"plane 17", 17, testing::PlaneMap(17)},
      {"smallest grid", 3, testing::NoiseMap(3, 9)},
  };
}

TEST(TriangulationTest, EveryPointWithinTheErrorAndNoCracks) {
  // Ascending, so the triangle count can be checked never to grow from one error to the next.
  const double errors[] = {0.0, 0.01, 0.5, 2.0, 10.0, 75.0, 1e6};
  for (const MapCase& map : MapCases()) {
    // Computed once per map and reused for every threshold.
    const MeshErrors meshErrors = ComputeMeshErrors(map.heights.data(), map.size);
    // Starting at the largest size_t lets the first threshold pass the check that counts never
    // grow.
    std::size_t previousTriangles = std::numeric_limits<std::size_t>::max();
    for (double error : errors) {
      SCOPED_TRACE(std::string(map.name) + " at error " + std::to_string(error));
      const GridMesh mesh = ExtractMesh(meshErrors, error);
      EXPECT_LE(testing::LargestSurfaceError(map.heights, mesh), error);
      EXPECT_EQ(testing::WatertightProblem(mesh), "");
      // CountTriangles must agree with the mesh that ExtractMesh builds for the same error.
      EXPECT_EQ(CountTriangles(meshErrors, error), mesh.TriangleCount());
      EXPECT_LE(mesh.TriangleCount(), previousTriangles) << "a larger error gave more triangles";
      previousTriangles = mesh.TriangleCount();
    }
    // The largest error keeps only the two halves of the square.
    EXPECT_EQ(previousTriangles, 2u) << map.name;
  }
}

TEST(TriangulationTest, ErrorZeroKeepsExactlyThePointsOffThePlanes) {
  // A plane needs its corners alone; noise needs every point.
  const auto plane = testing::PlaneMap(65);
  // 65 points per side, yet only the grid's 4 corners are kept.
  const GridMesh planeMesh = ExtractMesh(ComputeMeshErrors(plane.data(), 65), 0.0);
  EXPECT_EQ(planeMesh.TriangleCount(), 2u);
  EXPECT_EQ(planeMesh.points.size(), 4u);

  const auto noise = testing::NoiseMap(33, 5);
  const GridMesh noiseMesh = ExtractMesh(ComputeMeshErrors(noise.data(), 33), 0.0);
  // Every grid cell is split in two: 32 * 32 cells give 2048 triangles over all 1089 points.
  EXPECT_EQ(noiseMesh.TriangleCount(), 2u * 32 * 32);
  EXPECT_EQ(noiseMesh.points.size(), 33u * 33);

  // A single raised point on a plane: the mesh takes it and stays exact.
  auto bump = testing::PlaneMap(33);
  // The bump is at column 17, row 9.
  bump[17 + 9 * 33] += 3.0f;
  const GridMesh bumpMesh = ExtractMesh(ComputeMeshErrors(bump.data(), 33), 0.0);
  EXPECT_EQ(testing::LargestSurfaceError(bump, bumpMesh), 0.0);
  // A path of splits down to the point, not the whole grid.
  EXPECT_LT(bumpMesh.TriangleCount(), 100u);
}

TEST(TriangulationTest, RowStrideReadsAWindowOfALargerGrid) {
  const auto map = testing::FractalMap(129, 21, 10);
  std::vector<float> window(65 * 65);
  for (int r = 0; r < 65; ++r) {
    // Copies rows 32 to 96 and columns 64 to 128; the window's last column is the map's last.
    for (int c = 0; c < 65; ++c) window[r * 65 + c] = map[(r + 32) * 129 + c + 64];
  }
  // The same window read in place: the start pointer is moved to row 32, column 64, and the larger
  // grid's 129 is the row stride.
  const MeshErrors strided = ComputeMeshErrors(map.data() + 32 * 129 + 64, 65, 129);
  const MeshErrors packed = ComputeMeshErrors(window.data(), 65);
  EXPECT_EQ(strided.pointErrors, packed.pointErrors);
}

TEST(TriangulationTest, BudgetGivesTheLargestMeshWithinIt) {
  const auto map = testing::FractalMap(129, 346, 10);
  const MeshErrors errors = ComputeMeshErrors(map.data(), 129);
  // The finest mesh's count, which is the most any budget can need.
  const std::uint64_t whole = CountTriangles(errors, 0.0);
  // 2 is the smallest accepted budget; whole - 1, whole and whole + 5 probe where error zero
  // becomes reachable.
  for (std::uint64_t budget : {std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{100}, std::uint64_t{1001},
                               std::uint64_t{20000}, whole - 1, whole, whole + 5}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    const double error = ErrorForBudget(errors, budget);
    EXPECT_LE(CountTriangles(errors, error), budget);
    if (error > 0.0) {
      // The next smaller error breaks the budget: no finer mesh fits.
      const float below = std::nextafter(static_cast<float>(error), 0.0f);
      EXPECT_GT(CountTriangles(errors, below), budget);
    } else {
      // Error zero is allowed only when the budget holds the finest mesh.
      EXPECT_GE(budget, whole);
    }
  }
}

TEST(TriangulationTest, TilesMeetAlongTheirBordersAndAcrossTheWrap) {
  // A seamless map in 2 x 2 tiles: the east edge of the last tile column
  // is the west edge of the first (the map's last column repeats its first).
  constexpr int kTiles = 2, kTile = 65, kSize = (kTile - 1) * kTiles + 1;
  const auto map = testing::FractalMap(kSize, 99, 20);
  std::vector<MeshErrors> tiles;
  for (int ty = 0; ty < kTiles; ++ty) {
    for (int tx = 0; tx < kTiles; ++tx) {
      // Tile (tx, ty) starts at row ty * 64 and column tx * 64, read with the map's stride.
      tiles.push_back(ComputeMeshErrors(map.data() + (ty * (kTile - 1)) * kSize + tx * (kTile - 1), kTile, kSize));
    }
  }
  // Indices wrap modulo kTiles, so tile(2, 0) is tile(0, 0): the last tile column is paired with
  // the first, and likewise for rows.
  const auto tile = [&](int tx, int ty) -> MeshErrors& { return tiles[(ty % kTiles) * kTiles + tx % kTiles]; };
  for (int ty = 0; ty < kTiles; ++ty) {
    for (int tx = 0; tx < kTiles; ++tx) {
      // Each tile is shared once as the left or top argument and once as the right or bottom,
      // including across the wrap.
      ShareColumnEdge(tile(tx, ty), tile(tx + 1, ty));
      ShareRowEdge(tile(tx, ty), tile(tx, ty + 1));
    }
  }
  // Closing happens only after every share has been made.
  for (MeshErrors& errors : tiles) CloseMeshErrors(errors);

  for (double error : {0.0, 0.3, 2.0, 15.0, 200.0}) {
    SCOPED_TRACE("error " + std::to_string(error));
    std::vector<GridMesh> meshes;
    for (const MeshErrors& errors : tiles) meshes.push_back(ExtractMesh(errors, error));
    for (int ty = 0; ty < kTiles; ++ty) {
      for (int tx = 0; tx < kTiles; ++tx) {
        SCOPED_TRACE("tile x" + std::to_string(tx) + " y" + std::to_string(ty));
        const GridMesh& here = meshes[ty * kTiles + tx];
        // east and south wrap the same way as tile() does.
        const GridMesh& east = meshes[ty * kTiles + (tx + 1) % kTiles];
        const GridMesh& south = meshes[((ty + 1) % kTiles) * kTiles + tx];
        // Equal sorted offsets and segments mean both tiles cut the common border at the same
        // points with the same sides.
        EXPECT_EQ(BorderPoints(here, 'E'), BorderPoints(east, 'W'));
        EXPECT_EQ(BorderSegments(here, 'E'), BorderSegments(east, 'W'));
        EXPECT_EQ(BorderPoints(here, 'S'), BorderPoints(south, 'N'));
        EXPECT_EQ(BorderSegments(here, 'S'), BorderSegments(south, 'N'));
        // Still within the error, and whole.
        std::vector<float> heights(kTile * kTile);
        for (int r = 0; r < kTile; ++r) {
          // This tile's own heights, cut from the map at the same offsets its errors were read
          // from.
          for (int c = 0; c < kTile; ++c) heights[r * kTile + c] = map[(ty * (kTile - 1) + r) * kSize + tx * (kTile - 1) + c];
        }
        EXPECT_LE(testing::LargestSurfaceError(heights, here), error);
        EXPECT_EQ(testing::WatertightProblem(here), "");
      }
    }
  }
}

TEST(TriangulationTest, RefusesWhatItCannotTriangulate) {
  const auto map = testing::FractalMap(33, 1, 10);
  const MeshErrors errors = ComputeMeshErrors(map.data(), 33);

  // -1e-9 checks that even a tiny negative error is refused rather than treated as zero.
  for (double bad : {-1e-9, -5.0, std::nan(""), -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ExtractMesh(errors, bad), MeshError);
    EXPECT_THROW(CountTriangles(errors, bad), MeshError);
  }
  // Budgets 0 and 1 must be refused with a message naming the minimum of 2.
  for (std::uint64_t budget : {0, 1}) {
    try {
      ErrorForBudget(errors, budget);
      ADD_FAILURE() << "budget " << budget << " accepted";
    } catch (const MeshError& e) {
      EXPECT_NE(std::string(e.what()).find("at least 2 triangles"), std::string::npos) << e.what();
    }
  }

  // 260 * 260 heights cover every size tried below; larger and negative sizes go only to
  // GridSizeProblem.
  std::vector<float> big(260 * 260, 0.0f);
  // 2 is refused, so 3 (k = 1) is the smallest grid; the others are one off a 2^k + 1 value or far
  // from any.
  for (std::int32_t size : {0, 1, 2, 4, 6, 10, 64, 66, 257 - 1, 32770, -5}) {
    SCOPED_TRACE(size);
    EXPECT_NE(GridSizeProblem(size), "");
    if (size < 0 || size > 260) continue;
    try {
      ComputeMeshErrors(big.data(), size);
      ADD_FAILURE() << "size accepted";
    } catch (const MeshError& e) {
      const std::string message = e.what();
      // The message must name both the rule and the size given.
      EXPECT_NE(message.find("2^k + 1"), std::string::npos) << message;
      EXPECT_NE(message.find(std::to_string(size) + " points per side"), std::string::npos) << message;
    }
  }
  // 32769 is 2^15 + 1 and is accepted, while 32770 above is not.
  for (std::int32_t size : {3, 5, 65, 32769}) EXPECT_EQ(GridSizeProblem(size), "") << size;

  auto holed = map;
  // Index 40 is column 7 of row 1; a NaN or infinite height is refused.
  holed[40] = std::nanf("");
  EXPECT_THROW(ComputeMeshErrors(holed.data(), 33), MeshError);
  holed[40] = std::numeric_limits<float>::infinity();
  EXPECT_THROW(ComputeMeshErrors(holed.data(), 33), MeshError);
  // A row stride of 20 is shorter than a 33-point row.
  EXPECT_THROW(ComputeMeshErrors(map.data(), 33, 20), MeshError);

  // A 17-point window of the same map, so the two MeshErrors differ in size.
  MeshErrors other = ComputeMeshErrors(map.data(), 17, 33);
  // A mutable copy, because errors is const.
  MeshErrors same = errors;
  // Sharing between grids of different sizes is refused in either argument order.
  EXPECT_THROW(ShareColumnEdge(same, other), MeshError);
  EXPECT_THROW(ShareRowEdge(other, same), MeshError);
}

}  // namespace
}  // namespace fractal::meshes
