#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ExactExp.h"
#include "FieldHash.h"
#include "PathsCompared.h"
#include "RescaleKernels.h"

namespace fractal {
namespace {

using testing::FloatBits;

// The vector kernel sets this build and processor have.
std::vector<const detail::RescaleKernels*> VectorKernels() {
  std::vector<const detail::RescaleKernels*> kernels;
  for (const detail::RescaleKernels* k :
       {detail::Sse2RescaleKernels(), detail::Avx2RescaleKernels(),
        detail::Avx512RescaleKernels()}) {
    if (k != nullptr) kernels.push_back(k);
  }
  return kernels;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Heights that reach every branch: NaN, infinities, signed zeros, points at
// and beyond the extremes, saturating values, and random bit patterns.
std::vector<float> AwkwardHeights(std::size_t count, std::uint32_t seed) {
  const float fixed[] = {kNaN,    -kNaN,  kInf,    -kInf,  0.0f,     -0.0f,    -3.0f, 10.0f,
                         -3.7f,   10.2f,  3e9f,    -3e9f,  1e38f,    -1e38f,   1e-40f, 65536.0f,
                         -65536.0f, 4.5f, std::numeric_limits<float>::max(), 0.999999f};
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> ordinary(-20.0f, 30.0f);
  std::vector<float> heights;
  for (std::size_t i = 0; i < count; ++i) {
    switch (random() % 4) {
      case 0:
        heights.push_back(fixed[random() % (sizeof fixed / sizeof fixed[0])]);
        break;
      case 1: {
        const std::uint32_t bits = random();
        float h;
        std::memcpy(&h, &bits, sizeof h);
        heights.push_back(h);
        break;
      }
      default:
        heights.push_back(ordinary(random));
    }
  }
  return heights;
}

// Every length from 1 to 17 covers each tail after whole vector groups; the
// longer ones cover several groups and, with an offset, unaligned starts.
const std::size_t kLengths[] = {1,  2,  3,  4,  5,  6,  7,  8,   9,  10,
                                11, 12, 13, 14, 15, 16, 17, 100, 301};

// Every frame shape the rescaling can build, awkward heights, and every
// length and alignment: the mapping must give the scalar kernels' bits.
TEST(RescaleKernels, MapMatchesTheScalarKernelsBitForBit) {
  const detail::RescaleFrame frames[] = {
      {-3.0, 13.0, 2.0, 1000.0},
      {0.0, 1.0, 0.1, -1000.0},
      {-2147483648.0, 4294967295.0, 10.0, 2147483647.0},
      {65536.0, 1.0, 7.3, 1.0},
      {-20.0, 50.0, 0.2, 0.0},
      {-5.0, 7.0, 4.0, -2147483648.0},
  };
  testing::PrintPathsCompared("rescaling kernels",
                              {{"SSE2", detail::Sse2RescaleKernels() != nullptr},
                               {"AVX2", detail::Avx2RescaleKernels() != nullptr},
                               {"AVX-512", detail::Avx512RescaleKernels() != nullptr}});
  const std::vector<float> heights = AwkwardHeights(400, 17);
  for (const detail::RescaleKernels* kernels : VectorKernels()) {
    for (const detail::RescaleFrame& frame : frames) {
      for (const std::size_t length : kLengths) {
        for (const std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
          std::vector<float> expected(heights.begin() + offset,
                                      heights.begin() + offset + length);
          std::vector<float> actual = expected;
          detail::ScalarRescaleKernels()->map(expected.data(), length, frame);
          kernels->map(actual.data(), length, frame);
          for (std::size_t i = 0; i < length; ++i) {
            ASSERT_EQ(FloatBits(actual[i]), FloatBits(expected[i]))
                << "height " << heights[offset + i] << " span " << frame.span << " top "
                << frame.top << " length " << length << " at " << i;
          }
        }
      }
    }
  }
}

TEST(RescaleKernels, ScanFindsTheScalarExtremesAndSkipsNaN) {
  const std::vector<float> heights = AwkwardHeights(400, 3);
  for (const detail::RescaleKernels* kernels : VectorKernels()) {
    for (const std::size_t length : kLengths) {
      for (const std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
        float expectedLow = 65536.0f, expectedHigh = -65536.0f;
        float low = expectedLow, high = expectedHigh;
        detail::ScalarRescaleKernels()->scan(heights.data() + offset, length, &expectedLow,
                                             &expectedHigh);
        kernels->scan(heights.data() + offset, length, &low, &high);
        // == lets +0 stand for -0, which the scan may keep instead.
        EXPECT_EQ(low, expectedLow) << length;
        EXPECT_EQ(high, expectedHigh) << length;
      }
    }
    // A NaN in any lane, first or last, never becomes an extreme.
    std::vector<float> mostlyNaN(37, kNaN);
    mostlyNaN[20] = -7.5f;
    mostlyNaN[36] = 8.25f;
    float low = 65536.0f, high = -65536.0f;
    kernels->scan(mostlyNaN.data(), mostlyNaN.size(), &low, &high);
    EXPECT_EQ(low, -7.5f);
    EXPECT_EQ(high, 8.25f);
  }
}

// Quotients (h - min) / span that lie on or next to a point halfway between
// two floats, where (h - min) * (1 / span) rounds to the other float: the
// fused kernels must notice and take the exact path. Each height goes into
// every lane of a group and into the tail.
TEST(RescaleKernels, MapRoundsQuotientsNearAFloatTieExactly) {
  struct NearTie {
    float height;
    double span;
  };
  const NearTie cases[] = {
      {681.0f, 0x1.f9f01f13f08cfp+9},  // the quotient is a tie; the product is above it
      {205.0f, 0x1.17fcbd7ae30c3p+8},  // a tie; the product is below it
      {37.0f, 0x1.c0548c3ddc747p+5},
      {722.0f, 0x1.8591abf45765ep+9},  // below a tie; the product is on it
  };
  for (const detail::RescaleKernels* kernels : VectorKernels()) {
    for (const NearTie& c : cases) {
      for (const double top : {1000.0, -3.0}) {
        const detail::RescaleFrame frame = {0.0, c.span, 2.0, top};
        const float expected = detail::MapHeightExactly(c.height, frame);
        std::vector<float> heights(19, c.height);
        kernels->map(heights.data(), heights.size(), frame);
        for (std::size_t i = 0; i < heights.size(); ++i) {
          ASSERT_EQ(FloatBits(heights[i]), FloatBits(expected))
              << "height " << c.height << " span " << c.span << " top " << top << " at " << i;
        }
      }
    }
  }
}

// Millions of ordinary heights over several frames: a fused kernel whose
// rounding test were too loose for its approximation would show here.
TEST(RescaleKernels, MapMatchesTheExactChainOverManyHeights) {
#if defined(FRACTAL_EMULATED_TESTS)
  constexpr std::size_t kHeights = 1 << 18;
#else
  constexpr std::size_t kHeights = 1 << 22;
#endif
  std::mt19937 random(23);
  for (const detail::RescaleKernels* kernels : VectorKernels()) {
    for (const double top : {1000.0, 255.0, -2147483648.0}) {
      const double span = static_cast<double>(1 + random() % 5000);
      const double min = -static_cast<double>(random() % 3000);
      const detail::RescaleFrame frame = {min, span, 0.1 * (1 + random() % 100), top};
      std::uniform_real_distribution<float> height(static_cast<float>(min - 1),
                                                   static_cast<float>(min + span + 1));
      std::vector<float> expected(kHeights);
      for (float& h : expected) h = height(random);
      std::vector<float> actual = expected;
      detail::ScalarRescaleKernels()->map(expected.data(), expected.size(), frame);
      kernels->map(actual.data(), actual.size(), frame);
      for (std::size_t i = 0; i < kHeights; ++i) {
        ASSERT_EQ(FloatBits(actual[i]), FloatBits(expected[i]))
            << "span " << span << " min " << min << " top " << top << " at " << i;
      }
    }
  }
}

// The whole rescaling with each kernel set, on fields that take every path:
// spread and flat, NaN and infinite points, saturating extremes, and lengths
// that leave partial vector groups and a partial exponential batch.
TEST(RescaleKernels, WholeRescalingMatchesTheScalarKernels) {
  struct Case {
    const char* name;
    std::vector<float> heights;
  };
  std::vector<Case> cases = {
      {"awkward", AwkwardHeights(1000, 1)},
      {"flat", std::vector<float>(19, 12.0f)},
      {"flat with NaN", {kNaN, 0.5f, -0.5f, kNaN, 0.0f}},
      {"saturating", {-3e9f, 0.0f, 3e9f, 1e38f, -kInf, kInf, 7.0f, -1.0f, 2.0f}},
  };
  std::mt19937 random(11);
  std::uniform_real_distribution<float> terrain(-150.0f, 150.0f);
  for (const std::size_t length : kLengths) {
    std::vector<float> field(length);
    for (float& h : field) h = terrain(random);
    cases.push_back({"random", field});
  }
  std::vector<float> large(257 * 257 + 3);
  for (float& h : large) h = terrain(random);
  cases.push_back({"large", large});

  for (const detail::RescaleKernels* kernels : VectorKernels()) {
    for (const Case& c : cases) {
      for (const std::int32_t flattening : {20, 1, 100, 0}) {
        for (const std::int32_t maxHeight : {1000, -77, INT32_MAX}) {
          std::vector<float> expected = c.heights;
          std::vector<float> actual = c.heights;
          const std::int32_t count = static_cast<std::int32_t>(c.heights.size());
          detail::RescaleAndFlattenWith(*detail::ScalarRescaleKernels(), expected.data(), count,
                                        maxHeight, flattening);
          detail::RescaleAndFlattenWith(*kernels, actual.data(), count, maxHeight, flattening);
          for (std::size_t i = 0; i < actual.size(); ++i) {
            ASSERT_EQ(FloatBits(actual[i]), FloatBits(expected[i]))
                << c.name << " of " << count << " at " << i << " flattening " << flattening
                << " max " << maxHeight;
          }
        }
      }
    }
  }
}

// The batch exponentials behind the rescaling, each forced: the dispatcher
// takes only the widest, but a host may run on any processor. Each must give
// the scalar routine's bits, on arguments that take the first stage, the
// fast path, the fallback and the values outside the kernels' range.
TEST(RescaleKernels, EveryExpBatchKernelGivesTheScalarBits) {
  using exact_exp_internal::BatchKernel;
  const struct {
    const char* name;
    BatchKernel kernel;
  } kernels[] = {{"portable", BatchKernel::kPortable},
                 {"SSE2", BatchKernel::kSse2},
                 {"AVX2", BatchKernel::kAvx2},
                 {"AVX-512", BatchKernel::kAvx512}};
  const auto available = [](BatchKernel kernel) {
    return exact_exp_internal::ExpBatchWithKernel(kernel, nullptr, nullptr, 0);
  };
  std::vector<testing::PathPresence> presence;
  for (const auto& k : kernels) presence.push_back({k.name, available(k.kernel)});
  testing::PrintPathsCompared("exp batch kernels", presence);
  std::mt19937_64 random(5);
  std::vector<double> xs;
  std::uniform_real_distribution<double> curve(-9.0, 1.0);
  std::uniform_real_distribution<double> wide(-750.0, 712.0);
  for (int i = 0; i < 100000; ++i) xs.push_back(curve(random));
  for (int i = 0; i < 10000; ++i) xs.push_back(wide(random));
  for (int i = 0; i < 10000; ++i) {
    const std::uint64_t bits = random();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    xs.push_back(x);
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (const double x : {0.0, -0.0, 4.9e-324, -4.9e-324, 0x1p-1022, 1.0, -9.0, 709.0, 709.8, 710.0,
                         -745.0, -746.0, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    xs.push_back(x);
  }
  std::vector<double> expected(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) expected[i] = ExpCorrectlyRounded(xs[i]);
  const auto bitsOf = [](double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  };
  for (const auto& k : kernels) {
    if (!available(k.kernel)) continue;
    std::vector<double> out(xs.size());
    ASSERT_TRUE(exact_exp_internal::ExpBatchWithKernel(k.kernel, xs.data(), out.data(), xs.size()));
    for (std::size_t i = 0; i < xs.size(); ++i) {
      if (std::isnan(expected[i])) {
        EXPECT_TRUE(std::isnan(out[i])) << k.name << " at " << xs[i];
      } else {
        ASSERT_EQ(bitsOf(out[i]), bitsOf(expected[i])) << k.name << " at " << xs[i];
      }
    }
  }
}

TEST(RescaleKernels, SelectedSetIsTheWidestAvailable) {
  const detail::RescaleKernels* widest = detail::ScalarRescaleKernels();
  for (const detail::RescaleKernels* k : VectorKernels()) widest = k;
  EXPECT_EQ(&detail::SelectRescaleKernels(), widest);
}

}  // namespace
}  // namespace fractal
