// Running fractal-terrain in-process, and the heights it should write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FreeSpace.h"

namespace fractal::cli {

struct RunResult {
  int exitCode;
  std::string out;
  std::string err;
};

// The tool with these arguments; errIsTerminal, availableMemory and the
// file systems' free space (default: the real one) as its surroundings
// would report them.
RunResult RunTool(const std::vector<std::string>& args, bool errIsTerminal = false,
                  std::optional<std::uint64_t> availableMemory = std::nullopt,
                  terrain::FreeSpaceQuery freeSpace = terrain::QueryFreeSpace);

// The heights straight from the synthesis API, as the plug-in's build makes them.
std::vector<float> SynthesisHeights(std::int32_t size, std::int32_t seed, std::int32_t roughness,
                                    std::int32_t maxHeight, std::int32_t glaciation, bool raw);

// A command line that the tool must refuse as bad usage, and the parts its
// message must hold. An argument starting with "@" names a path in a fresh
// scratch directory ("@/m.png").
struct RefusedCommand {
  std::vector<std::string> args;
  std::vector<std::string> messageParts;
};

// Runs command.args followed by common (both with "@" replaced) in a fresh
// directory and expects exit status 2, every message part, nothing on
// standard output and the directory still empty.
void ExpectRefused(const RefusedCommand& command, const std::vector<std::string>& common = {});

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace fractal::cli
