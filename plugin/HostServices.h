// The host's services as the plug-in uses them. The exports bind them to the
// host's service table; tests bind them to a fake host.
#pragma once

#include <cstdint>

namespace fractal::plugin {

// Dimensions of the current host grid, as GetGridSize reports them.
struct GridDims {
  std::int32_t RowLength;
  std::int32_t RowCount;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual void GetGridSize(GridDims* dims) = 0;
  virtual void NewGrid(std::int32_t rows, std::int32_t columns, float spacingX, float spacingY) = 0;
  virtual void GetHeights(std::int32_t count, float* heights) = 0;
  virtual void SetHeights(std::int32_t count, float* heights) = 0;
  virtual void NotifyDone() = 0;
};

}  // namespace fractal::plugin
