// The fractal-terrain program during a long erosion: its progress on a
// terminal (a pseudo-terminal here) and none elsewhere, and a stop within a
// moment at Ctrl-C and the other terminating signals, leaving the old files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FileReaders.h"

extern char** environ;

namespace fractal::cli {
namespace {

using testing::DirectoryNames;
using testing::ScratchDirectory;
using Clock = std::chrono::steady_clock;

// Far longer than any test waits: the run is always stopped by a signal.
const std::vector<std::string> kLongErosion = {"--size", "257", "--erosion", "1", "--erosion-iterations", "100000"};

// A stop this long after the signal is no longer prompt.
constexpr auto kPromptStop = std::chrono::seconds(2);

// Starts the tool with these arguments, its standard output on outFd and
// its messages on errFd.
pid_t StartTool(std::vector<std::string> args, int outFd, int errFd) {
  args.insert(args.begin(), FRACTAL_TERRAIN_PROGRAM);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  // The signals act as in a terminal's foreground, whatever this test
  // inherited (a background job ignores SIGINT).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signalNumber);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  if (posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ) != 0) child = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// Reads fd until the text read holds part or timeout passes; the text.
std::string ReadUntil(int fd, const std::string& part, std::chrono::seconds timeout) {
  std::string text;
  const Clock::time_point end = Clock::now() + timeout;
  while (text.find(part) == std::string::npos && Clock::now() < end) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

struct Stop {
  int status;
  Clock::duration took;
};

Stop SignalAndWait(pid_t child, int signalNumber) {
  const Clock::time_point sent = Clock::now();
  kill(child, signalNumber);
  int status = 0;
  waitpid(child, &status, 0);
  return {status, Clock::now() - sent};
}

// The directory of a run that replaces map.png, which holds older contents.
struct RunDirectory {
  ScratchDirectory directory;
  std::string heightmap = directory / "map.png";
  RunDirectory() { std::ofstream(heightmap) << "an older map"; }

  void ExpectOnlyTheOldMap() const {
    EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"map.png"});
    const std::vector<std::uint8_t> old = testing::ReadBytes(heightmap);
    EXPECT_EQ(std::string(old.begin(), old.end()), "an older map");
  }
};

TEST(ToolTerminal, ShowsTheErosionsRoundsAndStopsPromptlyAtCtrlC) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) GTEST_SKIP() << "no pseudo-terminal";
  const int terminalEnd = open(ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminalEnd, 0);
  const int nowhere = open("/dev/null", O_WRONLY);
  const RunDirectory run;
  std::vector<std::string> args = kLongErosion;
  args.insert(args.end(), {"-o", run.heightmap});
  const pid_t child = StartTool(args, nowhere, terminalEnd);
  close(terminalEnd);
  close(nowhere);
  ASSERT_GT(child, 0);

  const std::string shown = ReadUntil(terminal, "rounds/s", std::chrono::seconds(60));
  EXPECT_NE(shown.find("\reroding: "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" of 100000 rounds ("), std::string::npos) << shown;
  EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
  const Stop stop = SignalAndWait(child, SIGINT);
  close(terminal);
  EXPECT_TRUE(WIFSIGNALED(stop.status) && WTERMSIG(stop.status) == SIGINT) << "status " << stop.status;
  EXPECT_LT(stop.took, kPromptStop);
  run.ExpectOnlyTheOldMap();
}

TEST(ToolTerminal, EveryTerminatingSignalStopsAnErosionPromptlyAndOffATerminalNothingIsShown) {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    const RunDirectory run;
    std::vector<std::string> args = kLongErosion;
    args.insert(args.end(), {"-o", run.heightmap});
    const pid_t child = StartTool(args, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    ASSERT_GT(child, 0);
    // The entries are printed once the files are claimed; the synthesis of
    // 257 points takes a millisecond, and a progress line would be drawn
    // within a second of the erosion's start.
    EXPECT_EQ(ReadUntil(out[0], "\n", std::chrono::seconds(30)).rfind("entries: ", 0), 0u);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Stop stop = SignalAndWait(child, signalNumber);
    EXPECT_TRUE(WIFSIGNALED(stop.status) && WTERMSIG(stop.status) == signalNumber) << "status " << stop.status;
    EXPECT_LT(stop.took, kPromptStop);
    EXPECT_EQ(ReadUntil(err[0], "\n", std::chrono::seconds(1)), "");
    close(out[0]);
    close(err[0]);
    run.ExpectOnlyTheOldMap();
  }
}

}  // namespace
}  // namespace fractal::cli
