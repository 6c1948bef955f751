// The file store of platforms without a registry.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "FileSettingsStore.h"
#include "FractalSettings.h"

namespace fractal::settings {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A fresh root directory per test, removed afterwards.
class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "fractal-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    file_ = root_ / "Tarnwick" / "Vellacrest.ini";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  fs::path file_;
  FileSettingsStore Store() const { return FileSettingsStore(root_); }
};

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
  // Nothing but the file itself is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1);
}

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
    const auto session = store.Open(kSettingsKeyPath);
    for (std::size_t i = 0; i < std::size(values); ++i) {
      session->WriteFloat("Values", "V" + std::to_string(i), values[i]);
    }
    ASSERT_TRUE(session->Commit());
  }
  const auto session = store.Open(kSettingsKeyPath);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    const double read = session->ReadFloat("Values", "V" + std::to_string(i), 99.0);
    EXPECT_EQ(std::memcmp(&read, &values[i], sizeof read), 0) << values[i];
  }
}

TEST_F(FileStoreTest, NamesCompareWithoutRegardToCase) {
  WriteText(file_, "[fractalplugin]\ngridsizeidx = 4\n  SEED=12\n");
  FileSettingsStore store = Store();
  const FractalSettings loaded = LoadFractalSettings(store);
  EXPECT_EQ(loaded.GridSizeIdx, 4);
  EXPECT_EQ(loaded.Seed, 12);
}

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
  EXPECT_GE(loaded.Seed, 0);
  EXPECT_LE(loaded.Seed, 32767);
  EXPECT_EQ(loaded.Roughness, 10);
  EXPECT_EQ(loaded.MaxHeight, 1000);
  EXPECT_EQ(loaded.Flattening, 20);
}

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

TEST_F(FileStoreTest, AStoreThatCannotBeCreatedReportsFailure) {
  // A plain file where the directory should be.
  WriteText(root_ / "Tarnwick", "not a directory");
  FileSettingsStore store = Store();
  EXPECT_EQ(LoadFractalSettings(store).Roughness, 10);
  EXPECT_FALSE(SaveFractalSettings(store, FractalSettings{2, 30.0f, 1, 10, 1000, 20}));
  EXPECT_EQ(ReadText(root_ / "Tarnwick"), "not a directory");

  FileSettingsStore nowhere{fs::path()};
  EXPECT_EQ(LoadFractalSettings(nowhere).MaxHeight, 1000);
  EXPECT_FALSE(SaveFractalSettings(nowhere, FractalSettings{2, 30.0f, 1, 10, 1000, 20}));
}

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

TEST(FileSettingsStore, KeyPathsMapToFilesUnderTheRoot) {
  const fs::path root = "/r";
  EXPECT_EQ(FileSettingsStore::FileForKey(root, "software\\Tarnwick\\Vellacrest"),
            fs::path("/r/Tarnwick/Vellacrest.ini"));
  EXPECT_EQ(FileSettingsStore::FileForKey(root, "Software/A\\\\..\\B"), fs::path("/r/A/B.ini"));
  EXPECT_EQ(FileSettingsStore::FileForKey(root, "software"), fs::path());
  EXPECT_EQ(FileSettingsStore::FileForKey(fs::path(), "A"), fs::path());
}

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
  const auto set = [](const char* name, const char* value) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  const auto saved = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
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
