#include "HeightMap.h"
#include "ShortestFloatText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define FRACTAL_SAMPLES_AVX2 1
#endif

namespace fractal::heightmaps {

namespace {

// The lowest and highest finite height of heights[0 .. count), if any.
struct RangeScan {
  HeightRange range{0.0f, 0.0f};
  bool found = false;

  void Add(const float* heights, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const float h = heights[i];
      if (!std::isfinite(h)) continue;
      if (!found) {
        range = {h, h};
        found = true;
      } else if (h < range.min) {
        range.min = h;
      } else if (h > range.max) {
        range.max = h;
      }
    }
  }

  void Add(const RangeScan& other) {
    if (!other.found) return;
    Add(&other.range.min, 1);
    Add(&other.range.max, 1);
  }
};

// RangeScan of heights[0 .. count), faster: the extremes of the finite
// heights four at a time, then, as the order of the points decides which
// zero (+0 or -0) an extreme of zero is, the plain scan when one is zero.
RangeScan ScanRange(const float* heights, std::size_t count) {
  RangeScan scan;
#if defined(__SSE2__)
  const __m128 infinity = _mm_set1_ps(INFINITY);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 low = infinity;
  __m128 high = _mm_sub_ps(_mm_setzero_ps(), infinity);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 h = _mm_loadu_ps(heights + i);
    const __m128 finite = _mm_cmplt_ps(_mm_and_ps(h, magnitude), infinity);  // false for NaN
    low = _mm_min_ps(low, _mm_or_ps(_mm_and_ps(finite, h), _mm_andnot_ps(finite, infinity)));
    high = _mm_max_ps(high, _mm_or_ps(_mm_and_ps(finite, h), _mm_andnot_ps(finite, _mm_sub_ps(_mm_setzero_ps(), infinity))));
  }
  float lows[4], highs[4];
  _mm_storeu_ps(lows, low);
  _mm_storeu_ps(highs, high);
  RangeScan lanes;
  lanes.Add(lows, 4);
  lanes.Add(highs, 4);
  lanes.Add(heights + i, count - i);
  if (lanes.found && lanes.range.min != 0 && lanes.range.max != 0) return lanes;
#endif
  scan.Add(heights, count);
  return scan;
}

}  // namespace

HeightRange FindHeightRange(const HeightGrid& grid) {
  return ScanRange(grid.heights, static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows)).range;
}

HeightRange FindHeightRange(const HeightGrid& grid, const ParallelRunner& parallel) {
  // Bands of rows, each scanned on its own, then joined: min and max do not
  // depend on the order.
  const std::int32_t bands = std::min<std::int32_t>(std::max(grid.rows, 1), 64);
  std::vector<RangeScan> scans(static_cast<std::size_t>(bands));
  struct Work {
    const HeightGrid& grid;
    std::vector<RangeScan>& scans;
    std::int32_t bands;
  } work{grid, scans, bands};
  parallel.run(parallel.runner, bands, [](void* context, int band) {
    const Work& w = *static_cast<const Work*>(context);
    const std::int64_t first = std::int64_t{w.grid.rows} * band / w.bands;
    const std::int64_t end = std::int64_t{w.grid.rows} * (band + 1) / w.bands;
    const std::size_t columns = static_cast<std::size_t>(w.grid.columns);
    w.scans[static_cast<std::size_t>(band)] =
        ScanRange(w.grid.heights + static_cast<std::size_t>(first) * columns, static_cast<std::size_t>(end - first) * columns);
  }, &work);
  RangeScan total;
  for (const RangeScan& scan : scans) total.Add(scan);
  return total.range;
}

namespace {

// ToSample16 for a range with spread: scaled = (height - min) / span * 65535,
// then clamped and rounded half away from zero as std::lround rounds, but
// in a form that compilers turn into vector code. Below 65535 the
// truncation is exact and so is scaled - whole.
inline std::uint16_t Sample16(float height, double min, double span) {
  const double scaled = (static_cast<double>(height) - min) / span * 65535.0;
  if (!(scaled > 0)) return 0;  // NaN too
  if (scaled >= 65535) return 65535;
  const std::int32_t whole = static_cast<std::int32_t>(scaled);
  return static_cast<std::uint16_t>(whole + (scaled - whole >= 0.5 ? 1 : 0));
}

}  // namespace

std::uint16_t ToSample16(float height, HeightRange range) {
  const double span = static_cast<double>(range.max) - range.min;
  if (!(span > 0)) return 0;
  return Sample16(height, range.min, span);
}

#if defined(FRACTAL_SAMPLES_AVX2)
namespace {

// ToSamples16's loop four at a time, the same operations in the same order
// (division is correctly rounded at any width, and no fused multiply-add
// is allowed here), so the same samples. Returns how many it did.
__attribute__((target("avx2"))) std::size_t ToSamples16Avx2(const float* heights, std::size_t count, double min,
                                                            double span, std::uint16_t* samples) {
  const __m256d low = _mm256_set1_pd(min);
  const __m256d spread = _mm256_set1_pd(span);
  const __m256d top = _mm256_set1_pd(65535.0);
  const __m256d half = _mm256_set1_pd(0.5);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d wide = _mm256_cvtps_pd(_mm_loadu_ps(heights + i));
    __m256d scaled = _mm256_mul_pd(_mm256_div_pd(_mm256_sub_pd(wide, low), spread), top);
    scaled = _mm256_min_pd(_mm256_max_pd(scaled, _mm256_setzero_pd()), top);
    const __m128i whole = _mm256_cvttpd_epi32(scaled);
    const __m256d up = _mm256_cmp_pd(_mm256_sub_pd(scaled, _mm256_cvtepi32_pd(whole)), half, _CMP_GE_OQ);
    // The lanes' all-ones masks, 64 bits each, narrowed to 32.
    const __m128i upLow = _mm_shuffle_epi32(_mm_castpd_si128(_mm256_castpd256_pd128(up)), 0x08);
    const __m128i upHigh = _mm_shuffle_epi32(_mm_castpd_si128(_mm256_extractf128_pd(up, 1)), 0x08);
    const __m128i rounded = _mm_sub_epi32(whole, _mm_unpacklo_epi64(upLow, upHigh));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + i), _mm_packus_epi32(rounded, rounded));
  }
  return i;
}

}  // namespace
#endif

void ToSamples16(const float* heights, std::size_t count, HeightRange range, std::uint16_t* samples) {
  const double span = static_cast<double>(range.max) - range.min;
  if (!(span > 0)) {
    std::fill(samples, samples + count, std::uint16_t{0});
    return;
  }
  const double min = range.min;
  std::size_t i = 0;
#if defined(FRACTAL_SAMPLES_AVX2)
  static const bool haveAvx2 = __builtin_cpu_supports("avx2");
  if (haveAvx2) i = ToSamples16Avx2(heights, count, min, span, samples);
#endif
#if defined(__SSE2__)
  // Sample16 two at a time, operation for operation: maxpd gives its second
  // operand for NaN, so NaN and anything below zero become 0; the rounding
  // subtracts the all-ones mask of the lanes to round up.
  const __m128d low = _mm_set1_pd(min);
  const __m128d spread = _mm_set1_pd(span);
  const __m128d top = _mm_set1_pd(65535.0);
  const __m128d half = _mm_set1_pd(0.5);
  for (; i + 2 <= count; i += 2) {
    const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(heights + i)));
    __m128d scaled = _mm_mul_pd(_mm_div_pd(_mm_sub_pd(_mm_cvtps_pd(pair), low), spread), top);
    scaled = _mm_min_pd(_mm_max_pd(scaled, _mm_setzero_pd()), top);
    const __m128i whole = _mm_cvttpd_epi32(scaled);
    const __m128d up = _mm_cmpge_pd(_mm_sub_pd(scaled, _mm_cvtepi32_pd(whole)), half);
    const __m128i rounded = _mm_sub_epi32(whole, _mm_shuffle_epi32(_mm_castpd_si128(up), 0x08));
    samples[i] = static_cast<std::uint16_t>(_mm_cvtsi128_si32(rounded));
    samples[i + 1] = static_cast<std::uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(rounded, 4)));
  }
#endif
  for (; i < count; ++i) samples[i] = Sample16(heights[i], min, span);
}

double FromSample16(std::uint16_t sample, HeightRange range) {
  const double span = static_cast<double>(range.max) - range.min;
  return range.min + sample * span / 65535.0;
}

std::string FloatText(float value) {
#if defined(__cpp_lib_to_chars)
  char text[32];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
#else
  return ShortestFloatText(value);
#endif
}

std::string SizeText(const TerrainEntries& entries) {
  const std::int32_t columns = KeptColumns(entries);
  const std::int32_t rows = KeptRows(entries);
  if (columns == rows) return std::to_string(columns);
  return std::to_string(columns) + "x" + std::to_string(rows);
}

std::string EntriesAsOptions(const TerrainEntries& entries) {
  std::string text = "--size " + SizeText(entries) +
                     " --spacing " + FloatText(entries.spacing) +
                     " --seed " + std::to_string(entries.seed) +
                     " --roughness " + std::to_string(entries.roughness) +
                     " --max-height " + std::to_string(entries.maxHeight) +
                     " --glaciation " + std::to_string(entries.glaciation);
  if (entries.raw) text += " --raw";
  const ErosionEntries& erosion = entries.erosion;
  if (erosion.strength > 0) {
    text += " --erosion " + std::to_string(erosion.strength) + " --erosion-iterations " +
            std::to_string(erosion.iterations) + " --erosion-rain " + FloatText(erosion.rain) +
            " --erosion-capacity " + FloatText(erosion.capacity) + " --talus-angle " + FloatText(erosion.talusAngle);
  }
  return text;
}

}  // namespace fractal::heightmaps
