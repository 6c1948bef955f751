// The command line of fractal-terrain: its options, bound to the texts the
// pipeline converts and checks (OutputTexts.h), and its help.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "TerrainRequest.h"

namespace fractal::cli {

// The outcome of reading a command line: either a request to run, or an
// exit code (0 after --help or --version, 2 on bad usage, 1 when the
// command line could not be read at all) with its text already printed.
struct ParsedCommand {
  std::optional<terrain::TerrainRequest> request;
  int exitCode = 0;
};

// Reads the arguments that follow the program name. Help and version text
// go to out; a bad option gets one message to err that says what was wrong
// and what is accepted. Never throws.
ParsedCommand ParseCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace fractal::cli
