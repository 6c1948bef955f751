#include "TerrainOptions.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <ostream>
#include <system_error>

#include "Conversions.h"
#include "TerrainGeneration.h"

namespace fractal::cli {

using namespace fractal::heightmaps;
namespace {

constexpr const char* kProgram = "fractal-terrain";

// A refused option value; its text is the whole message.
struct UsageError {
  std::string message;
};

// value's text through the dialog's conversion, or a UsageError naming the
// option, the text and what the option accepts.
template <typename T>
T Convert(const std::string& option, const std::string& text, T (*convert)(const std::string&),
          const std::string& accepted) {
  try {
    return convert(text);
  } catch (const settings::ConversionError&) {
    throw UsageError{option + ": '" + text + "' is not accepted; " + accepted};
  }
}

std::int32_t ConvertInRange(const std::string& option, const std::string& text, std::int32_t low,
                            std::int32_t high) {
  const std::string accepted =
      "give a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  const std::int32_t value = Convert(option, text, settings::StrToInt, accepted);
  if (value < low || value > high) throw UsageError{option + ": '" + text + "' is not accepted; " + accepted};
  return value;
}

void CheckOutputPath(const std::string& option, const std::string& path) {
  if (path.empty()) throw UsageError{option + ": the file name is empty; give a file name"};
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw UsageError{option + ": '" + path + "' is a directory; give a file name"};
  }
}

// Every option's text; the command line binds its options to these.
struct OptionTexts : EntryTexts, OutputTexts {};

// The entries and the thread count into request; throws UsageError.
void ConvertEntries(const EntryTexts& texts, TerrainRequest& request) {
  TerrainEntries& entries = request.entries;
  const std::string sizes = "give 2^k + 1 points per side from " + std::to_string(kSmallestGridSize) + " to " +
                            std::to_string(kLargestGridSize) + ": 65, 129, 257, 513, 1025, 2049, 4097, 8193, ...";
  entries.size = Convert("--size", texts.size, settings::StrToInt, sizes);
  if (!IsAcceptedGridSize(entries.size)) throw UsageError{"--size: '" + texts.size + "' is not accepted; " + sizes};
  entries.spacing = Convert("--spacing", texts.spacing, settings::SpacingFromText,
                            "give a decimal number within the float range, e.g. 30 or 2.5");
  entries.seed = Convert("--seed", texts.seed, settings::SeedFromText,
                         "give a decimal number, e.g. 346 (read as the nearest double, a fraction is cut "
                         "off and the low 32 bits of the whole number are kept; whole part within -2^63..2^63-1)");
  entries.roughness = ConvertInRange("--roughness", texts.roughness, 0, 100);
  entries.maxHeight = Convert("--max-height", texts.maxHeight, settings::MaxHeightFromText,
                              "give a decimal number whose whole part lies in -2147483648..2147483647, "
                              "e.g. 1000");
  entries.glaciation = ConvertInRange("--glaciation", texts.glaciation, 1, 100);
  entries.raw = texts.raw;
  request.threads = static_cast<unsigned>(ConvertInRange("--threads", texts.threads, 0, 256));
}

// The output files into request; throws UsageError.
void ConvertOutputs(const OutputTexts& texts, TerrainRequest& request) {
  if (!texts.outputGiven && !texts.previewGiven) {
    throw UsageError{"nothing to write; give -o FILE for a heightmap and/or --preview FILE for a picture"};
  }
  if (texts.formatGiven && !texts.outputGiven) {
    throw UsageError{"--format: no heightmap to apply it to; give -o FILE as well"};
  }
  if (texts.previewSizeGiven && !texts.previewGiven) {
    throw UsageError{"--preview-size: no preview to apply it to; give --preview FILE as well"};
  }
  request.previewSize =
      ConvertInRange("--preview-size", texts.previewSize, heightmaps::kSmallestPreviewSize, kLargestGridSize);
  if (texts.outputGiven) {
    CheckOutputPath("-o", texts.output);
    std::optional<HeightmapFormat> format;
    if (texts.formatGiven) {
      format = FormatFromName(texts.format);
      if (!format) throw UsageError{"--format: '" + texts.format + "' is not accepted; give png, r16, r32 or exr"};
    } else {
      format = FormatFromPath(texts.output);
      if (!format) {
        throw UsageError{"-o: cannot tell the format of '" + texts.output +
                         "' from its extension; name it .png, .r16, .r32 or .exr, or give --format"};
      }
    }
    request.heightmapPath = texts.output;
    request.heightmapFormat = *format;
  }
  if (texts.previewGiven) {
    CheckOutputPath("--preview", texts.preview);
    request.previewPath = texts.preview;
  }
}

// A conversion's result, with its refusal's message in place of an exception.
template <typename Texts>
ConvertedTexts Converted(void (*convert)(const Texts&, TerrainRequest&), const Texts& texts) {
  ConvertedTexts converted{TerrainRequest{}, {}};
  try {
    convert(texts, *converted.request);
  } catch (const UsageError& error) {
    return ConvertedTexts{std::nullopt, error.message};
  }
  return converted;
}

TerrainRequest ToRequest(const OptionTexts& texts) {
  TerrainRequest request;
  ConvertEntries(texts, request);
  ConvertOutputs(texts, request);
  return request;
}

}  // namespace

const char* ToolVersion() { return FRACTAL_VERSION; }

ConvertedTexts EntriesFromTexts(const EntryTexts& texts) { return Converted(ConvertEntries, texts); }

ConvertedTexts OutputsFromTexts(const OutputTexts& texts) { return Converted(ConvertOutputs, texts); }

ParsedCommand ParseCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    OptionTexts texts;
    CLI::App app{"Generates a seamless fractal terrain and writes it as a heightmap and a shaded-relief picture.",
                 kProgram};
    app.set_version_flag("--version", std::string(kProgram) + " " + ToolVersion());
    app.add_option("--size", texts.size, "points per side: 2^k + 1, from 65 to 32769 (large maps need memory)")
        ->capture_default_str()->type_name("N");
    app.add_option("--spacing", texts.spacing, "distance between neighbouring points")
        ->capture_default_str()->type_name("X");
    app.add_option("--seed", texts.seed, "random number seed; a fraction is cut off")
        ->capture_default_str()->type_name("N");
    app.add_option("--roughness", texts.roughness, "roughness, 0 to 100")->capture_default_str()->type_name("N");
    app.add_option("--max-height", texts.maxHeight, "maximum height; a fraction is cut off")
        ->capture_default_str()->type_name("N");
    app.add_option("--glaciation", texts.glaciation, "valley flattening, 1 to 100")
        ->capture_default_str()->type_name("N");
    const CLI::Option* output = app.add_option("-o,--output", texts.output,
                   "heightmap file; its extension (.png, .r16, .r32, .exr) gives the format")
        ->type_name("FILE");
    const CLI::Option* format = app.add_option("--format", texts.format, "heightmap format whatever the extension: png, r16, r32 or exr")
        ->type_name("NAME");
    const CLI::Option* preview =
        app.add_option("--preview", texts.preview, "shaded-relief picture, an 8-bit RGB PNG")->type_name("FILE");
    const CLI::Option* previewSize =
        app.add_option("--preview-size", texts.previewSize,
                       "longest side of the preview in pixels, 16 to 32769; a larger map is shown by "
                       "the means of blocks of points")
            ->capture_default_str()
            ->type_name("N");
    app.add_flag("--raw", texts.raw, "the fractal field before valley flattening");
    app.add_option("--threads", texts.threads,
                   "threads for the synthesis and the writers, 0 to 256; 0 means one per core (the "
                   "heights and the files are the same whatever the number)")
        ->capture_default_str()
        ->type_name("N");
    app.footer(
        "Row 0 of the grid is the first row of every file and the top row of the pictures.\n"
        ".png and .r16 map the height range onto 0..65535 (recorded in the PNG's text and in\n"
        "FILE.json beside a .r16 or .r32). Exit codes: 0 success, 1 failure, 2 bad usage.");

    try {
      // CLI11 takes the arguments last first.
      std::vector<std::string> reversed(args.rbegin(), args.rend());
      app.parse(reversed);
      texts.outputGiven = output->count() > 0;
      texts.previewGiven = preview->count() > 0;
      texts.formatGiven = format->count() > 0;
      texts.previewSizeGiven = previewSize->count() > 0;
      return ParsedCommand{ToRequest(texts), 0};
    } catch (const CLI::Success& done) {  // --help or --version
      app.exit(done, out, err);
      return ParsedCommand{std::nullopt, 0};
    } catch (const CLI::ParseError& error) {
      err << kProgram << ": " << error.what() << "\n"
          << "Run '" << kProgram << " --help' for the options and what they accept.\n";
      return ParsedCommand{std::nullopt, 2};
    } catch (const UsageError& error) {
      err << kProgram << ": " << error.message << "\n";
      return ParsedCommand{std::nullopt, 2};
    }
  } catch (const std::exception& error) {
    err << kProgram << ": " << error.what() << "\n";
    return ParsedCommand{std::nullopt, 1};
  }
}

}  // namespace fractal::cli
