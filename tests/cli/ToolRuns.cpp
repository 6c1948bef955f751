/*
 * Runs the terrain tool inside the test process and captures its output, checks that command lines
 * are refused, and computes reference heights straight from the synthesis functions. RunTool is
 * the base. ExpectRefused builds its argument list by expanding each "@" path into a fresh scratch
 * directory, calls RunTool with the default surroundings, and then checks the exit status, the
 * message, the empty standard output and the untouched directory.
 */
#include "ToolRuns.h"

#include <fractal/Synthesis.h>
#include <gtest/gtest.h>

#include <sstream>

#include "FileReaders.h"
#include "TerrainTool.h"

namespace fractal::cli {

RunResult RunTool(const std::vector<std::string>& args, bool errIsTerminal,
                  std::optional<std::uint64_t> availableMemory, terrain::FreeSpaceQuery freeSpace) {
  std::ostringstream out;
  std::ostringstream err;
  // The memory query is a lambda that captures availableMemory by value, so it gives the same
  // answer each time the tool asks. The free-space query is moved in.
  const ToolContext context{out, err, errIsTerminal, [=] { return availableMemory; }, std::move(freeSpace)};
  const int exitCode = RunTerrainTool(args, context);
  return {exitCode, out.str(), err.str()};
}

void ExpectRefused(const RefusedCommand& command, const std::vector<std::string>& common) {
  const testing::ScratchDirectory directory;
  std::vector<std::string> args;
  std::string joined;
  for (const std::vector<std::string>* part : {&command.args, &common}) {
    for (const std::string& arg : *part) {
      // rfind at position 0 matches only a leading "@", so "@/m.png" becomes the scratch path
      // followed by "/m.png". The joined text keeps the "@" form for failure messages.
      args.push_back(arg.rfind("@", 0) == 0 ? directory.Path().string() + arg.substr(1) : arg);
      joined += arg + " ";
    }
  }
  const RunResult result = RunTool(args);
  EXPECT_EQ(result.exitCode, 2) << joined;
  for (const std::string& part : command.messageParts) {
    EXPECT_TRUE(Contains(result.err, part)) << joined << "\nmessage: " << result.err << "lacks: " << part;
  }
  EXPECT_EQ(result.out, "") << joined;
  EXPECT_TRUE(testing::DirectoryNames(directory.Path()).empty()) << joined;
}

std::vector<float> SynthesisHeights(std::int32_t size, std::int32_t seed, std::int32_t roughness,
                                    std::int32_t maxHeight, std::int32_t glaciation, bool raw) {
  std::vector<float> heights(static_cast<std::size_t>(size) * size);
  // The synthesis takes size - 1 as its n, so size must be n + 1, for example 65 points for n =
  // 64.
  GenerateHeightField(heights.data(), size - 1, seed, AmplitudeForMaxHeight(maxHeight), RoughnessExponent(roughness));
  // With raw, the heights stay exactly as generated and skip the rescale and the flattening.
  if (!raw) RescaleAndFlatten(heights.data(), size * size, maxHeight, glaciation);
  return heights;
}

}  // namespace fractal::cli
