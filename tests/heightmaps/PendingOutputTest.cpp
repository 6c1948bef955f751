// An output appears under its name complete or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "FileReaders.h"
#include "PendingOutput.h"
#include "WriteError.h"

namespace fractal::heightmaps {
namespace {

using testing::DirectoryNames;
using testing::ScratchDirectory;

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string ReadText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = testing::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(PendingOutput, WritesBesideTheTargetAndRenamesOnCommit) {
  const ScratchDirectory directory;
  const std::string target = directory / "map.png";
  WriteText(target, "old");
  PendingOutput output(target);
  EXPECT_EQ(std::filesystem::path(output.TempPath()).parent_path(), directory.Path());
  WriteText(output.TempPath(), "new");
  EXPECT_EQ(ReadText(target), "old") << "the target changes only on commit";

  const mode_t mask = umask(022);
  umask(mask);
  output.Commit();
  EXPECT_EQ(ReadText(target), "new");
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"map.png"});
  struct stat status {};
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << "a new file's permissions, not mkstemp's 0600";
}

TEST(PendingOutput, LeavesNothingBehindWithoutCommit) {
  const ScratchDirectory directory;
  {
    PendingOutput output(directory / "map.r16");
    WriteText(output.TempPath(), "half a map");
    EXPECT_EQ(DirectoryNames(directory.Path()).size(), 1u);
  }
  EXPECT_TRUE(DirectoryNames(directory.Path()).empty());
}

TEST(PendingOutput, AFailedRenameKeepsTheTargetAndRemovesTheTemporary) {
  const ScratchDirectory directory;
  const std::string target = directory / "taken";
  std::filesystem::create_directory(target);
  WriteText(directory / "taken/inside", "kept");
  auto output = std::make_unique<PendingOutput>(target);
  WriteText(output->TempPath(), "new");
  EXPECT_THROW(output->Commit(), WriteError);
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(ReadText(directory / "taken/inside"), "kept");
  output.reset();
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"taken"});
}

TEST(PendingOutput, RefusesADirectoryThatCannotTakeAFile) {
  const ScratchDirectory directory;
  WriteText(directory / "file", "");
  for (const std::string& target : {directory / "missing/map.png", directory / "file/map.png"}) {
    try {
      PendingOutput output(target);
      ADD_FAILURE() << "no error for " << target;
    } catch (const WriteError& error) {
      EXPECT_NE(std::string(error.what()).find(target), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(DirectoryNames(directory.Path()), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace fractal::heightmaps
