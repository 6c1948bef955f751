// fractal-terrain's exports for engines and GIS tools: maps of any size as
// the corner of a whole map, tiles with one mapping and a manifest, flipped
// rows, normal maps, and the targets' checks and import settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FieldHash.h"
#include "FileReaders.h"
#include "HeightMap.h"
#include "PendingOutput.h"
#include "ProjectedSystems.h"
#include "TerrainGeneration.h"
#include "TerrainOptions.h"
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
  // grid is row-major with size points per row, so point (c, r) is grid[c + r·size]. The copy
  // takes rows firstRow up to firstRow + rows and columns firstColumn up to firstColumn + columns,
  // row by row.
  std::vector<float> corner;
  for (std::int32_t r = firstRow; r < firstRow + rows; ++r) {
    for (std::int32_t c = firstColumn; c < firstColumn + columns; ++c) corner.push_back(grid[c + r * size]);
  }
  return corner;
}

// Compares bit patterns, not values, so 0 and -0 differ and NaN must match NaN. The ASSERT stops
// this helper at the first differing point and returns to the test, which then goes on.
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

// whole is the smallest 2^k + 1 of at least 65 that holds both sides. For example, 300x200 needs
// 513, and 65x2 needs only 65. Sides may be joined by x or X.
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
    // Seed 9 as on the command line; the other arguments match the tool's defaults that these runs
    // leave unnamed.
    const std::vector<float> whole = SynthesisHeights(c.whole, 9, 10, 1000, 20, false);
    ExpectSameBits(ReadR32(directory / "map.r32"), Corner(whole, c.whole, c.columns, c.rows));

    const nlohmann::json sidecar = testing::ReadJson(directory / "map.r32.json");
    EXPECT_EQ(sidecar["columns"], c.columns);
    EXPECT_EQ(sidecar["rows"], c.rows);
    // Only a map that is not the whole square prints the tiling notice and records cornerOfSize.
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
    // The sizes cover the minimum of 65, a step beyond 16385 (16386 needs 32769) and 32769 itself.
    EXPECT_EQ(SynthesisSizeFor(c.columns, c.rows), c.whole) << c.columns << "x" << c.rows;
  }
  // The corner moves to the front of the buffer, row by row.
  std::vector<float> grid(5 * 5);
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<float>(i);
  // Keeps 3 columns of 2 rows of a 5-wide grid. The rows start at 0 and 5, so the front becomes
  // {0, 1, 2, 5, 6, 7}.
  KeepCorner(grid.data(), 5, 3, 2);
  EXPECT_EQ(std::vector<float>(grid.begin(), grid.begin() + 6), (std::vector<float>{0, 1, 2, 5, 6, 7}));
  // Reverses the order of the 2 rows of 3 points in place, leaving each row's own order unchanged.
  FlipRows(grid.data(), 3, 2);
  EXPECT_EQ(std::vector<float>(grid.begin(), grid.begin() + 6), (std::vector<float>{5, 6, 7, 0, 1, 2}));
}

TEST(ExportTiles, TilesAreRegionsOfTheMapSharingEdgesAndNames) {
  const ScratchDirectory directory;
  // 4 tiles on 64 edges give 16 edges per tile, so each tile has 17 points and starts at a
  // multiple of 16.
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
  // DirectoryNames is compared with a sorted list, so the expected names are sorted the same way.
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
    // In a 17-wide tile, index 16 + 17k is row k's last column, and k + 17·16 is column k of the
    // last row.
    EXPECT_EQ(FloatBits(first[16 + 17 * k]), FloatBits(right[17 * k])) << k;
    EXPECT_EQ(FloatBits(first[k + 17 * 16]), FloatBits(below[k])) << k;
  }

  const nlohmann::json manifest = testing::ReadJson(directory / "map.tiles.json");
  EXPECT_EQ(manifest["tiles"]["columns"], 4);
  EXPECT_EQ(manifest["tiles"]["rows"], 4);
  EXPECT_EQ(manifest["pointsPerTile"]["columns"], 17);
  EXPECT_EQ(manifest["pointsPerTile"]["rows"], 17);
  EXPECT_EQ(manifest["tileName"], "{stem}_x{x}_y{y}");
  // The spacing recorded in the manifest is 30 when no --spacing is given.
  EXPECT_EQ(manifest["spacing"].get<float>(), 30.0f);
  ASSERT_EQ(manifest["tileFiles"].size(), 16u);
  // tileFiles runs row by row: with 4 columns, entry 1 is x1 y0 and entry 4 is x0 y1.
  EXPECT_EQ(manifest["tileFiles"][1]["file"], "map_x1_y0.r32");
  EXPECT_EQ(manifest["tileFiles"][1]["sidecar"], "map_x1_y0.r32.json");
  EXPECT_EQ(manifest["tileFiles"][4]["file"], "map_x0_y1.r32");
}

TEST(ExportTiles, EverySixteenBitTileSharesTheWholeMapsMapping) {
  const std::vector<float> whole = SynthesisHeights(129, 346, 10, 1000, 20, false);
  // The 16-bit range is taken once from the whole 129-point map. Each tile must use it rather than
  // its own extremes, so the same height gives the same sample on both sides of an edge.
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

// The pattern also names the normal map's tiles, with the normal map's stem substituted for
// {stem}.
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
  // With {y} first, "0-1" is tile y0 x1, which is entry 1 of the row-by-row list.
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
        // The normal map is 3 bytes per pixel, 65 pixels per row. Tile (x, y) starts at row y·32
        // and column x·32 of it, and each of its 33 rows must match 33 whole-map pixels.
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
      {{"--size", "301x201", "--tiles", "3", "-o", "@/m.png"}, {"--tiles", "both 300 and 200", "1, 2, 4, 5, 10"}},
      // No common divisor but 1: that is said, not "must divide 1".
      {{"--size", "40000x20001", "--tiles", "4", "-o", "@/m.r16"},
       {"--tiles", "'4'", "both 39999 and 20000", "at most 64", "only 1 does", "leave out --tiles"}},
      {{"--tiles", "0", "-o", "@/m.png"}, {"--tiles", "'0'"}},
      {{"--tiles", "512", "-o", "@/m.png"}, {"--tiles", "'512'"}},
      {{"--size", "1025", "--tiles", "32", "-o", "@/m.png"}, {"--tiles", "'32'", "at most 16", "4, 8, 16"}},
      {{"--tiles", "2.5", "-o", "@/m.png"}, {"--tiles", "'2.5'"}},
      {{"--tiles", "2", "--preview", "@/p.png"}, {"--tiles", "-o FILE"}},
      {{"--tile-name", "{x}{y}", "-o", "@/m.png"}, {"--tile-name", "--tiles N"}},
      {{"--tiles", "2", "--tile-name", "t{x}", "-o", "@/m.png"}, {"--tile-name", "{x} and {y}"}},
      {{"--tiles", "2", "--tile-name", "a/{x}{y}", "-o", "@/m.png"}, {"--tile-name", "'/'"}},
      {{"--tiles", "2", "--tile-name", "{x}{y}{z}", "-o", "@/m.png"}, {"--tile-name", "{z}"}},
      {{"--tiles", "2", "-o", "@/m.png", "--preview", "@/m_x1_y0.png"},
       {"m_x1_y0.png' (--preview)", "m_x1_y0.png' (-o, tile x1 y0)", "written twice"}},
      {{"--tiles", "2", "-o", "@/m.png", "--normal-map", "@/m.png", "--tile-name", "{x}{y}"},
       {"00.png' (--normal-map, tile x0 y0)", "00.png' (-o, tile x0 y0)", "written twice"}},
      {{"--size", "25", "--tiles", "12", "--tile-name", "t{x}{y}", "-o", "@/t.png"},
       {"t110.png' (-o, tile x1 y10)", "t110.png' (-o, tile x11 y0)", "written twice"}},
      {{"--tiles", "2", "-o", "@/m.tif", "--preview", "@/m.vrt"},
       {"m.vrt' (--preview)", "m.vrt' (tile mosaic of -o)", "written twice"}},
      {{"--normal-convention", "directx", "-o", "@/m.png"}, {"--normal-convention", "--normal-map FILE"}},
      {{"--normal-convention", "up", "--normal-map", "@/n.png"}, {"--normal-convention", "opengl", "directx"}},
      {{"--epsg", "32633", "-o", "@/m.png"}, {"--epsg", ".tif"}},
      {{"--cog", "-o", "@/m.png"}, {"--cog", ".tif"}},
      {{"--cog", "--preview", "@/p.png"}, {"--cog", ".tif"}},
      {{"--compression", "zstd", "-o", "@/m.exr"}, {"--compression", ".tif"}},
      {{"--compression", "lzw", "-o", "@/m.tif"}, {"--compression", "'lzw'", "deflate", "zstd"}},
      // Geographic (degrees), feet, no system at all, a code out of range.
      {{"--epsg", "4326", "-o", "@/m.tif"}, {"--epsg", "'4326'", "metres", "32601-32660", "27700", "3857"}},
      {{"--epsg", "2222", "-o", "@/m.tif"}, {"--epsg", "'2222'", "projected"}},
      {{"--epsg", "5000", "-o", "@/m.tif"}, {"--epsg", "'5000'"}},
      {{"--epsg", "40000", "-o", "@/m.tif"}, {"--epsg", "'40000'"}},
      {{"--epsg", "UTM33", "-o", "@/m.tif"}, {"--epsg", "'UTM33'"}},
      {{"--flip-rows", "-o", "@/m.tif"}, {"--flip-rows", "north-up"}},
      {{"--flip-rows", "--format", "tif", "-o", "@/m.dat"}, {"--flip-rows", "north-up"}},
      {{"--flip-rows", "--target", "gis", "-o", "@/m.tif"}, {"--flip-rows", "north-up"}},
      {{"--spacing", "0", "-o", "@/m.tif"}, {"--spacing", "'0'", "GeoTIFF", "above 0"}},
      {{"--spacing", "-30", "--target", "gis", "-o", "@/m.tif"}, {"--spacing", "'-30'", "--target gis", "above 0"}},
      {{"--spacing", "-0", "--target", "unreal", "-o", "@/m.png"}, {"--spacing", "--target unreal"}},
      {{"--spacing", "0", "--target", "unity", "--size", "65", "-o", "@/m.raw"}, {"--spacing", "--target unity"}},
      {{"--target", "gis", "-o", "@/m.raw"}, {"gis", "r16", "tif"}},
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
  // Each case runs with "@" replaced by a fresh directory, which must hold no file afterwards.
  for (const RefusedCommand& command : cases) ExpectRefused(command);
}

TEST(ExportTiles, AFailingFileLeavesNoTileBehind) {
  const ScratchDirectory directory;
  // A file already at a tile's name must survive a failed run unchanged.
  std::ofstream(directory / "map_x1_y1.png") << "an older tile";
  const RunResult result = RunTool({"--size", "65", "--tiles", "2", "-o", directory / "map.png", "--normal-map",
                                    directory / "missing/normals.png"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.err, "missing")) << result.err;
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"map_x1_y1.png"});
  const std::vector<std::uint8_t> old = testing::ReadBytes(directory / "map_x1_y1.png");
  EXPECT_EQ(std::string(old.begin(), old.end()), "an older tile");
}

// A new tile set replaces the old one whole: the old set's tiles, sidecars
// and normal-map tiles that the new set does not overwrite go with its
// commit, and only what the old manifest lists; a failed commit keeps them.
TEST(ExportTiles, ANewTileSetReplacesTheOldSetWhole) {
  const ScratchDirectory directory;
  const RunResult old = RunTool({"--size", "65", "--tiles", "4", "-o", directory / "m.r16", "--normal-map",
                                 directory / "n.png"});
  ASSERT_EQ(old.exitCode, 0) << old.err;
  std::ofstream(directory / "m_x9_y9.r16") << "named like a tile, of no set";
  const std::vector<std::string> oldFiles = DirectoryNames(directory.Path());
  // 16 tiles, each with a heightmap, a sidecar and a normal-map tile, plus the manifest and the
  // stray file.
  ASSERT_EQ(oldFiles.size(), 16u * 3 + 2);

  const std::vector<std::string> fewer = {"--size", "65", "--tiles", "2", "--tile-name", "{stem}-{x}-{y}", "-o",
                                          directory / "m.r16", "--normal-map", directory / "n.png"};
  const std::string lastRemoved = directory / "n_x3_y3.png";
  // The commit hook returns an errno for a step and target. EIO on the rename of the old set's
  // last removed file makes the commit fail near its end, after the other steps. The hook is
  // cleared right after the run, before any check can end the test, so later tests run without it.
  heightmaps::SetCommitFaultsForTesting([&](std::string_view step, const std::string& target) {
    return step == "rename" && target == lastRemoved ? EIO : 0;
  });
  const RunResult failed = RunTool(fewer);
  heightmaps::SetCommitFaultsForTesting({});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_TRUE(Contains(failed.err, "'" + lastRemoved + "'")) << failed.err;
  // After the failed commit the directory must hold exactly the old files.
  EXPECT_EQ(DirectoryNames(directory.Path()), oldFiles);

  const RunResult replaced = RunTool(fewer);
  ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
  // The 4 × 4 set's files are gone and the 2 × 2 set stands in their place. m_x9_y9.r16 stays
  // because the old manifest never listed it.
  EXPECT_EQ(DirectoryNames(directory.Path()),
            (std::vector<std::string>{"m-0-0.r16", "m-0-0.r16.json", "m-0-1.r16", "m-0-1.r16.json", "m-1-0.r16",
                                      "m-1-0.r16.json", "m-1-1.r16", "m-1-1.r16.json", "m.tiles.json", "m_x9_y9.r16",
                                      "n-0-0.png", "n-0-1.png", "n-1-0.png", "n-1-1.png"}));
}

// A single heightmap of a tile set's name (its stem) replaces the set: the
// tiles and the manifest go with the commit, whatever the set's format. A
// STEM.tiles.json that is no manifest of ours names no tiles: it stays.
TEST(ExportTiles, ASingleHeightmapReplacesTheTileSetOfItsName) {
  const ScratchDirectory directory;
  const RunResult tiled = RunTool({"--size", "65", "--tiles", "2", "-o", directory / "m.r16", "--normal-map",
                                   directory / "n.png"});
  ASSERT_EQ(tiled.exitCode, 0) << tiled.err;
  std::ofstream(directory / "m_x5_y5.r16") << "named like a tile, of no set";
  const RunResult single = RunTool({"--size", "65", "-o", directory / "m.tif"});
  ASSERT_EQ(single.exitCode, 0) << single.err;
  // The single GeoTIFF removes the r16 tiles, their sidecars, the normal-map tiles and the
  // manifest, but not the stray tile-like file.
  EXPECT_EQ(DirectoryNames(directory.Path()), (std::vector<std::string>{"m.tif", "m_x5_y5.r16"}));

  // Valid JSON but not this tool's manifest: it names no tiles, so the run goes ahead and leaves
  // it.
  std::ofstream(directory / "m.tiles.json") << R"({"someone": "else's"})";
  const RunResult again = RunTool({"--size", "65", "-o", directory / "m.tif"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(DirectoryNames(directory.Path()), (std::vector<std::string>{"m.tif", "m.tiles.json", "m_x5_y5.r16"}));
  // Nor does a folder of that name stop the run.
  std::filesystem::remove(directory / "m.tiles.json");
  std::filesystem::create_directory(directory / "m.tiles.json");
  const RunResult beside = RunTool({"--size", "65", "-o", directory / "m.tif"});
  EXPECT_EQ(beside.exitCode, 0) << beside.err;
}

// Part files that a writer killed outright left (write_tiles' workers
// write ".NAME.TOKEN.part" under its lock ".fractal-writer.TOKEN.lock") go
// with the next commit in their folder, once the writer is provably gone:
// its lock free and its process ended. A writer that may live keeps them.
TEST(ExportTiles, ACommitRemovesThePartFilesOfWritersThatAreGone) {
  const ScratchDirectory directory;
  char host[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even if it is cut
  // short.
  gethostname(host, sizeof host - 1);
  // A process that has ended: a child, reaped.
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  // Reaping the child ends its process for good, so its pid names no running process of this test.
  waitpid(ended, nullptr, 0);
  const auto writer = [&](const std::string& token, pid_t pid) {
    // A lock holds "PID HOST", and each writer leaves a half tile and a half manifest under its
    // token.
    std::ofstream(directory / (".fractal-writer." + token + ".lock")) << pid << " " << host << "\n";
    std::ofstream(directory / (".m_x0_y0.r16." + token + ".part")) << "half a tile";
    std::ofstream(directory / (".m.tiles.json." + token + ".part")) << "half a manifest";
  };
  writer("0000000000aa", ended);    // gone: removed
  writer("0000000000bb", getpid());  // its lock free, but its process runs: kept
  writer("0000000000cc", ended);    // its lock held (by this process, as by a writer elsewhere): kept
  // flock locks belong to an open file description. The tool's own open of this lock in the same
  // process therefore still finds it held.
  const int held = open((directory / ".fractal-writer.0000000000cc.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // A part file with no writer token is never a writer's and is kept.
  std::ofstream(directory / ".notes.part") << "no writer's: kept";

  const RunResult result = RunTool({"--size", "65", "-o", directory / "m.r16"});
  // The lock is released only after the run, so the commit sees it held.
  close(held);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(DirectoryNames(directory.Path()),
            (std::vector<std::string>{".fractal-writer.0000000000bb.lock", ".fractal-writer.0000000000cc.lock",
                                      ".m.tiles.json.0000000000bb.part", ".m.tiles.json.0000000000cc.part",
                                      ".m_x0_y0.r16.0000000000bb.part", ".m_x0_y0.r16.0000000000cc.part",
                                      ".notes.part", "m.r16", "m.r16.json"}));
}

// A GeoTIFF tile set, and only one, gets STEM.vrt: the mosaic that GIS
// tools open as the whole map, listed in the manifest and reported.
TEST(ExportTiles, OnlyAGeoTiffTileSetGetsAMosaic) {
  const struct {
    std::vector<std::string> options;  // "@" stands for the run's directory
    const char* mosaic;                // "" for none
  } cases[] = {
      {{"--tiles", "2", "-o", "@/m.tif"}, "m.vrt"},
      {{"--tiles", "1", "-o", "@/m.tiff"}, "m.vrt"},
      {{"--tiles", "2", "--format", "tif", "-o", "@/m.dat"}, "m.vrt"},
      {{"--tiles", "2", "-o", "@/m.r32"}, ""},
      {{"--tiles", "2", "-o", "@/m.png"}, ""},
      {{"-o", "@/m.tif"}, ""},
  };
  for (const auto& c : cases) {
    const ScratchDirectory directory;
    std::vector<std::string> options = {"--size", "65"};
    for (const std::string& option : c.options) {
      // option.substr(2) drops the "@/" before joining the rest to the directory.
      options.push_back(option[0] == '@' ? directory / option.substr(2) : option);
    }
    SCOPED_TRACE(options.back());
    const RunResult result = RunTool(options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> mosaics;
    for (const std::string& name : DirectoryNames(directory.Path())) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".vrt") mosaics.push_back(name);
    }
    const std::string expected = c.mosaic;
    EXPECT_EQ(mosaics, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
    EXPECT_EQ(Contains(result.out, "mosaic: " + directory / expected + " (GDAL virtual mosaic of the tiles)\n"),
              !expected.empty())
        << result.out;
    // Only tile sets write a manifest; value gives "" when it has no mosaic entry.
    if (std::ifstream(directory / "m.tiles.json")) {
      const nlohmann::json manifest = testing::ReadJson(directory / "m.tiles.json");
      EXPECT_EQ(manifest.value("mosaic", ""), expected);
    }
  }
}

// GDAL reads the mosaic over the tiles as the whole map's GeoTIFF: the same
// size, place on the ground, coordinate system and bits.
TEST(ExportTiles, TheMosaicReadsAsTheWholeMapsGeoTiff) {
  const std::vector<std::string> cases[] = {
      {"--size", "129", "--tiles", "2", "--epsg", "32633", "--spacing", "2.5"},
      {"--size", "193x129", "--tiles", "4", "--seed", "9"},
  };
  for (const std::vector<std::string>& options : cases) {
    SCOPED_TRACE(options[1]);
    const ScratchDirectory directory;
    std::vector<std::string> tiled = options;
    tiled.insert(tiled.end(), {"-o", directory / "tiles/dem.tif"});
    // The whole-map run takes the same options without "--tiles N", elements 2 and 3. For the
    // first case that leaves --size 129 --epsg 32633 --spacing 2.5.
    std::vector<std::string> whole(options.begin(), options.begin() + 2);
    whole.insert(whole.end(), options.begin() + 4, options.end());
    whole.insert(whole.end(), {"-o", directory / "whole.tif"});
    // The tool does not create the output folder, so it is made first.
    std::filesystem::create_directory(directory / "tiles");
    const RunResult tiledRun = RunTool(tiled);
    ASSERT_EQ(tiledRun.exitCode, 0) << tiledRun.err;
    const RunResult wholeRun = RunTool(whole);
    ASSERT_EQ(wholeRun.exitCode, 0) << wholeRun.err;
    const auto mosaic = testing::ReadWithGdal(directory / "tiles/dem.vrt");
    const auto map = testing::ReadWithGdal(directory / "whole.tif");
    ASSERT_TRUE(mosaic && map);
    EXPECT_EQ(mosaic->width, map->width);
    EXPECT_EQ(mosaic->height, map->height);
    EXPECT_EQ(mosaic->type, "Float32");
    EXPECT_EQ(mosaic->geoTransform, map->geoTransform);
    // A GeoTIFF without --epsg names no system, which GDAL reads as a local
    // one; the mosaic then names none.
    EXPECT_EQ(mosaic->crs, map->crs == "local" ? "" : map->crs);
    // Only the first case has --epsg at index 4; the second has --seed there.
    if (options[4] == "--epsg") {
      EXPECT_EQ(mosaic->crs, "EPSG:32633");
    }
    // The heights are values at points, and the mosaic says so as the GeoTIFF does.
    EXPECT_EQ(mosaic->areaOrPoint, "Point");
    ExpectSameBits(mosaic->values, map->values);
  }
}

// The old set's mosaic goes with it when the new set has none, and is
// overwritten when it has one.
TEST(ExportTiles, ANewTileSetRemovesTheOldSetsMosaic) {
  const ScratchDirectory directory;
  const RunResult tif = RunTool({"--size", "65", "--tiles", "2", "-o", directory / "m.tif"});
  ASSERT_EQ(tif.exitCode, 0) << tif.err;
  const RunResult fewer = RunTool({"--size", "65", "--tiles", "1", "-o", directory / "m.tif"});
  ASSERT_EQ(fewer.exitCode, 0) << fewer.err;
  EXPECT_EQ(DirectoryNames(directory.Path()), (std::vector<std::string>{"m.tiles.json", "m.vrt", "m_x0_y0.tif"}));
  const std::vector<std::uint8_t> mosaic = testing::ReadBytes(directory / "m.vrt");
  // The second set has one tile of 65 points, so the overwritten mosaic spans 65 columns.
  EXPECT_TRUE(Contains(std::string(mosaic.begin(), mosaic.end()), "rasterXSize=\"65\"")) << "the new set's";
  const RunResult r16 = RunTool({"--size", "65", "--tiles", "2", "-o", directory / "m.r16"});
  ASSERT_EQ(r16.exitCode, 0) << r16.err;
  // The r16 set has no mosaic, so m.vrt goes with the old GeoTIFF tile.
  EXPECT_EQ(DirectoryNames(directory.Path()),
            (std::vector<std::string>{"m.tiles.json", "m_x0_y0.r16", "m_x0_y0.r16.json", "m_x0_y1.r16",
                                      "m_x0_y1.r16.json", "m_x1_y0.r16", "m_x1_y0.r16.json", "m_x1_y1.r16",
                                      "m_x1_y1.r16.json"}));
}

// An old manifest that does not say safely which files were its tiles is
// refused before any work, and every file stays.
TEST(ExportTiles, AnOldManifestThatCannotBeTrustedIsRefused) {
  // One valid tile entry, spliced into the cases that fail on something else.
  const std::string tile = R"({"x": 0, "y": 0, "file": "m_x0_y0.png"})";
  const struct {
    const char* name;
    std::string manifest;
    const char* messagePart;
  } cases[] = {
      {"not JSON", "m_x0_y0.png\n", "no tile manifest of this program"},
      {"another program's", R"({"software": "other 1.0", "tileFiles": [)" + tile + "]}", "no tile manifest"},
      {"a path up", R"({"software": "fractal-terrain 1.0", "tileFiles": [{"file": "../m_x0_y0.png"}]})",
       "'../m_x0_y0.png', which is not a file in its folder"},
      {"an absolute path", R"({"software": "fractal-terrain 1.0", "tileFiles": [{"file": "/etc/hostname"}]})",
       "'/etc/hostname', which is not a file in its folder"},
      {"not a name", R"({"software": "fractal-terrain 1.0", "tileFiles": [{"file": 7}]})", "lists 7 as a file"},
      {"a mosaic up", R"({"software": "fractal-terrain 1.0", "tileFiles": [)" + tile + R"(], "mosaic": "../m.vrt"})",
       "'../m.vrt', which is not a file in its folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDirectory directory;
    std::ofstream(directory / "m.tiles.json") << c.manifest;
    std::ofstream(directory / "m_x0_y0.png") << "an old tile";
    const RunResult result = RunTool({"--size", "65", "--tiles", "2", "-o", directory / "m.png"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(Contains(result.err, "'" + directory / "m.tiles.json" + "'")) << result.err;
    EXPECT_TRUE(Contains(result.err, c.messagePart)) << result.err;
    // Nothing is printed to standard output, so the refusal comes before the map is made.
    EXPECT_EQ(result.out, "") << "refused before any work";
    EXPECT_EQ(DirectoryNames(directory.Path()), (std::vector<std::string>{"m.tiles.json", "m_x0_y0.png"}));
    const std::vector<std::uint8_t> kept = testing::ReadBytes(directory / "m_x0_y0.png");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "an old tile");
  }
}

TEST(ExportRows, FlippedRowsPutTheMapsLastRowFirst) {
  const ScratchDirectory directory;
  const RunResult result = RunTool({"--size", "65", "--flip-rows", "-o", directory / "map.r32", "--tiles", "2"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<float> flipped;
  const std::vector<float> whole = SynthesisHeights(65, 346, 10, 1000, 20, false);
  // Builds the flipped map by copying the 65 rows in reverse order.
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
  // Scale Z spreads the height range over 512 units of 100 cm, and Location Z is the midpoint (min
  // + max) / 2 in centimetres. Sample 0 then gives (min + max)·50 − 256·(max − min)·100/512 =
  // 100·min cm.
  EXPECT_EQ(PrintedNumber(result.out, "Scale Z: "), (max - min) * 100 / 512);
  EXPECT_EQ(PrintedNumber(result.out, "Location Z: "), (min + max) * 50);
  // 30 m spacing in centimetres.
  EXPECT_EQ(PrintedNumber(result.out, "Scale X: "), 3000);
  // With that scale and location, samples 0 and 65535 come out at min and
  // max metres (within one step): Unreal's height is
  // Location Z + (value - 32768) * Scale Z / 128 centimetres.
  const double scale = PrintedNumber(result.out, "Scale Z: ");
  const double location = PrintedNumber(result.out, "Location Z: ");
  EXPECT_NEAR((location + (0 - 32768.0) * scale / 128) / 100, min, 1e-9);
  // Sample 65535 lands (max − min)/65536 below max, inside one step of the 16-bit scale.
  EXPECT_NEAR((location + (65535 - 32768.0) * scale / 128) / 100, max, (max - min) / 65535 * 1.01);
  const auto picture = testing::ReadPng(directory / "map.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 253u);
}

TEST(ExportTargets, TargetsFillInWhatTheCommandLineLeavesOpen) {
  using heightmaps::HeightmapFormat;
  using heightmaps::NormalConvention;
  using heightmaps::RowOrder;
  const auto north = RowOrder::NorthUp;
  const auto south = RowOrder::SouthUp;
  const struct {
    std::vector<std::string> args;
    HeightmapFormat format;
    NormalConvention convention;
    RowOrder rows, normalMapRows;
    std::string tileName;
  } cases[] = {
      // No target: what the options say, --normal-convention in any case.
      {{"-o", "m.png"}, HeightmapFormat::Png16, NormalConvention::OpenGl, north, north, "{stem}_x{x}_y{y}"},
      {{"-o", "m.png", "--normal-convention", "DirectX"}, HeightmapFormat::Png16, NormalConvention::DirectX, north,
       north, "{stem}_x{x}_y{y}"},
      {{"-o", "m.png", "--normal-convention", "OpenGL", "--flip-rows"}, HeightmapFormat::Png16,
       NormalConvention::OpenGl, south, south, "{stem}_x{x}_y{y}"},
      // Unreal reads .raw as raw 16-bit samples and lights with DirectX normals.
      {{"--target", "unreal", "-o", "land.raw"}, HeightmapFormat::Raw16, NormalConvention::DirectX, north, north,
       "{stem}_x{x}_y{y}"},
      {{"--target", "unreal", "-o", "land.dat"}, HeightmapFormat::Png16, NormalConvention::DirectX, north, north,
       "{stem}_x{x}_y{y}"},
      {{"--target", "unreal", "-o", "land.png", "--normal-convention", "opengl", "--flip-rows"},
       HeightmapFormat::Png16, NormalConvention::OpenGl, south, south, "{stem}_x{x}_y{y}"},
      // Unity flips the heightmap's rows, never the normal map's, and names tiles NAME_X_Y.
      {{"--target", "unity", "-o", "t.RAW"}, HeightmapFormat::Raw16, NormalConvention::OpenGl, south, north,
       "{stem}_{x}_{y}"},
      {{"--target", "unity", "-o", "t.raw", "--flip-rows", "--tile-name", "{stem}_x{x}_y{y}"}, HeightmapFormat::Raw16,
       NormalConvention::OpenGl, south, north, "{stem}_x{x}_y{y}"},
      {{"--target", "godot", "-o", "t.raw"}, HeightmapFormat::Raw16, NormalConvention::OpenGl, north, north,
       "{stem}_x{x}_y{y}"},
      {{"--target", "godot", "-o", "t.dat"}, HeightmapFormat::Exr, NormalConvention::OpenGl, north, north,
       "{stem}_x{x}_y{y}"},
      {{"--target", "gis", "-o", "t.dat"}, HeightmapFormat::GeoTiff, NormalConvention::OpenGl, north, north,
       "{stem}_x{x}_y{y}"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--size", "257", "--tiles", "2", "--normal-map", "n.png"});
    // For "--target unreal", size 257 is refused. Index size − 5 holds the "257" appended above,
    // and 505 with 2 tiles gives tiles of 253.
    if (Contains(c.args[0] + c.args[1], "unreal")) args[args.size() - 5] = "505";  // tiles of 253
    std::string joined;
    for (const std::string& arg : args) joined += arg + " ";
    SCOPED_TRACE(joined);
    std::ostringstream out, err;
    // Parses only, without making a map, so all of these cases stay cheap.
    const ParsedCommand parsed = ParseCommandLine(args, out, err);
    ASSERT_TRUE(parsed.request) << err.str();
    EXPECT_EQ(parsed.request->heightmapFormat, c.format);
    EXPECT_EQ(parsed.request->normalConvention, c.convention);
    EXPECT_EQ(parsed.request->rowOrder, c.rows);
    EXPECT_EQ(parsed.request->normalMapRowOrder, c.normalMapRows);
    EXPECT_EQ(parsed.request->tileNamePattern, c.tileName);
  }

  // A .raw for Unreal holds raw 16-bit samples, with their sidecar.
  const ScratchDirectory directory;
  const RunResult unreal = RunTool({"--target", "unreal", "-o", directory / "land.raw"});
  ASSERT_EQ(unreal.exitCode, 0) << unreal.err;
  // The target's default size of 253, times 2 bytes a sample.
  EXPECT_EQ(testing::ReadBytes(directory / "land.raw").size(), 253u * 253u * 2);
  EXPECT_EQ(testing::ReadJson(directory / "land.raw.json")["format"], "r16");

  // Where the spacing is only recorded, any spacing is kept, as before.
  for (const char* spacing : {"0", "-2.5"}) {
    const RunResult recorded = RunTool({"--spacing", spacing, "--size", "65", "-o", directory / "m.r32", "--preview",
                                        directory / "p.png", "--normal-map", directory / "n.png"});
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
    // stof gives the same float the sidecar stores, so the comparison is exact.
    EXPECT_EQ(testing::ReadJson(directory / "m.r32.json")["spacing"].get<float>(), std::stof(spacing));
  }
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
  // Terrain Height is the height range, Terrain Width is the 64 edges times 30 m, and Position Y
  // lifts the lowest sample to min.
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
  // Row 0 of the file must be the map's last row, whose points start at index 64·65.
  for (int c = 0; c < 65; ++c) EXPECT_EQ(samples[c], heightmaps::ToSample16(whole[c + 64 * 65], range)) << c;
}

TEST(ExportTargets, UnityKeepsTheNormalMapNorthUpAsItShowsTextures) {
  // Unity lays a .raw's first row on the south edge but a texture's top row
  // on the north one: the normal map is the one of the map never flipped,
  // for the whole map and tile by tile (Unity's tile row 0 is the southern
  // one, the last row of tiles north-up).
  const ScratchDirectory directory;
  const RunResult plain = RunTool({"--size", "129", "--normal-map", directory / "plain.png"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const RunResult unity = RunTool(
      {"--target", "unity", "--size", "129", "-o", directory / "t.raw", "--normal-map", directory / "unity.png"});
  ASSERT_EQ(unity.exitCode, 0) << unity.err;
  EXPECT_TRUE(Contains(unity.out, "the normal map keeps the first row on top")) << unity.out;
  // The normal map must match, byte for byte, that of a run that flips nothing.
  EXPECT_EQ(testing::ReadBytes(directory / "unity.png"), testing::ReadBytes(directory / "plain.png"));

  const RunResult plainTiles = RunTool({"--size", "129", "--tiles", "2", "-o", directory / "m.r16", "--normal-map",
                                        directory / "plain.png"});
  ASSERT_EQ(plainTiles.exitCode, 0) << plainTiles.err;
  const RunResult unityTiles = RunTool({"--target", "unity", "--size", "129", "--tiles", "2", "-o",
                                        directory / "t.raw", "--normal-map", directory / "unity.png"});
  ASSERT_EQ(unityTiles.exitCode, 0) << unityTiles.err;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      const std::string unityTile = "unity_" + std::to_string(x) + "_" + std::to_string(y) + ".png";
      // The engine's tile row y is the unflipped map's tile row 1 − y; on 2 rows, y0 and y1 swap.
      const std::string plainTile = "plain_x" + std::to_string(x) + "_y" + std::to_string(1 - y) + ".png";
      EXPECT_EQ(testing::ReadBytes(directory / unityTile), testing::ReadBytes(directory / plainTile)) << unityTile;
    }
  }
  const nlohmann::json manifest = testing::ReadJson(directory / "t.tiles.json");
  EXPECT_TRUE(Contains(manifest["normalMapRows"], "not flipped")) << manifest;
}

TEST(ExportTargets, UnityTilesAreNamedAndPlacedAsItsToolsImportThem) {
  const struct {
    std::vector<std::string> tileName;
    std::string firstTile, printed;
  } cases[] = {
      {{}, "t_1_0.raw", "Tile Position: t_{x}_{y}.raw at X = {x} * Terrain Width, Z = {y} * Terrain Length"},
      {{"--tile-name", "{y}-{x}-{stem}"},
       "0-1-t.raw",
       "Tile Position: {y}-{x}-t.raw at X = {x} * Terrain Width, Z = {y} * Terrain Length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstTile);
    const ScratchDirectory directory;
    std::vector<std::string> args = {"--target", "unity", "--size", "65", "--tiles", "2", "-o", directory / "t.raw"};
    args.insert(args.end(), c.tileName.begin(), c.tileName.end());
    const RunResult result = RunTool(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, c.printed)) << result.out;
    const nlohmann::json manifest = testing::ReadJson(directory / "t.tiles.json");
    // Entry 1 is tile x1 y0: t_1_0.raw under the default pattern, 0-1-t.raw under {y}-{x}-{stem}.
    EXPECT_EQ(manifest["tileFiles"][1]["file"], c.firstTile);
    EXPECT_EQ(manifest["import"]["settings"]["Tile Position"], c.printed.substr(std::string("Tile Position: ").size()));
    // Whole numbers are written as integers.
    const std::vector<std::uint8_t> bytes = testing::ReadBytes(directory / "t.tiles.json");
    const std::string text(bytes.begin(), bytes.end());
    // 64 edges over 2 tiles give 33 points per tile. The raw text must show it as an integer, not
    // 33.0.
    EXPECT_TRUE(Contains(text, "\"Heightmap Resolution\": 33,")) << text;
    EXPECT_TRUE(manifest["import"]["settings"]["Heightmap Resolution"].is_number_integer());
    EXPECT_TRUE(manifest["import"]["settings"]["Terrain Width"].is_number_integer());
    EXPECT_TRUE(manifest["import"]["settings"]["Terrain Height"].is_number_float());
  }
}

TEST(ExportTargets, GisNamesTheCoordinateSystemTheFileRecords) {
  const ScratchDirectory directory;
  const RunResult result = RunTool({"--target", "gis", "--size", "65", "--epsg", "32633", "-o", directory / "d.tif"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "Coordinate System: EPSG:32633 (WGS 84 / UTM zone 33N), recorded in the file"))
      << result.out;
  const auto raster = testing::ReadWithGdal(directory / "d.tif");
  ASSERT_TRUE(raster);
  EXPECT_EQ(raster->crs, "EPSG:32633");
  const RunResult none = RunTool({"--target", "gis", "--size", "65", "-o", directory / "e.tif"});
  ASSERT_EQ(none.exitCode, 0) << none.err;
  EXPECT_TRUE(Contains(none.out, "Coordinate System: none")) << none.out;
}

TEST(ExportTargets, EveryAcceptedEpsgCodeIsAProjectedSystemInMetres) {
  // Debian's python3-gdal holds the EPSG registry: every code of our table
  // must be a projected system in metres, under the name we print.
  std::string codes;
  std::vector<std::int32_t> listed;
  // The table holds inclusive ranges, and every code of every range is checked in order.
  for (const ProjectedSystemCodes& range : kProjectedSystems) {
    for (std::int32_t code = range.first; code <= range.last; ++code) {
      listed.push_back(code);
      codes += " " + std::to_string(code);
    }
  }
  const ScratchDirectory directory;
  std::ofstream(directory / "check.py") << R"(
import sys
from osgeo import osr
osr.UseExceptions()
for code in sys.argv[1:]:
    system = osr.SpatialReference()
    system.ImportFromEPSG(int(code))
    print(code, int(bool(system.IsProjected())), system.GetLinearUnitsName(), system.GetLinearUnits(),
          system.GetName(), sep='|')
)";
  // One process checks all codes at once; the script path is single-quoted for the shell, and the
  // codes are plain digits.
  std::FILE* pipe = popen(("/usr/bin/python3 '" + directory / "check.py" + "'" + codes).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  // With osr's exceptions on, an unknown code stops the script with a nonzero status, which pclose
  // reports.
  ASSERT_EQ(pclose(pipe), 0) << "python3-gdal's osr could not read every code:\n" << text;
  std::istringstream lines(text);
  std::size_t checked = 0;
  for (std::string line; std::getline(lines, line); ++checked) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    // Each line has five '|'-separated fields: code, projected flag, unit name, unit factor and
    // system name.
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 5u) << line;
    const std::int32_t code = std::stoi(fields[0]);
    SCOPED_TRACE(code);
    ASSERT_LT(checked, listed.size());
    // Lines must come in the order the codes were passed, one for each listed code.
    EXPECT_EQ(code, listed[checked]);
    EXPECT_EQ(fields[1], "1") << "not projected";
    EXPECT_EQ(fields[2], "metre");
    EXPECT_EQ(std::stod(fields[3]), 1.0);
    EXPECT_EQ(ProjectedSystemName(code), fields[4]);
  }
  EXPECT_EQ(checked, listed.size());
  // Codes beside the table's ranges are not taken for its own.
  for (const std::int32_t code : {32600, 32661, 32700, 32761, 25827, 25839, 26900, 26924, 4326, 0}) {
    EXPECT_EQ(ProjectedSystemName(code), std::nullopt) << code;
  }
}

TEST(ExportTargets, GodotIsToldThatVersionThreeReadsOpenExrAsHalfFloats) {
  const ScratchDirectory directory;
  const RunResult exr = RunTool({"--target", "godot", "--size", "65", "-o", directory / "m.exr"});
  ASSERT_EQ(exr.exitCode, 0) << exr.err;
  const double min = static_cast<float>(PrintedNumber(exr.out, "heights: min "));
  const double max = static_cast<float>(PrintedNumber(exr.out, ", max "));
  // Half floats have 11 significant bits: steps of 2^(e - 10) from 2^e up.
  const double step = std::ldexp(1.0, std::ilogb(std::max(std::fabs(min), std::fabs(max))) - 10);
  EXPECT_EQ(PrintedNumber(exr.out, "Godot 3: reads OpenEXR as half floats (heights in steps of up to "), step);
  EXPECT_TRUE(Contains(exr.out, "-o FILE.r16")) << exr.out;
  const RunResult r16 = RunTool({"--target", "godot", "--size", "65", "-o", directory / "m.r16"});
  ASSERT_EQ(r16.exitCode, 0) << r16.err;
  // The half-float note only concerns OpenEXR output.
  EXPECT_FALSE(Contains(r16.out, "Godot 3")) << r16.out;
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
  // Tile x1 starts 64 points, 64·30 m, east of tile x0.
  EXPECT_EQ(right->geoTransform[0] - left->geoTransform[0], 64 * 30);
  // Tile y1 starts at map row 64, which lies 64·30 m above the last row. The extra 15 is half the
  // 30 m spacing.
  EXPECT_EQ(left->geoTransform[3], 64 * 30 + 15);  // the map's last row on y = 0
  const std::vector<float> whole = SynthesisHeights(129, 346, 10, 1000, 20, false);
  // Tile x1 y1 holds the unflipped map's points from column 64 and row 64.
  ExpectSameBits(right->values, Corner(whole, 129, 65, 65, 64, 64));
}

}  // namespace
}  // namespace fractal::cli
