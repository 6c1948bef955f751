// Load and save of the six stored values, against an in-memory store.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FractalSettings.h"
#include "MemoryStore.h"
#include "fractal/Synthesis.h"

namespace fractal::settings {
namespace {

using testing::MemoryStore;

// Runs body on a thread of its own, whose random source is fresh (state 1).
template <class Body>
void OnFreshThread(Body body) {
  // The thread is joined before returning, so every expectation in the body has run before the
  // test ends.
  std::thread thread(body);
  thread.join();
}

// The expected value of 130 is the second draw from a fresh source, so the check shows the load
// used exactly one.
TEST(LoadFractalSettings, DefaultsWhenNothingIsStored) {
  OnFreshThread([] {
    MemoryStore store;
    const FractalSettings loaded = LoadFractalSettings(store);
    EXPECT_EQ(loaded.GridSizeIdx, 2);
    EXPECT_EQ(loaded.GridSpacing, 30.0f);
    EXPECT_EQ(loaded.Seed, 346);  // the first draw of a fresh random source
    EXPECT_EQ(loaded.Roughness, 10);
    EXPECT_EQ(loaded.MaxHeight, 1000);
    EXPECT_EQ(loaded.Flattening, 20);
    EXPECT_EQ(NextRandom(), 130) << "the load draws exactly once";
  });
}

TEST(LoadFractalSettings, ReadsInOrderAndDrawsEvenWithAStoredSeed) {
  OnFreshThread([] {
    MemoryStore store;
    // Each value is stored with its correct kind. Out-of-range values (Roughness 150, Flattening
    // 0) and a double height of 123.9 are included to show what the load does with them.
    store.values = {{"FractalPlugin/GridSizeIdx", 4},    {"FractalPlugin/GridSpacing", 2.5},
                    {"FractalPlugin/Seed", -77},         {"FractalPlugin/Roughness", 150},
                    {"FractalPlugin/MaxHeight", 123.9},  {"FractalPlugin/Flattening", 0}};
    const FractalSettings loaded = LoadFractalSettings(store);
    // A load opens the key, reads the six names in a fixed order and closes, with no commit.
    EXPECT_EQ(store.log, (std::vector<std::string>{
                             "open software\\Tarnwick\\Vellacrest", "read GridSizeIdx",
                             "read GridSpacing", "read Seed", "read Roughness", "read MaxHeight",
                             "read Flattening", "close"}));
    EXPECT_EQ(loaded.GridSizeIdx, 4);
    EXPECT_EQ(loaded.GridSpacing, 2.5f);
    EXPECT_EQ(loaded.Seed, -77);
    EXPECT_EQ(loaded.Roughness, 150) << "no range checks";
    EXPECT_EQ(loaded.MaxHeight, 123) << "truncated toward zero";
    EXPECT_EQ(loaded.Flattening, 0);
    EXPECT_EQ(NextRandom(), 130) << "the default seed was drawn all the same";
  });
}

// Each case spoils one value. Every other field must still load its default, and Seed is left out
// because its default is random.
TEST(LoadFractalSettings, ValuesThatCannotBeHeldFallBackToDefaults) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    const char* key;
    testing::StoredValue stored;
  };
  // The integer-for-spacing and double-for-index cases are the wrong kind, which the memory
  // session's reads answer with the fallback.
  const Case cases[] = {
      {"spacing beyond the float range", "GridSpacing", 1e39},
      {"negative spacing beyond the float range", "GridSpacing", -1e300},
      {"infinite spacing", "GridSpacing", inf},
      {"NaN spacing", "GridSpacing", nan},
      {"spacing stored as an integer", "GridSpacing", std::int32_t{5}},
      {"maximum height beyond 32 bits", "MaxHeight", 3e9},
      {"maximum height below 32 bits", "MaxHeight", -2147483649.0},
      {"NaN maximum height", "MaxHeight", nan},
      {"index stored as a double", "GridSizeIdx", 3.0},
      {"garbage roughness", "Roughness", std::string("abc")},
      {"garbage flattening", "Flattening", std::string("")},
  };
  for (const Case& c : cases) {
    MemoryStore store;
    // Only the spoiled key is stored, so every other read finds nothing.
    store.values[std::string("FractalPlugin/") + c.key] = c.stored;
    const FractalSettings loaded = LoadFractalSettings(store);
    EXPECT_EQ(loaded.GridSizeIdx, 2) << c.name;
    EXPECT_EQ(loaded.GridSpacing, 30.0f) << c.name;
    EXPECT_EQ(loaded.Roughness, 10) << c.name;
    EXPECT_EQ(loaded.MaxHeight, 1000) << c.name;
    EXPECT_EQ(loaded.Flattening, 20) << c.name;
  }
}

// 3.4028235e38 rounds to FLT_MAX, and -2147483648.5 truncates toward zero to INT32_MIN, so both
// fit and are kept.
TEST(LoadFractalSettings, EdgeValuesThatFitAreKept) {
  MemoryStore store;
  store.values["FractalPlugin/GridSpacing"] = 3.4028235e38;  // rounds to the largest float
  store.values["FractalPlugin/MaxHeight"] = -2147483648.5;
  const FractalSettings loaded = LoadFractalSettings(store);
  EXPECT_EQ(loaded.GridSpacing, std::numeric_limits<float>::max());
  EXPECT_EQ(loaded.MaxHeight, std::numeric_limits<std::int32_t>::min());
}

// The stored "Other" value checks that a save writes only its own six names and leaves the rest.
TEST(SaveFractalSettings, WritesAllSixInOrderWithTheirKinds) {
  MemoryStore store;
  store.values["FractalPlugin/Other"] = 9;
  const FractalSettings settings{3, 0.1f, -5, 100, 123, 1};
  EXPECT_TRUE(SaveFractalSettings(store, settings));
  EXPECT_EQ(store.log, (std::vector<std::string>{
                           "open software\\Tarnwick\\Vellacrest", "write GridSizeIdx",
                           "write GridSpacing", "write Seed", "write Roughness", "write MaxHeight",
                           "write Flattening", "commit", "close"}));
  EXPECT_EQ(store.Integer("FractalPlugin/GridSizeIdx"), 3);
  // This is the exact value of 0.1f widened to double, so GridSpacing is stored as a double
  // without being rounded to a decimal.
  EXPECT_EQ(store.Double("FractalPlugin/GridSpacing"), 0.100000001490116119384765625);
  EXPECT_EQ(store.Integer("FractalPlugin/Seed"), -5);
  EXPECT_EQ(store.Integer("FractalPlugin/Roughness"), 100);
  EXPECT_EQ(store.Double("FractalPlugin/MaxHeight"), 123.0);
  EXPECT_EQ(store.Integer("FractalPlugin/Flattening"), 1);
  EXPECT_EQ(store.Integer("FractalPlugin/Other"), 9);
}

// Commit fails, so none of the pending writes land and Seed stays 42.
TEST(SaveFractalSettings, ReportsAStoreThatCannotBeWritten) {
  MemoryStore store;
  store.values["FractalPlugin/Seed"] = 42;
  store.failCommit = true;
  EXPECT_FALSE(SaveFractalSettings(store, FractalSettings{0, 1.0f, 7, 0, 1, 1}));
  EXPECT_EQ(store.Integer("FractalPlugin/Seed"), 42);
}

// The saved values include the 32-bit extremes for Seed and MaxHeight and a negative Roughness,
// none of which any check changes.
TEST(FractalSettings, SavedValuesLoadBack) {
  MemoryStore store;
  const FractalSettings saved{7, 30.1f, std::numeric_limits<std::int32_t>::min(), -1,
                              std::numeric_limits<std::int32_t>::max(), 100};
  ASSERT_TRUE(SaveFractalSettings(store, saved));
  const FractalSettings loaded = LoadFractalSettings(store);
  EXPECT_EQ(loaded.GridSizeIdx, saved.GridSizeIdx);
  EXPECT_EQ(loaded.GridSpacing, saved.GridSpacing);
  EXPECT_EQ(loaded.Seed, saved.Seed);
  EXPECT_EQ(loaded.Roughness, saved.Roughness);
  EXPECT_EQ(loaded.MaxHeight, saved.MaxHeight);
  EXPECT_EQ(loaded.Flattening, saved.Flattening);
}

}  // namespace
}  // namespace fractal::settings
