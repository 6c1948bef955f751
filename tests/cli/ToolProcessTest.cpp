// The fractal-terrain program itself: exit codes as a shell sees them, and
// an interrupted run that leaves no temporary file behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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
  EXPECT_EQ(ExitCodeOf("--size 32770 -o '" + (directory / "map.png") + "'"), 2);
  EXPECT_EQ(ExitCodeOf("--no-such-option"), 2);
  EXPECT_EQ(ExitCodeOf("-o '" + (directory / "missing/map.png") + "'"), 1);
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"map.exr"});
}

TEST(ToolProcess, AnInterruptedRunRemovesItsTemporaryFiles) {
  const ScratchDirectory directory;
  const std::string heightmap = directory / "map.png";
  const std::string preview = directory / "preview.png";
  std::vector<std::string> args = {FRACTAL_TERRAIN_PROGRAM, "--size", "8193", "-o", heightmap, "--preview", preview};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // The temporary files exist from the start of the run; interrupt it then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (DirectoryNames(directory.Path()).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(DirectoryNames(directory.Path()).size(), 2u);
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_TRUE(DirectoryNames(directory.Path()).empty());
}

}  // namespace
}  // namespace fractal::cli
