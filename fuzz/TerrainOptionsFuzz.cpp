// fractal-terrain's command line, any arguments (separated by NUL bytes in
// the input): the parser never throws, ends with a documented exit code,
// says why when it refuses, and a request it accepts lies within what the
// options accept.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "StreamingPolicy.h"
#include "TerrainOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);

  std::ostringstream out, err;
  const fractal::cli::ParsedCommand parsed = fractal::cli::ParseCommandLine(args, out, err);
  FUZZ_CHECK(parsed.exitCode == 0 || parsed.exitCode == 1 || parsed.exitCode == 2);
  if (parsed.exitCode != 0) {
    FUZZ_CHECK(!parsed.request && !err.str().empty());
    return 0;
  }
  if (!parsed.request) {
    FUZZ_CHECK(!out.str().empty());  // --help or --version
    return 0;
  }
  const fractal::terrain::TerrainRequest& request = *parsed.request;
  const auto& entries = request.entries;
  const std::int32_t side = entries.size - 1;
  FUZZ_CHECK(entries.size >= 65 && entries.size <= 262145 && (side & (side - 1)) == 0);
  // Above the in-memory limit only what is written in bands of rows is accepted.
  FUZZ_CHECK(entries.size <= 32769 || fractal::terrain::StreamingProblem(request).empty());
  FUZZ_CHECK(entries.roughness >= 0 && entries.roughness <= 100);
  FUZZ_CHECK(entries.glaciation >= 1 && entries.glaciation <= 100);
  FUZZ_CHECK(request.threads <= 256);
  FUZZ_CHECK(request.heightmapPath || request.previewPath || request.normalMapPath || request.erosionMasksStem);
  FUZZ_CHECK(!request.erosionMasksStem || (entries.erosion.strength > 0 && !request.erosionMasksStem->empty()));
  return 0;
}
