#include "TerrainBuild.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "fractal/Synthesis.h"

namespace fractal::plugin {
namespace {

GridDims gridDims = {0, 0};

void* DefaultAllocate(std::size_t bytes) { return std::malloc(bytes); }
void DefaultFree(void* block) { std::free(block); }

HeightBufferHeap heap = {&DefaultAllocate, &DefaultFree};

// What the build exchanges and how large its buffer is, for the dimensions
// the host reported.
struct BufferPlan {
  std::int32_t count;   // values exchanged with the host and rescaled
  std::size_t floats;   // values the buffer holds: count, or the square
  bool holdsSquare;     // the buffer holds RowLength^2 values
};

constexpr std::int64_t kMaxCount = std::numeric_limits<std::int32_t>::max();

// False when the build must stop before allocating.
bool PlanBuffer(std::int32_t rowLength, std::int32_t rowCount, BufferPlan& plan) {
  if (rowLength <= 0 || rowCount <= 0) return false;
  const std::int64_t count = static_cast<std::int64_t>(rowLength) * rowCount;
  if (count > kMaxCount) return false;
  const std::int64_t square = static_cast<std::int64_t>(rowLength) * rowLength;
  const std::int32_t n = rowLength - 1;
  const bool synthesizes = n >= 2 && IsPowerOfTwo(n);

  std::int64_t floats = count;
  if (synthesizes && square > count) floats = square;
  if (floats > kMaxCount) return false;
  if (static_cast<std::uint64_t>(floats) > std::numeric_limits<std::size_t>::max() / sizeof(float)) {
    return false;
  }
  plan.count = static_cast<std::int32_t>(count);
  plan.floats = static_cast<std::size_t>(floats);
  plan.holdsSquare = floats >= square;
  return true;
}

struct BufferRelease {
  void operator()(float* buffer) const { heap.Free(buffer); }
};

}  // namespace

GridDims& LibraryGridDims() { return gridDims; }

HeightBufferHeap SetHeightBufferHeap(HeightBufferHeap next) {
  const HeightBufferHeap previous = heap;
  heap.Allocate = next.Allocate != nullptr ? next.Allocate : &DefaultAllocate;
  heap.Free = next.Free != nullptr ? next.Free : &DefaultFree;
  return previous;
}

void BuildTerrain(Host& host, const BuildRequest& request) {
  host.NewGrid(request.GridSize, request.GridSize, request.GridSpacing, request.GridSpacing);
  host.GetGridSize(&gridDims);
  const std::int32_t rowLength = gridDims.RowLength;
  const std::int32_t rowCount = gridDims.RowCount;

  BufferPlan plan;
  if (!PlanBuffer(rowLength, rowCount, plan)) return;
  const std::unique_ptr<float, BufferRelease> buffer(
      static_cast<float*>(heap.Allocate(plan.floats * sizeof(float))));
  if (buffer == nullptr) return;

  host.GetHeights(plan.count, buffer.get());
  if (plan.holdsSquare) {
    // Writes all RowLength^2 values when RowLength - 1 is a power of two of
    // at least 2, nothing otherwise; the result is not needed.
    GenerateHeightField(buffer.get(), rowLength - 1, request.Seed,
                        AmplitudeForMaxHeight(request.MaxHeight),
                        RoughnessExponent(request.Roughness));
  }
  RescaleAndFlatten(buffer.get(), plan.count, request.MaxHeight, request.Flattening);
  host.SetHeights(plan.count, buffer.get());
}

}  // namespace fractal::plugin
