#include "FileSettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

namespace fractal::settings {
namespace {

// Settings files are a few hundred bytes; anything far larger is not one of
// ours and is left alone rather than read into memory.
constexpr std::size_t kLargestSettingsFile = 1 << 20;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The section name when line is a "[Section]" header.
bool SectionHeader(std::string_view line, std::string_view& section) {
  line = TrimBlanks(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  section = TrimBlanks(line.substr(1, line.size() - 2));
  return true;
}

// The name and value when line is a "name=value" entry.
bool Entry(std::string_view line, std::string_view& name, std::string_view& value) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  name = TrimBlanks(line.substr(0, equals));
  value = TrimBlanks(line.substr(equals + 1));
  return !name.empty();
}

enum class ReadOutcome { Missing, Read, Unreadable };

// Reads the whole file into text. A missing file is Missing; a file that
// exists but cannot be read completely, is not a regular file or is too
// large is Unreadable.
ReadOutcome ReadWholeFile(const std::filesystem::path& file, std::string& text) {
  text.clear();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
  struct stat status {};
  ReadOutcome outcome = ReadOutcome::Read;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uintmax_t>(status.st_size) > kLargestSettingsFile) {
    outcome = ReadOutcome::Unreadable;
  }
  char chunk[4096];
  while (outcome == ReadOutcome::Read) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) outcome = ReadOutcome::Unreadable;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    if (text.size() > kLargestSettingsFile) outcome = ReadOutcome::Unreadable;
  }
  ::close(fd);
  if (outcome != ReadOutcome::Read) text.clear();
  return outcome;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Creates the missing directories of directory, each readable by the user
// alone, as configuration directories should be.
bool MakeDirectories(const std::filesystem::path& directory) {
  std::error_code error;
  if (directory.empty() || std::filesystem::is_directory(directory, error)) return true;
  if (!MakeDirectories(directory.parent_path())) return false;
  return ::mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST;
}

// Flushes a directory's entries (the rename) to disk; best effort.
void SyncDirectory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Replaces file by text: temporary file, fsync, rename. The old file stays
// untouched on any failure.
bool ReplaceFile(const std::filesystem::path& file, const std::string& text) {
  std::error_code error;
  // Write through a symbolic link rather than replace the link itself.
  std::filesystem::path target = std::filesystem::canonical(file, error);
  if (error) target = file;
  const std::filesystem::path directory = target.parent_path();
  if (!MakeDirectories(directory)) return false;

  std::string pattern = target.string() + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return false;
  struct stat previous {};
  if (::stat(target.c_str(), &previous) == 0) ::fchmod(fd, previous.st_mode & 07777);
  const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(pattern.c_str(), target.c_str()) != 0) {
    ::unlink(pattern.c_str());
    return false;
  }
  SyncDirectory(directory.empty() ? std::filesystem::path(".") : directory);
  return true;
}

class FileSettingsSession final : public SettingsSession {
 public:
  explicit FileSettingsSession(std::filesystem::path file) : file_(std::move(file)) {
    if (file_.empty()) {
      writable_ = false;
      return;
    }
    std::string text;
    writable_ = ReadWholeFile(file_, text) != ReadOutcome::Unreadable;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines_.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }

  std::int32_t ReadInteger(const std::string& section, const std::string& name,
                           std::int32_t fallback) override {
    std::string_view text;
    if (!Find(section, name, text)) return fallback;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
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
    Set(section, name, std::to_string(value));
  }

  void WriteFloat(const std::string& section, const std::string& name, double value) override {
    // Shortest form that reads back to the same double.
    char text[64];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    Set(section, name, std::string(text, written.ptr));
  }

  bool Commit() override {
    if (!changed_) return true;
    if (!writable_) return false;
    std::string text;
    for (const std::string& line : lines_) text += line + '\n';
    if (!ReplaceFile(file_, text)) return false;
    changed_ = false;
    return true;
  }

 private:
  // Index of the line of section/name, or lines_.size(). The first entry of
  // that name in any block of that section counts.
  std::size_t FindLine(const std::string& section, const std::string& name) const {
    bool inSection = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      std::string_view header, entryName, entryValue;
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

  void Set(const std::string& section, const std::string& name, const std::string& value) {
    changed_ = true;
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
      if (!lines_.empty() && !TrimBlanks(lines_.back()).empty()) lines_.emplace_back();
      lines_.push_back("[" + section + "]");
      insertAt = lines_.size();
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
  }

  std::filesystem::path file_;
  std::vector<std::string> lines_;
  bool writable_ = true;
  bool changed_ = false;
};

}  // namespace

FileSettingsStore::FileSettingsStore(std::filesystem::path root) : root_(std::move(root)) {}

std::unique_ptr<SettingsSession> FileSettingsStore::Open(const std::string& keyPath) {
  return std::make_unique<FileSettingsSession>(FileForKey(root_, keyPath));
}

std::filesystem::path FileSettingsStore::FileForKey(const std::filesystem::path& root,
                                                    const std::string& keyPath) {
  if (root.empty()) return {};
  std::vector<std::string> components;
  std::size_t start = 0;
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
