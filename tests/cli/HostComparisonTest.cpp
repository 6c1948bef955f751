// The same entries through the reference host with the plug-in and through
// fractal-terrain give the same heights, bit for bit. The host's terminal
// form takes the six entries as text on its standard input, one per line, in
// the dialog's order from top to bottom, then the button.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "FileReaders.h"

namespace fractal::cli {
namespace {

using testing::ScratchDirectory;

struct Entries {
  const char* name;
  const char* size;
  const char* spacing;
  const char* seed;
  const char* roughness;
  const char* maxHeight;
  const char* glaciation;
};

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostComparison, PluginThroughTheHostAndToolGiveIdenticalHeights) {
  const Entries cases[] = {
      {"defaults", "257", "30", "346", "10", "1000", "20"},
      {"dialog texts", "129", "0.1", "12.7", "0", "999.9", "100"},
      {"negative seed, rough", "65", "2.5", "-3.9", "100", "1E4", "1"},
      {"largest dialog size", "1025", "30", "2000000000", "55", "-500", "7"},
  };
  for (const Entries& e : cases) {
    SCOPED_TRACE(e.name);
    const ScratchDirectory directory;
    const std::string hostFile = directory / "host.raw";
    const std::string toolFile = directory / "tool.r32";
    // The host keeps its stored settings in a directory of the test's own.
    const std::string answers = std::string(e.size) + "\\n" + e.spacing + "\\n" + e.seed + "\\n" + e.roughness +
                                "\\n" + e.maxHeight + "\\n" + e.glaciation + "\\nOK\\n";
    const std::string host = "printf '" + answers + "' | FRACTAL_SETTINGS_HOME='" + (directory / "settings") + "' '" +
                             FRACTAL_HOST_PROGRAM + "' '" + FRACTAL_PLUGIN_LIBRARY + "' -o '" + hostFile +
                             "' --log /dev/null >/dev/null";
    ASSERT_EQ(Shell(host), 0) << host;
    const std::string tool = std::string("'") + FRACTAL_TERRAIN_PROGRAM + "' --size " + e.size + " --spacing " +
                             e.spacing + " --seed " + e.seed + " --roughness " + e.roughness + " --max-height " +
                             e.maxHeight + " --glaciation " + e.glaciation + " -o '" + toolFile + "' >/dev/null";
    ASSERT_EQ(Shell(tool), 0) << tool;

    const std::vector<std::uint8_t> fromHost = testing::ReadBytes(hostFile);
    const std::vector<std::uint8_t> fromTool = testing::ReadBytes(toolFile);
    const std::size_t points = static_cast<std::size_t>(std::stoi(e.size)) * std::stoi(e.size);
    EXPECT_EQ(fromHost.size(), points * 4);
    EXPECT_TRUE(fromHost == fromTool) << "the host's and the tool's heights differ";
  }
}

// The host saves through the tool's writers: a .png and a .r32 with its
// sidecar from the host hold what the tool writes for the same entries.
TEST(HostComparison, HostWritesTheToolsHeightmapFormats) {
  const ScratchDirectory directory;
  const std::string host = "printf '129\\n30\\n77\\n25\\n800\\n30\\nOK\\n' | FRACTAL_SETTINGS_HOME='" +
                           (directory / "settings") + "' '" + FRACTAL_HOST_PROGRAM + "' '" +
                           FRACTAL_PLUGIN_LIBRARY + "' -o '";
  const std::string tool = std::string("'") + FRACTAL_TERRAIN_PROGRAM +
                           "' --size 129 --spacing 30 --seed 77 --roughness 25 --max-height 800"
                           " --glaciation 30 -o '";
  for (const char* extension : {".png", ".r32"}) {
    SCOPED_TRACE(extension);
    const std::string hostFile = directory / (std::string("host") + extension);
    const std::string toolFile = directory / (std::string("tool") + extension);
    ASSERT_EQ(Shell(host + hostFile + "' --log /dev/null >/dev/null"), 0);
    ASSERT_EQ(Shell(tool + toolFile + "' >/dev/null"), 0);
    if (std::string(extension) == ".png") {
      const std::optional<testing::PngPicture> fromHost = testing::ReadPng(hostFile);
      const std::optional<testing::PngPicture> fromTool = testing::ReadPng(toolFile);
      ASSERT_TRUE(fromHost && fromTool);
      EXPECT_EQ(testing::Samples16(*fromHost), testing::Samples16(*fromTool));
    } else {
      EXPECT_TRUE(testing::ReadBytes(hostFile) == testing::ReadBytes(toolFile));
      const nlohmann::json sidecar = testing::ReadJson(hostFile + ".json");
      EXPECT_EQ(sidecar["pointsPerSide"], 129);
    }
  }
}

}  // namespace
}  // namespace fractal::cli
