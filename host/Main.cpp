// fractal-host: loads a terrain plug-in, hands it the reference host's
// services, runs its command and saves the resulting grid.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if FRACTAL_HOST_HEIGHTMAP_FORMATS
#include "PendingOutput.h"
#endif

#include "GridFile.h"
#include "PluginAbi.h"
#include "PluginLibrary.h"
#include "ReferenceHost.h"

namespace {

using fractal::host::CallOrigin;
using fractal::host::HostBehaviour;
using fractal::host::PluginExports;
using fractal::host::PluginLibrary;
using fractal::host::ReferenceHost;
using fractal::host::TableLayout;

// Exit statuses, also listed in the help text.
enum ExitStatus : int {
  kGridSaved = 0,          // or --no-run: everything up to InitPlugin went well
  kNoGrid = 1,             // RunPlugin returned 0: the command created no grid
  kUsageError = 2,
  kCannotLoad = 3,         // the plug-in file is missing or not a loadable library
  kMissingExports = 4,
  // This status overrides every other one: Run returns it last, whatever the grid's saving or the
  // log's closing gave.
  kProtocolViolation = 5,  // unexpected service calls or results; see the messages
  kCannotWrite = 6,        // the grid or log file cannot be written, or the host holds no grid to save
  kHostFailure = 7,        // the host itself failed (out of memory and the like)
};

// This text must list the same codes as ExitStatus, since it is the only place users see their
// meaning.
constexpr const char* kExitStatusHelp =
    "Exit status: 0 grid created and saved (or --no-run finished), 1 RunPlugin returned 0\n"
    "(no grid), 2 usage error, 3 plug-in missing or not loadable, 4 exports missing,\n"
    "5 the plug-in broke the host protocol (unexpected service calls or results),\n"
    "6 output or log file not writable, or the host holds no heights for the grid it\n"
    "reports (see --row-length), 7 the host itself failed.";

struct Options {
  std::string pluginPath;
  std::string outputPath = "terrain.raw";
  std::string logPath;
  // Set only when the option was given, because any int32, zero included, is a value the host
  // should report.
  std::optional<std::int32_t> rowLength;
  std::optional<std::int32_t> rowCount;
  bool ownHeights = false;
  std::string table = "full";
  std::uint32_t padding = 0;
  std::string afterInit = "keep";
  bool rebind = false;
  bool noInit = false;
  bool noRun = false;
  int runs = 1;
  int x87Precision = 0;  // 0: as the process started
};

int Fail(int status, const std::string& message) {
  std::cerr << "fractal-host: " << message << '\n';
  return status;
}

// Calls DescribePlugin on a buffer of marker bytes and reports the name, the
// kind code and how many bytes of the buffer were written. False when the
// name has no NUL within the buffer.
bool Describe(const PluginExports& exports) {
  // Filling the buffer with a marker lets the host count the bytes written by trimming trailing
  // markers. A final byte the plug-in wrote with the marker's own value is not counted.
  constexpr unsigned char kMarker = 0xA5;
  unsigned char buffer[256];
  std::memset(buffer, kMarker, sizeof buffer);
  std::int32_t kind = -1;
  exports.Describe(reinterpret_cast<char*>(buffer), &kind);
  std::size_t written = sizeof buffer;
  while (written > 0 && buffer[written - 1] == kMarker) --written;
  // The NUL is searched for in the whole buffer, not just the counted part; the output below
  // relies on it to print the name as a C string.
  const void* end = std::memchr(buffer, 0, sizeof buffer);
  if (end == nullptr) {
    std::cerr << "fractal-host: DescribePlugin wrote a name without its closing NUL\n";
    return false;
  }
  std::cout << "plug-in: \"" << reinterpret_cast<const char*>(buffer) << "\", kind " << kind
            << " (DescribePlugin wrote " << written << " bytes)\n";
  return true;
}

// Sets the x87 unit's precision control (24, 53 or 64 bits) and leaves it so,
// as hosts built with other compilers or libraries leave it when they call a
// plug-in. False where there is no x87 unit.
bool SetX87Precision(int bits) {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
  unsigned short control = 0;
  asm volatile("fnstcw %0" : "=m"(control));
  // Precision control is bits 8-9 of the x87 control word: 00 selects 24 bits, 10 selects 53 bits
  // and 11 selects 64 bits. Any value other than 24 or 53 takes 64 bits.
  const unsigned short field = bits == 24 ? 0x000 : bits == 53 ? 0x200 : 0x300;
  // Only the precision bits are cleared and set, so rounding mode and exception masks keep their
  // values.
  control = static_cast<unsigned short>((control & ~0x300u) | field);
  asm volatile("fldcw %0" : : "m"(control));
  return true;
#else
  static_cast<void>(bits);
  return false;
#endif
}

int Run(const Options& options) {
  // The log is written as the run goes, so that a run that fails, even by a
  // crash of the plug-in, leaves it; only never over the grid or the plug-in.
  const std::string clash = fractal::host::OutputClash(options.pluginPath, options.outputPath, options.logPath);
  if (!clash.empty()) return Fail(kUsageError, clash);
  std::ofstream logFile;
  std::ostream* log = &std::cerr;
  if (!options.logPath.empty()) {
    logFile.open(options.logPath, std::ios::trunc);
    if (!logFile) return Fail(kCannotWrite, "cannot write the log file " + options.logPath);
    log = &logFile;
  }

  std::string error;
  // The library is declared before the host, so the host is destroyed first and the plug-in's code
  // stays loaded while anything it was handed still exists.
  const std::unique_ptr<PluginLibrary> library = PluginLibrary::Open(options.pluginPath, error);
  if (library == nullptr) return Fail(kCannotLoad, error);
  std::vector<std::string> missing;
  const PluginExports exports = FindExports(*library, missing);
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    return Fail(kMissingExports, options.pluginPath + " is not a plug-in: it does not export " + names);
  }

  // A malformed name is remembered as a violation, but the run goes on so that the remaining steps
  // are still exercised.
  bool violated = !Describe(exports);

  HostBehaviour behaviour;
  behaviour.RowLength = options.rowLength;
  behaviour.RowCount = options.rowCount;
  behaviour.OwnHeights = options.ownHeights;
  // Any value other than "five" gives the full table; parsing only admits "full" and "five".
  behaviour.Layout = options.table == "five" ? TableLayout::FiveOnly : TableLayout::Full;
  behaviour.Padding = options.padding;
  ReferenceHost host(behaviour);
  host.SetLog(log);

  if (options.noInit) {
    std::cout << "InitPlugin: not called (--no-init)\n";
  } else {
    // With --rebind the decoy table is passed first, so a plug-in that keeps its first table
    // instead of the latest shows up as stray calls.
    if (options.rebind) {
      exports.Init(host.DecoyTable());
      std::cout << "InitPlugin: decoy table (every entry records a stray call)\n";
    }
    exports.Init(host.Table());
    std::cout << "InitPlugin: service table (" << options.table << ")\n";
    // This runs after InitPlugin and before RunPlugin, so a plug-in that kept the table's address
    // finds stale entries or freed memory when it runs.
    if (options.afterInit == "overwrite") {
      host.OverwriteTable();
      std::cout << "service table overwritten with stale entries\n";
    } else if (options.afterInit == "release") {
      host.ReleaseTable();
      std::cout << "service table released\n";
    }
  }

  // The precision is set after InitPlugin and left in place, so every RunPlugin call runs under
  // it.
  if (options.x87Precision != 0) {
    if (SetX87Precision(options.x87Precision)) {
      std::cout << "x87 precision control: " << options.x87Precision << " bits\n";
    } else {
      std::cerr << "fractal-host: note: --x87-precision has no effect: this processor has no x87 unit\n";
    }
  }

  std::int32_t result = 0;
  if (options.noRun) {
    std::cout << "RunPlugin: not called (--no-run)\n";
  } else {
    // With several runs, result holds the last run's value, and that value alone decides whether a
    // grid is saved.
    for (int run = 1; run <= options.runs; ++run) {
      result = exports.Run();
      std::cout << "RunPlugin returned " << result << '\n';
      if (result != 0 && result != 1) {
        std::cerr << "fractal-host: RunPlugin returned " << result << ", neither 0 nor 1\n";
        violated = true;
      }
    }
  }

  for (const fractal::host::ServiceCall& call : host.UnexpectedCalls()) {
    std::cerr << "fractal-host: the plug-in made a call it must not make: " << call.Text() << '\n';
    violated = true;
  }
  for (const fractal::host::ServiceCall& call : host.Calls()) {
    // Every recorded call, expected or not, must carry 0 as its first argument.
    if (call.Leading != 0) {
      std::cerr << "fractal-host: first argument not 0 in " << call.Text() << '\n';
      violated = true;
    }
  }

  int status = kGridSaved;
  // RunPlugin returning something other than 1 means no grid. A 1 without a grid in the host
  // counts as a protocol violation instead. The grid is saved only when RunPlugin returned 1 and
  // the host holds a grid.
  if (!options.noRun && result != 1) {
    status = Fail(kNoGrid, "the plug-in's command created no grid (RunPlugin returned " +
                               std::to_string(result) + ")");
  } else if (!options.noRun && !host.HasGrid()) {
    std::cerr << "fractal-host: RunPlugin returned 1 but no grid was created\n";
    violated = true;
  } else if (!options.noRun) {
    const fractal::host::Grid& grid = host.CurrentGrid();
    if (!fractal::host::SaveGrid(options.outputPath, grid, error)) {
      status = Fail(kCannotWrite, error);
    } else {
      std::cout << "saved the grid: " << grid.RowLength << " points per row, " << grid.RowCount
                << " rows, spacing " << grid.SpacingX << ", " << grid.Heights.size()
                << " heights in " << options.outputPath << '\n';
#if FRACTAL_HOST_HEIGHTMAP_FORMATS
      // The signal came too late to undo anything: the files were already committed, so the
      // message tells the user they stand.
      if (fractal::heightmaps::SignalAfterCommit() != 0) {
        std::cerr << "fractal-host: a signal came after the grid's files were complete: they stand\n";
      }
#endif
    }
  }
  // Closing flushes the log, so write failures show up only here; they replace the status with
  // kCannotWrite.
  if (logFile.is_open()) {
    logFile.close();
    if (!logFile) {
      std::cerr << "fractal-host: cannot write the log file " << options.logPath << '\n';
      status = kCannotWrite;
    }
  }
  if (violated) return kProtocolViolation;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Reference host for the terrain plug-in: loads PLUGIN, prints its name and kind code,\n"
      "hands it a table of host services (InitPlugin), runs its command (RunPlugin) and saves\n"
      "the grid it created: as raw little-endian float32 values, or, in builds with the\n"
      "heightmap writers, as .png, .r16, .r32 or .exr by the output's extension. Every\n"
      "service call is logged with its arguments.",
      "fractal-host"};
  app.footer(kExitStatusHelp);
  // Paths such as /work/fractal.dll (Unix paths under Wine) are arguments,
  // not Windows-style "/option"s.
  app.allow_windows_style_options(false);
  Options options;
  app.add_option("plugin", options.pluginPath, "The plug-in library (fractal.dll, fractal.so)")
      ->required();
  app.add_option("-o,--output", options.outputPath, "Where to save the grid")
      ->capture_default_str();
  app.add_option("--log", options.logPath,
                 "Write the service-call log to this file (default: stderr), as the run goes, so that a run\n"
                 "that fails leaves it; refused when it is the plug-in or a grid file");

  auto* misbehaviour = app.add_option_group("Misbehaviour", "Make the host deviate from a well-kept one");
  std::int32_t rowLength = 0;
  std::int32_t rowCount = 0;
  CLI::Option* rowLengthOption = misbehaviour->add_option(
      "--row-length", rowLength,
      "GetGridSize reports this many points per row (any int32) instead of the requested size");
  CLI::Option* rowCountOption = misbehaviour->add_option(
      "--row-count", rowCount,
      "GetGridSize reports this many rows (any int32) instead of the requested size");
  misbehaviour->add_flag("--own-heights", options.ownHeights,
                         "New grids start with heights of the host's own instead of zeros");
  misbehaviour->add_option("--table", options.table,
                           "full: recorders of unexpected calls in the 27 unused slots; "
                           "five: those slots null")
      ->check(CLI::IsMember({"full", "five"}))
      ->capture_default_str();
  misbehaviour->add_option("--padding", options.padding,
                           "Value for bytes 4-7 of every table entry (32-bit builds; e.g. 0xDEADBEEF)");
  misbehaviour->add_option("--after-init", options.afterInit,
                           "What happens to the table after InitPlugin: keep, overwrite (with stale "
                           "entries) or release (free it)")
      ->check(CLI::IsMember({"keep", "overwrite", "release"}))
      ->capture_default_str();
  misbehaviour->add_option("--x87-precision", options.x87Precision,
                           "Set the x87 precision control to 24, 53 or 64 bits before RunPlugin")
      ->check(CLI::IsMember({24, 53, 64}));
  misbehaviour->add_flag("--rebind", options.rebind,
                         "Call InitPlugin first with a decoy table, then with the real one");
  misbehaviour->add_flag("--no-init", options.noInit, "Call RunPlugin without InitPlugin");
  misbehaviour->add_flag("--no-run", options.noRun, "Stop after InitPlugin");
  misbehaviour->add_option("--runs", options.runs, "How many times to call RunPlugin")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    // app.exit prints the help or the parse error. It returns 0 for --help, and any parse failure
    // is turned into kUsageError.
    const int status = app.exit(failure);
    return status == 0 ? 0 : kUsageError;
  }
  // The options are copied into the optionals only when given, so an absent option leaves the host
  // reporting the requested size.
  if (*rowLengthOption) options.rowLength = rowLength;
  if (*rowCountOption) options.rowCount = rowCount;
  // A 64-bit entry is a full pointer with no spare bytes, so --padding is accepted but only noted
  // there.
  if (options.padding != 0 && sizeof(void*) == 8) {
    std::cerr << "fractal-host: note: --padding has no effect in a 64-bit host, where all 8 bytes "
                 "of an entry are the address\n";
  }
#if FRACTAL_HOST_HEIGHTMAP_FORMATS
  // The handler is installed before any output is created, so a signal during the run removes the
  // temporary files that are still pending.
  fractal::heightmaps::RemovePendingOutputsOnSignal();
#endif
  try {
    // Any exception escaping Run, such as std::bad_alloc, is reported as the host's own failure
    // rather than the plug-in's.
    return Run(options);
  } catch (const std::exception& failure) {
    return Fail(kHostFailure, failure.what());
  }
}
