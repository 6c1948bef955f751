// Runs written in bands of rows: every file is byte for byte the one the
// whole-map run writes, the memory asked for is the bands', and a failure
// midway leaves the old files.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileReaders.h"
#include "TerrainBands.h"
#include "ToolRuns.h"

namespace fractal::cli {
namespace {

using testing::DirectoryNames;
using testing::ReadBytes;
using testing::ScratchDirectory;

// args with "@/NAME" naming NAME in directory.
std::vector<std::string> In(const ScratchDirectory& directory, std::vector<std::string> args) {
  for (std::string& arg : args) {
    if (arg.rfind("@/", 0) == 0) arg = directory / arg.substr(2);
  }
  return args;
}

TEST(StreamedRun, WritesTheWholeMapRunsFilesByteForByte) {
  const std::vector<std::vector<std::string>> cases = {
      {"--size", "2049", "-o", "@/map.r32"},
      {"--size", "2049", "-o", "@/map.r16", "--flip-rows", "--seed", "7"},
      {"--size", "4097", "-o", "@/map.r16"},
      {"--size", "4097", "-o", "@/map.r32", "--raw", "--roughness", "60"},
      {"--size", "1500x1100", "-o", "@/map.r16", "--max-height", "-300"},
      {"--size", "2017", "-o", "@/map.r16", "--tiles", "4", "--target", "unreal"},
      {"--size", "2049", "-o", "@/map.r16", "--tiles", "16"},
      {"--size", "2049", "-o", "@/map.r32", "--tiles", "4", "--flip-rows"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string line;
    for (const std::string& arg : args) line += arg + " ";
    SCOPED_TRACE(line);
    const ScratchDirectory whole;
    const ScratchDirectory streamed;
    const RunResult wholeRun = RunTool(In(whole, args));
    ASSERT_EQ(wholeRun.exitCode, 0) << wholeRun.err;
    std::vector<std::string> streamedArgs = In(streamed, args);
    streamedArgs.push_back("--stream");
    const RunResult streamedRun = RunTool(streamedArgs);
    ASSERT_EQ(streamedRun.exitCode, 0) << streamedRun.err;
    EXPECT_TRUE(Contains(streamedRun.out, "in bands of rows")) << streamedRun.out;

    const std::vector<std::string> names = DirectoryNames(whole.Path());
    ASSERT_EQ(DirectoryNames(streamed.Path()), names);
    for (const std::string& name : names) {
      EXPECT_TRUE(ReadBytes(whole / name) == ReadBytes(streamed / name)) << name;
    }
  }
}

TEST(StreamedRun, AsksForTheBandsMemoryNotTheMaps) {
  const ScratchDirectory directory;
  const std::uint64_t bands = TerrainBands::MemoryBytes(65537, 65537, 2);
  // Far less than the map's 16 GiB, but not less than the bands.
  const RunResult refused =
      RunTool({"--size", "65537", "-o", directory / "map.r32", "--threads", "2"}, false, bands - 1);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(Contains(refused.err, "bands of rows")) << refused.err;
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{});
}

TEST(StreamedRun, AFailureMidwayLeavesTheOldFiles) {
  const ScratchDirectory directory;
  const std::string map = directory / "map.r16";
  const RunResult first = RunTool({"--size", "257", "-o", map, "--tiles", "2"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::vector<std::string> names = DirectoryNames(directory.Path());
  std::vector<std::vector<std::uint8_t>> old;
  for (const std::string& name : names) old.push_back(ReadBytes(directory / name));

  // Files may not grow beyond 4 MiB: the first tile's file (8 MiB) fails
  // midway, with EFBIG instead of the signal.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit small{rlim_t{4} << 20, limit.rlim_max};
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const RunResult failed = RunTool({"--size", "4097", "-o", map, "--tiles", "2", "--stream", "--seed", "9"});
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previousHandler);
  // The message names the tile, not its temporary file.
  EXPECT_TRUE(Contains(failed.err, "map_x0_y0.r16")) << failed.err;
  EXPECT_FALSE(Contains(failed.err, "/proc/self/fd")) << failed.err;
  EXPECT_NE(failed.exitCode, 0);
  EXPECT_EQ(DirectoryNames(directory.Path()), names);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(ReadBytes(directory / names[i]) == old[i]);
}

}  // namespace
}  // namespace fractal::cli
