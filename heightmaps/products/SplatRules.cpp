/*
 * Reads the splat rules' text format. A [NAME] line opens a rule for a layer, and the QUANTITY =
 * LOW FULL_FROM FULL_TO HIGH lines after it (or curvature = concave/convex with an optional width)
 * are its conditions; '#' starts a comment. ParseSplatRules gives layers their channels in the
 * order names first appear and allows at most four. Every condition-less rule must belong to one
 * layer, which becomes the fill; any problem throws SplatRulesError, most naming the line.
 * ReadSplatRules caps and loads a file before parsing, and DefaultSplatRules parses the built-in
 * text once. The rest turn the parsed layers into PNG metadata text and per-layer file paths.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SplatMap.h"

namespace fractal::heightmaps {
namespace {

// The width curvature = concave or convex takes when none is written.
constexpr double kDefaultCurvatureWidth = 0.002;  // 1/metre
// 65536 bytes.
constexpr std::uintmax_t kLargestRulesFile = 64 << 10;
constexpr const char* kChannelNames[kSplatChannels] = {"R", "G", "B", "A"};

const char* const kQuantityNames = "slope, height, height_m, curvature, flow, deposition or wear";

bool QuantityFromName(const std::string& name, SplatQuantity& quantity) {
  static const std::pair<const char*, SplatQuantity> names[] = {
      {"slope", SplatQuantity::Slope},           {"height", SplatQuantity::Height},
      {"height_m", SplatQuantity::HeightMetres}, {"curvature", SplatQuantity::Curvature},
      {"flow", SplatQuantity::Flow},             {"deposition", SplatQuantity::Deposition},
      {"wear", SplatQuantity::Wear}};
  for (const auto& [text, value] : names) {
    if (name == text) {
      quantity = value;
      return true;
    }
  }
  return false;
}

std::string Trimmed(const std::string& text) {
  // Strips spaces, tabs and the CR that getline leaves on CRLF lines; an all-blank text becomes
  // empty.
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// A number as written, inf and -inf included; false for anything else (NaN
// too). The C library's reading, as every build's standard library has it;
// the tool and the Python module leave the numeric locale at "C".
bool ParseNumber(const std::string& word, double& value) {
  // strtod would skip leading whitespace, so a word starting with it is refused here.
  if (word.empty() || std::isspace(static_cast<unsigned char>(word.front()))) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(word.c_str(), &end);
  // The whole word must be read. ERANGE refuses a value too large for a double, such as 1e999. NaN
  // is refused, so it cannot slip past the order checks.
  return end == word.c_str() + word.size() && errno != ERANGE && !std::isnan(value);
}

bool IsLayerName(const std::string& name) {
  // From 1 to 32 letters, digits, '_' or '-'.
  return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '_' || c == '-';
         });
}

}  // namespace

bool SplatRules::UsesMasks() const {
  for (const SplatRule& rule : rules) {
    for (const SplatCondition& condition : rule.conditions) {
      // These three quantities are read from the masks; the others come from the heights alone.
      if (condition.quantity == SplatQuantity::Flow || condition.quantity == SplatQuantity::Deposition ||
          condition.quantity == SplatQuantity::Wear) {
        return true;
      }
    }
  }
  return false;
}

SplatRules ParseSplatRules(const std::string& text) {
  SplatRules rules;
  std::vector<std::size_t> ruleLines;
  std::istringstream stream(text);
  std::size_t lineNumber = 0;
  // Captures lineNumber by reference, so each error names the line current when it is made.
  const auto refuse = [&lineNumber](const std::string& why) {
    return SplatRulesError("line " + std::to_string(lineNumber) + ": " + why);
  };
  for (std::string line; std::getline(stream, line);) {
    ++lineNumber;
    // Everything from the first '#' is comment.
    const std::string statement = Trimmed(line.substr(0, line.find('#')));
    if (statement.empty()) continue;
    if (statement.front() == '[') {
      if (statement.back() != ']') throw refuse("'" + statement + "' opens a layer without closing it; write [NAME]");
      const std::string name = Trimmed(statement.substr(1, statement.size() - 2));
      if (!IsLayerName(name)) {
        throw refuse("'" + name + "' is no layer name; give up to 32 letters, digits, '_' or '-', e.g. [rock]");
      }
      // A name seen before reuses its channel and adds another rule to that layer; the writer
      // takes the best of a layer's rules.
      const std::size_t layer =
          static_cast<std::size_t>(std::find(rules.layers.begin(), rules.layers.end(), name) - rules.layers.begin());
      if (layer == rules.layers.size()) {
        // With four layers in use, a fifth distinct name has no channel.
        if (layer == kSplatChannels) {
          throw refuse("a fifth layer '" + name + "': a splat map has four channels (R, G, B, A); give at most four "
                       "layers, several rules of one layer under the same [NAME]");
        }
        rules.layers.push_back(name);
      }
      // Condition lines attach to this rule until the next [NAME].
      rules.rules.push_back({layer, {}});
      ruleLines.push_back(lineNumber);
      continue;
    }
    const std::size_t equals = statement.find('=');
    if (equals == std::string::npos) {
      throw refuse("'" + statement + "' is neither [LAYER] nor QUANTITY = LOW FULL_FROM FULL_TO HIGH");
    }
    const std::string name = Trimmed(statement.substr(0, equals));
    SplatQuantity quantity;
    if (!QuantityFromName(name, quantity)) {
      throw refuse("'" + name + "' is no quantity; give " + kQuantityNames);
    }
    // The quantity is checked first, so an unknown name on a line before any layer is reported for
    // its name.
    if (rules.rules.empty()) throw refuse("'" + name + "' comes before any layer; start the rule with [LAYER]");
    const std::vector<std::string> words = Words(statement.substr(equals + 1));
    SplatCondition condition{quantity, 0.0, 0.0, 0.0, 0.0};
    if (quantity == SplatQuantity::Curvature && !words.empty() &&
        (words[0] == "concave" || words[0] == "convex")) {
      double width = kDefaultCurvatureWidth;
      if (words.size() > 2 || (words.size() == 2 && (!ParseNumber(words[1], width) || !(width > 0) ||
                                                     std::isinf(width)))) {
        throw refuse("curvature = " + words[0] + " takes at most one width in 1/metre, above 0, e.g. " + words[0] +
                     " 0.002");
      }
      const double infinity = HUGE_VAL;
      // Concave ramps from 0 up to full at width and beyond; convex mirrors it below 0. Example
      // with the default width 0.002: a curvature of 0.001 weighs 0.5 concave and 0 convex.
      condition = words[0] == "concave" ? SplatCondition{quantity, 0.0, width, infinity, infinity}
                                        : SplatCondition{quantity, -infinity, -infinity, -width, 0.0};
    } else {
      double values[4];
      bool numbers = words.size() == 4;
      // Stops at the first word that is no number; fewer or more than four words fail too.
      for (std::size_t i = 0; numbers && i < 4; ++i) numbers = ParseNumber(words[i], values[i]);
      if (!numbers) {
        throw refuse(name + " takes four numbers, LOW FULL_FROM FULL_TO HIGH (inf and -inf allowed), e.g. " + name +
                     (quantity == SplatQuantity::Curvature ? " = 0 0.002 inf inf, or concave or convex"
                                                           : " = 30 40 90 90"));
      }
      // NaN was refused already, so these comparisons see only numbers and infinities; equal
      // bounds give hard edges.
      if (!(values[0] <= values[1] && values[1] <= values[2] && values[2] <= values[3])) {
        throw refuse(name + "'s four numbers must not decrease (LOW <= FULL_FROM <= FULL_TO <= HIGH)");
      }
      condition = {quantity, values[0], values[1], values[2], values[3]};
    }
    rules.rules.back().conditions.push_back(condition);
  }
  // From here, errors name a line only where one is set, as for the clash of fill layers.
  lineNumber = 0;
  if (rules.layers.empty()) {
    throw SplatRulesError("no layers; give up to four layers as [NAME] followed by their conditions, one with none "
                          "(the fill)");
  }
  std::size_t fillRule = rules.rules.size();
  // Every condition-less rule must share one layer; several such rules of that layer pass, and the
  // last one found is kept.
  for (std::size_t i = 0; i < rules.rules.size(); ++i) {
    if (!rules.rules[i].conditions.empty()) continue;
    if (fillRule < rules.rules.size() && rules.rules[fillRule].layer != rules.rules[i].layer) {
      lineNumber = ruleLines[i];
      throw refuse("'" + rules.layers[rules.rules[i].layer] + "' has no conditions, as '" +
                   rules.layers[rules.rules[fillRule].layer] + "' (line " + std::to_string(ruleLines[fillRule]) +
                   "): only one layer fills what the others leave; give conditions to one of them");
    }
    fillRule = i;
  }
  if (fillRule == rules.rules.size()) {
    throw SplatRulesError("no fill layer; give one layer a rule with no conditions (e.g. [grass] alone), which "
                          "takes what the others leave");
  }
  // The fill is held as a channel index, the index of that rule's layer.
  rules.fillLayer = rules.rules[fillRule].layer;
  return rules;
}

SplatRules ReadSplatRules(const std::string& path) {
  std::error_code error;
  // The size is checked before reading, so an oversized file is refused without loading it.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw SplatRulesError("cannot read it: " + error.message());
  if (size > kLargestRulesFile) {
    throw SplatRulesError("it has " + std::to_string(size) + " bytes; a rules file has at most " +
                          std::to_string(kLargestRulesFile) + " bytes");
  }
  // Read as binary; Trimmed drops the CRs this keeps.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  if (!file && !file.eof()) throw SplatRulesError("cannot read it");
  return ParseSplatRules(text.str());
}

const std::string& DefaultSplatRulesText() {
  // With these rules rock is R, grass G, sediment B and snow A. Grass has no conditions and is the
  // fill. Each of sediment's four rules can claim a point, and the strongest wins.
  static const std::string text =
      "# Layers take the channels R, G, B, A in the order they first appear.\n"
      "[rock]\n"
      "slope = 30 40 90 90\n"
      "[grass]\n"
      "# Sediment in low, gentle hollows, on the flat valley floors, and on an\n"
      "# eroded map where sediment was laid down or rivers run.\n"
      "[sediment]\n"
      "curvature = 0.004 0.02 inf inf\n"
      "height = -inf -inf 0.25 0.4\n"
      "slope = -inf -inf 15 25\n"
      "[sediment]\n"
      "height = -inf -inf 0.04 0.12\n"
      "slope = -inf -inf 8 16\n"
      "[sediment]\n"
      "deposition = 0.02 0.2 inf inf\n"
      "slope = -inf -inf 20 30\n"
      "[sediment]\n"
      "flow = 0.5 0.8 inf inf\n"
      "slope = -inf -inf 20 30\n"
      "[snow]\n"
      "height = 0.65 0.8 inf inf\n"
      "slope = -inf -inf 30 40\n";
  return text;
}

const SplatRules& DefaultSplatRules() {
  // Parsed on the first call only; a function-local static is initialised once, also across
  // threads.
  static const SplatRules rules = ParseSplatRules(DefaultSplatRulesText());
  return rules;
}

std::string SplatLayersText(const SplatRules& rules) {
  std::string text;
  // For the default rules this gives "R=rock G=grass B=sediment A=snow". It indexes kChannelNames
  // by layer, and the parser keeps the layers to four.
  for (std::size_t i = 0; i < rules.layers.size(); ++i) {
    text += (i > 0 ? " " : "") + std::string(kChannelNames[i]) + "=" + rules.layers[i];
  }
  return text;
}

std::string SplatLayerPath(const std::string& path, const std::string& layer) {
  const std::filesystem::path file(path);
  // Example: "out/map.png" and "rock" give "out/map_rock.png".
  return (file.parent_path() / (file.stem().string() + "_" + layer + file.extension().string())).string();
}

}  // namespace fractal::heightmaps
