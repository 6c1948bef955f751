/*
 * Loads and saves the plug-in's six values through one session opened on kSettingsKeyPath, in
 * field order. Each value is read with its default, and the two values stored as doubles are
 * converted to their fields' types. Each load takes one draw from the random source for the Seed
 * default. Each save queues all six writes and returns the session's Commit result.
 */
#include "FractalSettings.h"

#include <memory>

#include "Conversions.h"
#include "fractal/Synthesis.h"

namespace fractal::settings {
namespace {

constexpr std::int32_t kDefaultGridSizeIdx = 2;
constexpr double kDefaultGridSpacing = 30.0;
constexpr std::int32_t kDefaultRoughness = 10;
constexpr double kDefaultMaxHeight = 1000.0;
constexpr std::int32_t kDefaultFlattening = 20;

}  // namespace

FractalSettings LoadFractalSettings(SettingsStore& store) {
  const std::unique_ptr<SettingsSession> session = store.Open(kSettingsKeyPath);
  const char* const section = kSettingsSection;
  FractalSettings settings{};
  settings.GridSizeIdx = session->ReadInteger(section, "GridSizeIdx", kDefaultGridSizeIdx);
  // NearestFloat gives no value for a double that a float cannot hold, so a stored 1e300 loads as
  // the default 30.
  settings.GridSpacing = NearestFloat(session->ReadFloat(section, "GridSpacing", kDefaultGridSpacing))
                             .value_or(static_cast<float>(kDefaultGridSpacing));
  // Drawn on every load, stored seed or not, so the random source advances
  // the same way whatever the store holds.
  const std::int32_t drawnSeed = NextRandom();
  settings.Seed = session->ReadInteger(section, "Seed", drawnSeed);
  settings.Roughness = session->ReadInteger(section, "Roughness", kDefaultRoughness);
  // A stored 123.9 truncates to 123; a stored 5e9 does not fit 32 bits and loads as the default
  // 1000.
  settings.MaxHeight = TruncateToInt32(session->ReadFloat(section, "MaxHeight", kDefaultMaxHeight))
                           .value_or(static_cast<std::int32_t>(kDefaultMaxHeight));
  settings.Flattening = session->ReadInteger(section, "Flattening", kDefaultFlattening);
  return settings;
}

bool SaveFractalSettings(SettingsStore& store, const FractalSettings& settings) {
  const std::unique_ptr<SettingsSession> session = store.Open(kSettingsKeyPath);
  const char* const section = kSettingsSection;
  session->WriteInteger(section, "GridSizeIdx", settings.GridSizeIdx);
  session->WriteFloat(section, "GridSpacing", static_cast<double>(settings.GridSpacing));
  session->WriteInteger(section, "Seed", settings.Seed);
  session->WriteInteger(section, "Roughness", settings.Roughness);
  session->WriteFloat(section, "MaxHeight", static_cast<double>(settings.MaxHeight));
  session->WriteInteger(section, "Flattening", settings.Flattening);
  // The session closes when its unique_ptr leaves scope, after Commit has reported whether every
  // write above was kept.
  return session->Commit();
}

}  // namespace fractal::settings
