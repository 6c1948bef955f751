// The reference host's own behaviour that the plug-in tests rely on.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RawHeights.h"
#include "ReferenceHost.h"

namespace fractal::host {
namespace {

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
  host.ProvideHeights(10, heights.data());
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(heights[i], OwnHeight(i));
  EXPECT_EQ(heights[8], 0.0f);
  EXPECT_EQ(heights[9], 0.0f);

  // Handed more than it holds: keeps its 8.
  const std::vector<float> incoming(10, 3.5f);
  host.AcceptHeights(10, incoming.data());
  EXPECT_EQ(host.CurrentGrid().Heights, std::vector<float>(8, 3.5f));
}

TEST(ReferenceHost, HoldsNoHeightsForDimensionsItCannotKeep) {
  for (const std::int32_t rowLength : {0, -5, 1 << 20}) {
    HostBehaviour behaviour;
    behaviour.RowLength = rowLength;
    ReferenceHost host(behaviour);
    host.CreateGrid(1 << 20, 1 << 20, 1.0f, 1.0f);
    EXPECT_TRUE(host.CurrentGrid().Heights.empty()) << rowLength;
    float heights[3] = {1, 1, 1};
    host.ProvideHeights(3, heights);
    EXPECT_EQ(heights[2], 0.0f);
  }
}

TEST(RawHeights, WritesLittleEndianFloat32WithoutHeader) {
  const std::string path = ::testing::TempDir() + "raw-heights-test.raw";
  std::string error;
  ASSERT_TRUE(SaveRawHeights(path, {1.0f, -2.5f, 0.0f}, error)) << error;
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, (std::vector<unsigned char>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0,
                                               0x00, 0x00, 0x00, 0x00}));
  std::remove(path.c_str());

  EXPECT_FALSE(SaveRawHeights(::testing::TempDir() + "no-such-dir/x.raw", {1.0f}, error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
}

}  // namespace
}  // namespace fractal::host
