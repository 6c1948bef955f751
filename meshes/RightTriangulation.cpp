// The right-triangulated irregular network: errors bottom-up over the
// triangle hierarchy, meshes top-down from them.
//
// A triangle is named by three grid points: p and q the ends of its longest
// side (the hypotenuse), c the right-angled corner. Its halves are (c, p, m)
// and (q, c, m) with m the hypotenuse's midpoint; both keep the winding of
// their parent. The hierarchy, level by level from the top for a grid of n
// steps per side (n a power of two), alternates two kinds of level for
// h = n, n/2, ..., 1:
//  - square level h: every h x h square of the grid cut by one diagonal,
//    the one joining its corners whose column / h and row / h have the same
//    parity (for h = n, the diagonal from the top-left corner); the
//    hypotenuse is that diagonal, m the square's centre;
//  - edge level h: the halves of those, one per side of each square, the
//    hypotenuse that side, c the square's centre, m the side's midpoint.
// Square level 1 holds the smallest triangles, whose hypotenuse has no grid
// point for a midpoint.
//
// The errors must be complete for a level before the level above reads
// them, since a midpoint is shared by the two triangles on either side of
// its hypotenuse: so they are found level by level, not depth first.
#include <fractal/Meshes.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace fractal::meshes {
namespace {

struct Point {
  std::int32_t x;  // column
  std::int32_t y;  // row
};

Point Midpoint(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

bool HasMidpoint(Point a, Point b) { return ((a.x + b.x) % 2 == 0) && ((a.y + b.y) % 2 == 0); }

// The smallest float at least value (value >= 0 and finite).
float RoundUpToFloat(double value) {
  float rounded = static_cast<float>(value);
  if (static_cast<double>(rounded) < value) rounded = std::nextafter(rounded, std::numeric_limits<float>::infinity());
  return rounded;
}

// Reads the grid and writes the errors of one level's triangles.
class ErrorPass {
 public:
  ErrorPass(const float* heights, std::int32_t size, std::size_t stride, float* errors)
      : heights_(heights), size_(size), stride_(stride), errors_(errors) {}

  float Height(Point a) const { return heights_[static_cast<std::size_t>(a.y) * stride_ + a.x]; }
  float& ErrorAt(Point a) const { return errors_[static_cast<std::size_t>(a.y) * size_ + a.x]; }

  // The largest vertical distance between a grid point of the triangle and
  // its plane. The plane's slopes are exact quotients by a power of two (the
  // triangle's doubled area), and every grid point is measured from p, so a
  // plane given exactly by the heights gives 0.
  double PlaneError(Point p, Point q, Point c) const {
    const double hp = Height(p);
    const double dq = static_cast<double>(Height(q)) - hp;
    const double dc = static_cast<double>(Height(c)) - hp;
    const std::int64_t qx = q.x - p.x, qy = q.y - p.y, cx = c.x - p.x, cy = c.y - p.y;
    const double area2 = static_cast<double>(qx * cy - qy * cx);
    const double slopeX = (dq * static_cast<double>(cy) - dc * static_cast<double>(qy)) / area2;
    const double slopeY = (dc * static_cast<double>(qx) - dq * static_cast<double>(cx)) / area2;

    const std::int32_t top = std::min({p.y, q.y, c.y});
    const std::int32_t bottom = std::max({p.y, q.y, c.y});
    double largest = 0.0;
    for (std::int32_t y = top; y <= bottom; ++y) {
      std::int32_t left = 0, right = 0;
      RowSpan(p, q, c, y, left, right);
      const float* row = heights_ + static_cast<std::size_t>(y) * stride_;
      const double rowBase = hp + slopeY * static_cast<double>(y - p.y);
      for (std::int32_t x = left; x <= right; ++x) {
        const double off = static_cast<double>(row[x]) - (rowBase + slopeX * static_cast<double>(x - p.x));
        largest = std::max(largest, std::fabs(off));
      }
    }
    return largest;
  }

  // The triangle's value: its own error and its halves' values.
  void Visit(Point p, Point q, Point c) const {
    if (!HasMidpoint(p, q)) return;
    double value = PlaneError(p, q, c);
    if (HasMidpoint(c, p)) value = std::max(value, static_cast<double>(ErrorAt(Midpoint(c, p))));
    if (HasMidpoint(q, c)) value = std::max(value, static_cast<double>(ErrorAt(Midpoint(q, c))));
    float& at = ErrorAt(Midpoint(p, q));
    at = std::max(at, RoundUpToFloat(value));
  }

 private:
  // The columns of row y inside the right isosceles triangle: its sides run
  // along the grid or at 45 degrees, so each bounds x by y exactly.
  static void RowSpan(Point p, Point q, Point c, std::int32_t y, std::int32_t& left, std::int32_t& right) {
    left = std::numeric_limits<std::int32_t>::max();
    right = std::numeric_limits<std::int32_t>::min();
    const Point corners[3] = {p, q, c};
    for (int i = 0; i < 3; ++i) {
      const Point a = corners[i], b = corners[(i + 1) % 3];
      if (y < std::min(a.y, b.y) || y > std::max(a.y, b.y)) continue;
      if (a.y == b.y) {
        left = std::min({left, a.x, b.x});
        right = std::max({right, a.x, b.x});
      } else {
        // At 45 degrees or vertical: x moves by (b.x - a.x) / |b.y - a.y| per row.
        const std::int32_t dx = (b.x - a.x) / std::abs(b.y - a.y);
        const std::int32_t x = a.x + dx * std::abs(y - a.y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }

  const float* heights_;
  std::int32_t size_;
  std::size_t stride_;
  float* errors_;
};

// Calls visit(p, q, c) for every triangle of square level h.
template <typename Visit>
void ForSquareLevel(std::int32_t steps, std::int32_t h, Visit&& visit) {
  for (std::int32_t y0 = 0; y0 < steps; y0 += h) {
    for (std::int32_t x0 = 0; x0 < steps; x0 += h) {
      const Point a{x0, y0}, b{x0 + h, y0}, c{x0, y0 + h}, d{x0 + h, y0 + h};
      if ((x0 / h) % 2 == (y0 / h) % 2) {
        visit(a, d, b);
        visit(d, a, c);
      } else {
        visit(b, c, a);
        visit(c, b, d);
      }
    }
  }
}

// Calls visit(p, q, c) for every triangle of edge level h.
template <typename Visit>
void ForEdgeLevel(std::int32_t steps, std::int32_t h, Visit&& visit) {
  for (std::int32_t y0 = 0; y0 < steps; y0 += h) {
    for (std::int32_t x0 = 0; x0 < steps; x0 += h) {
      const Point a{x0, y0}, b{x0 + h, y0}, c{x0, y0 + h}, d{x0 + h, y0 + h};
      const Point centre{x0 + h / 2, y0 + h / 2};
      visit(a, b, centre);
      visit(b, d, centre);
      visit(d, c, centre);
      visit(c, a, centre);
    }
  }
}

void CheckError(double maxError) {
  if (!(maxError >= 0.0)) {
    throw MeshError("the mesh's error must be a number of 0 or more (0 keeps every point the surface needs), not " +
                    std::to_string(maxError));
  }
}

// Walks the mesh for maxError: leaf(p, q, c) for every triangle kept.
template <typename Leaf>
void WalkMesh(const MeshErrors& errors, double maxError, Leaf&& leaf) {
  const std::int32_t steps = errors.pointsPerSide - 1;
  const std::int32_t size = errors.pointsPerSide;
  const float* values = errors.pointErrors.data();
  struct Pending {
    Point p, q, c;
  };
  // Depth first with an explicit stack: at most one pending half per level.
  std::vector<Pending> stack;
  stack.reserve(128);
  const Point a{0, 0}, b{steps, 0}, c{0, steps}, d{steps, steps};
  stack.push_back({d, a, c});
  stack.push_back({a, d, b});
  while (!stack.empty()) {
    const Pending t = stack.back();
    stack.pop_back();
    if (HasMidpoint(t.p, t.q)) {
      const Point m = Midpoint(t.p, t.q);
      if (static_cast<double>(values[static_cast<std::size_t>(m.y) * size + m.x]) > maxError) {
        stack.push_back({t.q, t.c, m});
        stack.push_back({t.c, t.p, m});
        continue;
      }
    }
    leaf(t.p, t.q, t.c);
  }
}

void CheckSameSize(const MeshErrors& one, const MeshErrors& other) {
  if (one.pointsPerSide != other.pointsPerSide || one.pointsPerSide < 3) {
    throw MeshError("meshes that share an edge need grids of the same size, not " +
                    std::to_string(one.pointsPerSide) + " and " + std::to_string(other.pointsPerSide) +
                    " points per side");
  }
}

}  // namespace

std::string GridSizeProblem(std::int64_t pointsPerSide) {
  const std::int64_t steps = pointsPerSide - 1;
  if (pointsPerSide >= 3 && pointsPerSide <= 32769 && (steps & (steps - 1)) == 0) return {};
  return "a mesh needs a square grid of 2^k + 1 points per side (3, 5, 9, ..., 32769), since its triangles "
         "are halved down to single grid steps; " +
         std::to_string(pointsPerSide) + " points per side is not one";
}

MeshErrors ComputeMeshErrors(const float* heights, std::int32_t pointsPerSide, std::size_t rowStride) {
  const std::string problem = GridSizeProblem(pointsPerSide);
  if (!problem.empty()) throw MeshError(problem);
  const std::size_t size = static_cast<std::size_t>(pointsPerSide);
  if (rowStride == 0) rowStride = size;
  if (rowStride < size) throw MeshError("a grid's rows cannot overlap: row stride " + std::to_string(rowStride) +
                                        " is below " + std::to_string(size) + " points");
  for (std::size_t r = 0; r < size; ++r) {
    for (std::size_t col = 0; col < size; ++col) {
      if (!std::isfinite(heights[r * rowStride + col])) {
        throw MeshError("a mesh needs finite heights; the point at row " + std::to_string(r) + ", column " +
                        std::to_string(col) + " is not");
      }
    }
  }

  MeshErrors errors;
  errors.pointsPerSide = pointsPerSide;
  errors.pointErrors.assign(size * size, 0.0f);
  const ErrorPass pass(heights, pointsPerSide, rowStride, errors.pointErrors.data());
  const std::int32_t steps = pointsPerSide - 1;
  const auto visit = [&](Point p, Point q, Point c) { pass.Visit(p, q, c); };
  for (std::int32_t h = 2; h <= steps; h *= 2) {
    ForEdgeLevel(steps, h, visit);
    ForSquareLevel(steps, h, visit);
  }
  return errors;
}

void ShareColumnEdge(MeshErrors& west, MeshErrors& east) {
  CheckSameSize(west, east);
  const std::size_t size = static_cast<std::size_t>(west.pointsPerSide);
  for (std::size_t r = 0; r < size; ++r) {
    float& w = west.pointErrors[r * size + size - 1];
    float& e = east.pointErrors[r * size];
    w = e = std::max(w, e);
  }
}

void ShareRowEdge(MeshErrors& north, MeshErrors& south) {
  CheckSameSize(north, south);
  const std::size_t size = static_cast<std::size_t>(north.pointsPerSide);
  for (std::size_t col = 0; col < size; ++col) {
    float& n = north.pointErrors[(size - 1) * size + col];
    float& s = south.pointErrors[col];
    n = s = std::max(n, s);
  }
}

void CloseMeshErrors(MeshErrors& errors) {
  const std::int32_t steps = errors.pointsPerSide - 1;
  const std::size_t size = static_cast<std::size_t>(errors.pointsPerSide);
  float* values = errors.pointErrors.data();
  const auto at = [&](Point a) -> float& { return values[static_cast<std::size_t>(a.y) * size + a.x]; };
  const auto visit = [&](Point p, Point q, Point c) {
    if (!HasMidpoint(p, q)) return;
    float& m = at(Midpoint(p, q));
    if (HasMidpoint(c, p)) m = std::max(m, at(Midpoint(c, p)));
    if (HasMidpoint(q, c)) m = std::max(m, at(Midpoint(q, c)));
  };
  for (std::int32_t h = 2; h <= steps; h *= 2) {
    ForEdgeLevel(steps, h, visit);
    ForSquareLevel(steps, h, visit);
  }
}

GridMesh ExtractMesh(const MeshErrors& errors, double maxError) {
  CheckError(maxError);
  GridMesh mesh;
  mesh.pointsPerSide = errors.pointsPerSide;
  const std::size_t size = static_cast<std::size_t>(errors.pointsPerSide);
  constexpr std::uint32_t kUnused = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> vertexOf(size * size, kUnused);
  const auto vertex = [&](Point a) {
    const std::size_t index = static_cast<std::size_t>(a.y) * size + a.x;
    if (vertexOf[index] == kUnused) {
      vertexOf[index] = static_cast<std::uint32_t>(mesh.points.size());
      mesh.points.push_back(static_cast<std::uint32_t>(index));
    }
    return vertexOf[index];
  };
  WalkMesh(errors, maxError, [&](Point p, Point q, Point c) {
    // (p, q, c) is counter-clockwise on a screen whose rows run down.
    mesh.triangles.push_back(vertex(p));
    mesh.triangles.push_back(vertex(q));
    mesh.triangles.push_back(vertex(c));
  });
  return mesh;
}

std::uint64_t CountTriangles(const MeshErrors& errors, double maxError) {
  CheckError(maxError);
  std::uint64_t count = 0;
  WalkMesh(errors, maxError, [&](Point, Point, Point) { ++count; });
  return count;
}

double ErrorForBudget(const MeshErrors& errors, std::uint64_t maxTriangles) {
  if (maxTriangles < 2) {
    throw MeshError("a mesh has at least 2 triangles: a budget of " + std::to_string(maxTriangles) +
                    " cannot be met");
  }
  // The count only changes at the points' values, so the answer is 0 or one
  // of them: bisect over the non-negative floats, whose bit patterns are in
  // the order of their values.
  if (CountTriangles(errors, 0.0) <= maxTriangles) return 0.0;
  const float largest = *std::max_element(errors.pointErrors.begin(), errors.pointErrors.end());
  const auto bits = [](float value) {
    std::uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
  };
  const auto value = [](std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
  };
  std::uint32_t low = 0, high = bits(largest);  // count(low) > budget, count(high) = 2
  while (high - low > 1) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (CountTriangles(errors, value(middle)) <= maxTriangles) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return value(high);
}

}  // namespace fractal::meshes
