/*
 * Settings store that keeps each key path as an INI-style text file under a root directory. A
 * session reads the file once into lines and answers reads from them. Each write is applied to
 * those lines at once and also queued. Commit takes a file lock, reads the file again, replays the
 * queued writes onto the fresh lines and replaces the file, so entries saved by other processes in
 * the meantime are kept. Section and entry names compare case-insensitively in ASCII.
 */
#include "FileSettingsStore.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "SharedFile.h"

namespace fractal::settings {
namespace {

// Settings files are a few hundred bytes; anything far larger is not one of
// ours and is left alone rather than read into memory.
constexpr std::size_t kLargestSettingsFile = 1 << 20;

// Lowers ASCII only: bytes outside A to Z, UTF-8 among them, compare as they are.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Carriage returns count as blanks, so files with CRLF line ends parse like LF ones.
std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The section name when line is a "[Section]" header.
bool SectionHeader(std::string_view line, std::string_view& section) {
  // Blanks around the brackets and around the name are dropped: " [ Main ] " gives Main.
  line = TrimBlanks(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  section = TrimBlanks(line.substr(1, line.size() - 2));
  return true;
}

// The name and value when line is a "name=value" entry.
bool Entry(std::string_view line, std::string_view& name, std::string_view& value) {
  // Splits at the first '=', so a value may itself hold '='; a line with an empty name is not an
  // entry.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  name = TrimBlanks(line.substr(0, equals));
  value = TrimBlanks(line.substr(equals + 1));
  return !name.empty();
}

// A final newline makes no empty last line, and empty text gives no lines at all; blank lines in
// between are kept.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class FileSettingsSession final : public SettingsSession {
 public:
  // An empty path means no file: the session starts with no lines, reads give their fallbacks, and
  // Commit refuses pending writes. The outcome of the read is not checked here.
  explicit FileSettingsSession(std::filesystem::path file) : file_(std::move(file)) {
    std::string text;
    if (!file_.empty()) ReadRegularFile(file_, kLargestSettingsFile, text);
    lines_ = SplitLines(text);
  }

  std::int32_t ReadInteger(const std::string& section, const std::string& name,
                           std::int32_t fallback) override {
    std::string_view text;
    if (!Find(section, name, text)) return fallback;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole value must parse as a 32-bit integer: "12x", an overflowing number, or "+5"
    // (from_chars takes no '+') all give the fallback.
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
  }

  double ReadFloat(const std::string& section, const std::string& name,
                   double fallback) override {
    std::string_view text;
    if (!Find(section, name, text)) return fallback;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
  }

  void WriteInteger(const std::string& section, const std::string& name,
                    std::int32_t value) override {
    Record(section, name, std::to_string(value));
  }

  void WriteFloat(const std::string& section, const std::string& name, double value) override {
    // Shortest form that reads back to the same double.
    char text[64];
    // to_chars without a format writes the shortest text that reads back to the same double, for
    // example 0.1 as "0.1".
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    Record(section, name, std::string(text, written.ptr));
  }

  bool Commit() override {
    if (writes_.empty()) return true;
    if (file_.empty()) return false;
    const std::filesystem::path target = ReplacementTarget(file_);
    std::string text;
    // What is no store gets nothing made beside it, not even the lock file.
    if (ReadRegularFile(target, kLargestSettingsFile, text) == ReadOutcome::Unreadable) return false;
    if (!MakeDirectories(target.parent_path())) return false;
    // Another process may have saved since the session opened: the file is
    // read again under the lock, and this session's writes go on top.
    const FileLock lock(target);
    if (!lock.Held()) return false;
    if (ReadRegularFile(target, kLargestSettingsFile, text) == ReadOutcome::Unreadable) return false;
    lines_ = SplitLines(text);
    // Writes are replayed in order onto the fresh lines, so the last write of a name wins, and
    // entries written by others stay.
    for (const PendingWrite& write : writes_) Set(write.section, write.name, write.value);
    text.clear();
    for (const std::string& line : lines_) text += line + '\n';
    // A named staging file is tried only when replacing through an unnamed one fails.
    if (!ReplaceFile(target, text, StagingFile::Unnamed) &&
        !ReplaceFile(target, text, StagingFile::Named)) {
      return false;
    }
    // Cleared only on success, so a failed Commit keeps the writes for another try.
    writes_.clear();
    return true;
  }

 private:
  // Index of the line of section/name, or lines_.size(). The first entry of
  // that name in any block of that section counts.
  std::size_t FindLine(const std::string& section, const std::string& name) const {
    bool inSection = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      std::string_view header, entryName, entryValue;
      // Every header resets inSection, so a section split over several blocks is searched in each
      // block.
      if (SectionHeader(lines_[i], header)) {
        inSection = EqualIgnoringCase(header, section);
      } else if (inSection && Entry(lines_[i], entryName, entryValue) &&
                 EqualIgnoringCase(entryName, name)) {
        return i;
      }
    }
    return lines_.size();
  }

  bool Find(const std::string& section, const std::string& name, std::string_view& value) const {
    const std::size_t line = FindLine(section, name);
    if (line == lines_.size()) return false;
    std::string_view entryName;
    return Entry(lines_[line], entryName, value);
  }

  void Record(const std::string& section, const std::string& name, const std::string& value) {
    // lines_ changes at once, so later reads in this session see the value; writes_ keeps it for
    // the replay in Commit.
    writes_.push_back({section, name, value});
    Set(section, name, value);
  }

  // Puts name=value into lines_, in place of an earlier entry or as a new one.
  void Set(const std::string& section, const std::string& name, const std::string& value) {
    const std::string entry = name + "=" + value;
    const std::size_t existing = FindLine(section, name);
    if (existing != lines_.size()) {
      lines_[existing] = entry;
      return;
    }
    // After the last entry of the section's first block, or in a new block.
    std::size_t insertAt = lines_.size();
    bool inSection = false;
    bool found = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      std::string_view header, entryName, entryValue;
      if (SectionHeader(lines_[i], header)) {
        // Scanning stops at the first header after the section's first block. Example: lines
        // "[A]", "x=1", "", "[B]" with a new A/y put y at index 2, after x=1 and before the blank
        // line.
        if (found) break;
        inSection = EqualIgnoringCase(header, section);
        if (inSection) {
          found = true;
          insertAt = i + 1;
        }
      } else if (inSection && Entry(lines_[i], entryName, entryValue)) {
        insertAt = i + 1;
      }
    }
    if (!found) {
      // A blank separator line goes before a new section unless the text already ends with a blank
      // line.
      if (!lines_.empty() && !TrimBlanks(lines_.back()).empty()) lines_.emplace_back();
      lines_.push_back("[" + section + "]");
      insertAt = lines_.size();
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
  }

  struct PendingWrite {
    std::string section;
    std::string name;
    std::string value;
  };

  std::filesystem::path file_;
  std::vector<std::string> lines_;    // the file as read, with the writes so far
  std::vector<PendingWrite> writes_;  // since the last successful Commit
};

}  // namespace

FileSettingsStore::FileSettingsStore(std::filesystem::path root) : root_(std::move(root)) {}

// Each call makes a new session, which reads the file at that moment.
std::unique_ptr<SettingsSession> FileSettingsStore::Open(const std::string& keyPath) {
  return std::make_unique<FileSettingsSession>(FileForKey(root_, keyPath));
}

// Splits the key path at '/' and '\', drops empty, "." and ".." parts and a first "Software" part,
// then joins the rest under root with ".ini". For example, "Software\Example\Terrain" gives
// root/Example/Terrain.ini. An empty root, or no parts left, gives an empty path.
std::filesystem::path FileSettingsStore::FileForKey(const std::filesystem::path& root,
                                                    const std::string& keyPath) {
  if (root.empty()) return {};
  std::vector<std::string> components;
  std::size_t start = 0;
  // The <= also covers the text after the last separator, and handles an empty key path once.
  while (start <= keyPath.size()) {
    std::size_t end = keyPath.find_first_of("\\/", start);
    if (end == std::string::npos) end = keyPath.size();
    const std::string component = keyPath.substr(start, end - start);
    const bool leadingSoftware = components.empty() && EqualIgnoringCase(component, "software");
    if (!component.empty() && component != "." && component != ".." && !leadingSoftware) {
      components.push_back(component);
    }
    start = end + 1;
  }
  if (components.empty()) return {};
  std::filesystem::path file = root;
  for (const std::string& component : components) file /= component;
  file += ".ini";
  return file;
}

// Tries FRACTAL_SETTINGS_HOME when it is nonempty, then XDG_CONFIG_HOME only when it is absolute,
// then HOME/.config. With none of these it returns an empty path, which FileForKey turns into no
// file.
std::filesystem::path UserConfigurationRoot() {
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  if (const std::string own = variable("FRACTAL_SETTINGS_HOME"); !own.empty()) return own;
  if (const std::string xdg = variable("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') {
    return xdg;
  }
  if (const std::string home = variable("HOME"); !home.empty()) {
    return std::filesystem::path(home) / ".config";
  }
  return {};
}

}  // namespace fractal::settings
