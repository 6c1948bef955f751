// fractal-terrain's exports for engines and GIS tools: maps of any size as
// the corner of a whole map, tiles with one mapping and a manifest, flipped
// rows, normal maps, and the targets' checks and import settings.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "FieldHash.h"
#include "FileReaders.h"
#include "HeightMap.h"
#include "TerrainGeneration.h"
#include "ToolRuns.h"

namespace fractal::cli {
namespace {

using namespace fractal::terrain;

using testing::DirectoryNames;
using testing::FloatBits;
using testing::ScratchDirectory;

// The corner of a size x size grid: its first rows rows and columns columns.
std::vector<float> Corner(const std::vector<float>& grid, std::int32_t size, std::int32_t columns,
                          std::int32_t rows, std::int32_t firstColumn = 0, std::int32_t firstRow = 0) {
  std::vector<float> corner;
  for (std::int32_t r = firstRow; r < firstRow + rows; ++r) {
    for (std::int32_t c = firstColumn; c < firstColumn + columns; ++c) corner.push_back(grid[c + r * size]);
  }
  return corner;
}

void ExpectSameBits(const std::vector<float>& written, const std::vector<float>& expected) {
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(FloatBits(written[i]), FloatBits(expected[i])) << "point " << i;
  }
}

std::vector<float> ReadR32(const std::string& path) {
  return testing::LittleEndianFloats(testing::ReadBytes(path));
}

// The number printed right after label, e.g. "Scale Z: ".
double PrintedNumber(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no '" << label << "' in\n" << text;
    return NAN;
  }
  return std::stod(text.substr(at + label.size()));
}

TEST(ExportSizes, AnySizeIsTheCornerOfTheNextWholeMapBitForBit) {
  const struct {
    const char* size;
    std::int32_t columns, rows, whole;
  } cases[] = {
      {"253", 253, 253, 257}, {"127", 127, 127, 129}, {"2", 2, 2, 65},       {"33", 33, 33, 65},
      {"64", 64, 64, 65},     {"300x200", 300, 200, 513}, {"65x2", 65, 2, 65}, {"2X129", 2, 129, 129},
      {"257", 257, 257, 257},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const ScratchDirectory directory;
    const RunResult result = RunTool({"--size", c.size, "--seed", "9", "-o", directory / "map.r32"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<float> whole = SynthesisHeights(c.whole, 9, 10, 1000, 20, false);
    ExpectSameBits(ReadR32(directory / "map.r32"), Corner(whole, c.whole, c.columns, c.rows));

    const nlohmann::json sidecar = testing::ReadJson(directory / "map.r32.json");
    EXPECT_EQ(sidecar["columns"], c.columns);
    EXPECT_EQ(sidecar["rows"], c.rows);
    const bool cropped = c.columns != c.whole || c.rows != c.whole;
    EXPECT_EQ(Contains(result.out, "only 2^k + 1 squares tile seamlessly"), cropped) << result.out;
    EXPECT_EQ(sidecar["entries"].contains("cornerOfSize"), cropped);
    // The entries name the size as --size takes it, so they make the same map again.
    const std::string sizeText =
        c.columns == c.rows ? std::to_string(c.columns) : std::to_string(c.columns) + "x" + std::to_string(c.rows);
    EXPECT_TRUE(Contains(result.out, "entries: --size " + sizeText + " ")) << result.out;
  }
}

TEST(ExportSizes, TheWholeMapIsTheSmallestAcceptedSizeThatHoldsTheCorner) {
  const struct {
    std::int32_t columns, rows, whole;
  } cases[] = {
      {2, 2, 65},     {65, 65, 65},         {66, 2, 129},         {2, 66, 129},           {300, 200, 513},
      {1009, 1009, 1025}, {16385, 16385, 16385}, {16386, 2, 32769}, {32769, 32769, 32769},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SynthesisSizeFor(c.columns, c.rows), c.whole) << c.columns << "x" << c.rows;
  }
  // The corner moves to the front of the buffer, row by row.
  std::vector<float> grid(5 * 5);
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<float>(i);
  KeepCorner(grid.data(), 5, 3, 2);
  EXPECT_EQ(std::vector<float>(grid.begin(), grid.begin() + 6), (std::vector<float>{0, 1, 2, 5, 6, 7}));
  FlipRows(grid.data(), 3, 2);
  EXPECT_EQ(std::vector<float>(grid.begin(), grid.begin() + 6), (std::vector<float>{5, 6, 7, 0, 1, 2}));
}

TEST(ExportTiles, TilesAreRegionsOfTheMapSharingEdgesAndNames) {
  const ScratchDirectory directory;
  const RunResult result = RunTool({"--size", "65", "--tiles", "4", "-o", directory / "map.r32"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::string> expectedNames = {"map.tiles.json"};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::string name = "map_x" + std::to_string(x) + "_y" + std::to_string(y) + ".r32";
      expectedNames.push_back(name);
      expectedNames.push_back(name + ".json");
    }
  }
  std::sort(expectedNames.begin(), expectedNames.end());
  EXPECT_EQ(DirectoryNames(directory.Path()), expectedNames);

  const std::vector<float> whole = SynthesisHeights(65, 346, 10, 1000, 20, false);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE("tile " + std::to_string(x) + ", " + std::to_string(y));
      const std::string name = directory / ("map_x" + std::to_string(x) + "_y" + std::to_string(y) + ".r32");
      ExpectSameBits(ReadR32(name), Corner(whole, 65, 17, 17, x * 16, y * 16));
      const nlohmann::json sidecar = testing::ReadJson(name + ".json");
      EXPECT_EQ(sidecar["pointsPerSide"], 17);
      EXPECT_EQ(sidecar["tile"]["firstColumn"], x * 16);
      EXPECT_EQ(sidecar["tile"]["firstRow"], y * 16);
    }
  }
  // The last column of _x0_y0 is the first of _x1_y0; the last row of _x0_y0 the first of _x0_y1.
  const std::vector<float> first = ReadR32(directory / "map_x0_y0.r32");
  const std::vector<float> right = ReadR32(directory / "map_x1_y0.r32");
  const std::vector<float> below = ReadR32(directory / "map_x0_y1.r32");
  for (int k = 0; k < 17; ++k) {
    EXPECT_EQ(FloatBits(first[16 + 17 * k]), FloatBits(right[17 * k])) << k;
    EXPECT_EQ(FloatBits(first[k + 17 * 16]), FloatBits(below[k])) << k;
  }

  const nlohmann::json manifest = testing::ReadJson(directory / "map.tiles.json");
  EXPECT_EQ(manifest["tiles"]["columns"], 4);
  EXPECT_EQ(manifest["tiles"]["rows"], 4);
  EXPECT_EQ(manifest["pointsPerTile"]["columns"], 17);
  EXPECT_EQ(manifest["pointsPerTile"]["rows"], 17);
  EXPECT_EQ(manifest["tileName"], "{stem}_x{x}_y{y}");
  EXPECT_EQ(manifest["spacing"].get<float>(), 30.0f);
  ASSERT_EQ(manifest["tileFiles"].size(), 16u);
  EXPECT_EQ(manifest["tileFiles"][1]["file"], "map_x1_y0.r32");
  EXPECT_EQ(manifest["tileFiles"][1]["sidecar"], "map_x1_y0.r32.json");
  EXPECT_EQ(manifest["tileFiles"][4]["file"], "map_x0_y1.r32");
}

TEST(ExportTiles, EverySixteenBitTileSharesTheWholeMapsMapping) {
  const std::vector<float> whole = SynthesisHeights(129, 346, 10, 1000, 20, false);
  const heightmaps::HeightRange range = heightmaps::FindHeightRange(heightmaps::HeightGrid{whole.data(), 129, 129, 30});
  for (const char* extension : {"r16", "png"}) {
    SCOPED_TRACE(extension);
    const ScratchDirectory directory;
    const RunResult result =
        RunTool({"--size", "129", "--tiles", "2", "-o", directory / (std::string("map.") + extension)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, "the same in every tile")) << result.out;
    for (const char* tile : {"map_x0_y0", "map_x1_y0", "map_x0_y1", "map_x1_y1"}) {
      SCOPED_TRACE(tile);
      const std::string path = directory / (std::string(tile) + "." + extension);
      std::vector<std::uint16_t> samples;
      if (std::string(extension) == "r16") {
        const nlohmann::json sidecar = testing::ReadJson(path + ".json");
        EXPECT_EQ(sidecar["mapping16"]["min"].get<float>(), range.min);
        EXPECT_EQ(sidecar["mapping16"]["max"].get<float>(), range.max);
        samples = testing::LittleEndian16(testing::ReadBytes(path));
      } else {
        const auto picture = testing::ReadPng(path);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->texts.at("HeightMin"), heightmaps::FloatText(range.min));
        EXPECT_EQ(picture->texts.at("HeightMax"), heightmaps::FloatText(range.max));
        samples = testing::Samples16(*picture);
      }
      ASSERT_EQ(samples.size(), 65u * 65u);
      // Each sample is the whole map's, through the whole map's range.
      const int x = tile[5] - '0';
      const int y = tile[8] - '0';
      const std::vector<float> region = Corner(whole, 129, 65, 65, x * 64, y * 64);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], heightmaps::ToSample16(region[i], range)) << i;
      }
    }
    const nlohmann::json manifest = testing::ReadJson(directory / "map.tiles.json");
    EXPECT_EQ(manifest["mapping16"]["min"].get<float>(), range.min);
    EXPECT_EQ(manifest["mapping16"]["max"].get<float>(), range.max);
  }
}

TEST(ExportTiles, NamePatternAndNormalMapTilesFollowTheWholeMap) {
  const ScratchDirectory directory;
  const RunResult tiled = RunTool({"--size", "65", "--tiles", "2", "--tile-name", "{y}-{x}-{stem}", "-o",
                                   directory / "map.exr", "--normal-map", directory / "normals.png"});
  ASSERT_EQ(tiled.exitCode, 0) << tiled.err;
  EXPECT_EQ(DirectoryNames(directory.Path()),
            (std::vector<std::string>{"0-0-map.exr", "0-0-normals.png", "0-1-map.exr", "0-1-normals.png",
                                      "1-0-map.exr", "1-0-normals.png", "1-1-map.exr", "1-1-normals.png",
                                      "map.tiles.json"}));
  const nlohmann::json manifest = testing::ReadJson(directory / "map.tiles.json");
  EXPECT_EQ(manifest["tileName"], "{y}-{x}-{stem}");
  EXPECT_EQ(manifest["tileFiles"][1]["normalMap"], "0-1-normals.png");

  const ScratchDirectory wholeDirectory;
  const RunResult whole = RunTool({"--size", "65", "--normal-map", wholeDirectory / "normals.png"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  const auto wholePicture = testing::ReadPng(wholeDirectory / "normals.png");
  ASSERT_TRUE(wholePicture);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      const auto tile = testing::ReadPng(directory / (std::to_string(y) + "-" + std::to_string(x) + "-normals.png"));
      ASSERT_TRUE(tile);
      ASSERT_EQ(tile->width, 33u);
      for (std::size_t r = 0; r < 33; ++r) {
        const auto from = wholePicture->bytes.begin() + ((r + y * 32) * 65 + x * 32) * 3;
        ASSERT_TRUE(std::equal(from, from + 33 * 3, tile->bytes.begin() + r * 33 * 3)) << x << y << " row " << r;
      }
    }
  }
}

TEST(ExportTiles, RefusedRequestsExitWithUsageAndLeaveNoFile) {
  // "@" stands for a fresh directory that must stay empty.
  const RefusedCommand cases[] = {
      {{"--size", "257", "--tiles", "3", "-o", "@/m.png"}, {"--tiles", "'3'", "divide 256", "1, 2, 4, 8, 16"}},
      {{"--size", "253", "--tiles", "8", "-o", "@/m.png"}, {"--tiles", "divide 252", "1, 2, 3, 4, 6"}},
      {{"--size", "301x201", "--tiles", "3", "-o", "@/m.png"}, {"--tiles", "divide 100", "both 300 and 200"}},
      {{"--tiles", "0", "-o", "@/m.png"}, {"--tiles", "'0'"}},
      {{"--tiles", "512", "-o", "@/m.png"}, {"--tiles", "'512'"}},
      {{"--size", "1025", "--tiles", "32", "-o", "@/m.png"}, {"--tiles", "'32'", "at most 16", "4, 8, 16"}},
      {{"--tiles", "2.5", "-o", "@/m.png"}, {"--tiles", "'2.5'"}},
      {{"--tiles", "2", "--preview", "@/p.png"}, {"--tiles", "-o FILE"}},
      {{"--tile-name", "{x}{y}", "-o", "@/m.png"}, {"--tile-name", "--tiles N"}},
      {{"--tiles", "2", "--tile-name", "t{x}", "-o", "@/m.png"}, {"--tile-name", "{x} and {y}"}},
      {{"--tiles", "2", "--tile-name", "a/{x}{y}", "-o", "@/m.png"}, {"--tile-name", "'/'"}},
      {{"--tiles", "2", "--tile-name", "{x}{y}{z}", "-o", "@/m.png"}, {"--tile-name", "{z}"}},
      {{"--tiles", "2", "-o", "@/m.png", "--preview", "@/m_x1_y0.png"}, {"m_x1_y0.png", "written twice"}},
      {{"--tiles", "2", "-o", "@/m.png", "--normal-map", "@/m.png", "--tile-name", "{x}{y}"}, {"written twice"}},
      {{"--normal-convention", "directx", "-o", "@/m.png"}, {"--normal-convention", "--normal-map FILE"}},
      {{"--normal-convention", "up", "--normal-map", "@/n.png"}, {"--normal-convention", "opengl", "directx"}},
      {{"--epsg", "32633", "-o", "@/m.png"}, {"--epsg", ".tif"}},
      {{"--epsg", "40000", "-o", "@/m.tif"}, {"--epsg", "2000 to 32766"}},
      {{"--target", "blender", "-o", "@/m.png"}, {"--target", "unreal, unity, godot or gis"}},
      {{"--target", "unity", "--preview", "@/p.png"}, {"--target", "-o FILE"}},
      {{"--target", "unity", "--size", "8193", "-o", "@/m.raw"}, {"unity", "4097", "--tiles 2"}},
      {{"--target", "unity", "--size", "300", "-o", "@/m.raw"}, {"unity", "300 x 300", "2^k + 1"}},
      {{"--target", "unity", "--size", "257", "--tiles", "16", "-o", "@/m.raw"}, {"unity", "17 x 17 points per tile"}},
      {{"--target", "unity", "-o", "@/m.png"}, {"unity", "png", "r16"}},
      {{"--target", "unreal", "--size", "257", "-o", "@/m.png"}, {"unreal", "257 x 257", "127, 253, 505"}},
      {{"--target", "unreal", "--size", "1009", "--tiles", "3", "-o", "@/m.png"}, {"unreal", "points per tile"}},
      {{"--target", "unreal", "-o", "@/m.exr"}, {"unreal", "exr", "png or r16"}},
      {{"--target", "gis", "-o", "@/m.png"}, {"gis", "tif"}},
      {{"--target", "godot", "-o", "@/m.tif"}, {"godot", "exr or r16"}},
  };
  for (const RefusedCommand& command : cases) ExpectRefused(command);
}

TEST(ExportTiles, AFailingFileLeavesNoTileBehind) {
  const ScratchDirectory directory;
  std::ofstream(directory / "map_x1_y1.png") << "an older tile";
  const RunResult result = RunTool({"--size", "65", "--tiles", "2", "-o", directory / "map.png", "--normal-map",
                                    directory / "missing/normals.png"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.err, "missing")) << result.err;
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"map_x1_y1.png"});
  const std::vector<std::uint8_t> old = testing::ReadBytes(directory / "map_x1_y1.png");
  EXPECT_EQ(std::string(old.begin(), old.end()), "an older tile");
}

TEST(ExportRows, FlippedRowsPutTheMapsLastRowFirst) {
  const ScratchDirectory directory;
  const RunResult result = RunTool({"--size", "65", "--flip-rows", "-o", directory / "map.r32", "--tiles", "2"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<float> flipped;
  const std::vector<float> whole = SynthesisHeights(65, 346, 10, 1000, 20, false);
  for (int r = 64; r >= 0; --r) flipped.insert(flipped.end(), whole.begin() + r * 65, whole.begin() + (r + 1) * 65);
  // Tile y 0 holds the map's last rows.
  ExpectSameBits(ReadR32(directory / "map_x1_y0.r32"), Corner(flipped, 65, 33, 33, 32, 0));
  ExpectSameBits(ReadR32(directory / "map_x0_y1.r32"), Corner(flipped, 65, 33, 33, 0, 32));
  const nlohmann::json sidecar = testing::ReadJson(directory / "map_x0_y0.r32.json");
  EXPECT_TRUE(Contains(sidecar["rowOrder"], "last row first")) << sidecar["rowOrder"];
  const nlohmann::json manifest = testing::ReadJson(directory / "map.tiles.json");
  EXPECT_TRUE(Contains(manifest["rowOrder"], "last row first")) << manifest["rowOrder"];
  EXPECT_TRUE(Contains(result.out, "flipped")) << result.out;
}

TEST(ExportTargets, UnrealSettingsSpanTheHeightRange) {
  const ScratchDirectory directory;
  // Without --size, Unreal's preset takes 253, a size it recommends.
  const RunResult result = RunTool({"--target", "unreal", "-o", directory / "map.png"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "entries: --size 253 ")) << result.out;
  // The range is printed as the shortest text of each float.
  const double min = static_cast<float>(PrintedNumber(result.out, "heights: min "));
  const double max = static_cast<float>(PrintedNumber(result.out, ", max "));
  EXPECT_EQ(PrintedNumber(result.out, "Scale Z: "), (max - min) * 100 / 512);
  EXPECT_EQ(PrintedNumber(result.out, "Location Z: "), (min + max) * 50);
  EXPECT_EQ(PrintedNumber(result.out, "Scale X: "), 3000);
  // With that scale and location, samples 0 and 65535 come out at min and
  // max metres (within one step): Unreal's height is
  // Location Z + (value - 32768) * Scale Z / 128 centimetres.
  const double scale = PrintedNumber(result.out, "Scale Z: ");
  const double location = PrintedNumber(result.out, "Location Z: ");
  EXPECT_NEAR((location + (0 - 32768.0) * scale / 128) / 100, min, 1e-9);
  EXPECT_NEAR((location + (65535 - 32768.0) * scale / 128) / 100, max, (max - min) / 65535 * 1.01);
  const auto picture = testing::ReadPng(directory / "map.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 253u);
}

TEST(ExportTargets, UnitySettingsAreRecordedAndRowsFlipped) {
  const ScratchDirectory directory;
  const RunResult result = RunTool({"--target", "unity", "--size", "65", "-o", directory / "terrain.raw"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(DirectoryNames(directory.Path()), (std::vector<std::string>{"terrain.raw", "terrain.raw.json"}));
  // The range is printed as the shortest text of each float.
  const double min = static_cast<float>(PrintedNumber(result.out, "heights: min "));
  const double max = static_cast<float>(PrintedNumber(result.out, ", max "));
  EXPECT_EQ(PrintedNumber(result.out, "Heightmap Resolution: "), 65);
  EXPECT_EQ(PrintedNumber(result.out, "Terrain Height: "), max - min);
  EXPECT_EQ(PrintedNumber(result.out, "Terrain Width: "), 64 * 30);
  EXPECT_EQ(PrintedNumber(result.out, "Position Y: "), min);

  const nlohmann::json sidecar = testing::ReadJson(directory / "terrain.raw.json");
  EXPECT_EQ(sidecar["format"], "r16");
  EXPECT_EQ(sidecar["import"]["target"], "unity");
  EXPECT_EQ(sidecar["import"]["settings"]["Terrain Height"].get<double>(), max - min);
  EXPECT_EQ(sidecar["import"]["settings"]["Depth"], "Bit 16");
  // Row 0 of the file is the map's last row: Unity puts it on the south edge.
  const std::vector<float> whole = SynthesisHeights(65, 346, 10, 1000, 20, false);
  const heightmaps::HeightRange range{static_cast<float>(min), static_cast<float>(max)};
  const std::vector<std::uint16_t> samples = testing::LittleEndian16(testing::ReadBytes(directory / "terrain.raw"));
  ASSERT_EQ(samples.size(), 65u * 65u);
  for (int c = 0; c < 65; ++c) EXPECT_EQ(samples[c], heightmaps::ToSample16(whole[c + 64 * 65], range)) << c;
}

TEST(ExportTargets, TiledTargetsRecordTheirSettingsInTheManifest) {
  const ScratchDirectory directory;
  const RunResult result =
      RunTool({"--target", "gis", "--size", "129", "--tiles", "2", "-o", directory / "dem.tif"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const nlohmann::json manifest = testing::ReadJson(directory / "dem.tiles.json");
  EXPECT_EQ(manifest["format"], "tif");
  EXPECT_EQ(manifest["import"]["target"], "gis");
  EXPECT_EQ(manifest["import"]["settings"]["Pixel Size"], 30);
  // The tiles fall side by side on the ground.
  const auto left = testing::ReadWithGdal(directory / "dem_x0_y1.tif");
  const auto right = testing::ReadWithGdal(directory / "dem_x1_y1.tif");
  ASSERT_TRUE(left && right);
  EXPECT_EQ(right->geoTransform[0] - left->geoTransform[0], 64 * 30);
  EXPECT_EQ(left->geoTransform[3], 64 * 30 + 15);  // the map's last row on y = 0
  const std::vector<float> whole = SynthesisHeights(129, 346, 10, 1000, 20, false);
  ExpectSameBits(right->values, Corner(whole, 129, 65, 65, 64, 64));
}

}  // namespace
}  // namespace fractal::cli
