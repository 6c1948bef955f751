// Outputs appear under their names complete or not at all, a set of them
// replaces its targets all together or leaves every one as it was, and the
// files they replace keep their permissions, owner and symlinks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "FileReaders.h"
#include "HeightmapWriters.h"
#include "PendingOutput.h"
#include "WriteError.h"

namespace fractal::heightmaps {
namespace {

using testing::DirectoryNames;
using testing::ScratchDirectory;
using Temporary = PendingOutput::Temporary;
namespace fs = std::filesystem;

constexpr Temporary kBothTemporaries[] = {Temporary::Unnamed, Temporary::Named};

const char* NameOf(Temporary temporary) { return temporary == Temporary::Unnamed ? "unnamed" : "named"; }

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string ReadText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = testing::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

mode_t NewFileMode() {
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

// Everything under a directory, hidden names included: each file's
// contents and mode, each symlink's target.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      entries[name] = ReadText(entry.path().string()) + " (mode " + std::to_string(ModeOf(entry.path())) + ")";
    } else {
      entries[name] = "other";
    }
  }
  return entries;
}

// Runs the test body in another working directory, so that relative
// spellings can be tried, and comes back.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& directory) : previous_(fs::current_path()) {
    fs::current_path(directory);
  }
  ~WorkingDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// Ends every commit fault a test set, however the test ends.
struct CommitFaultsReset {
  ~CommitFaultsReset() { SetCommitFaultsForTesting({}); }
};

// Runs clean(), which commits a set of outputs, counting the commit's steps
// that can fail; then failing() once for each of them, which commits
// the same set again with that step failing with EIO. A failed clean-up
// ("tidy") comes after the files are complete and fails nothing; a failed
// link ("keep") only makes the commit keep the old file another way, so it
// fails only with keepError (0: never). Returns the steps counted.
template <typename Clean, typename Failing>
int FailEachCommitStep(Clean clean, Failing failing, int keepError = 0) {
  int failAt = -1;
  int calls = 0;
  SetCommitFaultsForTesting([&](std::string_view step, const std::string&) {
    if (step == "keep") return keepError;
    if (step == "tidy") return 0;
    return calls++ == failAt ? EIO : 0;
  });
  clean();
  const int steps = calls;
  for (failAt = 0; failAt < steps; ++failAt) {
    SCOPED_TRACE("failing step " + std::to_string(failAt));
    calls = 0;
    failing();
  }
  SetCommitFaultsForTesting({});
  return steps;
}

TEST(PendingOutput, TakesItsNameOnlyOnCommit) {
  for (const Temporary temporary : kBothTemporaries) {
    SCOPED_TRACE(NameOf(temporary));
    const ScratchDirectory directory;
    const std::string target = directory / "map.png";
    WriteText(target, "old");
    PendingOutput output(target, temporary);
    WriteText(output.TempPath(), "new");
    EXPECT_EQ(ReadText(target), "old") << "the target changes only on commit";
    if (temporary == Temporary::Unnamed) {
      EXPECT_TRUE(output.IsUnnamed()) << "this system has unnamed temporary files";
      EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"map.png"});
    } else {
      EXPECT_EQ(fs::path(output.TempPath()).parent_path(), directory.Path());
      EXPECT_EQ(DirectoryNames(directory.Path()).size(), 2u);
    }
    output.Commit();
    EXPECT_EQ(ReadText(target), "new");
    EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"map.png"});
  }
}

TEST(PendingOutput, LeavesNothingBehindWithoutCommit) {
  for (const Temporary temporary : kBothTemporaries) {
    SCOPED_TRACE(NameOf(temporary));
    const ScratchDirectory directory;
    {
      PendingOutput output(directory / "map.r16", temporary);
      WriteText(output.TempPath(), "half a map");
    }
    EXPECT_TRUE(DirectoryNames(directory.Path()).empty());
  }
}

// A run killed outright (SIGKILL, power cut) gets no chance to clean up:
// an unnamed temporary file is gone with the process.
TEST(PendingOutput, AnUnnamedTemporaryLeavesNothingWhenTheProcessIsKilled) {
  const ScratchDirectory directory;
  WriteText(directory / "map.png", "old");
  EXPECT_EXIT(
      {
        PendingOutput output(directory / "map.png");
        WriteText(output.TempPath(), std::string(1 << 20, 'x'));
        raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"map.png"});
  EXPECT_EQ(ReadText(directory / "map.png"), "old");
}

// However many there are: a tile set has hundreds.
TEST(PendingOutput, AnInterruptRemovesNamedTemporaries) {
  const ScratchDirectory directory;
  fs::create_directory(directory / "sub");
  EXPECT_EXIT(
      {
        RemovePendingOutputsOnSignal();
        PendingOutput first(directory / "map.png", Temporary::Named);
        PendingOutput second(directory / "preview.png", Temporary::Named);
        WriteText(first.TempPath(), "half a map");
        OutputSet tiles;
        for (int i = 0; i < 300; ++i) {
          const std::string name = "tile_" + std::to_string(i) + ".r16";
          tiles.Add(directory / (i % 2 == 0 ? name : "sub/" + name), Temporary::Named);
        }
        raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"sub"});
  EXPECT_TRUE(DirectoryNames(directory / "sub").empty());
}

TEST(PendingOutput, RefusesADirectoryThatCannotTakeAFile) {
  const ScratchDirectory directory;
  WriteText(directory / "file", "");
  for (const std::string& target : {directory / "missing/map.png", directory / "file/map.png"}) {
    try {
      PendingOutput output(target);
      ADD_FAILURE() << "no error for " << target;
    } catch (const TargetError& error) {
      ADD_FAILURE() << "not a usage error: " << error.what();
    } catch (const WriteError& error) {
      EXPECT_NE(std::string(error.what()).find(target), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"file"});
}

// The writers' own messages name the file the user asked for, never the
// temporary file they actually write.
TEST(PendingOutput, WriteErrorsNameTheTargetNotTheTemporary) {
  std::vector<float> heights(65 * 65, 1.0f);
  heights[7] = 2.0f;
  MapDescription map;
  map.grid = HeightGrid{heights.data(), 65, 65, 30.0f};
  map.range = FindHeightRange(map.grid);
  const struct {
    const char* name;
    std::function<void(const std::string& path)> write;
  } writers[] = {
      {"png", [&](const std::string& path) { WritePng16(map, path, {}); }},
      {"r16", [&](const std::string& path) { WriteRaw16(map, path, {}); }},
      {"r32", [&](const std::string& path) { WriteRaw32(map, path, {}); }},
      {"exr", [&](const std::string& path) { WriteExr(map, path, {}); }},
      {"preview", [&](const std::string& path) { WritePreview(map, path, {}); }},
      {"sidecar", [&](const std::string& path) { WriteSidecar(HeightmapFormat::Raw32, map, "m.r32", path); }},
  };
  // Files may grow to 100 bytes: every writer fails part way ("File too large").
  struct rlimit previous {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  const struct sigaction ignore = [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    return action;
  }();
  struct sigaction previousAction {};
  sigaction(SIGXFSZ, &ignore, &previousAction);
  struct rlimit small = previous;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (const Temporary temporary : kBothTemporaries) {
    for (const auto& writer : writers) {
      SCOPED_TRACE(std::string(NameOf(temporary)) + " " + writer.name);
      const ScratchDirectory directory;
      const std::string target = directory / "map.out";
      PendingOutput output(target, temporary);
      try {
        output.Write(writer.write);
        ADD_FAILURE() << "no error";
      } catch (const WriteError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("'" + target + "'"), std::string::npos) << message;
        EXPECT_EQ(message.find(output.TempPath()), std::string::npos) << message;
        EXPECT_EQ(message.find(".tmp-"), std::string::npos) << message;
      }
    }
  }
  setrlimit(RLIMIT_FSIZE, &previous);
  sigaction(SIGXFSZ, &previousAction, nullptr);
}

// A message from elsewhere (a writer of several files) gets the target's
// name only where it names this temporary, not a longer path it begins.
TEST(PendingOutput, NamedGivesTheTargetOnlyWhereTheTemporaryIsNamed) {
  for (const Temporary temporary : kBothTemporaries) {
    SCOPED_TRACE(NameOf(temporary));
    const ScratchDirectory directory;
    const std::string target = directory / "map.out";
    const PendingOutput output(target, temporary);
    const std::string temp = output.TempPath();
    const struct {
      std::string message;
      std::string named;
    } cases[] = {
        {"cannot write '" + temp + "': File too large", "cannot write '" + target + "': File too large"},
        {"cannot write '" + temp + "7': File too large", "cannot write '" + temp + "7': File too large"},
        {"cannot write 'other': No space left", "cannot write 'other': No space left"},
    };
    for (const auto& c : cases) EXPECT_EQ(output.Named(WriteError(c.message)).what(), c.named);
  }
}

// Whatever the spelling, one file is one output; distinct files are not
// confused with each other.
TEST(OutputSet, RefusesTwoSpellingsOfOneFile) {
  const ScratchDirectory directory;
  const WorkingDirectory inside(directory.Path());
  fs::create_directory("sub");
  fs::create_directory_symlink("sub", "sublink");
  WriteText("old.png", "old");
  fs::create_hard_link("old.png", "hard.png");
  fs::create_symlink("old.png", "link.png");
  fs::create_symlink("sub/../chain.png", "chain1.png");
  fs::create_symlink("chain1.png", "chain2.png");
  fs::create_symlink("../absent.png", "sub/dangling.png");
  const std::string absolute = directory.Path().string();
  const struct {
    const char* first;
    std::string second;
    bool same;
  } cases[] = {
      {"a.png", "./a.png", true},  // neither exists yet
      {"a.png", absolute + "/a.png", true},
      {"a.png", "sub/../a.png", true},
      {"sub/a.png", "sublink/a.png", true},
      {"sub/a.png", absolute + "//sub/./a.png", true},
      {"old.png", "link.png", true},
      {"old.png", "hard.png", true},
      {"chain.png", "chain2.png", true},
      {"absent.png", "sub/dangling.png", true},
      {"a.png", "a.png.json", false},
      {"a.png", "sub/a.png", false},
      {"a.png", "A.png", false},
      {"link.png", "chain2.png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " and " + c.second);
    const auto before = Snapshot(directory.Path());
    OutputSet outputs;
    outputs.Add(c.first);
    if (c.same) {
      try {
        outputs.Add(c.second);
        ADD_FAILURE() << "taken as two files";
      } catch (const TargetError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("written twice"), std::string::npos) << message;
        EXPECT_NE(message.find("'" + c.second + "'"), std::string::npos) << message;
      }
    } else {
      EXPECT_NO_THROW(outputs.Add(c.second));
    }
    EXPECT_EQ(Snapshot(directory.Path()), before);
  }
}

TEST(OutputSet, RefusesTargetsThatAreNotRegularFiles) {
  const ScratchDirectory directory;
  ASSERT_EQ(mkfifo((directory / "fifo").c_str(), 0644), 0);
  fs::create_directory(directory / "dir");
  fs::create_symlink(directory / "fifo", directory / "fifo-link");
  fs::create_symlink("dir", directory / "dir-link");
  fs::create_symlink("/dev/null", directory / "null-link");
  const int server = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = directory / "socket";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const struct {
    std::string path;
    const char* kind;
  } cases[] = {
      {directory / "fifo", "named pipe"},
      {directory / "fifo-link", "named pipe"},
      {"/dev/null", "character device"},
      {directory / "null-link", "character device"},
      {directory / "dir", "directory"},
      {directory / "dir-link", "directory"},
      {directory / "dir/", "directory"},
      {directory / "socket", "socket"},
  };
  const auto before = Snapshot(directory.Path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      OutputSet outputs;
      outputs.Add(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const TargetError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("'" + c.path + "'"), std::string::npos) << message;
      EXPECT_NE(message.find(c.kind), std::string::npos) << message;
    }
  }
  EXPECT_EQ(Snapshot(directory.Path()), before);
  struct stat status {};
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  close(server);
}

// A target that turns into something else between the claim and the
// commit is not replaced either.
TEST(OutputSet, ACommitRefusesATargetThatIsNoLongerARegularFile) {
  for (const Temporary temporary : kBothTemporaries) {
    SCOPED_TRACE(NameOf(temporary));
    const ScratchDirectory directory;
    WriteText(directory / "first.png", "old first");
    OutputSet outputs;
    PendingOutput& first = outputs.Add(directory / "first.png", temporary);
    PendingOutput& second = outputs.Add(directory / "taken", temporary);
    WriteText(first.TempPath(), "new first");
    WriteText(second.TempPath(), "new second");
    fs::create_directory(directory / "taken");
    WriteText(directory / "taken/inside", "kept");
    EXPECT_THROW(outputs.Commit(), TargetError);
    EXPECT_EQ(DirectoryNames(directory.Path()), (std::vector<std::string>{"first.png", "taken"}));
    EXPECT_EQ(ReadText(directory / "first.png"), "old first");
    EXPECT_EQ(ReadText(directory / "taken/inside"), "kept");
  }
}

// Replacing keeps what belongs to the file rather than to its contents.
TEST(OutputSet, KeepsTheModeOwnerAndSymlinksOfReplacedFiles) {
  const bool root = geteuid() == 0;
  for (const Temporary temporary : kBothTemporaries) {
    SCOPED_TRACE(NameOf(temporary));
    const ScratchDirectory directory;
    const std::string other = directory / "elsewhere";
    fs::create_directory(other);
    WriteText(directory / "private.r16", "old");
    chmod((directory / "private.r16").c_str(), 0600);
    WriteText(directory / "shared.png", "old");
    chmod((directory / "shared.png").c_str(), 0664);
    WriteText(other + "/real.exr", "old");
    chmod((other + "/real.exr").c_str(), 0640);
    fs::create_symlink("elsewhere/real.exr", directory / "link.exr");
    fs::create_symlink("elsewhere/absent.png", directory / "dangling.png");
    if (root) {
      ASSERT_EQ(chown((directory / "shared.png").c_str(), 4321, 8765), 0);
    }

    OutputSet outputs;
    for (const char* name : {"private.r16", "shared.png", "link.exr", "dangling.png", "new.png"}) {
      WriteText(outputs.Add(directory / name, temporary).TempPath(), std::string("new ") + name);
    }
    outputs.Commit();

    EXPECT_EQ(ModeOf(directory / "private.r16"), 0600u);
    EXPECT_EQ(ModeOf(directory / "shared.png"), 0664u);
    EXPECT_EQ(ModeOf(other + "/real.exr"), 0640u);
    EXPECT_EQ(ModeOf(directory / "new.png"), NewFileMode());
    EXPECT_EQ(ModeOf(other + "/absent.png"), NewFileMode());
    EXPECT_TRUE(fs::is_symlink(directory / "link.exr"));
    EXPECT_TRUE(fs::is_symlink(directory / "dangling.png"));
    EXPECT_EQ(ReadText(directory / "link.exr"), "new link.exr");
    EXPECT_EQ(ReadText(other + "/absent.png"), "new dangling.png");
    EXPECT_EQ(ReadText(directory / "private.r16"), "new private.r16");
    if (root) {
      struct stat status {};
      ASSERT_EQ(stat((directory / "shared.png").c_str(), &status), 0);
      EXPECT_EQ(status.st_uid, 4321u);
      EXPECT_EQ(status.st_gid, 8765u);
    }
    EXPECT_EQ(DirectoryNames(directory.Path()),
              (std::vector<std::string>{"dangling.png", "elsewhere", "link.exr", "new.png", "private.r16",
                                        "shared.png"}));
    EXPECT_EQ(DirectoryNames(other), (std::vector<std::string>{"absent.png", "real.exr"}));
  }
}

// The outputs of a run as the tool makes them: a raw heightmap and its
// sidecar replacing older ones (one private), a new preview, and a file
// reached through a symlink.
struct RunFiles {
  const ScratchDirectory directory;
  const std::vector<std::string> names = {"map.r16", "map.r16.json", "preview.png", "link.png"};

  RunFiles() {
    WriteText(directory / "map.r16", "old map");
    chmod((directory / "map.r16").c_str(), 0600);
    WriteText(directory / "map.r16.json", "old sidecar");
    fs::create_directory(directory / "sub");
    WriteText(directory / "sub/real.png", "old real");
    fs::create_symlink("sub/real.png", directory / "link.png");
  }

  // Claims every output and writes its new contents.
  void Prepare(OutputSet& outputs, Temporary temporary) const {
    for (const std::string& name : names) {
      WriteText(outputs.Add(directory / name, temporary).TempPath(), "new " + name);
    }
  }

  std::map<std::string, std::string> Committed() const {
    std::map<std::string, std::string> snapshot = Snapshot(directory.Path());
    snapshot["map.r16"] = "new map.r16 (mode " + std::to_string(0600) + ")";
    snapshot["map.r16.json"] = "new map.r16.json (mode " + std::to_string(ModeOf(directory / "map.r16.json")) + ")";
    snapshot["preview.png"] = "new preview.png (mode " + std::to_string(NewFileMode()) + ")";
    snapshot["sub/real.png"] = "new link.png (mode " + std::to_string(ModeOf(directory / "sub/real.png")) + ")";
    return snapshot;
  }
};

// Every step of a commit that can fail, made to fail in turn: each time,
// every target keeps its old contents and nothing else is left. With and
// without hard links to keep the old files by.
TEST(OutputSet, AFailureAtAnyStepOfTheCommitLeavesEveryTargetAsItWas) {
  const CommitFaultsReset reset;
  for (const bool hardLinks : {true, false}) {
    for (const Temporary temporary : kBothTemporaries) {
      SCOPED_TRACE(std::string(NameOf(temporary)) + (hardLinks ? ", hard links" : ", no hard links"));
      const int steps = FailEachCommitStep(
          [&] {
            const RunFiles files;
            const auto expected = files.Committed();
            OutputSet outputs;
            files.Prepare(outputs, temporary);
            outputs.Commit();
            EXPECT_EQ(Snapshot(files.directory.Path()), expected);
          },
          [&] {
            const RunFiles files;
            const auto before = Snapshot(files.directory.Path());
            OutputSet outputs;
            files.Prepare(outputs, temporary);
            try {
              outputs.Commit();
              ADD_FAILURE() << "no error";
            } catch (const WriteError& error) {
              const std::string message = error.what();
              EXPECT_NE(message.find(std::strerror(EIO)), std::string::npos) << message;
              EXPECT_NE(message.find(files.directory.Path().string()), std::string::npos) << message;
              EXPECT_EQ(message.find(".tmp-"), std::string::npos) << message;
            }
            EXPECT_EQ(Snapshot(files.directory.Path()), before);
          },
          hardLinks ? 0 : EPERM);
      EXPECT_GE(steps, 8);
    }
  }
}

// SIGINT, SIGTERM or SIGHUP during the renames: the old files are put back
// before the signal ends the process, whichever thread it reaches.
TEST(OutputSet, AnInterruptDuringTheCommitLeavesEveryTargetAsItWas) {
  const CommitFaultsReset reset;
  const struct {
    const char* name;
    bool otherThread;
    int signalNumber;
  } cases[] = {
      {"SIGTERM held off in the committing thread", false, SIGTERM},
      {"SIGINT handled in another thread", true, SIGINT},
      {"SIGHUP handled in another thread", true, SIGHUP},
  };
  for (const Temporary temporary : kBothTemporaries) {
    // The steps taken with the signals held off: all but "flush".
    int steps = 0;
    SetCommitFaultsForTesting([&](std::string_view step, const std::string&) {
      steps += step != "flush" && step != "tidy";
      return 0;
    });
    {
      const RunFiles files;
      OutputSet outputs;
      files.Prepare(outputs, temporary);
      outputs.Commit();
    }
    for (const auto& c : cases) {
      // Where the signal is noted does not depend on the step: the first and the last will do.
      for (int at = 0; at < steps; at += c.otherThread && at == 0 ? std::max(steps - 1, 1) : 1) {
        SCOPED_TRACE(std::string(c.name) + ", " + NameOf(temporary) + ", step " + std::to_string(at));
        const RunFiles files;
        const auto before = Snapshot(files.directory.Path());
        EXPECT_EXIT(
            {
              RemovePendingOutputsOnSignal();
              // A thread that does not hold the signals off, as a worker
              // would; on request it takes the signal, in its handler.
              std::mutex mutex;
              std::condition_variable changed;
              bool requested = false;
              bool raised = false;
              std::thread worker;
              if (c.otherThread) {
                worker = std::thread([&] {
                  std::unique_lock<std::mutex> lock(mutex);
                  changed.wait(lock, [&] { return requested; });
                  raise(c.signalNumber);
                  raised = true;
                  changed.notify_all();
                });
              }
              int calls = 0;
              SetCommitFaultsForTesting([&](std::string_view step, const std::string&) {
                if (step == "flush" || step == "tidy" || calls++ != at) return 0;
                if (!c.otherThread) {
                  kill(getpid(), c.signalNumber);
                  return 0;
                }
                std::unique_lock<std::mutex> lock(mutex);
                requested = true;
                changed.notify_all();
                changed.wait(lock, [&] { return raised; });
                return 0;
              });
              OutputSet outputs;
              files.Prepare(outputs, temporary);
              try {
                outputs.Commit();
              } catch (const WriteError&) {
              }
              if (worker.joinable()) worker.detach();
              std::exit(0);
            },
            ::testing::KilledBySignal(c.signalNumber), "");
        EXPECT_EQ(Snapshot(files.directory.Path()), before);
      }
    }
  }
}

// Once every file is complete (the directories being flushed, the old files
// removed), a signal undoes nothing and ends nothing: the run has succeeded,
// and the program learns of the signal to say so.
TEST(OutputSet, ASignalAfterTheFilesAreCompleteLeavesThemNew) {
  const CommitFaultsReset reset;
  for (const bool otherThread : {false, true}) {
    SCOPED_TRACE(otherThread ? "handled in another thread" : "held off in the committing thread");
    const RunFiles files;
    const auto expected = files.Committed();
    EXPECT_EXIT(
        {
          RemovePendingOutputsOnSignal();
          // A thread that does not hold the signals off takes it, on request.
          std::atomic<int> stage{0};  // 1: requested, 2: raised
          std::thread worker;
          if (otherThread) {
            worker = std::thread([&] {
              while (stage.load() != 1) std::this_thread::yield();
              raise(SIGTERM);
              stage.store(2);
            });
          }
          SetCommitFaultsForTesting([&](std::string_view step, const std::string&) {
            if (step != "tidy" || stage.load() != 0) return 0;
            if (!otherThread) {
              stage.store(2);
              kill(getpid(), SIGTERM);
              return 0;
            }
            stage.store(1);
            while (stage.load() != 2) std::this_thread::yield();
            return 0;
          });
          OutputSet outputs;
          files.Prepare(outputs, Temporary::Named);
          outputs.Commit();
          if (worker.joinable()) worker.join();
          std::exit(SignalAfterCommit() == SIGTERM ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Snapshot(files.directory.Path()), expected);
  }
}

// Another run committing in one of the directories (here: holding its lock)
// is waited for; one that does not finish in time fails the commit, which
// then changes nothing.
TEST(OutputSet, ACommitWaitsForAnotherCommitInItsDirectories) {
  struct LockWaitReset {
    ~LockWaitReset() { SetCommitLockWaitForTesting(std::chrono::minutes(1)); }
  } reset;
  SetCommitLockWaitForTesting(std::chrono::milliseconds(300));
  for (const bool finishesInTime : {true, false}) {
    SCOPED_TRACE(finishesInTime ? "finishes in time" : "takes too long");
    const RunFiles files;
    const auto before = Snapshot(files.directory.Path());
    const auto expected = files.Committed();
    OutputSet outputs;
    files.Prepare(outputs, Temporary::Unnamed);
    // The lock of the directory that holds real.png behind link.png.
    const int other = open((files.directory / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    std::thread finish;
    if (finishesInTime) {
      finish = std::thread([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close(other);
      });
      outputs.Commit();
      finish.join();
      EXPECT_EQ(Snapshot(files.directory.Path()), expected);
      continue;
    }
    try {
      outputs.Commit();
      ADD_FAILURE() << "no error";
    } catch (const WriteError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("another run"), std::string::npos) << message;
      EXPECT_NE(message.find(files.directory / "sub"), std::string::npos) << message;
      EXPECT_NE(message.find("every file keeps its previous contents"), std::string::npos) << message;
    }
    close(other);
    EXPECT_EQ(Snapshot(files.directory.Path()), before);
  }
}

// Two runs committing the same files at once, round after round: each
// commit replaces the files as one set, never some of each, whether the
// runs are threads of one process or processes. They list the two
// directories in opposite orders, and still cannot deadlock.
TEST(OutputSet, CommitsOfTheSameFilesAtOnceNeverMixTwoSets) {
  const CommitFaultsReset reset;
  const ScratchDirectory directory;
  fs::create_directory(directory / "a");
  fs::create_directory(directory / "b");
  constexpr int kFiles = 24;
  constexpr int kRounds = 5;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back(directory.Path() / (i % 2 == 0 ? "a" : "b") / ("tile_" + std::to_string(i)));
  // Claims and writes run's set; the commit follows.
  const auto prepare = [&](OutputSet& outputs, int run, int round) {
    const std::string contents = "run " + std::to_string(run) + ", round " + std::to_string(round);
    for (int i = 0; i < kFiles; ++i) WriteText(outputs.Add(paths[run == 0 ? i : kFiles - 1 - i]).TempPath(), contents);
  };
  // Both commits meet before their last flush, and again once the first of
  // them is renaming, so that the renames would overlap if nothing kept
  // them apart (each rename takes a little while, as on a busy machine).
  // The second meeting waits only a moment: the other commit may be
  // waiting for the lock.
  using Meetings = std::atomic<int>[2];
  void* shared = mmap(nullptr, sizeof(Meetings), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  std::atomic<int>* arrived = new (shared) std::atomic<int>[2]{};
  SetCommitFaultsForTesting([arrived](std::string_view step, const std::string&) {
    static thread_local int steps = 0;  // a thread or process commits once
    ++steps;
    if (step == "rename") std::this_thread::sleep_for(std::chrono::microseconds(200));
    const int meeting = steps == kFiles ? 0 : steps == kFiles + 1 ? 1 : -1;
    if (meeting < 0) return 0;
    arrived[meeting].fetch_add(1);
    const auto deadline =
        std::chrono::steady_clock::now() + (meeting == 0 ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(50));
    while (arrived[meeting].load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return 0;
  });
  for (const bool processes : {false, true}) {
    for (int round = 0; round < kRounds; ++round) {
      arrived[0].store(0);
      arrived[1].store(0);
      SCOPED_TRACE(std::string(processes ? "processes" : "threads") + ", round " + std::to_string(round));
      if (processes) {
        // Both start their commits when the pipe closes.
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        pid_t children[2];
        for (int run = 0; run < 2; ++run) {
          children[run] = fork();
          ASSERT_GE(children[run], 0);
          if (children[run] != 0) continue;
          close(start[1]);
          int status = 0;
          try {
            OutputSet outputs;
            prepare(outputs, run, round);
            char byte;
            while (read(start[0], &byte, 1) < 0 && errno == EINTR) {
            }
            outputs.Commit();
          } catch (const std::exception&) {
            status = 1;
          }
          _exit(status);
        }
        close(start[0]);
        close(start[1]);
        for (const pid_t child : children) {
          int status = 0;
          ASSERT_EQ(waitpid(child, &status, 0), child);
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
      } else {
        std::atomic<int> ready{0};
        std::vector<std::thread> runs;
        for (int run = 0; run < 2; ++run) {
          runs.emplace_back([&, run] {
            OutputSet outputs;
            prepare(outputs, run, round);
            ready.fetch_add(1);
            while (ready.load() != 2) std::this_thread::yield();
            EXPECT_NO_THROW(outputs.Commit());
          });
        }
        for (std::thread& run : runs) run.join();
      }
      std::set<std::string> contents;
      for (const std::string& path : paths) contents.insert(ReadText(path));
      ASSERT_EQ(contents.size(), 1u) << "mixed: " << *contents.begin() << " and " << *contents.rbegin();
      EXPECT_EQ(DirectoryNames(directory / "a").size(), static_cast<std::size_t>(kFiles / 2));
    }
  }
  munmap(shared, sizeof(Meetings));
}

// Files written by other processes (the workers of a cluster) take their
// names through the same commit as the set's own temporaries.
TEST(OutputSet, AdoptedTemporariesCommitRollBackAndGoWithTheSet) {
  const CommitFaultsReset reset;
  struct Files {
    const ScratchDirectory directory;
    Files() {
      WriteText(directory / "map_x0.r16", "old tile 0");
      chmod((directory / "map_x0.r16").c_str(), 0640);
      WriteText(directory / "map_x9.r16", "old tile 9");
      WriteText(directory / ".map_x0.r16.w.part", "new tile 0");
      WriteText(directory / ".map_x1.r16.w.part", "new tile 1");
    }
  };
  const auto adopt = [](const Files& files, OutputSet& outputs) {
    PendingOutput& first = outputs.Adopt(files.directory / "map_x0.r16", "tile 0", files.directory / ".map_x0.r16.w.part");
    outputs.Adopt(files.directory / "map_x1.r16", "tile 1", files.directory / ".map_x1.r16.w.part");
    outputs.RemoveOnCommit(first, [] { return std::vector<std::string>{"map_x9.r16"}; });
  };
  const int steps = FailEachCommitStep(
      [&] {
        const Files files;
        OutputSet outputs;
        adopt(files, outputs);
        outputs.Commit();
        EXPECT_EQ(DirectoryNames(files.directory.Path()), (std::vector<std::string>{"map_x0.r16", "map_x1.r16"}));
        EXPECT_EQ(ReadText(files.directory / "map_x0.r16"), "new tile 0");
        EXPECT_EQ(ReadText(files.directory / "map_x1.r16"), "new tile 1");
        EXPECT_EQ(ModeOf(files.directory / "map_x0.r16"), 0640u) << "a replaced file keeps its mode";
        EXPECT_EQ(ModeOf(files.directory / "map_x1.r16"), NewFileMode()) << "a new one has its writer's";
      },
      [&] {
        const Files files;
        std::map<std::string, std::string> expected = Snapshot(files.directory.Path());
        expected.erase(".map_x0.r16.w.part");
        expected.erase(".map_x1.r16.w.part");
        OutputSet outputs;
        adopt(files, outputs);
        EXPECT_THROW(outputs.Commit(), WriteError);
        EXPECT_EQ(Snapshot(files.directory.Path()), expected) << "old files kept, temporaries gone";
      });
  EXPECT_GE(steps, 5);
  {
    const Files files;
    {
      OutputSet outputs;
      adopt(files, outputs);
    }
    EXPECT_EQ(DirectoryNames(files.directory.Path()), (std::vector<std::string>{"map_x0.r16", "map_x9.r16"}))
        << "a set destroyed uncommitted removes what it adopted";
  }
  // What cannot be adopted is refused and left alone: a file elsewhere, a
  // missing one, a directory.
  const Files files;
  const ScratchDirectory other;
  WriteText(other / ".map_x1.r16.w.part", "elsewhere");
  fs::create_directory(files.directory / ".map_x2.r16.w.part");
  const std::vector<std::pair<std::string, fs::path>> refused = {
      {"map_x1.r16", other / ".map_x1.r16.w.part"},
      {"map_x1.r16", files.directory / ".map_x7.r16.w.part"},
      {"map_x2.r16", files.directory / ".map_x2.r16.w.part"},
  };
  for (const auto& [target, temporary] : refused) {
    SCOPED_TRACE(temporary.string());
    const auto before = Snapshot(files.directory.Path());
    OutputSet outputs;
    EXPECT_THROW(outputs.Adopt(files.directory / target, "tile", temporary), WriteError);
    EXPECT_EQ(Snapshot(files.directory.Path()), before);
  }
  EXPECT_EQ(ReadText(other / ".map_x1.r16.w.part"), "elsewhere");
}

// Files that a commit removes go with it, all or nothing: a failure at any
// step puts them back. Only what the list names goes (a symlink, not the
// file it names), never an output of the set nor a directory; a list that
// names something outside the directory fails the commit.
TEST(OutputSet, FilesRemovedByTheCommitGoWithItOrStay) {
  const CommitFaultsReset reset;
  struct Files {
    const ScratchDirectory directory;
    Files() {
      WriteText(directory / "map.png", "old map");
      WriteText(directory / "map_x3.png", "old tile");
      WriteText(directory / "map_x3.png.json", "old sidecar");
      WriteText(directory / "elsewhere.png", "kept");
      WriteText(directory / "unlisted.png", "kept");
      fs::create_symlink("elsewhere.png", directory / "map_x4.png");
      fs::create_directory(directory / "map_x5.png");
    }
  };
  const std::vector<std::string> listed = {"map.png", "map_x3.png", "map_x3.png.json", "map_x4.png",
                                           "map_x5.png", "absent.png"};
  const auto commit = [&](const Files& files, const std::vector<std::string>& names) {
    OutputSet outputs;
    PendingOutput& map = outputs.Add(files.directory / "map.png");
    WriteText(map.TempPath(), "new map");
    outputs.RemoveOnCommit(map, [names] { return names; });
    outputs.Commit();
  };
  const int steps = FailEachCommitStep(
      [&] {
        const Files files;
        commit(files, listed);
        EXPECT_EQ(DirectoryNames(files.directory.Path()),
                  (std::vector<std::string>{"elsewhere.png", "map.png", "map_x5.png", "unlisted.png"}));
        EXPECT_EQ(ReadText(files.directory / "map.png"), "new map");
        EXPECT_EQ(ReadText(files.directory / "elsewhere.png"), "kept");
      },
      [&] {
        const Files files;
        const auto before = Snapshot(files.directory.Path());
        EXPECT_THROW(commit(files, listed), WriteError);
        EXPECT_EQ(Snapshot(files.directory.Path()), before);
      });
  EXPECT_GE(steps, 5);
  for (const std::string unsafe : {"../outside.png", "sub/map.png", "..", ""}) {
    SCOPED_TRACE("'" + unsafe + "'");
    const Files files;
    const auto before = Snapshot(files.directory.Path());
    EXPECT_THROW(commit(files, {"map_x3.png", unsafe}), WriteError);
    EXPECT_EQ(Snapshot(files.directory.Path()), before);
  }
}

}  // namespace
}  // namespace fractal::heightmaps
