// fractal-terrain's erosion masks: the erosion's own flow, deposition and
// wear in 16-bit pictures that tile as the map does, the same bytes for
// every thread count, cut and flipped as the heightmap, claimed and refused
// with the other outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ErosionMaskFiles.h"
#include "FileReaders.h"
#include "HeightMap.h"
#include "EntryTexts.h"
#include "TerrainGeneration.h"
#include "ThreadRunner.h"
#include "ToolRuns.h"

namespace fractal::cli {
namespace {

using heightmaps::ErosionMask;
using heightmaps::ErosionMaskName;
using heightmaps::kErosionMasks;
using heightmaps::TerrainEntries;
using testing::ScratchDirectory;

// Every RunEroded call starts from these arguments. The first test rebuilds the same entries from
// the texts "129", "7" and "30", so the two places must change together. 129 points give a
// 128-edge map whose index 128 repeats index 0.
const std::vector<std::string> kEroded = {"--size", "129", "--seed", "7", "--erosion", "30"};

// One decoded mask: 16-bit samples in row-major order, plus the PNG itself for its text entries
// such as Mask, MaskMin and MaskMax.
struct MaskPicture {
  std::int32_t columns;
  std::int32_t rows;
  std::vector<std::uint16_t> samples;
  testing::PngPicture png;

  // Sample (column, row) sits at row·columns + column. Both factors are widened to size_t before
  // multiplying, so large pictures cannot overflow int32.
  std::uint16_t At(std::int32_t column, std::int32_t row) const {
    return samples[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                   static_cast<std::size_t>(column)];
  }
};

// On an unreadable file this records a nonfatal failure and returns an empty picture, so the
// calling test goes on to report the rest. A readable file must be 16-bit grayscale (PNG colour
// type 0).
MaskPicture ReadMask(const std::filesystem::path& path) {
  const std::optional<testing::PngPicture> png = testing::ReadPng(path.string());
  if (!png) {
    ADD_FAILURE() << "cannot read " << path;
    return {0, 0, {}, {}};
  }
  EXPECT_EQ(png->bitDepth, 16) << path;
  EXPECT_EQ(png->colorType, 0) << path;  // grayscale
  return {static_cast<std::int32_t>(png->width), static_cast<std::int32_t>(png->height), testing::Samples16(*png),
          *png};
}

// Builds DIRECTORY/STEM_MASKNAME[TILE].png. Stem "m" with the flow mask gives m_flow.png, and stem
// "cut" with tile "-1-0" gives cut_flow-1-0.png, the names the manifest lists.
std::filesystem::path MaskPath(const std::filesystem::path& directory, const std::string& stem, ErosionMask mask,
                               const std::string& tile = "") {
  return directory / (stem + "_" + ErosionMaskName(mask) + tile + ".png");
}

// The tool on the eroded map of kEroded with more options.
RunResult RunEroded(const std::vector<std::string>& more) {
  // The extra options go after kEroded's, in the order given.
  std::vector<std::string> args = kEroded;
  args.insert(args.end(), more.begin(), more.end());
  return RunTool(args);
}

// Every mask the tool writes is compared point by point with the arrays the library fills for the
// same entries.
TEST(ErosionMasks, TheErosionsOwnMasksMappedFromZeroToTheirHighest) {
  const ScratchDirectory directory;
  const RunResult run = RunEroded({"--erosion-masks", directory / "m", "--threads", "1"});
  ASSERT_EQ(run.exitCode, 0) << run.err;

  // The masks as the library makes them for the same entries.
  const terrain::ConvertedEntries converted = terrain::EntriesFromTexts([] {
    terrain::EntryTexts texts;
    texts.size = "129";
    texts.seed = "7";
    texts.erosion = "30";
    return texts;
  }());
  ASSERT_TRUE(converted.request) << converted.refusal;
  const TerrainEntries& entries = converted.request->entries;
  // The point count follows from the byte size of the height buffer, 129 × 129 floats here.
  const std::size_t count = terrain::HeightBufferBytes(entries.size) / sizeof(float);
  std::vector<float> heights(count);
  // The three buffers are later picked by each mask's enum value, so their order in the
  // GenerateTerrain call must match that enum.
  std::vector<float> maps[3] = {std::vector<float>(count), std::vector<float>(count), std::vector<float>(count)};
  // One thread, matching the tool run's --threads 1.
  terrain::ThreadRunner threads(1);
  terrain::GenerateTerrain(entries, heights.data(), threads.Runner(), {}, {maps[0].data(), maps[1].data(), maps[2].data()});

  for (const ErosionMask mask : kErosionMasks) {
    SCOPED_TRACE(ErosionMaskName(mask));
    const MaskPicture picture = ReadMask(MaskPath(directory.Path(), "m", mask));
    ASSERT_EQ(picture.columns, 129);
    ASSERT_EQ(picture.rows, 129);
    // A copy, because the flow values are replaced by their logarithms below while FlowMax keeps
    // the raw highest flow.
    std::vector<float> values = maps[static_cast<int>(mask)];
    if (mask == ErosionMask::Flow) {
      EXPECT_EQ(picture.png.texts.at("FlowMax"), heightmaps::FloatText(*std::max_element(values.begin(), values.end())));
      // The flow picture holds the natural log of each flow value, so its samples and MaskMax are
      // compared against the logged values.
      for (float& value : values) value = static_cast<float>(std::log(static_cast<double>(value)));
    }
    const float highest = *std::max_element(values.begin(), values.end());
    EXPECT_GT(highest, 0.0f);  // each mask holds something at this strength
    EXPECT_EQ(picture.png.texts.at("Mask"), ErosionMaskName(mask));
    EXPECT_EQ(picture.png.texts.at("MaskMin"), "0");
    EXPECT_EQ(picture.png.texts.at("MaskMax"), heightmaps::FloatText(highest));
    // Each mask maps 0 to sample 0 and its highest value to the top sample. Each sample must equal
    // ToSample16 of the library's value through that range.
    const heightmaps::HeightRange range{0.0f, highest};
    std::size_t wrong = 0;
    // Mismatches are counted rather than asserted one by one, so a wrong mask reports a single
    // number instead of thousands of failures.
    for (std::size_t i = 0; i < count; ++i) wrong += picture.samples[i] != heightmaps::ToSample16(values[i], range);
    EXPECT_EQ(wrong, 0u);
  }
  EXPECT_TRUE(Contains(run.out, "flow mask: ")) << run.out;
  EXPECT_TRUE(Contains(run.out, "m_wear.png (16-bit grayscale PNG, height from 0 to ")) << run.out;
}

TEST(ErosionMasks, SeamlessAndTheSameBytesForEveryThreadCount) {
  const ScratchDirectory directory;
  // Each thread count writes its own masks (t1, t2, t3) and heightmap (h1, h2, h3), so all of them
  // can be compared byte for byte afterwards.
  for (const char* threads : {"1", "2", "3"}) {
    const RunResult run = RunEroded({"--erosion-masks", directory / (std::string("t") + threads), "-o",
                                        directory / (std::string("h") + threads + ".png"), "--threads", threads});
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  // The heights do not change when the masks are asked for.
  ASSERT_EQ(RunEroded({"-o", directory / "plain.png"}).exitCode, 0);
  EXPECT_EQ(testing::ReadBytes(directory / "plain.png"), testing::ReadBytes(directory / "h1.png"));
  for (const ErosionMask mask : kErosionMasks) {
    SCOPED_TRACE(ErosionMaskName(mask));
    const std::vector<std::uint8_t> one = testing::ReadBytes(MaskPath(directory.Path(), "t1", mask));
    EXPECT_EQ(testing::ReadBytes(MaskPath(directory.Path(), "t2", mask)), one);
    EXPECT_EQ(testing::ReadBytes(MaskPath(directory.Path(), "t3", mask)), one);
    const MaskPicture picture = ReadMask(MaskPath(directory.Path(), "t1", mask));
    std::size_t seams = 0;
    // On a 129-point map the last row and column must repeat the first, the same way the heightmap
    // repeats them to tile.
    for (std::int32_t i = 0; i < 129; ++i) {
      seams += picture.At(i, 128) != picture.At(i, 0);
      seams += picture.At(128, i) != picture.At(0, i);
    }
    EXPECT_EQ(seams, 0u);
  }
}

TEST(ErosionMasks, TilesAndFlippedRowsFollowTheHeightmap) {
  const ScratchDirectory directory;
  ASSERT_EQ(RunEroded({"--erosion-masks", directory / "whole"}).exitCode, 0);
  // Two tiles per side on 129 points give 65-point tiles starting 64 apart, so neighbours share an
  // edge. The masks' tiles take the pattern with their own stem, "cut".
  const RunResult tiled = RunEroded({"-o", directory / "map.png", "--tiles", "2", "--tile-name", "{stem}-{x}-{y}",
                                        "--erosion-masks", directory / "cut"});
  ASSERT_EQ(tiled.exitCode, 0) << tiled.err;
  ASSERT_EQ(RunEroded({"--erosion-masks", directory / "flipped", "--flip-rows"}).exitCode, 0);
  const nlohmann::json manifest = testing::ReadJson(directory / "map.tiles.json");
  // tileFiles runs row by row, so entry 1 is tile x1 y0, and it lists its three mask files by mask
  // name.
  EXPECT_EQ(manifest["tileFiles"][1]["erosionMasks"],
            nlohmann::json({{"flow", "cut_flow-1-0.png"}, {"deposition", "cut_deposition-1-0.png"},
                            {"wear", "cut_wear-1-0.png"}}));
  for (const ErosionMask mask : kErosionMasks) {
    SCOPED_TRACE(ErosionMaskName(mask));
    const MaskPicture whole = ReadMask(MaskPath(directory.Path(), "whole", mask));
    for (std::int32_t y = 0; y < 2; ++y) {
      for (std::int32_t x = 0; x < 2; ++x) {
        const MaskPicture tile =
            ReadMask(MaskPath(directory.Path(), "cut", mask, "-" + std::to_string(x) + "-" + std::to_string(y)));
        ASSERT_EQ(tile.columns, 65);
        ASSERT_EQ(tile.rows, 65);
        // Every tile keeps the whole map's MaskMax, so its samples use the same mapping and agree
        // with the whole map on shared edges.
        EXPECT_EQ(tile.png.texts.at("MaskMax"), whole.png.texts.at("MaskMax"));
        std::size_t wrong = 0;
        for (std::int32_t r = 0; r < 65; ++r) {
          for (std::int32_t c = 0; c < 65; ++c) wrong += tile.At(c, r) != whole.At(x * 64 + c, y * 64 + r);
        }
        EXPECT_EQ(wrong, 0u) << "tile " << x << ", " << y;
      }
    }
    const MaskPicture flipped = ReadMask(MaskPath(directory.Path(), "flipped", mask));
    std::size_t wrong = 0;
    for (std::int32_t r = 0; r < 129; ++r) {
      // With --flip-rows, row r of the mask is row 128 − r of the unflipped one.
      for (std::int32_t c = 0; c < 129; ++c) wrong += flipped.At(c, r) != whole.At(c, 128 - r);
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(ErosionMasks, RefusedWithoutErosionOrWhereTheyClashWithAnotherOutput) {
  // "@" stands for a fresh directory that must stay empty. "@/" names no stem, so it is refused
  // like "". "@/./m_wear.png" is the same file as the wear mask written another way, and it must
  // still be caught as a clash.
  const RefusedCommand cases[] = {
      {{"--size", "65", "--erosion-masks", "@/m"}, {"--erosion-masks", "erosion is off", "--erosion N"}},
      {{"--size", "65", "--erosion", "0", "--erosion-masks", "@/m", "-o", "@/h.png"}, {"erosion is off"}},
      {{"--size", "65", "--erosion", "10", "--erosion-masks", ""}, {"--erosion-masks", "names no file"}},
      {{"--size", "65", "--erosion", "10", "--erosion-masks", "@/"}, {"--erosion-masks", "names no file"}},
      {{"--size", "65", "--erosion", "10", "--erosion-masks", "@/m", "-o", "@/m_flow.png"}, {"m_flow.png"}},
      {{"--size", "65", "--erosion", "10", "--erosion-masks", "@/m", "--preview", "@/./m_wear.png"},
       {"m_wear.png"}},
      {{"--size", "65", "--erosion", "10", "--erosion-masks", "@/m", "--normal-map", "@/m_deposition.png"},
       {"m_deposition.png"}},
      // Without {stem} the masks' tiles take the heightmap's tiles' names.
      {{"--size", "65", "--erosion", "10", "--erosion-masks", "@/m", "-o", "@/m.png", "--tiles", "2",
        "--tile-name", "t{x}_{y}"},
       {"t0_0.png"}},
  };
  for (const RefusedCommand& command : cases) ExpectRefused(command);
}

TEST(ErosionMasks, AllOrNothingWithTheOtherOutputsAndCountedInTheMemoryCheck) {
  const ScratchDirectory directory;
  // A mask that cannot be written leaves no heightmap behind.
  const RunResult failed = RunEroded({"-o", directory / "h.png", "--erosion-masks", directory / "none/m"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_TRUE(Contains(failed.err, "m_flow.png")) << failed.err;
  EXPECT_TRUE(testing::DirectoryNames(directory.Path()).empty());

  // 1025 points: 4 MiB of heights, 32 MiB for the erosion and 12 MiB for the masks.
  const std::uint64_t available = std::uint64_t{40} << 20;
  EXPECT_EQ(RunTool({"--size", "1025", "--erosion", "1", "-o", directory / "e.r32"}, false, available).exitCode, 0);
  const RunResult refused = RunTool(
      {"--size", "1025", "--erosion", "1", "--erosion-masks", directory / "m"}, false, available);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(Contains(refused.err, "needs 49 MiB for its heights, their erosion and its masks")) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "leave out --erosion-masks")) << refused.err;
  // A refused run writes no mask.
  EXPECT_FALSE(std::filesystem::exists(MaskPath(directory.Path(), "m", ErosionMask::Flow)));

  const RunResult help = RunTool({"--help"});
  // The help text lists the option with its argument.
  EXPECT_TRUE(Contains(help.out, "--erosion-masks STEM")) << help.out;
}

}  // namespace
}  // namespace fractal::cli
