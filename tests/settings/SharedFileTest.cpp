// The file operations under the file store: replacement that nothing
// interrupts halfway.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ScratchFiles.h"
#include "SharedFile.h"

namespace fractal::settings {
namespace {

namespace fs = std::filesystem;
using testing::NamesIn;
using testing::ReadText;

// Contents of a few pages that show when they are cut short.
std::string Contents(int number) {
  return "begin " + std::to_string(number) + "\n" + std::string(20000, 'x') + "\nend\n";
}

bool IsComplete(const std::string& text) {
  return text.rfind("begin ", 0) == 0 && text.size() > 4 && text.compare(text.size() - 4, 4, "end\n") == 0;
}

using SharedFileTest = testing::ScratchDirectoryTest;

// A process that replaces the file over and over is interrupted at some
// point of a replacement, mostly while the new contents are being flushed:
// the file holds complete contents and no staging file is left.
TEST_F(SharedFileTest, AnInterruptLeavesNoStagingFile) {
  for (const StagingFile staging : {StagingFile::Unnamed, StagingFile::Named}) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string name = std::string(staging == StagingFile::Unnamed ? "unnamed" : "named") +
                               " staging, signal " + std::to_string(signal);
      const fs::path directory = root_ / "case";
      const fs::path target = directory / "store.ini";
      fs::remove_all(directory);
      fs::create_directories(directory);
      int replaced[2];
      ASSERT_EQ(::pipe(replaced), 0);
      const pid_t child = ::fork();
      if (child == 0) {
        ::alarm(60);
        ::close(replaced[0]);
        for (int number = 0;; ++number) {
          if (!ReplaceFile(target, Contents(number), staging)) ::_exit(1);
          if (::write(replaced[1], "r", 1) != 1) ::_exit(2);
        }
      }
      ASSERT_GT(child, 0);
      ::close(replaced[1]);
      // Interrupt once a few replacements are done, as soon as the staging
      // file shows, or after some more replacements if it never does.
      const auto readReplacements = [&](int wanted) {
        char done[32];
        int got = 0;
        while (got < wanted) {
          const ssize_t read = ::read(replaced[0], done, std::min<std::size_t>(sizeof done, wanted - got));
          if (read < 0 && errno == EAGAIN) return got;
          if (read <= 0) return -1;
          got += static_cast<int>(read);
        }
        return got;
      };
      bool running = readReplacements(5) == 5;
      ::fcntl(replaced[0], F_SETFL, O_NONBLOCK);
      const fs::path stagingName = target.string() + ".saving";
      for (int more = 0; running && more < 20 && !fs::exists(stagingName);) {
        const int got = readReplacements(1);
        running = got >= 0;
        more += std::max(got, 0);
      }
      ::kill(child, signal);
      ::close(replaced[0]);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(running) << name << ": replacement failed, status " << status;
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << name << ", status " << status;
      EXPECT_EQ(NamesIn(directory), std::set<std::string>{"store.ini"}) << name;
      EXPECT_TRUE(IsComplete(ReadText(target))) << name;
    }
  }
}

TEST_F(SharedFileTest, ReplacementKeepsThePermissionsAndReplacesALeftover) {
  for (const StagingFile staging : {StagingFile::Unnamed, StagingFile::Named}) {
    const fs::path target = root_ / (staging == StagingFile::Unnamed ? "unnamed.ini" : "named.ini");
    ASSERT_TRUE(ReplaceFile(target, "first\n", staging));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // What a killed process may leave under the staging name.
    std::ofstream(target.string() + ".saving") << "left over";
    ASSERT_TRUE(ReplaceFile(target, "second\n", staging));
    EXPECT_EQ(ReadText(target), "second\n");
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(target.string() + ".saving"));
  }
}

TEST_F(SharedFileTest, AFailedReplacementLeavesTheTargetAsItWas) {
  // The target is a directory: the rename cannot replace it.
  const fs::path target = root_ / "store.ini";
  fs::create_directories(target / "inside");
  for (const StagingFile staging : {StagingFile::Unnamed, StagingFile::Named}) {
    EXPECT_FALSE(ReplaceFile(target, "text\n", staging));
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(NamesIn(root_), std::set<std::string>{"store.ini"});
  }
}

}  // namespace
}  // namespace fractal::settings
