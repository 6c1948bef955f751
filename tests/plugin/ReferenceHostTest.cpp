// The reference host's own behaviour that the plug-in tests rely on.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "GridFile.h"
#include "ReferenceHost.h"

namespace fractal::host {
namespace {

// RowLength and RowCount override the 65 x 65 that CreateGrid asks for, so the host reports and
// keeps a 4 x 2 grid; OwnHeights fills its 8 points with OwnHeight values the test can compare
// against.
TEST(ReferenceHost, KeepsTheGridItReportsAndNeverOverrunsIt) {
  HostBehaviour behaviour;
  behaviour.RowLength = 4;
  behaviour.RowCount = 2;
  behaviour.OwnHeights = true;
  ReferenceHost host(behaviour);
  host.CreateGrid(65, 65, 10.0f, 10.0f);
  plugin::GridDims dims = {0, 0};
  host.ReportGridSize(&dims);
  EXPECT_EQ(dims.RowLength, 4);
  EXPECT_EQ(dims.RowCount, 2);

  // Asked for more than it holds: its 8 heights, then zeros.
  std::vector<float> heights(10, -1.0f);
  // The count of 10 exceeds the 4 * 2 = 8 heights held, so only the first 8 slots receive the
  // host's heights and the last 2 must be set to zero rather than left at -1.
  host.ProvideHeights(10, heights.data());
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(heights[i], OwnHeight(i));
  EXPECT_EQ(heights[8], 0.0f);
  EXPECT_EQ(heights[9], 0.0f);

  // Handed more than it holds: keeps its 8.
  const std::vector<float> incoming(10, 3.5f);
  // Only the first 8 of the 10 incoming values fit the held grid, so the stored heights must stay
  // at size 8.
  host.AcceptHeights(10, incoming.data());
  EXPECT_EQ(host.CurrentGrid().Heights, std::vector<float>(8, 3.5f));
}

TEST(ReferenceHost, HoldsNoHeightsForDimensionsItCannotKeep) {
  // A zero row length, a negative one, and 1 << 20 (a grid far beyond what the host keeps) must
  // each leave the host holding no heights at all.
  for (const std::int32_t rowLength : {0, -5, 1 << 20}) {
    HostBehaviour behaviour;
    behaviour.RowLength = rowLength;
    ReferenceHost host(behaviour);
    host.CreateGrid(1 << 20, 1 << 20, 1.0f, 1.0f);
    EXPECT_TRUE(host.CurrentGrid().Heights.empty()) << rowLength;
    float heights[3] = {1, 1, 1};
    host.ProvideHeights(3, heights);
    // Even with no heights held, ProvideHeights zeroes every value it is asked for, so the last
    // slot changes from 1 to 0.
    EXPECT_EQ(heights[2], 0.0f);
  }
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector.
std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A .raw name takes the plain path: three heights become exactly 12 bytes, four per value, with
// nothing written before them.
TEST(GridFile, SavesOtherNamesAsLittleEndianFloat32WithoutHeader) {
  const std::string path = ::testing::TempDir() + "raw-heights-test.raw";
  Grid grid;
  grid.RowLength = 3;
  grid.RowCount = 1;
  grid.Heights = {1.0f, -2.5f, 0.0f};
  std::string error;
  ASSERT_TRUE(SaveGrid(path, grid, error)) << error;
  EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0,
                                                         0x00, 0x00, 0x00, 0x00}));
  std::remove(path.c_str());

  // The directory does not exist, so the write fails and SaveGrid reports it through error and a
  // false result.
  EXPECT_FALSE(SaveGrid(::testing::TempDir() + "no-such-dir/x.raw", grid, error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
}

// A host made to report dimensions it never allocated holds no heights for
// them: saving refuses, whatever the format, and writes nothing.
TEST(GridFile, RefusesAGridWhoseHeightsTheHostDoesNotHold) {
  // std::nullopt leaves that dimension unoverridden; the -65 x -65 case has a positive product of
  // 4225, so the sign of each dimension must be checked, not only the product.
  const struct {
    const char* name;
    std::optional<std::int32_t> rowLength;
    std::optional<std::int32_t> rowCount;
  } cases[] = {
      {"no points per row", 0, std::nullopt},
      {"negative row length", -5, std::nullopt},
      {"negative row count", std::nullopt, -1},
      {"more points than the host keeps", 1 << 14, 1 << 14},
      {"the largest row length", 2147483647, std::nullopt},
      {"both negative, a positive product", -65, -65},
  };
  const std::string path = ::testing::TempDir() + "held-grid-test";
  for (const auto& c : cases) {
    for (const char* extension : {".raw", ".png", ".r16", ".exr"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + extension);
      // Each target is pre-filled so the test can prove that a refused save leaves an existing
      // file untouched rather than truncating it.
      std::ofstream(path + extension) << "older grid";
      HostBehaviour behaviour;
      behaviour.RowLength = c.rowLength;
      behaviour.RowCount = c.rowCount;
      ReferenceHost host(behaviour);
      host.CreateGrid(65, 65, 30.0f, 30.0f);
      std::string error;
      EXPECT_FALSE(SaveGrid(path + extension, host.CurrentGrid(), error));
      EXPECT_NE(error.find("holds no heights"), std::string::npos) << error;
      const std::vector<unsigned char> old = ReadBytes(path + extension);
      EXPECT_EQ(std::string(old.begin(), old.end()), "older grid");
      // A refused save must not create a .json sidecar either.
      std::ifstream sidecar(path + extension + ".json");
      EXPECT_FALSE(sidecar.is_open());
      std::remove((path + extension).c_str());
    }
  }
  // Dimensions that disagree with the heights held, as no host should make them.
  Grid grid;
  grid.RowLength = 4;
  grid.RowCount = 4;
  // 15 heights for a 4 x 4 grid that needs 16: the mismatch alone must make SaveGrid refuse, and
  // no PNG file may be created.
  grid.Heights.assign(15, 1.0f);
  std::string error;
  EXPECT_FALSE(SaveGrid(path + ".png", grid, error));
  EXPECT_FALSE(std::ifstream(path + ".png").is_open());
}

}  // namespace
}  // namespace fractal::host
