// Runs written in bands of rows: every file is byte for byte the one the
// whole-map run writes, the memory asked for is the bands', and a failure
// midway leaves the old files.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "FieldHash.h"
#include "EntryTexts.h"
#include "FileReaders.h"
#include "TerrainBands.h"
#include "ToolRuns.h"

namespace fractal::cli {
namespace {

using namespace fractal::terrain;

using testing::DirectoryNames;
using testing::ReadBytes;
using testing::ScratchDirectory;

// args with "@/NAME" naming NAME in directory.
std::vector<std::string> In(const ScratchDirectory& directory, std::vector<std::string> args) {
  // rfind from position 0 only tests the prefix. Any argument starting "@/" becomes that name
  // inside the directory, and all others are kept. The list is taken by value, so the caller's
  // copy is unchanged.
  for (std::string& arg : args) {
    if (arg.rfind("@/", 0) == 0) arg = directory / arg.substr(2);
  }
  return args;
}

TEST(StreamedRun, WritesTheWholeMapRunsFilesByteForByte) {
  // Sizes square and not, 16- and 32-bit raw, PNG, EXR, TIFF and cloud-optimized TIFF, tile counts
  // up to 16, flipped rows, and the Unity and Unreal targets. Some cases add a preview or a normal
  // map.
  const std::vector<std::vector<std::string>> cases = {
      {"--size", "2049", "-o", "@/map.r32"},
      {"--size", "2049", "-o", "@/map.r16", "--flip-rows", "--seed", "7"},
      {"--size", "4097", "-o", "@/map.r16"},
      {"--size", "4097", "-o", "@/map.r32", "--raw", "--roughness", "60"},
      {"--size", "1500x1100", "-o", "@/map.r16", "--max-height", "-300"},
      {"--size", "2017", "-o", "@/map.r16", "--tiles", "4", "--target", "unreal"},
      {"--size", "2049", "-o", "@/map.r16", "--tiles", "16"},
      {"--size", "2049", "-o", "@/map.r32", "--tiles", "4", "--flip-rows"},
      // Every format, with the preview and the normal map from the same pass.
      {"--size", "2049", "-o", "@/map.png", "--preview", "@/p.png", "--normal-map", "@/n.png"},
      {"--size", "2049", "-o", "@/map.exr", "--tiles", "4", "--normal-map", "@/n.png", "--flip-rows"},
      {"--size", "2049", "-o", "@/map.tif", "--tiles", "2", "--preview", "@/p.png", "--normal-map", "@/n.png"},
      {"--size", "4097", "-o", "@/map.tif", "--preview", "@/p.png", "--normal-map", "@/n.png", "--seed", "3"},
      // Cloud-optimized: asked for, and above 4097 points a side.
      {"--size", "2049", "-o", "@/map.tif", "--cog", "--tiles", "2", "--preview", "@/p.png"},
      {"--size", "4609x4097", "-o", "@/map.tif", "--seed", "5", "--normal-map", "@/n.png"},
      {"--size", "2049", "-o", "@/map.tif", "--cog", "--compression", "zstd"},
      {"--size", "1500x1100", "-o", "@/map.exr", "--preview", "@/p.png", "--normal-map", "@/n.png"},
      {"--size", "2049", "-o", "@/map.r16", "--tiles", "4", "--target", "unity", "--preview", "@/p.png"},
      {"--size", "2049", "-o", "@/map.raw", "--tiles", "4", "--target", "unity", "--normal-map", "@/n.png"},
      {"--size", "2049", "-o", "@/map.raw", "--target", "unity", "--normal-map", "@/n.png", "--preview", "@/p.png",
       "--preview-size", "700"},
      {"--size", "2017", "-o", "@/map.png", "--tiles", "8", "--target", "unreal", "--normal-map", "@/n.png"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string line;
    for (const std::string& arg : args) line += arg + " ";
    // Every failure below is labelled with the case's arguments joined by spaces.
    SCOPED_TRACE(line);
    const ScratchDirectory whole;
    const ScratchDirectory streamed;
    // The whole-map run and the banded run write into separate directories, so their file names
    // can be compared one to one.
    const RunResult wholeRun = RunTool(In(whole, args));
    ASSERT_EQ(wholeRun.exitCode, 0) << wholeRun.err;
    std::vector<std::string> streamedArgs = In(streamed, args);
    streamedArgs.push_back("--stream");
    const RunResult streamedRun = RunTool(streamedArgs);
    ASSERT_EQ(streamedRun.exitCode, 0) << streamedRun.err;
    // The banded run says on standard output that it wrote in bands of rows.
    EXPECT_TRUE(Contains(streamedRun.out, "in bands of rows")) << streamedRun.out;

    const std::vector<std::string> names = DirectoryNames(whole.Path());
    ASSERT_EQ(DirectoryNames(streamed.Path()), names);
    for (const std::string& name : names) {
      // The byte vectors are compared with ==, so a mismatch reports only the file's name, not
      // every differing byte.
      EXPECT_TRUE(ReadBytes(whole / name) == ReadBytes(streamed / name)) << name;
    }
  }
}

TEST(StreamedRun, TileSetsBeyondSixteenTilesPerSideHoldTheMapsRegions) {
  const ScratchDirectory directory;
  const RunResult whole = RunTool({"--size", "1025", "-o", directory / "whole.r32"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  // The tiled run asks for 64 tiles per side, which only a banded run accepts.
  const RunResult tiled = RunTool({"--size", "1025", "-o", directory / "t.r32", "--tiles", "64", "--stream"});
  ASSERT_EQ(tiled.exitCode, 0) << tiled.err;
  // The whole map's samples come back as floats, read as little-endian, row after row at 1025 a
  // row.
  const std::vector<float> map = testing::LittleEndianFloats(ReadBytes(directory / "whole.r32"));
  // Counts every differing sample, plus one for each tile of the wrong size, so a single
  // expectation reports them all.
  std::size_t wrong = 0;
  for (std::int32_t y = 0; y < 64; ++y) {
    for (std::int32_t x = 0; x < 64; ++x) {
      const std::vector<float> tile = testing::LittleEndianFloats(
          ReadBytes(directory / ("t_x" + std::to_string(x) + "_y" + std::to_string(y) + ".r32")));
      // 1024 cells over 64 tiles gives 16 cells a tile plus the shared edge point, so 17 x 17
      // samples.
      if (tile.size() != 17 * 17) {
        ++wrong;
        continue;
      }
      for (std::size_t i = 0; i < tile.size(); ++i) {
        // Sample i of tile (x, y) is map row y * 16 + i / 17 and column x * 16 + i % 17. The last
        // sample of tile x63 (i = 288) is column 63 * 16 + 16 = 1024, the map's last.
        const std::size_t row = static_cast<std::size_t>(y) * 16 + i / 17;
        const std::size_t column = static_cast<std::size_t>(x) * 16 + i % 17;
        // Comparing bit patterns makes -0 and every NaN count as exact.
        wrong += testing::FloatBits(tile[i]) != testing::FloatBits(map[row * 1025 + column]);
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(testing::ReadJson(directory / "t.tiles.json")["tileFiles"].size(), 64u * 64u);

  // Without bands, every output is written from the map in memory: 16 at most.
  ExpectRefused({{"--size", "1025", "-o", "@/m.r32", "--tiles", "32"}, {"--tiles", "'32'", "16", "64", "--stream"}});
}

TEST(StreamedRun, CompressedTileSetsBeyondSixteenTilesPerSide) {
  const ScratchDirectory directory;
  const RunResult whole = RunTool({"--size", "1025", "-o", directory / "whole.png"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  // 32 PNG tiles per side with normal maps, written in bands.
  const RunResult png =
      RunTool({"--size", "1025", "-o", directory / "t.png", "--tiles", "32", "--normal-map", directory / "n.png",
               "--stream"});
  ASSERT_EQ(png.exitCode, 0) << png.err;
  // 64 TIFF tiles per side, also written in bands.
  const RunResult tif = RunTool({"--size", "1025", "-o", directory / "g.tif", "--tiles", "64", "--stream"});
  ASSERT_EQ(tif.exitCode, 0) << tif.err;

  // Every tile's 16-bit samples, mapped through the whole map's range, are the whole picture's.
  const std::optional<testing::PngPicture> picture = testing::ReadPng(directory / "whole.png");
  ASSERT_TRUE(picture);
  const std::vector<std::uint16_t> map = testing::Samples16(*picture);
  std::size_t wrong = 0;
  for (std::int32_t y = 0; y < 32; ++y) {
    for (std::int32_t x = 0; x < 32; ++x) {
      const std::string name = "_x" + std::to_string(x) + "_y" + std::to_string(y) + ".png";
      const std::optional<testing::PngPicture> tile = testing::ReadPng(directory / ("t" + name));
      const std::optional<testing::PngPicture> normals = testing::ReadPng(directory / ("n" + name));
      // A missing tile or a tile of the wrong size counts once and is skipped. The normal maps are
      // checked only for being there and their width.
      if (!tile || tile->width != 33 || tile->height != 33 || !normals || normals->width != 33) {
        ++wrong;
        continue;
      }
      const std::vector<std::uint16_t> samples = testing::Samples16(*tile);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        // 1024 cells over 32 tiles gives 32 cells a tile, so tile (x, y) starts at map row 32 * y
        // and column 32 * x.
        const std::size_t row = static_cast<std::size_t>(y) * 32 + i / 33;
        const std::size_t column = static_cast<std::size_t>(x) * 32 + i % 33;
        wrong += samples[i] != map[row * 1025 + column];
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(testing::ReadJson(directory / "t.tiles.json")["tileFiles"].size(), 32u * 32u);
  EXPECT_EQ(testing::ReadJson(directory / "g.tiles.json")["tileFiles"].size(), 64u * 64u);
  const std::vector<std::uint8_t> corner = ReadBytes(directory / "g_x63_y63.tif");
  ASSERT_GT(corner.size(), 8u);
  // "II*\0" opens a little-endian TIFF, so the farthest corner tile was written through its
  // header.
  EXPECT_EQ(std::string(corner.begin(), corner.begin() + 4), std::string("II*\0", 4));
}

TEST(StreamedRun, RefusesMoreOutputsThanTheProcessMayOpen) {
  const ScratchDirectory directory;
  // 64 x 64 tiles and their sidecars: 8193 outputs, each holding its temporary file.
  const std::string command = "ulimit -n 200 && '" + std::string(FRACTAL_TERRAIN_PROGRAM) + "' --size 1025 -o '" +
                              (directory / "t.r16") + "' --tiles 64 --stream >/dev/null 2>'" +
                              (directory / "err") + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // The tool is the last command after &&, so the shell's exit status is the tool's.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::vector<std::uint8_t> message = ReadBytes(directory / "err");
  EXPECT_TRUE(Contains(std::string(message.begin(), message.end()), "ulimit -n")) << message.size();
  // The refusal happens before any output is created, so only the shell's err file is there.
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"err"});
}

TEST(StreamedRun, EntriesAloneStayWithinTheMapsMadeInMemory) {
  // Callers of the entries alone (the Python module) hold the map whole.
  EntryTexts texts;
  // Only the size is set. 65537 is past the range these callers accept, 2 to 32769, and 32769 is
  // inside it.
  texts.size = "65537";
  const ConvertedEntries converted = EntriesFromTexts(texts);
  EXPECT_FALSE(converted.request);
  EXPECT_TRUE(Contains(converted.refusal, "2 to 32769")) << converted.refusal;
  texts.size = "32769";
  EXPECT_TRUE(EntriesFromTexts(texts).request);
}

// The tiles are compressed on every thread and written in a fixed order;
// the run names the layout and compression, as --target gis does.
TEST(StreamedRun, ACloudOptimizedGeoTiffIsTheSameOnOneThreadAsOnThree) {
  // Each compression runs on 1 and on 3 threads, writing 1.tif and 3.tif into the same directory.
  for (const std::string compression : {"deflate", "zstd"}) {
    SCOPED_TRACE(compression);
    const ScratchDirectory directory;
    for (const char* threads : {"1", "3"}) {
      const RunResult run = RunTool({"--size", "2049", "-o", directory / (std::string(threads) + ".tif"), "--cog",
                                     "--compression", compression, "--threads", threads, "--stream", "--target",
                                     "gis"});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      // The run's report names the compression as DEFLATE or Zstandard.
      const std::string name = compression == "zstd" ? "Zstandard" : "DEFLATE";
      EXPECT_TRUE(Contains(run.out, "(GeoTIFF float32, " + name + ", cloud-optimized, 2049 x 2049)")) << run.out;
      EXPECT_TRUE(Contains(run.out, "Compression: " + name + " with the floating-point predictor")) << run.out;
    }
    // The two files must be byte for byte the same, whatever the thread count.
    EXPECT_TRUE(ReadBytes(directory / "1.tif") == ReadBytes(directory / "3.tif"));
  }
}

TEST(StreamedRun, AsksForTheBandsMemoryNotTheMaps) {
  const ScratchDirectory directory;
  // The memory the bands need for a 65537 x 65537 map on 2 threads. The runs below get it as the
  // memory available.
  const std::uint64_t bands = TerrainBands::MemoryBytes(65537, 65537, 2);
  // Far less than the map's 16 GiB, but not less than the bands.
  const RunResult refused =
      RunTool({"--size", "65537", "-o", directory / "map.r32", "--threads", "2"}, false, bands - 1);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(Contains(refused.err, "bands of rows")) << refused.err;
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{});

  // A cloud-optimized GeoTIFF keeps a row of tiles of each level (128 MiB here) beside the bands.
  const RunResult tiff = RunTool({"--size", "65537", "-o", directory / "map.tif", "--threads", "2"}, false,
                                 bands + (std::uint64_t{16} << 20));
  EXPECT_EQ(tiff.exitCode, 1);
  EXPECT_TRUE(Contains(tiff.err, "bands of rows")) << tiff.err;
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{});
}

// The memory available holds the bands but not the whole map: the run is
// written in bands, the same bytes, unless it needs the whole map.
TEST(StreamedRun, AMapTooLargeForTheMemoryIsWrittenInBands) {
  // The 4097-point map takes 64 MiB and a little more.
  const std::uint64_t available = std::uint64_t{60} << 20;
  const std::vector<std::string> args = {"--size", "4097", "-o", "@/map.png", "--preview", "@/p.png", "--threads", "2"};
  const ScratchDirectory whole;
  const ScratchDirectory banded;
  ASSERT_EQ(RunTool(In(whole, args)).exitCode, 0);
  // No --stream is given. The run picks bands itself from the memory it is given, and its files
  // match the unlimited run's.
  const RunResult result = RunTool(In(banded, args), false, available);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "the whole map would need 65 MiB, but only 60 MiB of memory is available: its "
                                   "files are written in bands of rows"))
      << result.out;
  const std::vector<std::string> names = DirectoryNames(whole.Path());
  ASSERT_EQ(DirectoryNames(banded.Path()), names);
  for (const std::string& name : names) EXPECT_TRUE(ReadBytes(whole / name) == ReadBytes(banded / name)) << name;

  // Erosion needs the whole map: refused for want of memory, nothing written.
  const ScratchDirectory eroded;
  // With erosion the same memory is refused outright, and the message names the heights and their
  // erosion.
  const RunResult refused =
      RunTool(In(eroded, {"--size", "4097", "-o", "@/map.png", "--erosion", "5"}), false, available);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(Contains(refused.err, "for its heights and their erosion")) << refused.err;
  EXPECT_TRUE(DirectoryNames(eroded.Path()).empty());
}

TEST(StreamedRun, AFailureMidwayLeavesTheOldFiles) {
  const struct {
    const char* map;
    std::vector<std::string> more;
    rlim_t largestFile;
    const char* failedFile;
  } cases[] = {
      // The first tile's file (8 MiB) fails midway, with EFBIG instead of the signal.
      {"map.r16", {}, rlim_t{4} << 20, "map_x0_y0.r16"},
      // A compressed tile, beside a normal map's and a preview written from the same bands.
      {"map.png", {"--normal-map", "n.png", "--preview", "p.png"}, rlim_t{1} << 20, "_x0_y0.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    const ScratchDirectory directory;
    const std::string map = directory / c.map;
    std::vector<std::string> more = c.more;
    // The extra arguments pair an option with a file name, so each odd index is a name to place in
    // the directory.
    for (std::size_t i = 1; i < more.size(); i += 2) more[i] = directory / more[i];
    std::vector<std::string> args = {"--size", "257", "-o", map, "--tiles", "2"};
    args.insert(args.end(), more.begin(), more.end());
    // A small first run, well under the limit, leaves files that the failing run must not touch.
    const RunResult first = RunTool(args);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::vector<std::string> names = DirectoryNames(directory.Path());
    std::vector<std::vector<std::uint8_t>> old;
    // Names and contents are kept in the same order, to compare after the failure.
    for (const std::string& name : names) old.push_back(ReadBytes(directory / name));

    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit is lowered, and the hard limit stays, so the old limit can be restored
    // below.
    const rlimit small{c.largestFile, limit.rlim_max};
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG and doesn't kill the process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // The limit is set on the test process, so the run started next is held to it. Limit and
    // handler are restored straight after, so later cases write freely.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // A larger size and another seed would change every file, so any file that had been replaced
    // would differ from the saved bytes.
    args = {"--size", "4097", "-o", map, "--tiles", "2", "--stream", "--seed", "9"};
    args.insert(args.end(), more.begin(), more.end());
    const RunResult failed = RunTool(args);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previousHandler);
    // The message names the tile, not its temporary file.
    EXPECT_TRUE(Contains(failed.err, c.failedFile)) << failed.err;
    EXPECT_FALSE(Contains(failed.err, "/proc/self/fd")) << failed.err;
    EXPECT_NE(failed.exitCode, 0);
    // The directory holds the same names, and the loop checks that each file keeps its first run's
    // bytes.
    EXPECT_EQ(DirectoryNames(directory.Path()), names);
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(ReadBytes(directory / names[i]) == old[i]);
  }
}

}  // namespace
}  // namespace fractal::cli
