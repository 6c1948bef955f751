// The random source and the periodic diamond-square height field.

#include <cstddef>

#include "ExactArithmetic.h"
#include "ExactExp.h"
#include "HeightFieldDetail.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace {

thread_local std::uint32_t randomState = 1;

}  // namespace

void SeedRandom(std::int32_t seed) { randomState = static_cast<std::uint32_t>(seed); }

int NextRandom() { return detail::NextFromState(randomState); }

Extended UniformRandom(float low, float high) {
  const float u = detail::UnitFraction(NextRandom());
  if (low == -0.5f && high == 0.5f) return {static_cast<double>(u) - 0.5, 0.0};
  const double plain = (static_cast<double>(high) - low) * u + low;
  if (plain - plain != 0) return {plain, 0.0};  // infinities and NaNs
  using namespace exact;
  const SoftExtended span = SoftAdd(SoftFromDouble(high), SoftFromDouble(-static_cast<double>(low)));
  const SoftExtended scaled = SoftMultiply(span, SoftFromDouble(u));
  return SoftToExtended(SoftAdd(scaled, SoftFromDouble(low)));
}

bool IsPowerOfTwo(std::int32_t value) {
  const std::uint32_t bits = static_cast<std::uint32_t>(value);
  return bits != 0 && (bits & (bits - 1)) == 0;
}

Extended SquareAverage(int r, int c, int h, int stride, const float* buffer) {
  const float* above = buffer + static_cast<std::size_t>(r - h) * static_cast<std::size_t>(stride);
  const float* below = buffer + static_cast<std::size_t>(r + h) * static_cast<std::size_t>(stride);
  return exact::AverageOfFour(above[c - h], above[c + h], below[c - h], below[c + h]);
}

Extended DiamondAverage(int r, int c, int h, int stride, int n, const float* buffer) {
  const auto at = [&](int row, int column) {
    return buffer[static_cast<std::size_t>(row) * static_cast<std::size_t>(stride) +
                  static_cast<std::size_t>(column)];
  };
  if (r == 0) return exact::AverageOfFour(at(0, c - h), at(0, c + h), at(n - h, c), at(h, c));
  if (c == 0) return exact::AverageOfFour(at(r - h, 0), at(r + h, 0), at(r, h), at(r, n - h));
  return exact::AverageOfFour(at(r - h, c), at(r + h, c), at(r, c - h), at(r, c + h));
}

namespace {

using detail::JumpAhead;

// One level of the field: the points whose coordinates are multiples of h
// but not both of 2h. Its rows of each pass are independent of one another,
// except that row n - h of the diamond pass reads row n, the copy of row 0.
class Level {
 public:
  Level(detail::PointFiller fill, float* buffer, int n, int h, float sigma)
      : fill_(fill), buffer_(buffer), n_(n), h_(h), sigma_(sigma),
        stride_(static_cast<std::size_t>(n) + 1), step_(2 * static_cast<std::size_t>(h)),
        perRow_(n / (2 * h)) {}

  int SquareRows() const { return perRow_; }
  int DiamondRows() const { return 2 * perRow_; }

  // Draws made before the given row of each pass, counted from the level's start.
  std::uint64_t DrawsBeforeSquareRow(int index) const {
    return static_cast<std::uint64_t>(index) * static_cast<std::uint64_t>(perRow_);
  }
  std::uint64_t DrawsBeforeDiamondRow(int index) const {
    return DrawsBeforeSquareRow(SquareRows()) + DrawsBeforeSquareRow(index);
  }
  std::uint64_t Draws() const { return DrawsBeforeDiamondRow(DiamondRows()); }

  // Cell centres of row h + 2h * index, columns ascending.
  void FillSquareRow(int index, std::uint32_t& state) const {
    const int r = h_ + 2 * h_ * index;
    const float* above = Row(r - h_);
    const float* below = Row(r + h_);
    fill_({Row(r) + h_, above, above + step_, below, below + step_}, perRow_, step_, state,
          sigma_);
  }

  // Edge midpoints of row h * index: even multiples of h start at column h,
  // odd ones at column 0. Row 0 is copied to row n and column 0 to column n.
  void FillDiamondRow(int index, std::uint32_t& state) const {
    const int r = h_ * index;
    const int h = h_;
    float* current = Row(r);
    if (r == 0) {
      // Row 0 wraps upwards to row n - h and sums across first.
      fill_({current + h, current, current + step_, Row(n_ - h) + h, Row(h) + h}, perRow_, step_,
            state, sigma_);
      float* copy = Row(n_);
      for (std::size_t c = static_cast<std::size_t>(h); c < static_cast<std::size_t>(n_);
           c += step_) {
        copy[c] = current[c];
      }
    } else if (index % 2 == 0) {
      fill_({current + h, Row(r - h) + h, Row(r + h) + h, current, current + step_}, perRow_,
            step_, state, sigma_);
    } else {
      // Column 0 wraps leftwards to column n - h.
      const float offset = detail::Offset(detail::NextFromState(state), sigma_);
      current[0] = exact::AddAndNarrow(
          exact::AverageOfFour(Row(r - h)[0], Row(r + h)[0], current[h], current[n_ - h]),
          offset);
      current[n_] = current[0];
      if (perRow_ > 1) {
        fill_({current + step_, Row(r - h) + step_, Row(r + h) + step_, current + h,
               current + step_ + h},
              perRow_ - 1, step_, state, sigma_);
      }
    }
  }

  // Square rows [first, end) and the diamond rows 2 * first + 1 to
  // 2 * end - 1, given the state at the level's start: all of a band of rows
  // that reads no other band's rows of this level. Each diamond row follows
  // as soon as the square rows it reads are done, so the rows in use stay
  // few and close together. Returns the state after the band's last draw.
  std::uint32_t FillBand(int first, int end, std::uint32_t levelState) const {
    std::uint32_t squareState = JumpAhead(levelState, DrawsBeforeSquareRow(first));
    std::uint32_t diamondState = JumpAhead(levelState, DrawsBeforeDiamondRow(2 * first + 1));
    for (int i = first; i < end; ++i) {
      // The next square row reads one row that no row of this band read yet.
      PrefetchRow(h_ + 2 * h_ * i + 3 * h_);
      FillSquareRow(i, squareState);
      if (i > first) FillDiamondRow(2 * i, diamondState);
      FillDiamondRow(2 * i + 1, diamondState);
    }
    return diamondState;
  }

  // Diamond row 2 * first, which reads the square row before the band (row 0
  // wraps around to the last one).
  void FillBandStart(int first, std::uint32_t levelState) const {
    std::uint32_t state = JumpAhead(levelState, DrawsBeforeDiamondRow(2 * first));
    FillDiamondRow(2 * first, state);
  }

 private:
  float* Row(int r) const { return buffer_ + static_cast<std::size_t>(r) * stride_; }

  // Asks for the cache lines of row r that this level reads, a row ahead of
  // their use: on big maps the hardware does not guess them in time.
  void PrefetchRow(int r) const {
#if defined(__GNUC__)
    if (r > n_) return;
    const float* row = Row(r);
    const std::size_t stride = h_ < 16 ? 16 : static_cast<std::size_t>(h_);  // 16 floats a line
    for (std::size_t c = 0; c <= static_cast<std::size_t>(n_); c += stride) {
      __builtin_prefetch(row + c);
    }
#else
    (void)r;
#endif
  }

  detail::PointFiller fill_;
  float* buffer_;
  int n_;
  int h_;
  float sigma_;
  std::size_t stride_;
  std::size_t step_;
  int perRow_;
};

// The parts of a generation that every way of running it shares.
struct FieldSetup {
  float ratio;
  float sigma;
};

FieldSetup StartField(float* buffer, int n, float amplitude, float H) {
  const std::size_t last = static_cast<std::size_t>(n);
  const std::size_t stride = last + 1;
  buffer[0] = 0.0f;
  buffer[last] = 0.0f;
  buffer[last * stride] = 0.0f;
  buffer[last * stride + last] = 0.0f;
  const float ratio = detail::DisplacementRatio(H);
  return {ratio, detail::FirstSigma(amplitude, ratio)};
}

float NextSigma(const FieldSetup& setup, float sigma) {
  return detail::NextSigma(setup.ratio, sigma);
}

}  // namespace

float detail::DisplacementRatio(float H) {
  return exact::NarrowToFloat(Exp2CorrectlyRounded(-static_cast<double>(H)));
}

float detail::FirstSigma(float amplitude, float ratio) {
  return exact::NarrowToFloat(static_cast<double>(amplitude) * ratio);
}

float detail::NextSigma(float ratio, float sigma) {
  return exact::NarrowToFloat(static_cast<double>(ratio) * sigma);
}

int GenerateHeightField(float* buffer, int n, std::int32_t seed, float amplitude, float H) {
  return detail::GenerateHeightFieldWith(detail::SelectPointFiller(), buffer, n, seed, amplitude, H);
}

int detail::GenerateHeightFieldWith(PointFiller fill, float* buffer, int n, std::int32_t seed,
                                    float amplitude, float H) {
  if (n < 2 || !IsPowerOfTwo(n)) return 0;
  SeedRandom(seed);
  // The draws run on a local copy of the state, written back at the end:
  // nothing else can draw on this thread during the call.
  std::uint32_t state = randomState;
  const FieldSetup setup = StartField(buffer, n, amplitude, H);
  float sigma = setup.sigma;
  for (int h = n / 2; h >= 1; h /= 2) {
    const Level level(fill, buffer, n, h, sigma);
    const std::uint32_t levelState = state;
    state = level.FillBand(0, level.SquareRows(), levelState);
    level.FillBandStart(0, levelState);
    sigma = NextSigma(setup, sigma);
  }
  randomState = state;
  return n;
}

int GenerateHeightFieldParallel(float* buffer, int n, std::int32_t seed, float amplitude,
                                float H, const ParallelRunner& parallel) {
  if (n < 2 || !IsPowerOfTwo(n)) return 0;
  const detail::PointFiller fill = detail::SelectPointFiller();
  const std::uint32_t seeded = static_cast<std::uint32_t>(seed);
  const FieldSetup setup = StartField(buffer, n, amplitude, H);

  // Each level goes in bands of neighbouring rows, every band swept as the
  // serial generator sweeps the whole level, and then the diamond row at the
  // start of each band, which reads the band before. Every row starts from
  // the state that the serial order reaches there.
  struct Bands {
    const Level* level;
    std::uint32_t levelState;
    int count;
    int First(int band) const {
      return static_cast<int>(static_cast<std::int64_t>(band) * level->SquareRows() / count);
    }
  };
  const auto sweepBand = [](void* context, int band) {
    const Bands& bands = *static_cast<const Bands*>(context);
    bands.level->FillBand(bands.First(band), bands.First(band + 1), bands.levelState);
  };
  const auto fillBandStart = [](void* context, int band) {
    const Bands& bands = *static_cast<const Bands*>(context);
    bands.level->FillBandStart(bands.First(band), bands.levelState);
  };

  constexpr int kMostBands = 64;
  std::uint64_t drawsBefore = 0;
  float sigma = setup.sigma;
  for (int h = n / 2; h >= 1; h /= 2) {
    const Level level(fill, buffer, n, h, sigma);
    const int count = level.SquareRows() < kMostBands ? level.SquareRows() : kMostBands;
    Bands bands{&level, JumpAhead(seeded, drawsBefore), count};
    parallel.run(parallel.runner, count, sweepBand, &bands);
    parallel.run(parallel.runner, count, fillBandStart, &bands);
    drawsBefore += level.Draws();
    sigma = NextSigma(setup, sigma);
  }
  // Leave the caller's random source where the serial generator leaves it.
  randomState = JumpAhead(seeded, drawsBefore);
  return n;
}

float AmplitudeForMaxHeight(std::int32_t maxHeight) {
  return static_cast<float>(maxHeight / 2);
}

float RoughnessExponent(std::int32_t roughness) {
  // (100 - roughness) / 100 rounded once to float: the double quotient plus
  // the sign of its exact remainder decides the float.
  const double numerator = 100.0 - static_cast<double>(roughness);  // exact
  const double quotient = numerator / 100.0;
  const exact::SumWithError product = exact::TwoProduct(quotient, 100.0);
  const double remainder = (numerator - product.sum) - product.error;  // exact
  return exact::NarrowToFloat(quotient, remainder);
}

}  // namespace fractal
