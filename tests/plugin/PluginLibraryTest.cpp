// The built plug-in library itself, loaded the way a host loads it: its
// exports and what can be observed of them without running the command.
//
// The command behind RunPlugin shows a dialog, so RunPlugin is called here
// only while a service it needs is unbound, where it must return 0 at once.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PluginLibrary.h"
#include "ReferenceHost.h"

#ifndef FRACTAL_PLUGIN_PATH
#error "FRACTAL_PLUGIN_PATH must name the built plug-in library"
#endif
#ifndef FRACTAL_NOT_A_PLUGIN_PATH
#error "FRACTAL_NOT_A_PLUGIN_PATH must name a library without the plug-in's exports"
#endif

namespace fractal::host {
namespace {

// Loads the plug-in for every test. Its service copy is null on the first
// load; each test unbinds what it bound (a null table clears the copy), so
// the next one starts unbound even where unloading keeps the library mapped.
class PluginLibraryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (exports_.Init != nullptr) exports_.Init(nullptr);
  }

  void SetUp() override {
    std::string error;
    library_ = PluginLibrary::Open(FRACTAL_PLUGIN_PATH, error);
    ASSERT_NE(library_, nullptr) << error;
    std::vector<std::string> missing;
    exports_ = FindExports(*library_, missing);
    ASSERT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
  }

  std::unique_ptr<PluginLibrary> library_;
  PluginExports exports_;
};

TEST_F(PluginLibraryTest, DescribesItselfWithExactly27BytesAndKind2BeforeInit) {
  unsigned char buffer[64];
  std::memset(buffer, 0xA5, sizeof buffer);
  std::int32_t kind = -1;
  exports_.Describe(reinterpret_cast<char*>(buffer), &kind);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(std::memcmp(buffer, "Generate Fractal Landscape", 27), 0);
  for (std::size_t i = 27; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xA5) << "byte " << i;
}

TEST_F(PluginLibraryTest, RunBeforeInitReturnsZeroWithoutCallingTheHost) {
  ReferenceHost host;
  EXPECT_EQ(exports_.Run(), 0);
  EXPECT_EQ(exports_.Run(), 0);
  EXPECT_TRUE(host.Calls().empty());
}

TEST_F(PluginLibraryTest, InitCallsNoServiceWhateverTheTableLooksLike) {
  struct Case {
    const char* name;
    TableLayout layout;
    std::uint32_t padding;
    bool rebind;
    bool releaseAfterwards;
  };
  const Case cases[] = {
      {"full table", TableLayout::Full, 0, false, false},
      {"only the five called slots", TableLayout::FiveOnly, 0, false, false},
      {"arbitrary bytes 4-7", TableLayout::Full, 0xDEADBEEFu, false, false},
      {"decoy first, then the live table", TableLayout::Full, 0, true, false},
      {"table released after InitPlugin", TableLayout::FiveOnly, 0, false, true},
  };
  for (const Case& c : cases) {
    HostBehaviour behaviour;
    behaviour.Layout = c.layout;
    behaviour.Padding = c.padding;
    ReferenceHost host(behaviour);
    if (c.rebind) exports_.Init(host.DecoyTable());
    exports_.Init(host.Table());
    if (c.releaseAfterwards) host.ReleaseTable();

    // Describing still works and still touches only its 27 bytes.
    char name[27];
    std::int32_t kind = 0;
    exports_.Describe(name, &kind);
    EXPECT_STREQ(name, "Generate Fractal Landscape") << c.name;
    EXPECT_EQ(kind, 2) << c.name;
    EXPECT_TRUE(host.Calls().empty()) << c.name;
  }
}

TEST_F(PluginLibraryTest, RunWithAServiceMissingReturnsZeroWithoutCallingTheHost) {
  ReferenceHost host;
  plugin::HostServiceTable table = *host.Table();
  table.Entries[plugin::kNotifyDoneSlot].Address = nullptr;
  exports_.Init(&table);
  EXPECT_EQ(exports_.Run(), 0);

  // A null table address binds nothing either.
  exports_.Init(nullptr);
  EXPECT_EQ(exports_.Run(), 0);
  EXPECT_TRUE(host.Calls().empty());
}

TEST(PluginLibraryLoading, ReportsAMissingFileAndMissingExports) {
  std::string error;
  EXPECT_EQ(PluginLibrary::Open(std::string(FRACTAL_PLUGIN_PATH) + ".missing", error), nullptr);
  EXPECT_NE(error.find("plug-in not found"), std::string::npos) << error;

  const std::unique_ptr<PluginLibrary> other = PluginLibrary::Open(FRACTAL_NOT_A_PLUGIN_PATH, error);
  ASSERT_NE(other, nullptr) << error;
  std::vector<std::string> missing;
  FindExports(*other, missing);
  EXPECT_EQ(missing, (std::vector<std::string>{"DescribePlugin", "InitPlugin", "RunPlugin"}));
}

}  // namespace
}  // namespace fractal::host
