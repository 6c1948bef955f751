// Outputs appear under their names complete or not at all, a set of them
// replaces its targets all together or leaves every one as it was, and the
// files they replace keep their permissions, owner and symlinks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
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

TEST(PendingOutput, AnInterruptRemovesNamedTemporaries) {
  const ScratchDirectory directory;
  EXPECT_EXIT(
      {
        RemovePendingOutputsOnSignal();
        PendingOutput first(directory / "map.png", Temporary::Named);
        PendingOutput second(directory / "preview.png", Temporary::Named);
        WriteText(first.TempPath(), "half a map");
        raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(DirectoryNames(directory.Path()).empty());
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
      int failAt = -1;
      int calls = 0;
      SetCommitFaultsForTesting([&](std::string_view step, const std::string&) {
        if (step == "keep") return hardLinks ? 0 : EPERM;
        return calls++ == failAt ? EIO : 0;
      });
      {
        const RunFiles files;
        const auto expected = files.Committed();
        OutputSet outputs;
        files.Prepare(outputs, temporary);
        outputs.Commit();
        EXPECT_EQ(Snapshot(files.directory.Path()), expected);
      }
      const int steps = calls;
      EXPECT_GE(steps, 8);
      for (failAt = 0; failAt < steps; ++failAt) {
        SCOPED_TRACE("failing step " + std::to_string(failAt));
        calls = 0;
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
      }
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
      steps += step != "flush";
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
                if (step == "flush" || calls++ != at) return 0;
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

}  // namespace
}  // namespace fractal::heightmaps
