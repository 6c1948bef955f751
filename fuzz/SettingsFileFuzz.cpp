// The settings file store reading and rewriting whatever a settings file
// may hold: the load never fails, the save of what was loaded succeeds and
// reads back as saved, a double and an integer written read back bit for
// bit, and every line that is not an entry is kept, in its order.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "FileSettingsStore.h"
#include "FractalSettings.h"
#include "FuzzCheck.h"

namespace {

using namespace fractal::settings;
namespace fs = std::filesystem;

// One directory for the whole run, in TMPDIR when it is set, otherwise on a
// memory filesystem where there is one (the store flushes every save to
// disk). libFuzzer may end the process without running atexit handlers, so
// scripts/fuzz.sh gives each run a TMPDIR of its own and removes it.
const fs::path& Root() {
  static const fs::path root = [] {
    const char* tmpdir = std::getenv("TMPDIR");
    const fs::path base = tmpdir != nullptr && *tmpdir != '\0' ? fs::path(tmpdir)
                          : fs::is_directory("/dev/shm")        ? fs::path("/dev/shm")
                                                                : fs::temp_directory_path();
    std::string pattern = (base / "settings-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    std::atexit([] { std::error_code ignored; fs::remove_all(Root(), ignored); });
    return fs::path(pattern);
  }();
  return root;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fractal::fuzz::InputBytes input(data, size);
  const double written = input.Take<double>();
  const std::int32_t integer = input.Take<std::int32_t>();
  const std::string contents = input.Rest();

  const fs::path file = FileSettingsStore::FileForKey(Root(), kSettingsKeyPath);
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;

  FileSettingsStore store(Root());
  const FractalSettings loaded = LoadFractalSettings(store);
  FUZZ_CHECK(SaveFractalSettings(store, loaded));
  const FractalSettings reloaded = LoadFractalSettings(store);
  FUZZ_CHECK(reloaded.GridSizeIdx == loaded.GridSizeIdx);
  FUZZ_CHECK(SameBits(reloaded.GridSpacing, loaded.GridSpacing));
  FUZZ_CHECK(reloaded.Seed == loaded.Seed);
  FUZZ_CHECK(reloaded.Roughness == loaded.Roughness);
  FUZZ_CHECK(reloaded.MaxHeight == loaded.MaxHeight);
  FUZZ_CHECK(reloaded.Flattening == loaded.Flattening);

  {
    const auto session = store.Open(kSettingsKeyPath);
    session->WriteFloat(kSettingsSection, "GridSpacing", written);
    session->WriteInteger("Another Section", "Value", integer);
    FUZZ_CHECK(session->Commit());
  }
  {
    const auto session = store.Open(kSettingsKeyPath);
    const double read = session->ReadFloat(kSettingsSection, "GridSpacing", 0.5);
    FUZZ_CHECK(std::isnan(written) ? std::isnan(read) : SameBits(read, written));
    FUZZ_CHECK(session->ReadInteger("another section", "value", integer ^ 1) == integer);
  }

  // The lines that are no entries (no '='), blank ones aside, are all still
  // there in their order.
  const std::vector<std::string> after = Lines(ReadText(file));
  std::size_t next = 0;
  for (const std::string& line : Lines(contents)) {
    if (line.find('=') != std::string::npos || line.find_first_not_of(" \t\r") == std::string::npos) {
      continue;
    }
    while (next < after.size() && after[next] != line) ++next;
    FUZZ_CHECK(next < after.size());
    ++next;
  }
  return 0;
}
