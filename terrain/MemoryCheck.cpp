/*
 * Estimates how many bytes of memory the process can still get: the machine's MemAvailable plus
 * free swap, capped by what the control group's limit leaves. The parsers take text rather than
 * paths. AvailableMemory reads the files, and an unreadable file becomes empty text, which the
 * parsers turn into nullopt. The control group files of v2 are tried before those of v1.
 */
#include "MemoryCheck.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fractal::terrain {
namespace {

// The value of "name: N kB" in bytes, or nullopt.
std::optional<std::uint64_t> FieldBytes(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The line has to start with "name:", so "MemAvailable" never matches a line for a longer
    // field name that merely begins with it.
    if (line.compare(0, name.size() + 1, name + ":") != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    std::uint64_t kilobytes = 0;
    std::string unit;
    // Any unit other than kB makes the field unknown rather than letting it be guessed.
    if (!(fields >> kilobytes >> unit) || unit != "kB") return std::nullopt;
    return kilobytes * 1024;
  }
  return std::nullopt;
}

std::string FileText(const char* path) {
  std::ifstream file(path);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  return text.str();
}

}  // namespace

std::optional<std::uint64_t> AvailableMemoryFromMeminfo(const std::string& text) {
  const std::optional<std::uint64_t> available = FieldBytes(text, "MemAvailable");
  if (!available) return std::nullopt;
  return *available + FieldBytes(text, "SwapFree").value_or(0);
}

std::optional<std::uint64_t> CgroupMemoryLeft(const std::string& maxText, const std::string& currentText) {
  std::istringstream maxFields(maxText);
  std::istringstream currentFields(currentText);
  std::uint64_t limit = 0;
  std::uint64_t used = 0;
  // A limit that is not a number, such as "max" for an unlimited v2 group, fails this read and
  // gives nullopt, so only the machine's figure is used.
  if (!(maxFields >> limit) || !(currentFields >> used)) return std::nullopt;
  // Usage above the limit gives 0 rather than wrapping around the unsigned subtraction.
  return used < limit ? limit - used : 0;
}

std::optional<std::uint64_t> AvailableMemory() {
  const std::optional<std::uint64_t> machine = AvailableMemoryFromMeminfo(FileText("/proc/meminfo"));
  std::optional<std::uint64_t> group =
      CgroupMemoryLeft(FileText("/sys/fs/cgroup/memory.max"), FileText("/sys/fs/cgroup/memory.current"));
  if (!group) {  // control groups v1
    group = CgroupMemoryLeft(FileText("/sys/fs/cgroup/memory/memory.limit_in_bytes"),
                             FileText("/sys/fs/cgroup/memory/memory.usage_in_bytes"));
  }
  // The smaller figure wins when both are known; either one alone is used as it is; and nullopt
  // comes back when neither can be read.
  if (machine && group) return std::min(*machine, *group);
  return machine ? machine : group;
}

}  // namespace fractal::terrain
