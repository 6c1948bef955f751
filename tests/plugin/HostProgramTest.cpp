// fractal-host run with the plug-in as a person runs it, the dialog answered
// on its standard input: the grid it saves, the files it replaces and the
// statuses it promises, also when made to misbehave.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileReaders.h"

namespace fractal::host {
namespace {

using testing::DirectoryNames;
using testing::ScratchDirectory;

struct HostRun {
  int status;
  std::string output;  // stdout and stderr together
};

// Runs the host on the plug-in with options, the dialog's entries answered
// with a 65-point grid and OK. shellPrefix runs first in the same subshell.
HostRun RunHost(const std::string& options, const std::string& shellPrefix = "",
                const std::string& plugin = FRACTAL_PLUGIN_LIBRARY) {
  const ScratchDirectory settings;
  const std::string command = "(" + shellPrefix + "printf '65\\n30\\n346\\n10\\n1000\\n20\\nOK\\n' | " +
                              "FRACTAL_SETTINGS_HOME='" + settings.Path().string() + "' '" + FRACTAL_HOST_PROGRAM +
                              "' '" + plugin + "' " + options + ") 2>&1";
  HostRun run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, got);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string ReadText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = testing::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Made to report dimensions it never allocated, the host refuses to save
// (status 6) in every format, and the file it would have replaced stays.
// Dimensions it does hold are saved as held.
TEST(HostProgram, SavesOnlyTheGridItHolds) {
  const char* const refused[] = {"--row-length -5", "--row-length 0", "--row-count -1", "--row-count 0",
                                 "--row-length 2147483647", "--row-length -65 --row-count -65"};
  for (const char* misbehaviour : refused) {
    for (const char* extension : {".raw", ".png", ".r16"}) {
      SCOPED_TRACE(std::string(misbehaviour) + ", " + extension);
      const ScratchDirectory directory;
      const std::string grid = directory / (std::string("grid") + extension);
      std::ofstream(grid) << "older grid";
      const HostRun run = RunHost(std::string(misbehaviour) + " -o '" + grid + "' --log /dev/null");
      EXPECT_EQ(run.status, 6) << run.output;
      EXPECT_TRUE(Contains(run.output, "holds no heights")) << run.output;
      EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{std::string("grid") + extension});
      EXPECT_EQ(ReadText(grid), "older grid");
    }
  }

  const ScratchDirectory directory;
  const HostRun narrow = RunHost("--row-length 33 -o '" + (directory / "narrow.png") + "' --log /dev/null");
  ASSERT_EQ(narrow.status, 0) << narrow.output;
  const std::optional<testing::PngPicture> picture = testing::ReadPng(directory / "narrow.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 33u);
  EXPECT_EQ(picture->height, 65u);
  const HostRun short_ = RunHost("--row-count 20 -o '" + (directory / "short.raw") + "' --log /dev/null");
  ASSERT_EQ(short_.status, 0) << short_.output;
  EXPECT_EQ(testing::ReadBytes(directory / "short.raw").size(), 65u * 20 * 4);
}

// Every format goes through the generator's output files: complete or not
// at all, a heightmap and its sidecar together, modes kept, no device or
// FIFO replaced, messages naming the user's file.
TEST(HostProgram, ReplacesItsFilesCompleteOrNotAtAll) {
  const ScratchDirectory directory;
  const std::string raw = directory / "grid.raw";
  std::ofstream(raw) << "older grid";
  chmod(raw.c_str(), 0600);
  const HostRun saved = RunHost("-o '" + raw + "' --log /dev/null");
  ASSERT_EQ(saved.status, 0) << saved.output;
  EXPECT_EQ(testing::ReadBytes(raw).size(), 65u * 65 * 4);
  struct stat status {};
  ASSERT_EQ(stat(raw.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // A file that outgrows the file size limit ("File too large"), as a full
  // disk would stop it: the older file stays, whole.
  std::ofstream(raw) << "older grid";
  const HostRun tooLarge = RunHost("-o '" + raw + "' --log /dev/null", "trap '' XFSZ; ulimit -f 4; ");
  EXPECT_EQ(tooLarge.status, 6) << tooLarge.output;
  EXPECT_TRUE(Contains(tooLarge.output, "cannot write '" + raw + "': " + std::strerror(EFBIG))) << tooLarge.output;
  EXPECT_EQ(ReadText(raw), "older grid");

  // The sidecar cannot be written: the older .r16 keeps its contents.
  const std::string r16 = directory / "grid.r16";
  std::ofstream(r16) << "older r16";
  std::filesystem::create_directory(r16 + ".json");
  const HostRun noSidecar = RunHost("-o '" + r16 + "' --log /dev/null");
  EXPECT_EQ(noSidecar.status, 6) << noSidecar.output;
  EXPECT_TRUE(Contains(noSidecar.output, r16 + ".json")) << noSidecar.output;
  EXPECT_EQ(ReadText(r16), "older r16");

  const std::string fifo = directory / "fifo.raw";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const HostRun toFifo = RunHost("-o '" + fifo + "' --log /dev/null");
  EXPECT_EQ(toFifo.status, 6) << toFifo.output;
  EXPECT_TRUE(Contains(toFifo.output, "named pipe")) << toFifo.output;
  ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));

  EXPECT_EQ(DirectoryNames(directory.Path()),
            (std::vector<std::string>{"fifo.raw", "grid.r16", "grid.r16.json", "grid.raw"}));
}

TEST(HostProgram, ALogThatCannotBeWrittenIsStatusSix) {
  const ScratchDirectory directory;
  const HostRun full = RunHost("-o '" + (directory / "grid.raw") + "' --log /dev/full");
  EXPECT_EQ(full.status, 6) << full.output;
  EXPECT_TRUE(Contains(full.output, "cannot write the log file /dev/full")) << full.output;

  const HostRun written = RunHost("-o '" + (directory / "grid.raw") + "' --log '" + (directory / "calls.log") + "'");
  EXPECT_EQ(written.status, 0) << written.output;
  EXPECT_TRUE(Contains(ReadText(directory / "calls.log"), "NewGrid(0, 65, 65, 30, 30)"));
}

// The log never goes over the grid's files or the plug-in, however spelled:
// refused before anything is loaded or written (usage, status 2), with the
// options on both sides named. So is a grid file that is the plug-in.
TEST(HostProgram, TheLogIsNeverTheGridNorThePlugIn) {
  const ScratchDirectory directory;
  const std::string plugin = directory / "copy.so";
  std::filesystem::copy_file(FRACTAL_PLUGIN_LIBRARY, plugin);
  std::filesystem::create_symlink("copy.so", directory / "link.so");
  std::ofstream(directory / "g.r32") << "an older grid";
  const std::string d = directory.Path().string() + "/";
  const struct {
    std::string options;
    std::vector<std::string> messageParts;
  } cases[] = {
      {"--log '" + d + "g.r32' -o '" + d + "g.r32'", {"--log '" + d + "g.r32' is the same file as -o"}},
      {"--log '" + d + "./g.r16.json' -o '" + d + "g.r16'", {"--log", "-o's sidecar"}},
      {"--log '" + d + "copy.so' -o '" + d + "new.raw'", {"--log '" + d + "copy.so' is the plug-in"}},
      {"--log '" + d + "link.so' -o '" + d + "new.raw'", {"--log '" + d + "link.so' is the plug-in"}},
      {"-o '" + d + "sub/../copy.so'", {"-o '" + d + "sub/../copy.so' is the plug-in"}},
  };
  std::filesystem::create_directory(directory / "sub");
  const auto before = DirectoryNames(directory.Path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const HostRun run = RunHost(c.options, "", plugin);
    EXPECT_EQ(run.status, 2) << run.output;
    for (const std::string& part : c.messageParts) EXPECT_TRUE(Contains(run.output, part)) << run.output;
    EXPECT_EQ(DirectoryNames(directory.Path()), before);
    EXPECT_EQ(ReadText(directory / "g.r32"), "an older grid");
    EXPECT_EQ(testing::ReadBytes(plugin), testing::ReadBytes(FRACTAL_PLUGIN_LIBRARY));
  }
}

}  // namespace
}  // namespace fractal::host
