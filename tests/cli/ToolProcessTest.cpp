// The fractal-terrain program itself: exit codes as a shell sees them, an
// interrupted or killed run that leaves no temporary file behind, a reader
// that stops reading, and the limit of open files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FileReaders.h"

extern char** environ;

namespace fractal::cli {
namespace {

using testing::DirectoryNames;
using testing::ScratchDirectory;

int ExitCodeOf(const std::string& arguments) {
  const std::string command = std::string("'") + FRACTAL_TERRAIN_PROGRAM + "' " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ToolProcess, ExitCodesAreConventional) {
  const ScratchDirectory directory;
  EXPECT_EQ(ExitCodeOf("--help"), 0);
  EXPECT_EQ(ExitCodeOf("--version"), 0);
  EXPECT_EQ(ExitCodeOf("--size 65 -o '" + (directory / "map.exr") + "'"), 0);
  EXPECT_EQ(ExitCodeOf("--size 262146 -o '" + (directory / "map.png") + "'"), 2);
  EXPECT_EQ(ExitCodeOf("--no-such-option"), 2);
  EXPECT_EQ(ExitCodeOf("-o '" + (directory / "missing/map.png") + "'"), 1);
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"map.exr"});
}

// Every output is held open until all are committed, two descriptors each:
// the most tiles with all their files need more than the 1024 that most
// systems give a process, which the tool raises to the hard limit. Here a
// soft limit of 256 and 8 x 8 tiles of four files stand for them.
TEST(ToolProcess, OutputsBeyondTheSoftLimitOfOpenFilesAreWritten) {
  const ScratchDirectory directory;
  const std::string hard = "[ \"$(ulimit -Hn)\" = unlimited ] || [ \"$(ulimit -Hn)\" -ge 1024 ]";
  if (std::system(hard.c_str()) != 0) GTEST_SKIP() << "the hard limit of open files is below 1024";
  const std::string command = "ulimit -Sn 256; '" + std::string(FRACTAL_TERRAIN_PROGRAM) +
                              "' --size 65 --erosion 1 --tiles 8 -o '" + (directory / "t.png") +
                              "' --erosion-masks '" + (directory / "m") + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(DirectoryNames(directory.Path()).size(), 64u * 4u + 1u);  // and the manifest
}

// Interrupted (SIGTERM) or killed outright (SIGKILL) once its files are
// claimed, a run leaves no temporary file, and the file it would have
// replaced keeps its contents.
TEST(ToolProcess, AnInterruptedOrKilledRunLeavesOnlyTheOldFiles) {
  for (const int signalNumber : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signalNumber);
    const ScratchDirectory directory;
    const std::string heightmap = directory / "map.png";
    const std::string preview = directory / "preview.png";
    { std::ofstream(heightmap) << "an older map"; }
    std::vector<std::string> args = {FRACTAL_TERRAIN_PROGRAM, "--size", "8193", "-o", heightmap, "--preview", preview};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    pid_t child = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);

    // The run prints its entries once its files are claimed: stop it then.
    std::string printed;
    char c = 0;
    while (printed.find('\n') == std::string::npos && read(output[0], &c, 1) == 1) printed += c;
    EXPECT_EQ(printed.rfind("entries: ", 0), 0u) << printed;
    kill(child, signalNumber);
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << "status " << status;
    EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"map.png"});
    const std::vector<std::uint8_t> old = testing::ReadBytes(heightmap);
    EXPECT_EQ(std::string(old.begin(), old.end()), "an older map");
  }
}

// `fractal-terrain ... | head -1`: the reader of the report goes away, and
// the run still writes its files and succeeds.
TEST(ToolProcess, AReaderThatStopsReadingDoesNotCostTheFiles) {
  const ScratchDirectory directory;
  std::vector<std::string> args = {FRACTAL_TERRAIN_PROGRAM, "--size", "65", "-o", directory / "map.png",
                                   "--preview", directory / "preview.png"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  close(output[0]);  // nobody reads
  pid_t child = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(DirectoryNames(directory.Path()), (std::vector<std::string>{"map.png", "preview.png"}));
  EXPECT_TRUE(testing::ReadPng(directory / "map.png"));
}

// 16 x 16 tiles with sidecars and normal maps are 769 files, held open
// until all are complete: within the common limit of 1024 open files, also
// when only the hard limit allows them; beyond it, the message says so.
TEST(ToolProcess, ManyTilesFitTheLimitOfOpenFilesOrTheMessageNamesIt) {
  const struct {
    rlim_t soft;
    rlim_t hard;
    int exitCode;
    std::vector<std::string> messageParts;
  } cases[] = {
      {1024, 1024, 0, {}},
      {256, 1024, 0, {}},
      {512, 512, 1, {"too many open files", "769 files", "may have 512 files open", "ulimit -n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.soft) + ", at most " + std::to_string(c.hard));
    const ScratchDirectory directory;
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const struct rlimit limit{c.soft, c.hard};
      dup2(errors[1], STDERR_FILENO);
      const int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, STDOUT_FILENO);
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(120);
      const std::string map = directory / "m.r16";
      const std::string normals = directory / "n.png";
      execl(FRACTAL_TERRAIN_PROGRAM, FRACTAL_TERRAIN_PROGRAM, "--size", "513", "--tiles", "16", "-o", map.c_str(),
            "--normal-map", normals.c_str(), static_cast<char*>(nullptr));
      _exit(121);
    }
    close(errors[1]);
    std::string message;
    char buffer[1024];
    for (ssize_t got; (got = read(errors[0], buffer, sizeof buffer)) > 0;) message.append(buffer, got);
    close(errors[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << message;
    for (const std::string& part : c.messageParts) EXPECT_NE(message.find(part), std::string::npos) << message;
    EXPECT_EQ(DirectoryNames(directory.Path()).size(), c.exitCode == 0 ? 769u : 0u);
  }
}

}  // namespace
}  // namespace fractal::cli
