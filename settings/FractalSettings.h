// The six values that the plug-in keeps from one run of its command to the
// next, and their load and save.
#pragma once

#include <cstdint>

#include "SettingsStore.h"

namespace fractal::settings {

// Where the values live in the store. Names compare without regard to case.
inline constexpr char kSettingsKeyPath[] = "software\\Tarnwick\\Vellacrest";
inline constexpr char kSettingsSection[] = "FractalPlugin";

// Held in the order of the store; each field name is also its value name.
struct FractalSettings {
  std::int32_t GridSizeIdx;  // index into the dialog's grid-size list; 2 ("257") by default
  float GridSpacing;         // stored as a double; 30 by default
  std::int32_t Seed;         // a fresh draw of the random source by default
  std::int32_t Roughness;    // 10 by default
  std::int32_t MaxHeight;    // stored as a double; 1000 by default
  std::int32_t Flattening;   // "Glaciation" in the dialog; 20 by default
};

// Opens the store on kSettingsKeyPath, reads the six values in field order,
// each with its default, and closes it. Draws exactly one value from the
// calling thread's random source (NextRandom), right before the Seed lookup,
// whether a seed is stored or not; that draw is the Seed default.
//
// No range checks. Values that cannot be held as their field fall back to the
// default: a stored spacing beyond the float range, non-finite doubles, a
// MaxHeight whose truncation toward zero does not fit 32 bits (123.9 loads as
// 123, -7.5 as -7), and anything the store cannot read as its kind.
FractalSettings LoadFractalSettings(SettingsStore& store);

// Opens the store on kSettingsKeyPath, writes all six values in field order
// (GridSpacing widened and MaxHeight converted to doubles, both exactly) and
// closes it. Returns false when the values could not all be stored; the
// values stored before then stay readable, each old or new.
bool SaveFractalSettings(SettingsStore& store, const FractalSettings& settings);

}  // namespace fractal::settings
