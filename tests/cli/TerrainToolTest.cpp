// fractal-terrain run in-process: the heights it writes are the synthesis's
// own, its options convert and refuse as the dialog does, and a run that
// fails says why and leaves no file behind.
#include <fractal/Synthesis.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "FieldHash.h"
#include "EntryTexts.h"
#include "FileReaders.h"
#include "MemoryCheck.h"
#include "PendingOutput.h"
#include "OutputPlan.h"
#include "TerrainGeneration.h"
#include "TerrainOptions.h"
#include "TerrainTool.h"
#include "ThreadRunner.h"
#include "ToolRuns.h"

namespace fractal::cli {
namespace {

using namespace fractal::terrain;

using testing::DirectoryNames;
using testing::FloatBits;
using testing::ScratchDirectory;

// Each case runs the tool in-process with only its options and an output path. It then recomputes
// the field with SynthesisHeights from the entries the run should have converted to. The written
// file must match it point for point, and the sidecar must hold those entries.
TEST(TerrainTool, WritesTheSynthesisHeightsBitForBit) {
  // Option texts go through the dialog's conversions: a seed of 12.7 is 12,
  // a maximum height of 999.9 is 999.
  const struct {
    const char* name;
    std::vector<std::string> options;
    // These are the entries the options must convert to. "-3.9" becoming -3 shows conversion
    // toward zero rather than downward, and "1E4" becoming 10000 shows that exponent texts are
    // read.
    std::int32_t size, seed, roughness, maxHeight, glaciation;
    bool raw;
  } cases[] = {
      {"defaults", {}, 257, 346, 10, 1000, 20, false},
      {"raw field", {"--raw"}, 257, 346, 10, 1000, 20, true},
      {"dialog texts",
       {"--size", "129", "--seed", "12.7", "--roughness", "0", "--max-height", "999.9", "--glaciation", "100"},
       129, 12, 0, 999, 100, false},
      {"negative and exponent texts",
       {"--size", "65", "--seed", "-3.9", "--roughness", "100", "--max-height", "1E4", "--glaciation", "1"},
       65, -3, 100, 10000, 1, false},
      {"one thread", {"--threads", "1", "--size", "513"}, 513, 346, 10, 1000, 20, false},
      {"more threads than cores", {"--threads", "7", "--size", "513"}, 513, 346, 10, 1000, 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh directory, so one case's map.r32 or sidecar is never read by the
    // next.
    const ScratchDirectory directory;
    std::vector<std::string> args = c.options;
    // The .r32 extension picks raw 32-bit floats, which the reader below decodes as little-endian
    // floats; no case's option list holds -o itself.
    args.insert(args.end(), {"-o", directory / "map.r32"});
    const RunResult result = RunTool(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // The same six entries go to the synthesis directly, so any difference lies in what the tool
    // wrote; the entries themselves are checked separately below.
    const std::vector<float> expected =
        SynthesisHeights(c.size, c.seed, c.roughness, c.maxHeight, c.glaciation, c.raw);
    const std::vector<float> written = testing::LittleEndianFloats(testing::ReadBytes(directory / "map.r32"));
    // Equal counts are asserted first, so the per-point loop never indexes past the written data.
    ASSERT_EQ(written.size(), expected.size());
    // The hash comparison gives one summary mismatch before the loop stops at the first differing
    // point with its index.
    EXPECT_EQ(testing::HashFloats(written.data(), written.size()),
              testing::HashFloats(expected.data(), expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Comparing FloatBits rather than the floats makes the check bit-for-bit, and ASSERT ends
      // the case at the first bad point instead of flooding the log.
      ASSERT_EQ(FloatBits(written[i]), FloatBits(expected[i])) << "point " << i;
    }

    // The run says which entries it used, and the sidecar keeps them.
    EXPECT_TRUE(Contains(result.out, "--seed " + std::to_string(c.seed) + " ")) << result.out;
    // The sidecar sits beside the map under the map's path plus ".json", and its "entries" object
    // uses the camel-case names read below.
    const nlohmann::json entries = testing::ReadJson(directory / "map.r32.json")["entries"];
    EXPECT_EQ(entries["size"], c.size);
    EXPECT_EQ(entries["seed"], c.seed);
    EXPECT_EQ(entries["roughness"], c.roughness);
    EXPECT_EQ(entries["maxHeight"], c.maxHeight);
    EXPECT_EQ(entries["glaciation"], c.glaciation);
    EXPECT_EQ(entries["raw"], c.raw);
  }
}

// This is a round trip: the first run's first line, "entries: " followed by options, is fed back
// as the second run's arguments. The second run must give the same bytes and the same sidecar
// entries.
TEST(TerrainTool, PrintedEntriesMakeTheSameMapAgain) {
  const ScratchDirectory directory;
  const RunResult first =
      RunTool({"--seed", "-77.5", "--spacing", "0.1", "--size", "65", "--raw", "-o", directory / "first.r32"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::string prefix = "entries: ";
  // rfind from position 0 only matches at the start, so the entries line must be the very first
  // output.
  ASSERT_EQ(first.out.rfind(prefix, 0), 0u) << first.out;
  // This takes the text between the prefix and the first newline. Without a newline, find gives
  // npos and substr stops at the end of the output.
  std::istringstream printed(first.out.substr(prefix.size(), first.out.find('\n') - prefix.size()));
  // The printed line is split on whitespace, so a value holding a space would reach the rerun as
  // two arguments.
  std::vector<std::string> args{std::istream_iterator<std::string>(printed), std::istream_iterator<std::string>()};
  args.insert(args.end(), {"-o", directory / "second.r32"});
  const RunResult second = RunTool(args);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  // Only the sidecars' entries objects are compared, not the whole sidecars.
  EXPECT_EQ(testing::ReadBytes(directory / "first.r32"), testing::ReadBytes(directory / "second.r32"));
  EXPECT_EQ(testing::ReadJson(directory / "first.r32.json")["entries"],
            testing::ReadJson(directory / "second.r32.json")["entries"]);
}

// A run must write exactly the files named on its command line and report them. The test also
// checks that --preview-size and --format change the result as the help describes.
TEST(TerrainTool, WritesEveryRequestedFileAndNothingElse) {
  const ScratchDirectory directory;
  const RunResult result = RunTool({"-o", directory / "map.png", "--preview", directory / "preview.png"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Unlike the .r32 run above, no sidecar is expected: a PNG heightmap and a preview leave just
  // the two named files.
  EXPECT_EQ(DirectoryNames(directory.Path()), (std::vector<std::string>{"map.png", "preview.png"}));
  // The run reports how heights map onto the PNG's 16-bit samples.
  EXPECT_TRUE(Contains(result.out, "16-bit mapping: height = ")) << result.out;
  EXPECT_TRUE(Contains(result.out, directory / "map.png")) << result.out;
  EXPECT_TRUE(Contains(result.out, directory / "preview.png")) << result.out;
  // Without the terminal flag no progress is printed (see ShowsProgressOnATerminalOnly), so a
  // successful run leaves the error stream empty.
  EXPECT_EQ(result.err, "");

  // --preview-size reduces a map larger than it, and the run says to what.
  const RunResult reduced = RunTool({"--size", "65", "--preview", directory / "small.png", "--preview-size", "16"});
  ASSERT_EQ(reduced.exitCode, 0) << reduced.err;
  EXPECT_TRUE(Contains(reduced.out, "8-bit RGB PNG, 13 x 13)")) << reduced.out;
  const auto picture = testing::ReadPng(directory / "small.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 13u);
  EXPECT_EQ(picture->height, 13u);

  // --format overrides the extension.
  const RunResult exr = RunTool({"--size", "65", "-o", directory / "map.bin", "--format", "exr"});
  ASSERT_EQ(exr.exitCode, 0) << exr.err;
  EXPECT_TRUE(testing::ReadExr(directory / "map.bin"));
}

// Each entry pairs an argument list with texts the refusal must contain. The accepted size range
// depends on the other options: 2 to 32769 with erosion and 2 to 262145 without. Erosion above the
// in-memory limit is refused naming the whole map and 32769. Malformed texts such as "257.0" or
// "3x4x5" are quoted back, and the seed's bound is stated as the largest double below 2^63.
TEST(TerrainTool, RefusesBadUsageWithWhatIsAccepted) {
  // "@" stands for a fresh directory that must stay empty.
  const RefusedCommand cases[] = {
      {{"--size", "32770", "-o", "@/m.png", "--erosion", "5"}, {"--size", "'32770'", "2 to 32769", "2^k + 1", "65"}},
      {{"--size", "1", "-o", "@/m.png"}, {"--size", "'1'", "2 to 262145"}},
      // The whole maps it lists reach as far as the sizes it accepts.
      {{"--size", "262146", "-o", "@/m.r32"}, {"--size", "'262146'", "2 to 262145", "(65, 129, 257, ..., 262145)"}},
      // Above the in-memory limit only what is written in bands is accepted.
      {{"--size", "65537", "-o", "@/m.r16", "--erosion", "10"}, {"--size", "erosion", "whole map", "32769"}},
      {{"--stream", "-o", "@/m.png", "--erosion", "10"}, {"--stream", "erosion"}},
      {{"--size", "300x1", "-o", "@/m.png"}, {"--size", "'300x1'", "COLUMNSxROWS"}},
      {{"--size", "300x", "-o", "@/m.png"}, {"--size", "'300x'"}},
      {{"--size", "x300", "-o", "@/m.png"}, {"--size", "'x300'"}},
      {{"--size", "3x4x5", "-o", "@/m.png"}, {"--size", "'3x4x5'"}},
      {{"--size", "257.0", "-o", "@/m.png"}, {"--size", "'257.0'"}},
      {{"--spacing", "abc", "-o", "@/m.png"}, {"--spacing", "'abc'", "decimal number"}},
      {{"--spacing", "1e39", "-o", "@/m.png"}, {"--spacing", "float range"}},
      {{"--spacing", "nan", "-o", "@/m.png"}, {"--spacing", "'nan'"}},
      {{"--seed", "0x10", "-o", "@/m.png"}, {"--seed", "'0x10'", "decimal number"}},
      {{"--seed", "1e19", "-o", "@/m.png"}, {"--seed", "'1e19'"}},
      // The nearest double of these is 2^63, beyond what the message names.
      {{"--seed", "9223372036854775807", "-o", "@/m.png"}, {"--seed", "9223372036854774784", "reads as 2^63"}},
      {{"--seed", "9223372036854775296", "-o", "@/m.png"}, {"--seed", "'9223372036854775296'"}},
      {{"--roughness", "101", "-o", "@/m.png"}, {"--roughness", "0 to 100"}},
      {{"--roughness", "-1", "-o", "@/m.png"}, {"--roughness", "0 to 100"}},
      {{"--roughness", "10.5", "-o", "@/m.png"}, {"--roughness", "whole number"}},
      {{"--max-height", "3e9", "-o", "@/m.png"}, {"--max-height", "-2147483648..2147483647"}},
      {{"--glaciation", "0", "-o", "@/m.png"}, {"--glaciation", "1 to 100"}},
      {{"--threads", "-1", "-o", "@/m.png"}, {"--threads", "0 to 256"}},
      {{"--format", "bmp", "-o", "@/m.png"}, {"--format", "png, r16, r32, exr or tif"}},
      {{"--format", "", "-o", "@/m.png"}, {"--format", "''"}},
      {{"--format", "png", "--preview", "@/p.png"}, {"--format", "-o FILE"}},
      {{"--preview-size", "100", "-o", "@/m.png"}, {"--preview-size", "--preview FILE"}},
      {{"--preview-size", "15", "--preview", "@/p.png"}, {"--preview-size", "'15'", "16 to 32769"}},
      {{"--preview-size", "32770", "--preview", "@/p.png"}, {"--preview-size", "16 to 32769"}},
      {{"--preview-size", "2k", "--preview", "@/p.png"}, {"--preview-size", "'2k'", "whole number"}},
            {{"-o", "@/m.bmp"}, {"m.bmp'", ".png, .r16, .r32, .exr or .tif"}},
      {{"-o", ""}, {"-o", "empty"}},
      {{"-o", "@"}, {"directory"}},
      {{"-o", "@/same.png", "--preview", "@/./same.png"}, {"written twice"}},
      {{"-o", "@/m.r16", "--preview", "@/m.r16.json"}, {"written twice"}},
      {{}, {"nothing to write", "-o FILE", "--preview FILE", "--normal-map FILE"}},
      {{"--size"}, {"--size"}},
      {{"--size", "65", "--size", "129", "-o", "@/m.png"}, {"--size"}},
      {{"--bogus", "-o", "@/m.png"}, {"--bogus", "--help"}},
      {{"extra", "-o", "@/m.png"}, {"extra", "--help"}},
  };
  // ExpectRefused checks each command on its own, including a missing value, a repeated option, an
  // unknown option and a stray word, the last two pointing to --help.
  for (const RefusedCommand& command : cases) ExpectRefused(command);
}

// Seed texts go straight through EntriesFromTexts, without running the tool, to pin which texts
// near ±2^63 are accepted and which 32-bit seed each becomes.
TEST(TerrainTool, SeedsNearTwoToTheSixtyThreeAreTheOnesTheMessageNames) {
  const struct {
    const char* text;
    std::int32_t seed;  // the low 32 bits of the nearest double
  } accepted[] = {
      {"9223372036854774784", -1024},   // the largest double below 2^63
      {"9223372036854775295", -1024},   // still nearer to it than to 2^63
      {"-9223372036854775808", 0},      // -2^63
      {"-9223372036854776832", 0},      // halfway below -2^63, rounds to it (even)
  };
  // 9223372036854774784 is 2^63 − 1024, whose low 32 bits 0xFFFFFC00 read as −1024.
  // 9223372036854775295 is 2^63 − 513, which is 511 from that double and 513 from 2^63, so it
  // rounds down to it. −2^63 has zero low bits.
  for (const auto& c : accepted) {
    EntryTexts texts;
    texts.seed = c.text;
    const ConvertedEntries converted = EntriesFromTexts(texts);
    // request is empty when conversion refuses, and refusal then holds the message, printed here
    // to show why.
    ASSERT_TRUE(converted.request) << c.text << ": " << converted.refusal;
    EXPECT_EQ(converted.request->entries.seed, c.seed) << c.text;
  }
}

// Each case names a path whose directory is missing or is a regular file. The run must fail with
// exit code 1, name that path with the system's reason and leave the directory as it was.
TEST(TerrainTool, UnwritablePathsFailWithoutLeavingAnyFile) {
  const ScratchDirectory directory;
  // A regular file where a directory is needed makes "file/map.r16" fail with "Not a directory"
  // rather than "No such file or directory".
  std::ofstream(directory / "file") << "not a directory";
  // An existing map.png lets the last case show that the good output of a failed run does not
  // replace it.
  std::ofstream(directory / "map.png") << "an older map";
  const std::vector<std::vector<std::string>> cases = {
      {"-o", directory / "missing/map.png"},
      {"-o", directory / "file/map.r16"},
      {"--preview", directory / "missing/preview.png"},
      // One good and one bad output: the good one is not written either,
      // and the file it would have replaced keeps its contents.
      {"-o", directory / "map.png", "--preview", directory / "missing/preview.png"},
  };
  for (const std::vector<std::string>& args : cases) {
    const RunResult result = RunTool(args);
    // Exit code 1 marks a failure while writing, unlike the refusals in
    // RefusesOutputsThatAreOneFileOrNotARegularFile, which end with 2.
    EXPECT_EQ(result.exitCode, 1) << args.back();
    // In every case the unwritable path is the last argument, so args.back() is the name the
    // message must contain.
    EXPECT_TRUE(Contains(result.err, args.back())) << result.err;
    EXPECT_TRUE(Contains(result.err, "No such file or directory") || Contains(result.err, "Not a directory"))
        << result.err;
    // This is checked after every case: no temporary or partial file remains, and nothing new
    // appears.
    EXPECT_EQ(DirectoryNames(directory.Path()), (std::vector<std::string>{"file", "map.png"}));
  }
  // Only the mixed case could have touched map.png, and it must still hold its old text.
  const std::vector<std::uint8_t> old = testing::ReadBytes(directory / "map.png");
  EXPECT_EQ(std::string(old.begin(), old.end()), "an older map");
}

// Outputs are refused before any work when two of them are one file,
// however spelled, or when one names something other than a regular file.
TEST(TerrainTool, RefusesOutputsThatAreOneFileOrNotARegularFile) {
  // Relative names let the messages be matched as the user typed them. The working directory moves
  // to the scratch directory and is put back at the end.
  const ScratchDirectory directory;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(directory.Path());
  // The pipe and the two symlinks give names that differ as typed but reach one file, and names
  // that reach something other than a regular file, directly or through a link.
  ASSERT_EQ(mkfifo("fifo.png", 0644), 0);
  std::ofstream("real.png") << "an older picture";
  std::filesystem::create_symlink("real.png", "link.png");
  std::filesystem::create_symlink("fifo.png", "fifo-link.png");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> messageParts;
  } cases[] = {
      {{"-o", "a.png", "--preview", "./a.png"}, {"'./a.png'", "'a.png'", "written twice"}},
      {{"-o", "m.r16", "--preview", "./m.r16.json"}, {"'./m.r16.json'", "written twice"}},
      {{"-o", "link.png", "--preview", "real.png"}, {"'real.png'", "'link.png'", "written twice"}},
      {{"-o", "fifo.png"}, {"'fifo.png'", "named pipe", "not a regular file"}},
      {{"--preview", "fifo-link.png"}, {"'fifo-link.png'", "'fifo.png'", "named pipe"}},
      {{"-o", "map.r32", "--preview", "fifo.png"}, {"'fifo.png'", "named pipe"}},
  };
  // "./a.png" and "a.png" are one file although neither exists yet, and "./m.r16.json" is the
  // sidecar of "m.r16". A link and its target collide, and a pipe reached through a link is
  // refused with the link's target named too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const std::vector<std::string> before = DirectoryNames(directory.Path());
    const RunResult result = RunTool(c.args);
    // Exit code 2 marks a refusal of the request itself.
    EXPECT_EQ(result.exitCode, 2);
    for (const std::string& part : c.messageParts) {
      EXPECT_TRUE(Contains(result.err, part)) << "message: " << result.err << "lacks: " << part;
    }
    // Empty standard output means the run stopped before even its entries line.
    EXPECT_EQ(result.out, "") << "refused before any work";
    // The listing is compared with the one taken before this case, since the pipe, the links and
    // real.png stay in place.
    EXPECT_EQ(DirectoryNames(directory.Path()), before);
  }
  // real.png, reached through link.png in the third case, keeps its length; only the size is
  // compared.
  EXPECT_EQ(testing::ReadBytes("real.png").size(), std::string("an older picture").size());
  std::filesystem::current_path(previous);
}

// A run that fails after some of its files took their names puts the old
// ones back: each target keeps its complete old contents.
TEST(TerrainTool, AFailedRunKeepsEveryFileItWouldHaveReplaced) {
  const ScratchDirectory directory;
  // Three files stand where the run will write: the r16 heightmap, its sidecar and the preview.
  for (const std::string name : {"old.r16", "old.r16.json", "preview.png"}) {
    std::ofstream(directory / name) << "older " << name;
  }
  // Every file is read in listing order, so equal results mean the same names held the same bytes.
  const auto before = [&] {
    std::vector<std::vector<std::uint8_t>> contents;
    for (const std::string& name : DirectoryNames(directory.Path())) contents.push_back(testing::ReadBytes(directory / name));
    return contents;
  };
  const auto old = before();
  // The sidecar, renamed after the heightmap, cannot be replaced.
  heightmaps::SetCommitFaultsForTesting([](std::string_view step, const std::string& target) {
    return step == "rename" && target.size() > 5 && target.substr(target.size() - 5) == ".json" ? EACCES : 0;
  });
  const RunResult result =
      RunTool({"--size", "65", "-o", directory / "old.r16", "--preview", directory / "preview.png"});
  // The hook is cleared at once, so later tests run with real commits.
  heightmaps::SetCommitFaultsForTesting({});
  EXPECT_EQ(result.exitCode, 1);
  // The message quotes the sidecar path that could not be renamed, with the text for EACCES.
  EXPECT_TRUE(Contains(result.err, "'" + directory / "old.r16.json" + "'")) << result.err;
  EXPECT_TRUE(Contains(result.err, "Permission denied")) << result.err;
  // The same three names hold the same bytes below, so whatever had already been renamed into
  // place was put back.
  EXPECT_EQ(DirectoryNames(directory.Path()), (std::vector<std::string>{"old.r16", "old.r16.json", "preview.png"}));
  EXPECT_EQ(before(), old);
}

// A signal that comes once every file is complete (the directories being
// flushed) undoes nothing: the run succeeds, and says so.
TEST(TerrainTool, ASignalAfterTheFilesAreCompleteIsASuccess) {
  // EXPECT_EXIT runs the block in a child process, so the signal handler, the SIGTERM and the hook
  // stay out of the test process. The child exits with the run's own code, and its error text must
  // hold the success message.
  const ScratchDirectory directory;
  std::ofstream(directory / "map.png") << "an older map";
  EXPECT_EXIT(
      {
        heightmaps::RemovePendingOutputsOnSignal();
        bool sent = false;
        heightmaps::SetCommitFaultsForTesting([&](std::string_view step, const std::string&) {
          // SIGTERM goes out at the first "tidy" step only, since later tidy steps see sent
          // already true. Returning 0 injects no failure.
          if (step == "tidy" && !sent) kill(getpid(), SIGTERM);
          sent = sent || step == "tidy";
          return 0;
        });
        const RunResult result = RunTool({"--size", "65", "-o", directory / "map.png"});
        std::cerr << result.err;
        std::exit(result.exitCode);
      },
      ::testing::ExitedWithCode(0), "SIGTERM came after every file was complete: the run has succeeded");
  // Back in the parent, the old map.png has been replaced by a real PNG 65 points wide, and no
  // other file remains.
  const auto map = testing::ReadPng(directory / "map.png");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->width, 65u);
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"map.png"});
}

// A file that cannot be written completely is named as the user named it.
TEST(TerrainTool, WriteErrorsNameTheUsersFile) {
  // A 4096-byte file size limit makes each output fail part way with EFBIG. The error must name
  // the user's path and nothing must be left.
  const ScratchDirectory directory;
  struct rlimit previous {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  // With SIGXFSZ ignored, crossing the limit makes the write fail with EFBIG instead of ending the
  // process.
  const sighandler_t previousHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = previous;
  small.rlim_cur = 4096;  // "File too large" part way through every file
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const RunResult result = RunTool({"--size", "65", "-o", directory / "map.exr", "--preview", directory / "p.png"});
  // The limit and the handler are restored right after the run, before any assertion can return
  // early.
  setrlimit(RLIMIT_FSIZE, &previous);
  signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.err, "cannot write '" + directory / "map.exr" + "'")) << result.err;
  EXPECT_TRUE(Contains(result.err, std::strerror(EFBIG))) << result.err;
  // Neither a temporary name nor a /proc path may appear in the message.
  EXPECT_FALSE(Contains(result.err, ".tmp-") || Contains(result.err, "/proc/")) << result.err;
  // Every output failed, so no file, finished or temporary, remains.
  EXPECT_TRUE(DirectoryNames(directory.Path()).empty());
}

// RunTool's third argument gives the run a 1 MiB memory budget, so a 1025-point map is refused
// with both sizes before any file exists. The last check pins the largest size: 32769 × 32769 × 4
// is 4,295,032,836 bytes, just over 4 GiB (4,294,967,296), computed in 64 bits so it cannot
// overflow.
TEST(TerrainTool, RefusesAMapTooLargeForTheMemoryBeforeAllocating) {
  const ScratchDirectory directory;
  const RunResult result = RunTool({"--size", "1025", "-o", directory / "map.png"}, false, std::uint64_t{1} << 20);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.err, "1025 points per side needs 5 MiB")) << result.err;
  EXPECT_TRUE(Contains(result.err, "only 1 MiB")) << result.err;
  EXPECT_TRUE(DirectoryNames(directory.Path()).empty());
  // 32769 points per side, the largest size, needs 4 GiB.
  EXPECT_EQ(HeightBufferBytes(kLargestGridSize), std::uint64_t{32769} * 32769 * 4);
}

// Files that cannot fit are refused before any work, with both numbers;
// each file system is asked for its own files. The fake gives each
// directory named in free its file system and free bytes.
TEST(TerrainTool, RefusesFilesThatTheFreeSpaceCannotHoldBeforeAnyWork) {
  // Each case gets a fresh layout and a fake space query. With message parts it must fail with
  // them before writing anything; with none it must succeed.
  const ScratchDirectory directory;
  std::filesystem::create_directory(directory / "small");
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const struct {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the directory
    std::uint64_t mainFree;         // the directory's file system
    std::uint64_t smallFree;        // @/small, another file system
    std::vector<std::string> messageParts;  // none: the run succeeds
  } cases[] = {
      // 262145^2 floats are 256.0019 GiB, rounded up; the sidecar adds little.
      {"a map beyond the disk", {"--size", "262145", "-o", "@/huge.r32"}, 70 * kGiB, kGiB,
       {"need up to 256.1 GiB", "file system of '@'", "only 70.0 GiB is free", "--ignore-free-space"}},
      {"compressed: the uncompressed size bounds it", {"--size", "4097", "-o", "@/m.png"}, 32 << 20, kGiB,
       {"need up to 32.", "only 32.0 MiB"}},
      {"another file system's preview", {"--size", "257", "-o", "@/m.r16", "--preview", "@/small/p.png"}, kGiB,
       1024, {"file system of '@/small'", "only 1 KiB"}},
      {"room enough", {"--size", "257", "-o", "@/m.r16", "--preview", "@/small/p.png"}, kGiB, kGiB, {}},
      {"wrongly reported, ignored", {"--size", "65", "-o", "@/m.r16", "--ignore-free-space"}, 0, 0, {}},
  };
  // In the compressed case, 4097 × 4097 points at two bytes each are 33,570,818 bytes, about 32.02
  // MiB, just over the 33,554,432 bytes (32 MiB) given, so the uncompressed bound refuses it.
  for (const auto& c : cases) {
    // The directory is reset between cases: small is emptied and recreated, and any file an
    // earlier successful case wrote is removed.
    std::filesystem::remove_all(directory / "small");
    std::filesystem::create_directory(directory / "small");
    for (const std::string& name : DirectoryNames(directory.Path())) {
      if (name != "small") std::filesystem::remove(directory / name);
    }
    std::vector<std::string> args;
    // Only arguments beginning with "@" are rewritten, with the "@" replaced by the directory
    // path.
    for (const std::string& arg : c.args) args.push_back(arg[0] == '@' ? directory.Path().string() + arg.substr(1) : arg);
    const std::string small = directory / "small";
    // The fake's first field tells file systems apart, 2 for the small directory and 1 for any
    // other, so a preview there is counted against its own free bytes.
    const FreeSpaceQuery fake = [&](const std::string& folder) -> std::optional<FileSystemSpace> {
      // The match is on exact path text, so the query must be asked for the directory spelled as
      // here.
      if (folder == small) return FileSystemSpace{2, c.smallFree};
      return FileSystemSpace{1, c.mainFree};
    };
    const RunResult result = RunTool(args, false, std::nullopt, fake);
    // A case without message parts must succeed and is checked no further.
    if (c.messageParts.empty()) {
      EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
      continue;
    }
    EXPECT_EQ(result.exitCode, 1) << c.name;
    for (const std::string& part : c.messageParts) {
      // The first "@" in the expected text is replaced by the directory path, as in the arguments.
      const std::string expected = part.find('@') == std::string::npos
                                       ? part
                                       : part.substr(0, part.find('@')) + directory.Path().string() +
                                             part.substr(part.find('@') + 1);
      EXPECT_TRUE(Contains(result.err, expected)) << c.name << ": " << result.err << "lacks: " << expected;
    }
    // Before any work: not even the entries line, and no file.
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"small"}) << c.name;
    EXPECT_TRUE(DirectoryNames(directory / "small").empty()) << c.name;
  }
}

// The bound the check takes for each file holds for the files written,
// exactly for raw heightmaps: on the roughest map, whose heights compress
// worst, in every format, whole and in tiles, with each kind of file beside
// (meshes at error 0, which keep nearly every point of it; splat maps).
TEST(TerrainTool, EveryFileIsAtMostTheSizeTheFreeSpaceCheckCounts) {
  const ScratchDirectory directory;
  const std::vector<std::vector<std::string>> runs = {
      {"--size", "513", "-o", "@/m.r16"},
      {"--size", "513", "-o", "@/m.r32", "--tiles", "2"},
      {"--size", "513", "-o", "@/m.png", "--normal-map", "@/n.png"},
      {"--size", "513", "-o", "@/m.exr", "--preview", "@/p.png"},
      {"--size", "513", "-o", "@/m.tif", "--tiles", "4"},
      {"--size", "700x300", "-o", "@/m.tif", "--stream"},
      {"--size", "257", "-o", "@/t.r16", "--tiles", "2", "--mesh", "@/t.obj", "--mesh-lods", "0,5"},
      {"--size", "257", "--mesh", "@/m.gltf", "--mesh-lods", "0,0.5"},
      {"--size", "257", "--mesh", "@/m.glb", "--mesh-error", "0"},
      {"--size", "700x300", "-o", "@/c.tif", "--cog", "--stream"},
      {"--size", "513", "-o", "@/c.tif", "--cog", "--tiles", "2"},
      {"--size", "513", "-o", "@/s.png", "--tiles", "2", "--splat", "@/splat.png", "--splat-layers"}};
  for (const std::vector<std::string>& run : runs) {
    // Roughness 100 and seed 5 go first in every run, so each run is rough and repeatable.
    std::vector<std::string> args = {"--roughness", "100", "--seed", "5"};
    for (const std::string& arg : run) args.push_back(arg[0] == '@' ? directory.Path().string() + arg.substr(1) : arg);
    std::ostringstream out;
    std::ostringstream err;
    // Parsing with private streams yields the same request the run receives, without mixing parser
    // output into the run's.
    const ParsedCommand parsed = ParseCommandLine(args, out, err);
    ASSERT_TRUE(parsed.request) << err.str();
    const RunResult result = RunTool(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const TerrainRequest& request = *parsed.request;
    // file_size reads what this run just wrote, since same-named files from earlier runs in the
    // shared directory were replaced.
    for (const PlannedOutput& plan : PlanOutputs(request)) {
      const std::uint64_t bound = MostFileBytes(plan, request, heightmaps::KeptColumns(request.entries),
                                                heightmaps::KeptRows(request.entries));
      const std::uint64_t size = std::filesystem::file_size(plan.path);
      EXPECT_LE(size, bound) << plan.path;
      // Only raw r16 and r32 heightmaps must reach the bound exactly; every other file only has to
      // stay within it.
      const bool raw = plan.kind == PlannedOutput::Kind::Heightmap &&
                       (request.heightmapFormat == heightmaps::HeightmapFormat::Raw16 ||
                        request.heightmapFormat == heightmaps::HeightmapFormat::Raw32);
      if (raw) {
        EXPECT_EQ(size, bound) << plan.path;
      }
    }
  }
}

// A run whose commit waits for another's says so once, naming who holds
// the directory (here this process, through another open description).
TEST(TerrainTool, ACommitThatWaitsForAnotherRunSaysForWhom) {
  const ScratchDirectory directory;
  // flock locks belong to the open file description, so this descriptor's exclusive lock holds off
  // the run's own lock on the directory even within one process.
  const int held = open(directory.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // Closing the descriptor after 700 ms drops the lock and lets the waiting run commit. The thread
  // is joined before any assertion.
  std::thread release([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    close(held);
  });
  const RunResult result = RunTool({"--size", "65", "-o", directory / "m.r16"});
  release.join();
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The waiting line names this process's id, since this process holds the lock.
  const std::string line = "waiting for another run, process " + std::to_string(getpid());
  EXPECT_TRUE(Contains(result.out, line)) << result.out;
  EXPECT_TRUE(Contains(result.out, "to finish replacing files in '" + directory.Path().string() + "'")) << result.out;
  // The first and last "waiting for" are at one position, so the line is printed once however long
  // the wait.
  EXPECT_EQ(result.out.find("waiting for"), result.out.rfind("waiting for")) << result.out;
  // Unhindered, a run says nothing of the kind.
  const RunResult free = RunTool({"--size", "65", "-o", directory / "m.r16"});
  EXPECT_FALSE(Contains(free.out, "waiting")) << free.out;
}

TEST(TerrainTool, ShowsProgressOnATerminalOnly) {
  const ScratchDirectory directory;
  const std::vector<std::string> args = {"--size", "2049", "-o", directory / "map.r16"};
  // The second argument makes the run behave as on a terminal, and 2049 points per side give
  // progress enough work to report up to 100%.
  const RunResult terminal = RunTool(args, true);
  ASSERT_EQ(terminal.exitCode, 0) << terminal.err;
  EXPECT_TRUE(Contains(terminal.err, "generating 2049 x 2049 points")) << terminal.err;
  EXPECT_TRUE(Contains(terminal.err, "100%")) << terminal.err;
  // Redirected, a successful run writes nothing at all to the error stream.
  const RunResult redirected = RunTool(args, false);
  ASSERT_EQ(redirected.exitCode, 0);
  EXPECT_EQ(redirected.err, "");
}

TEST(TerrainTool, HelpAndVersionSucceed) {
  const RunResult help = RunTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // "=346" requires the help to show the default seed the first test expects; "Exit codes" and
  // "Examples:" must be present too.
  for (const char* option : {"--size", "--spacing", "--seed", "--roughness", "--max-height", "--glaciation", "-o",
                             "--format", "--preview", "--preview-size", "--raw", "--version", "=346", "Exit codes",
                             "--ignore-free-space", "Examples:"}) {
    EXPECT_TRUE(Contains(help.out, option)) << option;
  }
  // What the tool does now: every format streams, bands allow 64 tiles.
  for (const char* now : {"to 262145 without erosion", "64 written in bands", "the heightmap in any format"}) {
    EXPECT_TRUE(Contains(help.out, now)) << now << "\n" << help.out;
  }
  // These are texts the help must not contain.
  for (const char* stale : {"for r16 and r32", "N, at most 16, must", "(r16, r32, or their tiles)"}) {
    EXPECT_FALSE(Contains(help.out, stale)) << stale;
  }
  const RunResult version = RunTool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The version text is compared whole, newline included.
  EXPECT_EQ(version.out, "fractal-terrain 1.0.0\n");
}

TEST(GridSizes, AreTwoToThePowerKPlusOneWithinTheBounds) {
  // Accepted sizes are 2^k + 1 from 65 to 32769.
  for (std::int32_t size : {65, 129, 257, 513, 1025, 2049, 4097, 8193, 16385, 32769}) {
    EXPECT_TRUE(IsAcceptedGridSize(size)) << size;
  }
  // 2, 3 and 33 are of the form 2^k + 1 but below 65, and 65537 is above 32769; the rest are not
  // of that form. INT_MIN is written as −2147483647 − 1 because 2147483648 does not fit an int
  // literal.
  for (std::int32_t size : {-2147483647 - 1, -63, 0, 2, 3, 33, 64, 66, 256, 258, 32768, 65537, 2147483647}) {
    EXPECT_FALSE(IsAcceptedGridSize(size)) << size;
  }
}

TEST(ThreadRunner, CallsEveryIndexExactlyOnce) {
  for (unsigned threads : {1u, 2u, 7u}) {
    ThreadRunner runner(threads);
    // ParallelRunner pairs a plain function with its context. The callback gets back the context
    // pointer and an index, so the counters travel through &calls.
    const ParallelRunner parallel = runner.Runner();
    for (int count : {0, 1, 5, 1000}) {
      std::vector<std::atomic<int>> calls(static_cast<std::size_t>(count));
      parallel.run(
          parallel.runner, count,
          [](void* context, int index) { (*static_cast<std::vector<std::atomic<int>>*>(context))[index]++; },
          &calls);
      // Each index from 0 to count − 1 must be called exactly once for 1, 2 and 7 threads; count 0
      // must make no call.
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(calls[i].load(), 1) << threads << " threads, count " << count << ", index " << i;
      }
    }
  }
}

TEST(AvailableMemory, ReadsMeminfoAndControlGroupLimits) {
  const std::string meminfo =
      "MemTotal:       24000000 kB\nMemFree:        1000 kB\nMemAvailable:   2000 kB\nSwapFree:       48 kB\n";
  // The expected 2048 kB is MemAvailable's 2000 plus SwapFree's 48, times 1024; MemFree and
  // MemTotal are not added.
  EXPECT_EQ(AvailableMemoryFromMeminfo(meminfo), std::uint64_t{2048} * 1024);
  EXPECT_EQ(AvailableMemoryFromMeminfo("MemAvailable: 10 kB\n"), std::uint64_t{10240});
  // Without a MemAvailable line there is no answer, even when MemTotal is given.
  EXPECT_EQ(AvailableMemoryFromMeminfo("MemTotal: 10 kB\n"), std::nullopt);
  EXPECT_EQ(AvailableMemoryFromMeminfo(""), std::nullopt);
  // The limit comes first, then usage: 1000 − 400 leaves 600, and usage above the limit gives 0
  // rather than wrapping. "max" means no limit and, like empty texts, gives no answer.
  EXPECT_EQ(CgroupMemoryLeft("1000\n", "400\n"), std::uint64_t{600});
  EXPECT_EQ(CgroupMemoryLeft("1000\n", "1400\n"), std::uint64_t{0});
  EXPECT_EQ(CgroupMemoryLeft("max\n", "400\n"), std::nullopt);
  EXPECT_EQ(CgroupMemoryLeft("", ""), std::nullopt);
}

}  // namespace
}  // namespace fractal::cli
