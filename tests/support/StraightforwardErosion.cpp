#include "StraightforwardErosion.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace fractal::testing {
namespace {

float Larger(float a, float b) { return a < b ? b : a; }
float Smaller(float a, float b) { return b < a ? b : a; }

enum Direction { kLeft, kRight, kUp, kDown };

struct Cell {
  float terrain = 0.0f;
  float water = 0.0f;
  float sediment = 0.0f;
  float perOutflow = 0.0f;  // sediment carried by one unit of outflow
  float out[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float tilt = 0.0f;
  float share = 0.0f;  // of each talus excess that slides
};

class Torus {
 public:
  explicit Torus(int n) : n_(n), cells_(static_cast<std::size_t>(n) * n) {}
  Cell& At(int x, int y) { return cells_[Index(x, y)]; }
  const Cell& At(int x, int y) const { return cells_[Index(x, y)]; }
  const Cell& Neighbour(int x, int y, Direction direction) const {
    switch (direction) {
      case kLeft: return At(x - 1, y);
      case kRight: return At(x + 1, y);
      case kUp: return At(x, y - 1);
      default: return At(x, y + 1);
    }
  }

 private:
  std::size_t Index(int x, int y) const {
    const int column = ((x % n_) + n_) % n_;
    const int row = ((y % n_) + n_) % n_;
    return static_cast<std::size_t>(row) * n_ + column;
  }
  int n_;
  std::vector<Cell> cells_;
};

Direction Opposite(Direction direction) {
  switch (direction) {
    case kLeft: return kRight;
    case kRight: return kLeft;
    case kUp: return kDown;
    default: return kUp;
  }
}

float Excess(float from, float to, float talus) { return Larger(0.0f, (from - to) - talus); }

}  // namespace

int StraightforwardErosion(float* heights, int n, const ErosionParameters& p) {
  if (n < 2 || !AreValidErosionParameters(p)) return 0;
  const int stride = n + 1;
  const float rain = p.rain * p.spacing;
  const float halfPerSpacing = 0.5f / p.spacing;
  const float capacityFactor = p.capacity * p.spacing;
  const float depthFloor = 0.001f * p.spacing;
  const float talus = p.talusSlope * p.spacing;
  const float tiny = 1e-30f;

  Torus grid(n);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) grid.At(x, y).terrain = heights[y * stride + x];
  }
  const Direction directions[4] = {kLeft, kRight, kUp, kDown};
  for (int iteration = 0; iteration < p.iterations; ++iteration) {
    // Water runs through the pipes to the four neighbours.
    Torus next = grid;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        const Cell& cell = grid.At(x, y);
        Cell& updated = next.At(x, y);
        const float level = cell.terrain + (cell.water + rain);
        for (Direction direction : directions) {
          const Cell& other = grid.Neighbour(x, y, direction);
          updated.out[direction] =
              Larger(0.0f, cell.out[direction] + 0.2f * (level - (other.terrain + (other.water + rain))));
        }
        const float total = (updated.out[kLeft] + updated.out[kRight]) + (updated.out[kUp] + updated.out[kDown]);
        const float scale = Smaller(1.0f, (cell.water + rain) / Larger(total, tiny));
        for (Direction direction : directions) updated.out[direction] = updated.out[direction] * scale;
        const float gx = (grid.At(x + 1, y).terrain - grid.At(x - 1, y).terrain) * halfPerSpacing;
        const float gy = (grid.At(x, y + 1).terrain - grid.At(x, y - 1).terrain) * halfPerSpacing;
        const float g2 = gx * gx + gy * gy;
        updated.tilt = std::sqrt(g2 / (1.0f + g2));
      }
    }
    grid = next;

    // The water moves, dissolves or deposits sediment, and evaporates.
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        const Cell& cell = grid.At(x, y);
        Cell& updated = next.At(x, y);
        float in[4];
        for (Direction direction : directions) in[direction] = grid.Neighbour(x, y, direction).out[Opposite(direction)];
        const float before = cell.water + rain;
        const float out = (cell.out[kLeft] + cell.out[kRight]) + (cell.out[kUp] + cell.out[kDown]);
        const float inflow = (in[kLeft] + in[kRight]) + (in[kUp] + in[kDown]);
        const float after = Larger(0.0f, before + (inflow - out));
        const float perDepth = 1.0f / Larger((before + after) * 0.5f, depthFloor);
        const float u = ((in[kLeft] - cell.out[kLeft]) + (cell.out[kRight] - in[kRight])) * 0.5f * perDepth;
        const float v = ((in[kUp] - cell.out[kUp]) + (cell.out[kDown] - in[kDown])) * 0.5f * perDepth;
        const float capacity = capacityFactor * Larger(cell.tilt, 0.02f) * std::sqrt(u * u + v * v);
        const float gap = capacity - cell.sediment;
        const float taken = (gap > 0.0f ? p.dissolving : p.deposition) * gap;
        const float carried = cell.sediment + taken;
        const float perWater = 1.0f / Larger(before, tiny);
        const float leaving = Smaller(1.0f, out * perWater);
        updated.terrain = cell.terrain - taken;
        updated.water = after * (1.0f - p.evaporation);
        updated.sediment = carried * (1.0f - leaving);
        updated.perOutflow = carried * perWater;
      }
    }
    grid = next;

    // The sediment follows the water.
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        float arriving[4];
        for (Direction direction : directions) {
          const Cell& from = grid.Neighbour(x, y, direction);
          arriving[direction] = from.perOutflow * from.out[Opposite(direction)];
        }
        next.At(x, y).sediment = grid.At(x, y).sediment + ((arriving[kLeft] + arriving[kRight]) +
                                                            (arriving[kUp] + arriving[kDown]));
      }
    }
    grid = next;

    // Slopes steeper than the talus shed material to their lower neighbours.
    const auto excesses = [&](int x, int y, float& sum, float& largest) {
      float e[4];
      for (Direction direction : directions) {
        e[direction] = Excess(grid.At(x, y).terrain, grid.Neighbour(x, y, direction).terrain, talus);
      }
      sum = (e[kLeft] + e[kRight]) + (e[kUp] + e[kDown]);
      largest = Larger(Larger(e[kLeft], e[kRight]), Larger(e[kUp], e[kDown]));
    };
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        float sum, largest;
        excesses(x, y, sum, largest);
        grid.At(x, y).share = p.weathering * 0.5f * largest / Larger(sum, tiny);
      }
    }
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        const Cell& cell = grid.At(x, y);
        float sum, largest;
        excesses(x, y, sum, largest);
        float arriving[4];
        for (Direction direction : directions) {
          const Cell& from = grid.Neighbour(x, y, direction);
          arriving[direction] = from.share * Excess(from.terrain, cell.terrain, talus);
        }
        next.At(x, y).terrain = (cell.terrain - cell.share * sum) +
                                ((arriving[kLeft] + arriving[kRight]) + (arriving[kUp] + arriving[kDown]));
      }
    }
    grid = next;
  }

  if (p.iterations > 0) {
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) heights[y * stride + x] = grid.At(x, y).terrain + grid.At(x, y).sediment;
    }
  }
  for (int y = 0; y < n; ++y) heights[y * stride + n] = heights[y * stride];
  for (int x = 0; x <= n; ++x) heights[n * stride + x] = heights[x];
  return n;
}

}  // namespace fractal::testing
