// --splat: tiles cut from the whole map's splat map (so neighbours and the
// wrap meet), the rows' order of the other pictures, the rules file, the
// same bytes written in bands, and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileReaders.h"
#include "ToolRuns.h"

namespace fractal::cli {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

// An 8-bit RGBA picture, four bytes a pixel, stored row after row from the top.
struct Rgba {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bytes;

  // The pixel starts at byte (row * width + column) * 4; in a 65-wide picture, column 1 of row 2
  // starts at byte (2 * 65 + 1) * 4 = 524. Column must be below width and row below height.
  std::vector<std::uint8_t> Pixel(std::uint32_t column, std::uint32_t row) const {
    const auto at = bytes.begin() + (static_cast<std::ptrdiff_t>(row) * width + column) * 4;
    return {at, at + 4};
  }
};

// On a failed read the expectation fails and an empty picture comes back, so the caller's width
// check fails in turn. PNG colour type 6 is RGBA.
Rgba ReadSplat(const std::string& path) {
  const auto picture = testing::ReadPng(path);
  EXPECT_TRUE(picture) << path;
  if (!picture) return {};
  EXPECT_EQ(picture->colorType, 6) << path;  // RGBA
  EXPECT_EQ(picture->bitDepth, 8) << path;
  return {picture->width, picture->height, picture->bytes};
}

// A failed ASSERT here ends only this helper, so the calling test goes on to the files it
// expected.
void ExpectRun(const std::vector<std::string>& args) {
  const RunResult result = RunTool(args);
  ASSERT_EQ(result.exitCode, 0) << result.err;
}

TEST(SplatOptions, TileSplatsAreTheWholeMapsRegionsAndMeetAcrossTheWrap) {
  const ScratchDirectory folder;
  // Eroded, so that the rules read the erosion's masks as well.
  const std::vector<std::string> entries = {"--size", "65", "--erosion", "20"};
  // Both runs share the size and erosion. The tiled run adds a 2 x 2 tiled heightmap, splat tiles
  // named s_x*_y*.png and one greyscale picture per layer.
  std::vector<std::string> whole = entries, tiled = entries;
  whole.insert(whole.end(), {"--splat", folder / "whole.png"});
  tiled.insert(tiled.end(), {"-o", folder / "t.png", "--tiles", "2", "--splat", folder / "s.png", "--splat-layers"});
  ExpectRun(whole);
  ExpectRun(tiled);

  const Rgba map = ReadSplat(folder / "whole.png");
  ASSERT_EQ(map.width, 65u);
  // Every pixel's four weights add up to exactly 255.
  for (std::uint32_t i = 0; i < map.bytes.size(); i += 4) {
    ASSERT_EQ(map.bytes[i] + map.bytes[i + 1] + map.bytes[i + 2] + map.bytes[i + 3], 255) << "pixel " << i / 4;
  }
  // In a 65-point map, column 64 and row 64 repeat column 0 and row 0.
  for (std::uint32_t i = 0; i < 65; ++i) {
    ASSERT_EQ(map.Pixel(0, i), map.Pixel(64, i)) << "row " << i << " across the wrap";
    ASSERT_EQ(map.Pixel(i, 0), map.Pixel(i, 64)) << "column " << i << " across the wrap";
  }
  // Indexed [y][x]. With 2 tiles across 65 points, each tile spans 32 cells plus the shared edge
  // point, so 33 points. Tile x starts at map column 32 * x: tile x1's column 0 is map column 32,
  // and its column 32 is map column 64.
  Rgba tiles[2][2];
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      const std::string name = "s_x" + std::to_string(x) + "_y" + std::to_string(y);
      tiles[y][x] = ReadSplat(folder / (name + ".png"));
      ASSERT_EQ(tiles[y][x].width, 33u);
      for (std::uint32_t r = 0; r < 33; ++r) {
        for (std::uint32_t c = 0; c < 33; ++c) {
          ASSERT_EQ(tiles[y][x].Pixel(c, r), map.Pixel(32 * x + c, 32 * y + r)) << name << " at " << c << ", " << r;
        }
      }
      // The rock layer is greyscale (colour type 0) with one byte a point, equal to the red byte
      // of the same splat tile's pixel.
      const auto rock = testing::ReadPng(folder / ("s_rock_x" + std::to_string(x) + "_y" + std::to_string(y) + ".png"));
      ASSERT_TRUE(rock);
      EXPECT_EQ(rock->colorType, 0);
      for (std::uint32_t p = 0; p < 33 * 33; ++p) ASSERT_EQ(rock->bytes[p], tiles[y][x].bytes[p * 4]) << name;
    }
  }
  for (std::uint32_t i = 0; i < 33; ++i) {
    // Both tiles read map column 32 here.
    EXPECT_EQ(tiles[0][0].Pixel(32, i), tiles[0][1].Pixel(0, i)) << "east edge of x0, row " << i;
    // Tile x1's column 32 is map column 64, which equals map column 0 across the wrap.
    EXPECT_EQ(tiles[0][1].Pixel(32, i), tiles[0][0].Pixel(0, i)) << "the wrap's east edge, row " << i;
    EXPECT_EQ(tiles[1][0].Pixel(i, 32), tiles[0][0].Pixel(i, 0)) << "the wrap's south edge, column " << i;
  }
  const nlohmann::json manifest = testing::ReadJson(folder / "t.tiles.json");
  EXPECT_EQ(manifest["splatMaps"], "R=rock G=grass B=sediment A=snow");
  // Tile index 1 is s_x1_y0, so x runs fastest in the list.
  EXPECT_EQ(manifest["tileFiles"][1]["splat"], "s_x1_y0.png");
  EXPECT_EQ(manifest["tileFiles"][1]["splatLayers"]["snow"], "s_snow_x1_y0.png");
}

TEST(SplatOptions, RowsRunAsTheNormalMapsAndTheRulesFileIsUsed) {
  const ScratchDirectory folder;
  ExpectRun({"--size", "65", "--splat", folder / "north.png"});
  ExpectRun({"--size", "65", "-o", folder / "f.png", "--flip-rows", "--splat", folder / "flipped.png"});
  // Unity flips the heightmap but shows textures north-up.
  ExpectRun({"--size", "65", "-o", folder / "u.raw", "--target", "unity", "--splat", folder / "unity.png"});
  const Rgba north = ReadSplat(folder / "north.png");
  const Rgba flipped = ReadSplat(folder / "flipped.png");
  const Rgba unity = ReadSplat(folder / "unity.png");
  // Flipped row r holds north row 64 - r.
  for (std::uint32_t r = 0; r < 65; ++r) {
    for (std::uint32_t c = 0; c < 65; ++c) ASSERT_EQ(flipped.Pixel(c, r), north.Pixel(c, 64 - r));
  }
  // The Unity target leaves the splat map north-up, byte for byte the same as the plain run.
  EXPECT_EQ(unity.bytes, north.bytes);

  const std::string rules = folder / "rules.txt";
  // Two layers, "bare" and "steep". Only "steep" has a slope line, with four numbers.
  std::ofstream(rules) << "[bare]\n[steep]\nslope = 10 10 inf inf\n";
  ExpectRun({"--size", "65", "--splat", folder / "own.png", "--splat-rules", rules});
  const auto own = testing::ReadPng(folder / "own.png");
  ASSERT_TRUE(own);
  // The PNG text "SplatLayers" names the layers in channel order.
  EXPECT_EQ(own->texts.at("SplatLayers"), "R=bare G=steep");
  for (std::size_t i = 0; i < own->bytes.size(); i += 4) {
    // With two layers, each pixel is wholly one of them, and the two unused channels stay zero.
    ASSERT_TRUE((own->bytes[i] == 255 && own->bytes[i + 1] == 0) || (own->bytes[i] == 0 && own->bytes[i + 1] == 255));
    ASSERT_EQ(own->bytes[i + 2] + own->bytes[i + 3], 0);
  }
}

TEST(SplatOptions, WrittenInBandsTheSameBytesAsFromTheWholeMap) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"a whole map's tiles, wrapped, with layers", {"--size", "129", "--tiles", "4", "--splat-layers"}},
      {"flipped rows", {"--size", "65", "--tiles", "2", "--flip-rows"}},
      {"unity: the heightmap flipped, the splat map not", {"--size", "129", "--target", "unity", "--tiles", "2"}},
      {"a corner of a map, its edges one-sided", {"--size", "70x40", "--roughness", "60"}},
  };
  for (const Case& c : cases) {
    const ScratchDirectory whole, bands;
    // Only the Unity case has "unity" at index 3. It writes h.raw, and every other case writes
    // h.png.
    const bool unity = c.args.size() > 3 && c.args[3] == "unity";
    // The same arguments run twice. Only the second run adds --stream, and only that run's output
    // reports "streamed:".
    for (const ScratchDirectory* folder : {&whole, &bands}) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-o", *folder / (unity ? "h.raw" : "h.png"), "--splat", *folder / "s.png"});
      if (folder == &bands) args.push_back("--stream");
      const RunResult result = RunTool(args);
      ASSERT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
      EXPECT_EQ(Contains(result.out, "streamed:"), folder == &bands) << c.name;
    }
    // Both directories must hold the same file names, each with the same bytes.
    const std::vector<std::string> names = testing::DirectoryNames(whole.Path());
    EXPECT_EQ(testing::DirectoryNames(bands.Path()), names) << c.name;
    for (const std::string& name : names) {
      EXPECT_EQ(testing::ReadBytes(whole / name), testing::ReadBytes(bands / name)) << c.name << ": " << name;
    }
  }
}

TEST(SplatOptions, RefusesWhatItCannotWriteAndWritesNothing) {
  const ScratchDirectory elsewhere;
  const std::string badRules = elsewhere / "bad.txt";
  std::ofstream(badRules) << "# rules\n[rock]\nslope = 30 40\n";
  // Each case gives the arguments and the pieces of text expected in the refusal: rules or layers
  // without a splat map, a bad or missing rules file, streaming with erosion, a directory as the
  // splat path, and the splat map and preview on one path.
  const std::vector<RefusedCommand> cases = {
      {{"--size", "65", "-o", "@/m.png", "--splat-rules", badRules}, {"--splat-rules: no splat map"}},
      {{"--size", "65", "-o", "@/m.png", "--splat-layers"}, {"--splat-layers: no splat map"}},
      {{"--size", "65", "--splat", "@/s.png", "--splat-rules", badRules},
       {"--splat-rules: '" + badRules + "': line 3:", "four numbers"}},
      {{"--size", "65", "--splat", "@/s.png", "--splat-rules", elsewhere / "missing.txt"},
       {"--splat-rules: '", "missing.txt': cannot read it"}},
      {{"--size", "65", "--erosion", "10", "--splat", "@/s.png", "--stream"}, {"--stream: not available for erosion"}},
      {{"--size", "65", "--splat", "@/"}, {"--splat: '", "is a directory"}},
      {{"--size", "65", "--splat", "@/s.png", "--preview", "@/s.png"}, {"s.png"}},
  };
  for (const RefusedCommand& command : cases) ExpectRefused(command);
}

}  // namespace
}  // namespace fractal::cli
