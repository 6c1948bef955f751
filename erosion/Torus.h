// What every stage of the erosion shares: the n x n torus of cells (cell
// y * n + x, stride n), its neighbourhoods, the passes over bands of rows
// on the caller's runner, and integer arrays carved from float scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include <fractal/Synthesis.h>

namespace fractal::erosion {

// 1 / sqrt(2) rounded to float: the diagonal neighbours' distance factor.
constexpr float kDiagonal = 0.70710677f;

inline float Max(float a, float b) { return a < b ? b : a; }
inline float Min(float a, float b) { return b < a ? b : a; }

// A row and the rows above and below it, across the wrap.
struct Rows {
  int y, up, down;
};

inline Rows RowsAround(int n, int y) { return {y, y == 0 ? n - 1 : y - 1, y == n - 1 ? 0 : y + 1}; }

// The eight neighbours of a cell in a fixed order: left, right, up, down
// (indices 0-3, a step of 1), then the corners (4-7, a step of sqrt 2).
// Every choice among neighbours breaks its ties by this order.
struct Neighbourhood {
  std::int32_t cell[8];
};

// The neighbours of column x of the rows r, without a division.
inline Neighbourhood NeighboursInRows(int n, const Rows& r, int x) {
  const int left = x == 0 ? n - 1 : x - 1, right = x == n - 1 ? 0 : x + 1;
  const std::int32_t y = r.y * n, up = r.up * n, down = r.down * n;
  return {{y + left, y + right, up + x, down + x, up + left, up + right, down + left, down + right}};
}

inline Neighbourhood NeighboursOf(int n, std::int32_t self) {
  // Whole maps have a power of two of cells a side: a shift, not a division.
  const int y = (n & (n - 1)) == 0 ? self >> __builtin_ctz(static_cast<unsigned>(n)) : self / n;
  return NeighboursInRows(n, RowsAround(n, y), self - y * n);
}

// Calls cell(x, left, right) for every column of a row, the first and last
// across the wrap; the columns between them in a loop the compiler vectorises
// (the arrays a pass reads and the arrays it writes never overlap).
template <typename Cell>
[[gnu::always_inline]] inline void ForEachColumn(int n, Cell cell) {
  cell(0, n - 1, 1);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (int x = 1; x < n - 1; ++x) cell(x, x - 1, x + 1);
  cell(n - 1, n - 2, 0);
}

// The row loops' widest copies: compiled for AVX2 beside the build's
// baseline, and picked where the processor has it. Both do the same IEEE
// operations in the same order, so they give the same bits.
#if defined(__x86_64__) || defined(__i386__)
#define FRACTAL_EROSION_AVX2 __attribute__((target("avx2")))
inline bool ProcessorHasAvx2() { return __builtin_cpu_supports("avx2"); }
#else
inline bool ProcessorHasAvx2() { return false; }
#endif

// Rows per task: enough to keep a thread busy, few enough to balance.
constexpr int kBandRows = 16;

// Runs rowPass(context, y) for every row y, in bands of rows spread over the
// runner. A pass writes each row from what no other row of the pass writes,
// so the bits do not depend on the runner.
template <typename Context>
void ForEachRow(int n, const ParallelRunner& parallel, const Context& context, void (*rowPass)(const Context&, int)) {
  struct Task {
    int n;
    const Context* context;
    void (*rowPass)(const Context&, int);
  } task{n, &context, rowPass};
  parallel.run(
      parallel.runner, (n + kBandRows - 1) / kBandRows,
      [](void* data, int band) {
        const Task& t = *static_cast<const Task*>(data);
        const int end = band * kBandRows + kBandRows < t.n ? band * kBandRows + kBandRows : t.n;
        for (int y = band * kBandRows; y < end; ++y) t.rowPass(*t.context, y);
      },
      &task);
}

// Integer arrays carved from the float scratch: their lifetimes begin here.
template <typename T>
T* IntegersAt(float* storage, std::size_t count) {
  static_assert(sizeof(T) == sizeof(float), "one float per integer");
  for (std::size_t i = 0; i < count; ++i) new (storage + i) T;
  return std::launder(reinterpret_cast<T*>(storage));
}

}  // namespace fractal::erosion
