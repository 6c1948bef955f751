// The file store of platforms without a registry.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FileSettingsStore.h"
#include "FractalSettings.h"
#include "ScratchFiles.h"

namespace fractal::settings {
namespace {

namespace fs = std::filesystem;
using testing::NamesIn;
using testing::ReadText;

// Creates the parent directories first, so a test can plant a file where the store has not made
// its directory yet. Binary mode writes each "\n" as it stands. The stream is a temporary, so it
// is flushed and closed at the end of this statement, before any later line opens the file.
void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Runs body in a child process and gives its exit status, or 128 + the
// signal that ended it. An alarm ends a child that blocks, rather than the
// whole test run.
int StatusOfChild(const std::function<int()>& body) {
  // The child leaves through _exit, which skips atexit handlers and stdio flushing, so it neither
  // runs the parent's test teardown nor writes the parent's buffered output a second time.
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(60);
    ::_exit(body());
  }
  int status = 0;
  // Gives -1 when fork fails or waitpid does not report this child; any caller expecting 0 then
  // fails.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  // A normal exit gives its code, so a body returning 2 gives 2. A child ended by a signal gives
  // 128 plus that signal's number, so the callers' messages can tell a blocked child from a wrong
  // result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A fresh root directory per test, removed afterwards.
class FileStoreTest : public testing::ScratchDirectoryTest {
 protected:
  // The base SetUp runs first so that the per-test root exists before file_ is built from it.
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    // The store is expected to place the settings key's file under the root at this path. If
    // FileForKey changes how it maps key paths, this path must change with it.
    file_ = root_ / "Tarnwick" / "Vellacrest.ini";
  }

  fs::path file_;
  // Each call builds a new store on the same root, so tests that use several stores share only the
  // file on disk.
  FileSettingsStore Store() const { return FileSettingsStore(root_); }
};

// GridSpacing 0.1f is a float widened to double and written with enough digits to read back
// exactly, hence 0.10000000149011612 rather than 0.1.
TEST_F(FileStoreTest, SavesReadableTextUnderTheKeysPath) {
  FileSettingsStore store = Store();
  ASSERT_TRUE(SaveFractalSettings(store, FractalSettings{2, 0.1f, 346, 10, 1000, 20}));
  EXPECT_EQ(ReadText(file_),
            "[FractalPlugin]\n"
            "GridSizeIdx=2\n"
            "GridSpacing=0.10000000149011612\n"
            "Seed=346\n"
            "Roughness=10\n"
            "MaxHeight=1000\n"
            "Flattening=20\n");
  // Nothing but the file itself and its lock is left behind.
  EXPECT_EQ(NamesIn(file_.parent_path()),
            (std::set<std::string>{"Vellacrest.ini", "Vellacrest.ini.lock"}));
}

// The round trip goes through text, so the values cover the hard cases: a negative zero, the
// smallest denormal, the largest double, and tiny or repeating fractions.
TEST_F(FileStoreTest, DoublesReadBackBitForBit) {
  const double values[] = {static_cast<double>(0.1f),
                           static_cast<double>(30.1f),
                           1.0 / 3.0,
                           -0.0,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(),
                           -123.9,
                           1e-300};
  FileSettingsStore store = Store();
  {
    // The writing session lives in its own block, so it is destroyed before the reading session
    // opens.
    const auto session = store.Open(kSettingsKeyPath);
    for (std::size_t i = 0; i < std::size(values); ++i) {
      session->WriteFloat("Values", "V" + std::to_string(i), values[i]);
    }
    ASSERT_TRUE(session->Commit());
  }
  // The 99.0 fallback only shows up if a name is missing from the file.
  const auto session = store.Open(kSettingsKeyPath);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    const double read = session->ReadFloat("Values", "V" + std::to_string(i), 99.0);
    // memcmp compares bits: == would call -0.0 and 0.0 equal and hide a lost sign.
    EXPECT_EQ(std::memcmp(&read, &values[i], sizeof read), 0) << values[i];
  }
}

TEST_F(FileStoreTest, NamesCompareWithoutRegardToCase) {
  // The section and names are lower case, with spaces around '=' and before SEED, and all of them
  // must still match.
  WriteText(file_, "[fractalplugin]\ngridsizeidx = 4\n  SEED=12\n");
  FileSettingsStore store = Store();
  const FractalSettings loaded = LoadFractalSettings(store);
  EXPECT_EQ(loaded.GridSizeIdx, 4);
  EXPECT_EQ(loaded.Seed, 12);
}

// Each value that does not parse as its own kind loads that field's default, and the other fields
// are not affected.
TEST_F(FileStoreTest, TextThatIsNotItsKindLoadsTheDefault) {
  WriteText(file_,
            "[FractalPlugin]\n"
            "GridSizeIdx=abc\n"
            "GridSpacing=1e39\n"          // a double, but no float
            "Seed=99999999999\n"          // beyond 32 bits
            "Roughness=12.5\n"            // not an integer
            "MaxHeight=1e10\n"            // truncation beyond 32 bits
            "Flattening=\n");
  FileSettingsStore store = Store();
  const FractalSettings loaded = LoadFractalSettings(store);
  EXPECT_EQ(loaded.GridSizeIdx, 2);
  EXPECT_EQ(loaded.GridSpacing, 30.0f);
  // Seed's default is a random draw, so only its range is checked and not its exact value.
  EXPECT_GE(loaded.Seed, 0);
  EXPECT_LE(loaded.Seed, 32767);
  EXPECT_EQ(loaded.Roughness, 10);
  EXPECT_EQ(loaded.MaxHeight, 1000);
  EXPECT_EQ(loaded.Flattening, 20);
}

// The entry already in the section (Seed=1) is rewritten in place, while [Other]'s Seed=5 is left
// alone. Names that are not yet present are added after the section's last entry ("Extra=keep me")
// and before the line that is not an entry. Comments and blank lines stay where they are.
TEST_F(FileStoreTest, SaveKeepsEverythingElseInTheFile) {
  WriteText(file_,
            "; written by hand\n"
            "[Other]\n"
            "Seed=5\n"
            "\n"
            "[FractalPlugin]\n"
            "Seed=1\n"
            "Extra=keep me\n"
            "this line is not an entry\n");
  FileSettingsStore store = Store();
  ASSERT_TRUE(SaveFractalSettings(store, FractalSettings{1, 2.5f, 7, 8, 9, 10}));
  EXPECT_EQ(ReadText(file_),
            "; written by hand\n"
            "[Other]\n"
            "Seed=5\n"
            "\n"
            "[FractalPlugin]\n"
            "Seed=7\n"
            "Extra=keep me\n"
            "GridSizeIdx=1\n"
            "GridSpacing=2.5\n"
            "Roughness=8\n"
            "MaxHeight=9\n"
            "Flattening=10\n"
            "this line is not an entry\n");
}

// A directory stands where the file should be. The load gets defaults, and the save must then
// report false rather than write those defaults over what is there.
TEST_F(FileStoreTest, AStoreThatCannotBeReadIsNeverWrittenOver) {
  // A directory where the file should be: it cannot be read as a file.
  fs::create_directories(file_);
  WriteText(file_ / "inside", "precious");
  FileSettingsStore store = Store();
  const FractalSettings loaded = LoadFractalSettings(store);
  EXPECT_EQ(loaded.GridSizeIdx, 2);
  EXPECT_FALSE(SaveFractalSettings(store, loaded));
  EXPECT_EQ(ReadText(file_ / "inside"), "precious");
}

// A plain file stands where the key's directory should be, so the directory cannot be created. The
// load still gives defaults, and the save fails without touching that file.
TEST_F(FileStoreTest, AStoreThatCannotBeCreatedReportsFailure) {
  // A plain file where the directory should be.
  WriteText(root_ / "Tarnwick", "not a directory");
  FileSettingsStore store = Store();
  EXPECT_EQ(LoadFractalSettings(store).Roughness, 10);
  EXPECT_FALSE(SaveFractalSettings(store, FractalSettings{2, 30.0f, 1, 10, 1000, 20}));
  EXPECT_EQ(ReadText(root_ / "Tarnwick"), "not a directory");

  // An empty root maps every key to an empty path (see KeyPathsMapToFilesUnderTheRoot). Loads then
  // give defaults and saves fail.
  FileSettingsStore nowhere{fs::path()};
  EXPECT_EQ(LoadFractalSettings(nowhere).MaxHeight, 1000);
  EXPECT_FALSE(SaveFractalSettings(nowhere, FractalSettings{2, 30.0f, 1, 10, 1000, 20}));
}

// After the save the link must still be a link and the target must hold the new Seed, so the save
// writes through the link rather than putting a new file in its place.
TEST_F(FileStoreTest, SaveWritesThroughASymbolicLink) {
  const fs::path target = root_ / "kept-elsewhere.ini";
  WriteText(target, "[FractalPlugin]\nSeed=1\n");
  fs::create_directories(file_.parent_path());
  fs::create_symlink(target, file_);
  FileSettingsStore store = Store();
  ASSERT_TRUE(SaveFractalSettings(store, FractalSettings{2, 30.0f, 99, 10, 1000, 20}));
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_NE(ReadText(target).find("Seed=99\n"), std::string::npos);
}

// A FIFO would block the open until a writer came, a device may act on
// being opened: what is not a regular file reads as an empty store, and a
// save reports failure and leaves it as it is.
TEST_F(FileStoreTest, WhatIsNoRegularFileIsNeitherWaitedOnNorReplaced) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path& file, const fs::path& root)> make;  // false: not here
  };
  // The cases cover three kinds of non-regular file. Each one reports whether it could be made on
  // this system.
  const Case cases[] = {
      {"a FIFO", [](const fs::path& file, const fs::path&) { return ::mkfifo(file.c_str(), 0600) == 0; }},
      {"a link to a FIFO",
       [](const fs::path& file, const fs::path& root) {
         // The link is created first and dangles until mkfifo makes its target in the case root,
         // outside the key's directory.
         fs::create_symlink(root / "pipe", file);
         return ::mkfifo((root / "pipe").c_str(), 0600) == 0;
       }},
      {"a device (where this user may make one)",
       [](const fs::path& file, const fs::path&) {
         return ::mknod(file.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;  // a null device
       }},
  };
  // Each case gets a fresh root below root_, which is cleared first so that the previous case's
  // leftovers cannot interfere.
  for (const Case& c : cases) {
    const fs::path root = root_ / "case";
    const fs::path file = root / "Tarnwick" / "Vellacrest.ini";
    fs::remove_all(root);
    fs::create_directories(file.parent_path());
    // A case that cannot be made here is skipped, not failed.
    if (!c.make(file, root)) continue;
    // The type is recorded both through the link and of the path itself, so the checks below show
    // that neither was replaced.
    const fs::file_type type = fs::status(file).type();
    const fs::file_type linkType = fs::symlink_status(file).type();
    // The store is used in a child process so that an open that blocks on the FIFO is ended by the
    // alarm instead of hanging the whole run.
    const int status = StatusOfChild([&] {
      FileSettingsStore store(root);
      const FractalSettings loaded = LoadFractalSettings(store);
      // Roughness 10 and GridSizeIdx 2 are the defaults, which shows the store was read as empty.
      if (loaded.Roughness != 10 || loaded.GridSizeIdx != 2) return 1;
      return SaveFractalSettings(store, loaded) ? 2 : 0;
    });
    EXPECT_EQ(status, 0) << c.name << " (1: not read as empty, 2: saved, 142: blocked)";
    EXPECT_EQ(fs::status(file).type(), type) << c.name;
    EXPECT_EQ(fs::symlink_status(file).type(), linkType) << c.name;
    const std::set<std::string> names = NamesIn(file.parent_path());
    // The set holds no lock file, unlike after a successful save, so the store turns these down
    // before it takes its lock.
    EXPECT_EQ(names, std::set<std::string>{"Vellacrest.ini"}) << c.name;
  }
}

// The settings file itself is regular and loads (Roughness 42), but the lock file next to it is a
// FIFO. The child guards against an open that blocks on it.
TEST_F(FileStoreTest, ALockFileThatIsNoRegularFileStopsTheSave) {
  WriteText(file_, "[FractalPlugin]\nRoughness=42\n");
  // The lock's name is the file's name plus ".lock", as the first test's listing shows.
  ASSERT_EQ(::mkfifo((file_.string() + ".lock").c_str(), 0600), 0);
  const int status = StatusOfChild([&] {
    FileSettingsStore store = Store();
    const FractalSettings loaded = LoadFractalSettings(store);
    if (loaded.Roughness != 42) return 1;
    return SaveFractalSettings(store, FractalSettings{2, 30.0f, 1, 10, 1000, 20}) ? 2 : 0;
  });
  EXPECT_EQ(status, 0) << "1: not read, 2: saved, 142: blocked";
  EXPECT_EQ(ReadText(file_), "[FractalPlugin]\nRoughness=42\n");
}

// Each session's writes land on what the file holds when it commits, not
// on what it held when the session opened.
TEST_F(FileStoreTest, SessionsSavingAtOnceEachKeepTheirValues) {
  // Both sessions open before either one commits, so the second one opened on text that does not
  // yet hold the first session's values.
  WriteText(file_, "; by hand\n[Other]\nKept=1\n");
  FileSettingsStore store = Store();
  const auto first = store.Open(kSettingsKeyPath);
  const auto second = store.Open(kSettingsKeyPath);
  first->WriteInteger("First", "Value", 1);
  first->WriteInteger("Shared", "Value", 1);
  second->WriteInteger("Second", "Value", 2);
  second->WriteFloat("Shared", "Value", 2.5);
  ASSERT_TRUE(first->Commit());
  ASSERT_TRUE(second->Commit());
  // After its own commit the second session reads "First", which only the first session wrote.
  EXPECT_EQ(second->ReadInteger("First", "Value", 0), 1);  // the session sees the merge

  const auto after = store.Open(kSettingsKeyPath);
  EXPECT_EQ(after->ReadInteger("Other", "Kept", 0), 1);
  EXPECT_EQ(after->ReadInteger("First", "Value", 0), 1);
  EXPECT_EQ(after->ReadInteger("Second", "Value", 0), 2);
  // The first session wrote Shared/Value as the integer 1 and the second as the float 2.5. The
  // second committed last, so its value and kind are what remain.
  EXPECT_EQ(after->ReadFloat("Shared", "Value", 0), 2.5);  // the later commit wins
  // rfind with position 0 only matches at the start, so this checks that the hand-written comment
  // is still the first line.
  EXPECT_EQ(ReadText(file_).rfind("; by hand\n", 0), 0u);
}

TEST_F(FileStoreTest, ProcessesSavingAtOnceEachKeepTheirValues) {
  constexpr int kProcesses = 4;
  constexpr int kSaves = 25;
  int start[2];
  // The pipe is a start gate. No byte is ever written, so each child's read returns only at end of
  // file.
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int process = 0; process < kProcesses; ++process) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(60);
      ::close(start[1]);
      char go;
      // End of file comes once every write end is closed: each child closes its inherited copy,
      // and the parent closes its own after forking them all. Any byte read, or an error, ends the
      // child with 3.
      if (::read(start[0], &go, 1) != 0) ::_exit(3);  // all start when the pipe closes
      FileSettingsStore store = Store();
      for (int save = 0; save < kSaves; ++save) {
        const auto session = store.Open(kSettingsKeyPath);
        session->WriteInteger("Writer" + std::to_string(process), "Saves", save + 1);
        // All processes write this one value to add contention; it is not checked, since which
        // process saves last varies.
        session->WriteInteger("Shared", "Last", process);
        if (!session->Commit()) ::_exit(1);
      }
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  ::close(start[0]);
  ::close(start[1]);
  // Every child must exit with 0: 1 means a commit failed and 3 means the gate failed.
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  FileSettingsStore store = Store();
  const auto session = store.Open(kSettingsKeyPath);
  // Each writer's last save wrote 25. A save that merged into stale text would leave a smaller
  // count, or none, for some writer.
  for (int process = 0; process < kProcesses; ++process) {
    EXPECT_EQ(session->ReadInteger("Writer" + std::to_string(process), "Saves", 0), kSaves)
        << "process " << process;
  }
  // Only the file and its lock remain, so no process left a temporary file behind.
  EXPECT_EQ(NamesIn(file_.parent_path()),
            (std::set<std::string>{"Vellacrest.ini", "Vellacrest.ini.lock"}));
}

// A leading "software" segment is dropped whatever its case, and both separators split segments.
// Empty and ".." segments are dropped, so "A\\\\..\\B" gives A/B.ini and not B.ini. A key with
// nothing left, or an empty root, gives an empty path.
TEST(FileSettingsStore, KeyPathsMapToFilesUnderTheRoot) {
  const fs::path root = "/r";
  EXPECT_EQ(FileSettingsStore::FileForKey(root, "software\\Tarnwick\\Vellacrest"),
            fs::path("/r/Tarnwick/Vellacrest.ini"));
  EXPECT_EQ(FileSettingsStore::FileForKey(root, "Software/A\\\\..\\B"), fs::path("/r/A/B.ini"));
  EXPECT_EQ(FileSettingsStore::FileForKey(root, "software"), fs::path());
  EXPECT_EQ(FileSettingsStore::FileForKey(fs::path(), "A"), fs::path());
}

// The root comes from the first of: FRACTAL_SETTINGS_HOME, an absolute XDG_CONFIG_HOME, or HOME
// plus ".config". With none of them set it is empty.
TEST(FileSettingsStore, UserRootFollowsTheEnvironment) {
  struct Case {
    const char* name;
    const char* own;
    const char* xdg;
    const char* home;
    const char* root;
  };
  const Case cases[] = {
      {"own variable first", "/own", "/xdg", "/home/u", "/own"},
      {"then XDG", nullptr, "/xdg", "/home/u", "/xdg"},
      {"relative XDG is ignored", nullptr, "rel", "/home/u", "/home/u/.config"},
      {"then HOME", nullptr, nullptr, "/home/u", "/home/u/.config"},
      {"nothing", nullptr, nullptr, nullptr, ""},
  };
  // A null value unsets the variable, so a case can model a variable that is absent.
  const auto set = [](const char* name, const char* value) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  // The value is copied into a string because a later setenv or unsetenv may invalidate the
  // pointer that getenv returned.
  const auto saved = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  // The original values are captured before the loop so that they can be restored afterwards,
  // including those that were unset, and later tests see the same environment.
  const auto own = saved("FRACTAL_SETTINGS_HOME"), xdg = saved("XDG_CONFIG_HOME"),
             home = saved("HOME");
  for (const Case& c : cases) {
    set("FRACTAL_SETTINGS_HOME", c.own);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(UserConfigurationRoot(), fs::path(c.root)) << c.name;
  }
  set("FRACTAL_SETTINGS_HOME", own ? own->c_str() : nullptr);
  set("XDG_CONFIG_HOME", xdg ? xdg->c_str() : nullptr);
  set("HOME", home ? home->c_str() : nullptr);
}

}  // namespace
}  // namespace fractal::settings
