// fractal-terrain's erosion options run in-process: the heights are the
// erosion's own, bit for bit, the options that the run prints make the same
// map again, and bad values are refused before any work.
#include <fractal/Erosion.h>
#include <fractal/Synthesis.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <iterator>
#include <vector>

#include "FieldHash.h"
#include "FileReaders.h"
#include "TerrainGeneration.h"
#include "TerrainTool.h"
#include "ThreadRunner.h"
#include "ToolRuns.h"

namespace fractal::cli {
namespace {

using namespace fractal::terrain;

using testing::ScratchDirectory;

// Reads a whole .r32 file as little-endian 32-bit floats.
std::vector<float> ReadR32(const std::filesystem::path& path) {
  return testing::LittleEndianFloats(testing::ReadBytes(path));
}

TEST(ErosionOptions, ErodeTheFlattenedMapAsTheLibraryDoes) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::int32_t strength;
    float spacing;
    // Runs after ErosionForStrength, so it overrides only the fields that the case's expert
    // options set.
    std::function<void(ErosionParameters&)> expert;
  } cases[] = {
      {"strength only", {"--erosion", "30"}, 30, 30.0f, [](ErosionParameters&) {}},
      {"every expert option",
       {"--erosion", "5", "--spacing", "2.5", "--erosion-iterations", "17", "--erosion-rain", "0.1",
        "--erosion-capacity", "2", "--talus-angle", "20.5"},
       5,
       2.5f,
       [](ErosionParameters& p) {
         p.iterations = 17;
         p.rain = 0.1f;
         p.capacity = 2.0f;
         p.talusSlope = TalusSlopeForAngle(20.5);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDirectory directory;
    std::vector<std::string> args = c.options;
    // Three threads, while the library run below has no thread count, so the tool's result must
    // not depend on how the work is split.
    args.insert(args.end(), {"--size", "129", "--threads", "3", "-o", directory / "map.r32"});
    const RunResult result = RunTool(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // --size 129 means n = 128 edges with n + 1 points per side.
    const int n = 128;
    std::vector<float> expected(static_cast<std::size_t>(n + 1) * (n + 1));
    // The seed, amplitude and roughness here, like the 1000 and 20 of the next line, must equal
    // what the tool uses when the command line names none. A change to the tool's defaults fails
    // this test.
    GenerateHeightField(expected.data(), n, 346, AmplitudeForMaxHeight(1000), RoughnessExponent(10));
    RescaleAndFlatten(expected.data(), static_cast<std::int32_t>(expected.size()), 1000, 20);
    // "strength only" passes no --spacing, so its 30 must be the tool's default spacing.
    ErosionParameters parameters = ErosionForStrength(c.strength, c.spacing);
    c.expert(parameters);
    std::vector<float> scratch(ErosionScratchFloats(n));
    // ErodeHeightField must return n for the run to count as complete.
    ASSERT_EQ(ErodeHeightField(expected.data(), n, parameters, scratch.data()), n);
    const std::vector<float> written = ReadR32(directory / "map.r32");
    // Hashes of the float bits stand in for a point-by-point comparison of 129 × 129 values.
    EXPECT_EQ(testing::HashFloats(written.data(), written.size()),
              testing::HashFloats(expected.data(), expected.size()));
  }
}

TEST(ErosionOptions, PrintedEntriesMakeTheSameErodedMapAgain) {
  const ScratchDirectory directory;
  const RunResult first = RunTool({"--size", "65", "--erosion", "12", "--talus-angle", "40", "-o",
                                   directory / "first.r32", "--preview", directory / "first.png"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  // Options that are not given are printed with the values they took, iterations 4, rain 0.02 and
  // capacity 3 for strength 12, so the printed line alone rebuilds the run.
  EXPECT_TRUE(Contains(first.out, " --erosion 12 --erosion-iterations 4 --erosion-rain 0.02 --erosion-capacity 3 ")) << first.out;
  EXPECT_TRUE(Contains(first.out, " --talus-angle 40\n")) << first.out;
  const std::string prefix = "entries: ";
  // rfind at position 0 only matches if the output begins with "entries: ".
  ASSERT_EQ(first.out.rfind(prefix, 0), 0u) << first.out;
  // Takes the rest of the first line and splits it on whitespace into arguments for the second
  // run.
  std::istringstream printed(first.out.substr(prefix.size(), first.out.find('\n') - prefix.size()));
  std::vector<std::string> args{std::istream_iterator<std::string>(printed), std::istream_iterator<std::string>()};
  args.insert(args.end(), {"-o", directory / "second.r32", "--preview", directory / "second.png"});
  const RunResult second = RunTool(args);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(testing::ReadBytes(directory / "first.r32"), testing::ReadBytes(directory / "second.r32"));
  EXPECT_EQ(testing::ReadBytes(directory / "first.png"), testing::ReadBytes(directory / "second.png"));

  // The sidecar records the erosion entries as numbers, with capacity and talus angle as floats.
  const nlohmann::json erosion = testing::ReadJson(directory / "first.r32.json")["entries"]["erosion"];
  EXPECT_EQ(erosion["strength"], 12);
  EXPECT_EQ(erosion["iterations"], 4);
  EXPECT_EQ(erosion["capacity"], 3.0);
  EXPECT_EQ(erosion["talusAngle"], 40.0);

  // The preview shows the eroded heights; without erosion, the files
  // record no erosion at all.
  const RunResult plain =
      RunTool({"--size", "65", "-o", directory / "plain.r32", "--preview", directory / "plain.png"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  // The preview must differ from the eroded one, so it shows the eroded heights, not the
  // unflattened ones.
  EXPECT_NE(testing::ReadBytes(directory / "plain.png"), testing::ReadBytes(directory / "first.png"));
  EXPECT_FALSE(Contains(plain.out, "erosion"));
  EXPECT_FALSE(testing::ReadJson(directory / "plain.r32.json")["entries"].contains("erosion"));
}

TEST(ErosionOptions, BadValuesAreRefusedWithWhatIsAccepted) {
  const RefusedCommand cases[] = {
      {{"--erosion", "101"}, {"--erosion", "'101'", "0 to 100"}},
      {{"--erosion", "-1"}, {"--erosion", "0 to 100"}},
      {{"--erosion", "50.5"}, {"--erosion", "whole number"}},
      {{"--erosion", "much"}, {"--erosion", "'much'"}},
      {{"--erosion", "50", "--erosion-iterations", "0"}, {"--erosion-iterations", "1 to 100000"}},
      {{"--erosion", "50", "--erosion-iterations", "100001"}, {"--erosion-iterations", "1 to 100000"}},
      {{"--erosion", "50", "--erosion-rain", "1.5"}, {"--erosion-rain", "'1.5'", "0 to 1"}},
      {{"--erosion", "50", "--erosion-rain", "nan"}, {"--erosion-rain", "'nan'"}},
      {{"--erosion", "50", "--erosion-capacity", "-0.5"}, {"--erosion-capacity", "0 to 1000"}},
      {{"--erosion", "50", "--talus-angle", "90"}, {"--talus-angle", "0 to 89"}},
      {{"--erosion", "50", "--talus-angle", ""}, {"--talus-angle", "''"}},
      {{"--erosion-rain", "0.1"}, {"--erosion-rain", "erosion is off", "--erosion N"}},
      {{"--erosion", "0", "--talus-angle", "30"}, {"--talus-angle", "erosion is off"}},
      {{"--erosion", "50", "--spacing", "0"}, {"--erosion", "--spacing", "'0'"}},
      {{"--erosion", "50", "--spacing", "-30"}, {"--erosion", "--spacing"}},
  };
  // Every case gets the same size and output, with "@" replaced by a fresh directory as in the
  // other refused-command tables.
  for (const RefusedCommand& command : cases) ExpectRefused(command, {"--size", "65", "-o", "@/m.r32"});
}

TEST(ErosionOptions, TheMemoryCheckCountsTheErosionsArrays) {
  const ScratchDirectory directory;
  // 1025 points: 4 MiB of heights and 32 MiB for the erosion of the
  // 1024 x 1024 torus (and its outlets).
  EXPECT_EQ(RunTool({"--size", "1025", "-o", directory / "m.r32"}, false, std::uint64_t{8} << 20).exitCode, 0);
  const RunResult result =
      RunTool({"--size", "1025", "--erosion", "1", "-o", directory / "e.r32"}, false, std::uint64_t{8} << 20);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.err, "needs 37 MiB for its heights and their erosion")) << result.err;
  EXPECT_TRUE(Contains(result.err, "--erosion")) << result.err;
  EXPECT_FALSE(std::filesystem::exists(directory / "e.r32"));
}

// Told once before the erosion starts and after every round; a stop before
// the start or after a round ends the run there.
TEST(ErosionOptions, GenerateTerrainTellsTheRoundsAndStopsWhenTold) {
  TerrainEntries entries;
  entries.size = 65;
  // iterations 6 makes 6 rounds, so a full run calls back with 0 through 6.
  entries.erosion = DefaultErosionEntries(3);
  entries.erosion.iterations = 6;
  std::vector<float> unwatched(static_cast<std::size_t>(65) * 65);
  ThreadRunner threads(2);
  // A run without a callback gives the reference heights.
  ASSERT_TRUE(GenerateTerrain(entries, unwatched.data(), threads.Runner()));
  const struct {
    std::int32_t stopAt;  // the round whose call says stop; -1: none
    bool finished;
    std::vector<std::int32_t> told;
  } cases[] = {{-1, true, {0, 1, 2, 3, 4, 5, 6}}, {0, false, {0}}, {4, false, {0, 1, 2, 3, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopAt);
    std::vector<std::int32_t> told;
    std::vector<float> heights(unwatched.size());
    EXPECT_EQ(GenerateTerrain(entries, heights.data(), threads.Runner(),
                              [&](std::int32_t done, std::int32_t rounds) {
                                EXPECT_EQ(rounds, 6);
                                told.push_back(done);
                                return done != c.stopAt;
                              }),
              c.finished);
    EXPECT_EQ(told, c.told);
    // Only finished runs must match the reference, and a stopped run's heights are not checked.
    if (c.finished) {
      EXPECT_EQ(testing::HashFloats(heights.data(), heights.size()),
                testing::HashFloats(unwatched.data(), unwatched.size()));
    }
  }
}

TEST(ErosionOptions, HelpListsThemWithTheirDefaults) {
  const RunResult help = RunTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // The help text names each erosion option and gives the defaults of strength, rain and talus
  // angle.
  for (const char* text : {"--erosion N=0", "--erosion-iterations", "--erosion-rain", "(default 0.02)",
                           "--erosion-capacity", "--talus-angle", "(default 35)"}) {
    EXPECT_TRUE(Contains(help.out, text)) << text;
  }
}

}  // namespace
}  // namespace fractal::cli
