#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "HeightFieldDetail.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace {

std::vector<int> Draw(int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) values.push_back(NextRandom());
  return values;
}

TEST(RandomSource, FreshThreadStartsFromStateOne) {
  // Run on a new thread so that no other test's draws come first.
  std::vector<int> values;
  std::thread([&] { values = Draw(3); }).join();
  EXPECT_EQ(values, (std::vector<int>{346, 130, 10982}));
}

TEST(RandomSource, SequencesAfterSeeding) {
  struct Case {
    std::int32_t seed;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {1, {346, 130, 10982, 1090, 11656, 7117, 17595, 6415}},
      {0, {0, 346, 130, 10982}},  // one step behind seed 1
  };
  for (const Case& c : cases) {
    SeedRandom(c.seed);
    EXPECT_EQ(Draw(static_cast<int>(c.expected.size())), c.expected) << "seed " << c.seed;
  }
}

TEST(RandomSource, NegativeSeedUsesItsBitPattern) {
  // State 2^32 - 1 steps to (2^32 - 1) * 22695477 + 1 mod 2^32 = 2^32 - 22695476.
  SeedRandom(-1);
  const std::uint32_t next = 0xFFFFFFFFu * 22695477u + 1u;
  EXPECT_EQ(NextRandom(), static_cast<int>((next >> 16) & 0x7FFF));
  SeedRandom(INT32_MIN);
  const std::uint32_t fromMin = 0x80000000u * 22695477u + 1u;
  EXPECT_EQ(NextRandom(), static_cast<int>((fromMin >> 16) & 0x7FFF));
}

TEST(RandomSource, EachThreadHasItsOwnState) {
  SeedRandom(5);
  std::vector<int> other;
  std::thread([&] { other = Draw(1); }).join();
  EXPECT_EQ(other, (std::vector<int>{346}));
  SeedRandom(5);
  const int first = NextRandom();
  SeedRandom(5);
  std::thread([] { Draw(100); }).join();
  EXPECT_EQ(NextRandom(), first);
}

// The unit fraction must be the float nearest to k / 32767 for every k. The
// check is exact: u * 32767 and its neighbours' products are exact in double.
TEST(RandomSource, UnitFractionIsNearestFloatForEveryDraw) {
  for (int k = 0; k <= 32767; ++k) {
    const float u = detail::UnitFraction(k);
    const double error = std::fabs(static_cast<double>(u) * 32767.0 - k);
    for (const float neighbour : {std::nextafter(u, -1.0f), std::nextafter(u, 2.0f)}) {
      const double neighbourError = std::fabs(static_cast<double>(neighbour) * 32767.0 - k);
      ASSERT_LE(error, neighbourError) << "k " << k;
      if (error == neighbourError) {
        std::uint32_t bits;
        std::memcpy(&bits, &u, sizeof bits);
        ASSERT_EQ(bits & 1u, 0u) << "tie not to even at k " << k;
      }
    }
  }
}

TEST(RandomSource, UniformRandomEndsAndValuesNearZero) {
  const auto drawFor = [](std::uint32_t wantedK) {
    // Find a seed whose first draw is wantedK, then draw through UniformRandom.
    for (std::int64_t seed = 0;; ++seed) {
      std::uint32_t state = static_cast<std::uint32_t>(seed) * 22695477u + 1u;
      if (((state >> 16) & 0x7FFF) == wantedK) {
        SeedRandom(static_cast<std::int32_t>(seed));
        return UniformRandom(-0.5f, 0.5f);
      }
    }
  };
  struct Case {
    std::uint32_t k;
    double expected;
  };
  const Case cases[] = {
      {0, -0.5}, {32767, 0.5}, {16383, -std::ldexp(1.0, -16)}, {16384, std::ldexp(1.0, -16)}};
  for (const Case& c : cases) {
    const Extended value = drawFor(c.k);
    EXPECT_EQ(value.hi, c.expected) << "k " << c.k;
    EXPECT_EQ(value.lo, 0.0);
  }
}

}  // namespace
}  // namespace fractal
