#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ExactArithmetic.h"
#include "FieldHash.h"
#include "HeightFieldDetail.h"
#include "PathsCompared.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace {

using testing::FloatBits;

std::vector<float> Generate(int n, std::int32_t seed, float amplitude, float H) {
  std::vector<float> field(static_cast<std::size_t>(n + 1) * (n + 1));
  EXPECT_EQ(GenerateHeightField(field.data(), n, seed, amplitude, H), n);
  return field;
}

// The draw that follows seeding with seed and skipping `skip` draws.
int DrawAfter(std::int32_t seed, std::int64_t skip) {
  SeedRandom(seed);
  for (std::int64_t i = 0; i < skip; ++i) NextRandom();
  return NextRandom();
}

TEST(HeightField, SmallestGridHasKnownHeights) {
  const std::vector<float> field = Generate(2, 1, 100.0f, 0.5f);
  const std::vector<float> expected = {0.0f,         -52.3791428f, 0.0f,
                                       -28.9606934f, -34.6086769f, -28.9606934f,
                                       0.0f,         -52.3791428f, 0.0f};
  EXPECT_EQ(field, expected);
}

TEST(HeightField, FourCellGridHasKnownHeights) {
  const std::vector<float> field = Generate(4, 1, 100.0f, 0.5f);
  const std::vector<float> expected = {
      0.0f,         -52.1687202f, -52.3791428f, -18.9127007f, 0.0f,
      -6.87542152f, -52.3238678f, -55.1387253f, -36.200943f,  -6.87542152f,
      -28.9606934f, -42.5406647f, -34.6086769f, -51.2781143f, -28.9606934f,
      -14.8949223f, -43.1271172f, -36.0959396f, -27.1384697f, -14.8949223f,
      0.0f,         -52.1687202f, -52.3791428f, -18.9127007f, 0.0f};
  EXPECT_EQ(field, expected);
}

TEST(HeightField, RefusedSizesTouchNeitherBufferNorRandomSource) {
  for (const int n : {1, 0, 3, 6, 100, -1, -2, INT_MIN}) {
    std::vector<float> buffer(64, 7.5f);
    SeedRandom(99);
    EXPECT_EQ(GenerateHeightField(buffer.data(), n, 1, 100.0f, 0.5f), 0) << "n " << n;
    const int next = NextRandom();
    EXPECT_EQ(next, DrawAfter(99, 0)) << "n " << n;
    EXPECT_EQ(buffer, std::vector<float>(64, 7.5f)) << "n " << n;
  }
}

TEST(HeightField, AcceptedSizeConsumesOneDrawPerIndependentPointButTheCorner) {
  for (const int n : {2, 8, 64}) {
    std::vector<float> field(static_cast<std::size_t>(n + 1) * (n + 1));
    SeedRandom(12345);  // whatever came before does not matter
    GenerateHeightField(field.data(), n, 77, 10.0f, 0.5f);
    const int next = NextRandom();
    EXPECT_EQ(next, DrawAfter(77, static_cast<std::int64_t>(n) * n - 1)) << "n " << n;
  }
}

struct FieldCase {
  int n;
  std::int32_t seed;
  float amplitude;
  float H;
};

const FieldCase kShapeCases[] = {
    {2, 1, 100.0f, 0.5f},         {16, -7, 500.0f, 0.9f},       {64, 346, 500.0f, 1.0f},
    {128, INT32_MIN, 1.0f, 0.0f}, {256, INT32_MAX, 3e7f, 0.25f}, {32, 42, -250.0f, 0.6f},
};

TEST(HeightField, SeamsRepeatAndCornersAreZero) {
  for (const FieldCase& c : kShapeCases) {
    const std::vector<float> field = Generate(c.n, c.seed, c.amplitude, c.H);
    const std::size_t stride = static_cast<std::size_t>(c.n) + 1;
    for (std::size_t i = 0; i < stride; ++i) {
      ASSERT_EQ(FloatBits(field[i]), FloatBits(field[c.n * stride + i])) << "column " << i;
      ASSERT_EQ(FloatBits(field[i * stride]), FloatBits(field[i * stride + c.n])) << "row " << i;
    }
    for (const std::size_t corner : {std::size_t{0}, stride - 1, c.n * stride, c.n * stride + c.n}) {
      EXPECT_EQ(FloatBits(field[corner]), 0u) << "corner " << corner << " is +0";
    }
  }
}

TEST(HeightField, HeightsStayWithinTheDisplacementBound) {
  for (const FieldCase& c : kShapeCases) {
    const std::vector<float> field = Generate(c.n, c.seed, c.amplitude, c.H);
    const double rho = std::pow(2.0, -c.H);
    double bound = 0;
    for (int level = 1; (1 << level) <= c.n; ++level) bound += std::pow(rho, level);
    bound *= 0.75 * std::fabs(c.amplitude) * (1 + 1e-5);  // float rounding headroom
    for (const float h : field) ASSERT_LE(std::fabs(h), bound) << "n " << c.n;
  }
}

TEST(HeightField, DoubledGridReproducesTheCoarseGridAtEvenPoints) {
  const std::vector<float> coarse = Generate(32, 9, 200.0f, 0.7f);
  const std::vector<float> fine = Generate(64, 9, 200.0f, 0.7f);
  for (int r = 0; r <= 32; ++r) {
    for (int c = 0; c <= 32; ++c) {
      ASSERT_EQ(FloatBits(coarse[r * 33 + c]), FloatBits(fine[(2 * r) * 65 + 2 * c]))
          << r << "," << c;
    }
  }
}

TEST(HeightField, FirstCentreIsTheFirstOffset) {
  const std::vector<float> field = Generate(64, 1, 100.0f, 0.5f);
  // k = 346 and sigma = 100 * 2^-0.5 rounded to float.
  const float sigma = static_cast<float>(100.0 * static_cast<double>(0.707106769f));
  const float offset = static_cast<float>((static_cast<double>(346.0f / 32767.0f) - 0.5) * sigma);
  EXPECT_EQ(field[32 * 65 + 32], offset);
}

TEST(HeightField, EarlierBufferContentsAndDrawsDoNotMatter) {
  std::vector<float> first(17 * 17, 1e30f);
  std::vector<float> second(17 * 17, -3.0f);
  GenerateHeightField(first.data(), 16, 5, 100.0f, 0.5f);
  for (int i = 0; i < 1000; ++i) NextRandom();
  GenerateHeightField(second.data(), 16, 5, 100.0f, 0.5f);
  EXPECT_EQ(first, second);
}

// Sums that a double cannot hold but a 64-bit significand can, and sums that
// land on a float rounding tie only after the 64-bit rounding.
TEST(HeightField, AveragesCarryA64BitSignificand) {
  struct Case {
    const char* name;
    float a, b, c, d;
    double expectedHi;
    float expectedFloat;
  };
  const float p40 = std::ldexp(1.0f, 40);
  const float m20 = std::ldexp(1.0f, -20);
  const float m24 = std::ldexp(1.0f, -24);
  const float m60 = std::ldexp(1.0f, -60);
  const float m80 = std::ldexp(1.0f, -80);
  const Case cases[] = {
      // 2^40 + 2^-20 needs 61 bits; a double drops the 2^-20 and the mean would be 0.
      {"wide exponent spread", p40, m20, -p40, 0.0f, std::ldexp(1.0, -22), std::ldexp(1.0f, -22)},
      // 1 + 2^-24 + 2^-60 fits in 64 bits: the mean lies above the float tie
      // 0.25 + 2^-26 and rounds up. A double would round to the tie, then down.
      {"above a tie only in 64 bits", 1.0f, m24, m60, 0.0f, 0.25 + std::ldexp(1.0, -26),
       0.25f + std::ldexp(1.0f, -25)},
      // 1 + 2^-24 + 2^-80 rounds to 1 + 2^-24 in 64 bits: exactly the tie,
      // which goes to the even float 0.25.
      {"tie made by the 64-bit rounding", 1.0f, m24, m80, 0.0f, 0.25 + std::ldexp(1.0, -26), 0.25f},
      {"cancellation to zero", 3.0f, -3.0f, 5.0f, -5.0f, 0.0, 0.0f},
  };
  for (const Case& c : cases) {
    // Square neighbours of (1, 1) in a 3 x 3 grid, in summing order.
    const float grid[9] = {c.a, 0, c.b, 0, 0, 0, c.c, 0, c.d};
    const Extended mean = SquareAverage(1, 1, 1, 3, grid);
    EXPECT_EQ(mean.hi, c.expectedHi) << c.name;
    EXPECT_EQ(exact::AddAndNarrow(mean, 0.0f), c.expectedFloat) << c.name;
    // The same four values as axis neighbours of (1, 1): up, down, left, right.
    const float cross[9] = {0, c.a, 0, c.c, 0, c.d, 0, c.b, 0};
    const Extended diamond = DiamondAverage(1, 1, 1, 3, 2, cross);
    EXPECT_EQ(diamond.hi, mean.hi) << c.name;
    EXPECT_EQ(diamond.lo, mean.lo) << c.name;
  }
}

TEST(HeightField, DiamondAverageWrapsAcrossTheFirstRowAndColumn) {
  // n = 4, h = 1: (0, 1) reads (0,0), (0,2), (3,1), (1,1); (1, 0) reads (0,0), (2,0), (1,1), (1,3).
  std::vector<float> grid(25, 0.0f);
  grid[2] = 4.0f;        // (0, 2)
  grid[3 * 5 + 1] = 8.0f;  // (3, 1)
  grid[1 * 5 + 1] = 16.0f;  // (1, 1)
  grid[2 * 5 + 0] = 32.0f;  // (2, 0)
  grid[1 * 5 + 3] = 64.0f;  // (1, 3)
  EXPECT_EQ(DiamondAverage(0, 1, 1, 5, 4, grid.data()).hi, (4.0 + 8.0 + 16.0) / 4);
  EXPECT_EQ(DiamondAverage(1, 0, 1, 5, 4, grid.data()).hi, (32.0 + 16.0 + 64.0) / 4);
}

TEST(HeightField, ParametersDerivedFromTheEntries) {
  EXPECT_EQ(RoughnessExponent(10), 0.9f);
  EXPECT_EQ(RoughnessExponent(0), 1.0f);
  EXPECT_EQ(RoughnessExponent(100), 0.0f);
  EXPECT_EQ(RoughnessExponent(-900), 10.0f);
  EXPECT_EQ(RoughnessExponent(INT32_MIN), 21474838.0f);  // 21474837.48 to the nearest float
  EXPECT_EQ(AmplitudeForMaxHeight(1001), 500.0f);
  EXPECT_EQ(AmplitudeForMaxHeight(-3), -1.0f);
  EXPECT_EQ(AmplitudeForMaxHeight(1), 0.0f);
  EXPECT_EQ(AmplitudeForMaxHeight(INT32_MIN), -1073741824.0f);
}

TEST(HeightField, RoughnessExponentIsTheNearestFloat) {
  // Exact check: H * 100 and 100 - roughness are exact in double here.
  for (std::int32_t roughness = -20000; roughness <= 20000; ++roughness) {
    const float H = RoughnessExponent(roughness);
    const double target = 100.0 - roughness;
    const double error = std::fabs(static_cast<double>(H) * 100.0 - target);
    for (const float neighbour : {std::nextafter(H, -1e9f), std::nextafter(H, 1e9f)}) {
      ASSERT_LE(error, std::fabs(static_cast<double>(neighbour) * 100.0 - target)) << roughness;
    }
  }
}

TEST(HeightField, ExtremeParametersGiveDefinedFields) {
  // Roughness far outside 0..100 makes 2^-H overflow or vanish; amplitudes
  // near the float limit overflow the sums. None of it may crash, and the
  // seams still repeat.
  const FieldCase cases[] = {
      {16, 3, 500.0f, RoughnessExponent(-100000)},  // ratio 0: all but the first level flat
      {16, 3, 500.0f, RoughnessExponent(100000)},   // ratio infinite
      {16, 3, 3.0e38f, 0.0f},                       // sums beyond the float range
      {16, 3, 0.0f, 0.5f},
      {16, 3, std::ldexp(1.0f, -149), 0.5f},        // subnormal offsets
  };
  for (const FieldCase& c : cases) {
    const std::vector<float> field = Generate(c.n, c.seed, c.amplitude, c.H);
    for (int i = 0; i <= 16; ++i) {
      EXPECT_EQ(FloatBits(field[i]), FloatBits(field[16 * 17 + i]));
    }
  }
  const std::vector<float> flat = Generate(8, 1, 0.0f, 0.5f);
  for (const float h : flat) EXPECT_EQ(FloatBits(h), 0u);
}

// The vector fillers must give the scalar filler's bits, the rare inexact
// groups included: tiny amplitudes and huge spreads force those.
TEST(HeightField, EveryPointFillerGivesTheSameBits) {
  const FieldCase cases[] = {
      {2, 1, 100.0f, 0.5f},           {4, 9, 100.0f, 0.0f},          {64, 346, 500.0f, 0.9f},
      {128, -77, 1e-30f, 0.3f},       {256, 5, 3e37f, 1.0f},         {32, 8, 7.0f, 0.95f},
      {512, INT32_MAX, 2.5e6f, 0.1f}, {16, 3, std::ldexp(1.0f, -140), 0.0f},
      // Offsets whose products are exact in double and land on points
      // halfway between two floats, at every level.
      {64, 12, 500.0f, 0.0f},         {128, 13, 500.0f, 1.0f},       {1024, 346, 500.0f, 0.9f},
      // Sums that overflow to infinity, and then NaN, at every level.
      {64, 21, 3e38f, 0.0f},
  };
  const detail::PointFiller fillers[] = {detail::Sse2PointFiller(), detail::Avx2PointFiller(),
                                         detail::Avx512PointFiller()};
  testing::PrintPathsCompared("point fillers", {{"SSE2", fillers[0] != nullptr},
                                                {"AVX2", fillers[1] != nullptr},
                                                {"AVX-512", fillers[2] != nullptr}});
  for (const FieldCase& c : cases) {
    const std::size_t size = static_cast<std::size_t>(c.n + 1) * (c.n + 1);
    std::vector<float> expected(size);
    detail::GenerateHeightFieldWith(detail::ScalarPointFiller(), expected.data(), c.n, c.seed,
                                    c.amplitude, c.H);
    for (const detail::PointFiller fill : fillers) {
      if (fill == nullptr) continue;  // not in this build or on this processor
      std::vector<float> field(size);
      detail::GenerateHeightFieldWith(fill, field.data(), c.n, c.seed, c.amplitude, c.H);
      for (std::size_t i = 0; i < size; ++i) {
        ASSERT_EQ(FloatBits(field[i]), FloatBits(expected[i])) << "n " << c.n << " at " << i;
      }
    }
  }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Hosts often leave the x87 unit at 53-bit (or even 24-bit) precision. The
// synthesis must not depend on it.
class X87Precision {
 public:
  explicit X87Precision(unsigned short precisionBits) {
    asm volatile("fnstcw %0" : "=m"(saved_));
    const unsigned short control = static_cast<unsigned short>((saved_ & ~0x300u) | precisionBits);
    asm volatile("fldcw %0" : : "m"(control));
  }
  ~X87Precision() { asm volatile("fldcw %0" : : "m"(saved_)); }
  X87Precision(const X87Precision&) = delete;
  X87Precision& operator=(const X87Precision&) = delete;

 private:
  unsigned short saved_ = 0;
};

TEST(HeightField, SameBitsWhateverTheX87Precision) {
  std::vector<float> expected = Generate(128, 2024, 500.0f, 0.9f);
  RescaleAndFlatten(expected.data(), static_cast<std::int32_t>(expected.size()), 1000, 20);
#if defined(__i386__) && defined(FRACTAL_EMULATED_TESTS)
  // qemu rounds x87 loads to the precision control, which real processors do
  // not do; 32-bit code returns doubles through an x87 load, so under qemu
  // only the 53-bit setting, where that rounding changes nothing, is telling.
  const unsigned short precisions[] = {0x200};
#else
  const unsigned short precisions[] = {0x200, 0x000};  // 53 and 24 bits
#endif
  for (const unsigned short precision : precisions) {
    std::vector<float> field;
    {
      X87Precision scoped(precision);
      field = Generate(128, 2024, 500.0f, 0.9f);
      RescaleAndFlatten(field.data(), static_cast<std::int32_t>(field.size()), 1000, 20);
    }
    EXPECT_EQ(testing::HashFloats(field.data(), field.size()),
              testing::HashFloats(expected.data(), expected.size()))
        << "precision control " << precision;
  }
}
#endif

}  // namespace
}  // namespace fractal
