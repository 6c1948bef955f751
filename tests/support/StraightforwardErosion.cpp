/*
 * Erodes a periodic height field in plain scalar loops. The buffer has n+1 floats per row: the n×n
 * interior is read onto a torus, worked, and written back with row n and column n copied from row
 * 0 and column 0. Each round runs rivers along routes from a priority flood, which cut the terrain
 * and deposit sediment into hollows. If creep is positive, three creep passes follow, and if
 * weathering is positive, one rockfall pass. A final flood fill removes remaining hollows.
 * Parenthesised pairwise sums fix the order of float additions.
 */
#include "StraightforwardErosion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <queue>
#include <vector>

namespace fractal::testing {
namespace {

// With a NaN argument the comparison is false, so both helpers return their first argument.
float Larger(float a, float b) { return a < b ? b : a; }
float Smaller(float a, float b) { return b < a ? b : a; }

class Torus {
 public:
  explicit Torus(int n) : n_(n) {}
  // The double modulo wraps negative indices too. With n = 4, Wrap(-1) = ((-1 % 4) + 4) % 4 = 3.
  int Wrap(int i) const { return ((i % n_) + n_) % n_; }
  int At(int x, int y) const { return Wrap(y) * n_ + Wrap(x); }

 private:
  int n_;
};

// Neighbours in the model's order: left, right, up, down, then the corners.
constexpr int kDx[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
// The first four offsets are the edge neighbours, which Rockfall uses alone. The last four are the
// corners, whose slopes Route scales by about 1/√2.
constexpr int kDy[8] = {0, 0, -1, 1, -1, -1, 1, 1};

// Returns how far the drop from `from` to `to` exceeds talus, or 0 when it does not.
float Excess(float from, float to, float talus) { return Larger(0.0f, (from - to) - talus); }

// One explicit step of a nine-point Laplacian, with sides weighted 4, corners 1 and the centre
// -20. The result is clamped to the range of the eight neighbours, so no new peak or pit appears.
// Example: a cell at 1 among zeros gives laplacian -20, so 1 - 20·creepSixth, kept within [0, 1].
std::vector<float> Creep(const std::vector<float>& b, const Torus& t, int n, float creepSixth) {
  std::vector<float> out(b.size());
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      float v[8];
      for (int i = 0; i < 8; ++i) v[i] = b[t.At(x + kDx[i], y + kDy[i])];
      const float here = b[t.At(x, y)];
      const float sides = (v[0] + v[1]) + (v[2] + v[3]);
      const float corners = (v[4] + v[5]) + (v[6] + v[7]);
      const float laplacian = (4.0f * sides + corners) - 20.0f * here;
      float low = here, high = here;
      for (float value : v) {
        low = Smaller(low, value);
        high = Larger(high, value);
      }
      out[t.At(x, y)] = Smaller(Larger(here + creepSixth * laplacian, low), high);
    }
  }
  return out;
}

// The first pass sets each cell's share so the total leaving it is halfWeathering times its
// largest edge excess. The second pass sends the amount share·excess to each lower edge neighbour,
// and that neighbour adds exactly this term, so mass is kept up to rounding. Example: excesses 2,
// 1, 0, 0 with halfWeathering 0.25 move 0.5 in total. The 1e-30 floor only matters when the sum is
// 0, and then the share is 0.
std::vector<float> Rockfall(const std::vector<float>& b, const Torus& t, int n, float talus, float halfWeathering) {
  std::vector<float> share(b.size());
  auto excessSum = [&](int x, int y, float* largest) {
    float e[4];
    for (int i = 0; i < 4; ++i) e[i] = Excess(b[t.At(x, y)], b[t.At(x + kDx[i], y + kDy[i])], talus);
    if (largest != nullptr) *largest = Larger(Larger(e[0], e[1]), Larger(e[2], e[3]));
    return (e[0] + e[1]) + (e[2] + e[3]);
  };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      float largest;
      const float sum = excessSum(x, y, &largest);
      share[t.At(x, y)] = halfWeathering * largest / Larger(sum, 1e-30f);
    }
  }
  std::vector<float> out(b.size());
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const float here = b[t.At(x, y)];
      const float leaves = share[t.At(x, y)] * excessSum(x, y, nullptr);
      float arrivals[4];
      for (int i = 0; i < 4; ++i) {
        const int from = t.At(x + kDx[i], y + kDy[i]);
        arrivals[i] = share[from] * Excess(b[from], here, talus);
      }
      out[t.At(x, y)] = (here - leaves) + ((arrivals[0] + arrivals[1]) + (arrivals[2] + arrivals[3]));
    }
  }
  return out;
}

std::uint64_t Key(float height, int cell) {
  std::uint32_t bits;
  std::memcpy(&bits, &height, sizeof bits);
  bits = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
  return (static_cast<std::uint64_t>(bits) << 32) | static_cast<std::uint32_t>(cell);
}

// base is the first lowest cell and order is the pop order, non-decreasing in filled. receiver is
// the cell itself when no neighbour is strictly lower. area counts the cells draining through a
// cell, itself included.
struct Routes {
  int base = 0;
  std::vector<float> filled;
  std::vector<int> order, receiver;
  std::vector<bool> diagonal;
  std::vector<std::uint32_t> area;
};

// The hollows filled from the base level, the steepest descent on the
// filled surface and the cells each cell drains.
Routes Route(const std::vector<float>& b, const Torus& t, int n) {
  const int cells = n * n;
  Routes routes;
  int& base = routes.base;
  std::vector<float>& filled = routes.filled;
  std::vector<int>& order = routes.order;
  std::vector<int>& receiver = routes.receiver;
  std::vector<bool>& diagonal = routes.diagonal;
  std::vector<std::uint32_t>& area = routes.area;
  float highest = b[0];
  for (int i = 1; i < cells; ++i) {
    if (b[i] < b[base]) base = i;
    highest = Larger(highest, b[i]);
  }
  // Priority flood from the base, each cell a float step above the one that
  // reached it unless it stands higher.
  filled.resize(cells);
  std::vector<bool> reached(cells, false);
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<std::uint64_t>> open;
  filled[base] = b[base];
  reached[base] = true;
  open.push(Key(filled[base], base));
  while (!open.empty()) {
    const int cell = static_cast<int>(open.top() & 0xffffffffu);
    open.pop();
    order.push_back(cell);
    const float level = filled[cell];
    // The next float above level, but never above the highest original height, so filling cannot
    // raise the field's maximum.
    const float above = level < highest ? std::nextafter(level, INFINITY) : level;
    for (int i = 0; i < 8; ++i) {
      const int next = t.At(cell % n + kDx[i], cell / n + kDy[i]);
      if (reached[next]) continue;
      reached[next] = true;
      // A neighbour at or below the current level is raised just above it. Pops therefore never go
      // down in level, and a cell reached this way stands strictly above the one that reached it,
      // except at the cap.
      filled[next] = b[next] > level ? b[next] : above;
      open.push(Key(filled[next], next));
    }
  }
  // Steepest descent on the filled surface.
  receiver.resize(cells);
  diagonal.assign(cells, false);
  for (int cell = 0; cell < cells; ++cell) {
    receiver[cell] = cell;
    float steepest = 0.0f;
    for (int i = 0; i < 8; ++i) {
      const int next = t.At(cell % n + kDx[i], cell / n + kDy[i]);
      const float drop = filled[cell] - filled[next];
      // Diagonal drops are scaled by about 1/√2 for the longer step. Only strictly positive slopes
      // count, and ties keep the earlier neighbour in kDx order.
      const float slope = i < 4 ? drop : drop * 0.70710677f;
      if (slope > steepest) {
        steepest = slope;
        receiver[cell] = next;
        diagonal[cell] = i >= 4;
      }
    }
  }
  area.assign(cells, 1u);
  // A receiver is strictly lower on the filled surface, so it was popped earlier. Walking the
  // order backwards completes each cell's area before adding it to its receiver.
  for (int i = cells - 1; i > 0; --i) area[receiver[order[i]]] += area[order[i]];
  return routes;
}

// One round of rivers and sediment.
void Rivers(std::vector<float>& b, const Torus& t, int n, const ErosionParameters& p) {
  const int cells = n * n;
  Routes routes = Route(b, t, n);
  const int base = routes.base;
  std::vector<float>& filled = routes.filled;
  const std::vector<int>& order = routes.order;
  const std::vector<int>& receiver = routes.receiver;
  const std::vector<bool>& diagonal = routes.diagonal;
  const std::vector<std::uint32_t>& area = routes.area;
  // Rivers from the base up: the implicit stream-power step.
  std::vector<float> sediment(cells, 0.0f);
  std::vector<bool> hollow(cells, false);
  // Index 0 is the base, which is never eroded.
  for (int i = 1; i < cells; ++i) {
    const int cell = order[i];
    const float here = b[cell];
    // A cell below its filled level lies in a hollow. It is not cut here, and the sediment pass
    // fills it.
    if (here < filled[cell]) {
      hollow[cell] = true;
      continue;
    }
    // Cells come in pop order, so the receiver's height is already its lowered value. A receiver
    // in a hollow offers its filled level instead.
    const float below = hollow[receiver[cell]] ? filled[receiver[cell]] : b[receiver[cell]];
    float lowered = here;
    if (here > below) {
      // This is an implicit step toward the receiver's height, clamped to at least just above that
      // height and at most the current one. Example: here 10, below 2, factor 1 gives (10 + 2) / 2
      // = 6.
      const float rate = p.capacity * std::sqrt(p.rain * static_cast<float>(area[cell]));
      const float factor = diagonal[cell] ? rate * 0.70710677f : rate;
      lowered = Smaller(here, Larger(std::nextafter(below, INFINITY), (here + factor * below) / (1.0f + factor)));
    }
    b[cell] = lowered;
    sediment[cell] = here - lowered;
  }
  // Sediment down to the base, the hollows filled on its way.
  sediment[base] = 0.0f;
  for (int i = cells - 1; i > 0; --i) {
    const int cell = order[i];
    float carried = sediment[cell];
    if (hollow[cell]) {
      // The hollow is raised to its filled level whatever arrives. Only the sediment beyond the
      // fill depth passes downstream.
      carried = Larger(0.0f, carried - (filled[cell] - b[cell]));
      b[cell] = filled[cell];
    }
    sediment[receiver[cell]] += carried;
  }
}

}  // namespace

int StraightforwardErosion(float* heights, int n, const ErosionParameters& p) {
  // For n < 2 or invalid parameters, the function returns 0 and leaves the heights unchanged.
  if (n < 2 || !AreValidErosionParameters(p)) return 0;
  const Torus torus(n);
  // Buffer rows are n + 1 floats long, and only the first n of the first n rows are read.
  const std::size_t stride = static_cast<std::size_t>(n) + 1;
  std::vector<float> b(static_cast<std::size_t>(n) * n);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) b[torus.At(x, y)] = heights[y * stride + x];
  }
  for (std::int32_t round = 0; round < p.iterations; ++round) {
    Rivers(b, torus, n, p);
    for (int pass = 0; p.creep > 0.0f && pass < 3; ++pass) b = Creep(b, torus, n, p.creep / 6.0f);
    // The talus threshold becomes a height difference: the slope times the grid spacing.
    if (p.weathering > 0.0f) b = Rockfall(b, torus, n, p.talusSlope * p.spacing, p.weathering * 0.5f);
  }
  // Runs only when some round ran. With zero iterations, the heights come back unchanged apart
  // from the copied edge row and column.
  if (p.iterations > 0) b = Route(b, torus, n).filled;
  for (int y = 0; y <= n; ++y) {
    // x and y run up to n inclusive, so row n and column n receive the wrapped values of row 0 and
    // column 0.
    for (int x = 0; x <= n; ++x) heights[y * stride + x] = b[torus.At(x, y)];
  }
  return n;
}

}  // namespace fractal::testing
