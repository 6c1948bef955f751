// The terrain build against hosts that report what they should, and against
// hosts that report dimensions the build must survive.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core.h"
#include "FieldHash.h"
#include "ReferenceHost.h"
#include "TerrainBuild.h"
#include "fractal/Synthesis.h"

namespace fractal::plugin {
namespace {

using ::fractal::testing::FloatBits;

constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

std::vector<std::uint32_t> Bits(const std::vector<float>& values) {
  std::vector<std::uint32_t> bits;
  bits.reserve(values.size());
  for (const float value : values) bits.push_back(FloatBits(value));
  return bits;
}

// The host's own heights, distinct from anything the synthesis makes.
std::vector<float> HostHeights(std::size_t count) {
  std::vector<float> heights(count);
  for (std::size_t i = 0; i < count; ++i) heights[i] = host::OwnHeight(i);
  return heights;
}

// ---- A heap that records and can refuse --------------------------------------------

struct HeapRecord {
  std::vector<std::size_t> requests;  // bytes of every allocation asked for
  std::size_t lastGranted = 0;        // bytes of the last block handed out
  int frees = 0;
  bool refuseAll = false;
  std::size_t refuseAbove = std::size_t{1} << 28;  // never hand out blocks beyond 256 MiB
};

HeapRecord heapRecord;

void* RecordingAllocate(std::size_t bytes) {
  heapRecord.requests.push_back(bytes);
  if (heapRecord.refuseAll || bytes > heapRecord.refuseAbove) return nullptr;
  heapRecord.lastGranted = bytes;
  return std::malloc(bytes);
}

void RecordingFree(void* block) {
  ++heapRecord.frees;
  std::free(block);
}

// Installs the recording heap for one test, with a fresh record.
class ScopedRecordingHeap {
 public:
  ScopedRecordingHeap() : previous_(SetHeightBufferHeap({&RecordingAllocate, &RecordingFree})) {
    heapRecord = HeapRecord();
  }
  ~ScopedRecordingHeap() { SetHeightBufferHeap(previous_); }

 private:
  HeightBufferHeap previous_;
};

// ---- A host that reports chosen dimensions -----------------------------------------

struct HostEvent {
  std::string service;
  std::int32_t a = 0;
  std::int32_t b = 0;
  float x = 0;
  float y = 0;
  const void* address = nullptr;
};

// Reports RowLength x RowCount whatever was asked, hands out its own heights
// (count values, as a real host does) and keeps what SetHeights hands back.
class FakeHost final : public Host {
 public:
  FakeHost(std::int32_t rowLength, std::int32_t rowCount) : rowLength_(rowLength), rowCount_(rowCount) {}

  void NewGrid(std::int32_t rows, std::int32_t columns, float spacingX, float spacingY) override {
    events.push_back({"NewGrid", rows, columns, spacingX, spacingY, nullptr});
  }
  void GetGridSize(GridDims* dims) override {
    events.push_back({"GetGridSize", 0, 0, 0, 0, dims});
    dims->RowLength = rowLength_;
    dims->RowCount = rowCount_;
  }
  void GetHeights(std::int32_t count, float* heights) override {
    events.push_back({"GetHeights", count, 0, 0, 0, heights});
    if (throwInGetHeights) throw std::runtime_error("host failure");
    const std::vector<float> own = HostHeights(static_cast<std::size_t>(count));
    std::copy(own.begin(), own.end(), heights);
  }
  void SetHeights(std::int32_t count, float* heights) override {
    events.push_back({"SetHeights", count, 0, 0, 0, heights});
    received.assign(heights, heights + count);
  }
  void NotifyDone() override { events.push_back({"NotifyDone"}); }

  std::vector<std::string> Services() const {
    std::vector<std::string> services;
    for (const HostEvent& event : events) services.push_back(event.service);
    return services;
  }

  std::vector<HostEvent> events;
  std::vector<float> received;
  bool throwInGetHeights = false;

 private:
  std::int32_t rowLength_;
  std::int32_t rowCount_;
};

const std::vector<std::string> kFullBuild = {"NewGrid", "GetGridSize", "GetHeights", "SetHeights"};
const std::vector<std::string> kStoppedBuild = {"NewGrid", "GetGridSize"};

BuildRequest Request(std::int32_t gridSize) {
  BuildRequest request;
  request.GridSize = gridSize;
  request.GridSpacing = 30.5f;
  request.Seed = 12345;
  request.Roughness = 10;
  request.MaxHeight = 1001;
  request.Flattening = 20;
  return request;
}

// The synthesized and reshaped heights of a side x side grid, computed with
// the synthesis functions directly.
std::vector<float> DirectHeights(std::int32_t side, std::int32_t seed, float amplitude, float H,
                                 std::int32_t maxHeight, std::int32_t flattening) {
  const std::size_t count = static_cast<std::size_t>(side) * side;
  std::vector<float> heights(count);
  EXPECT_EQ(GenerateHeightField(heights.data(), side - 1, seed, amplitude, H), side - 1);
  RescaleAndFlatten(heights.data(), static_cast<std::int32_t>(count), maxHeight, flattening);
  return heights;
}

// ---- Hosts that honour the request -------------------------------------------------

TEST(TerrainBuild, CallsTheHostInOrderAndHandsOverTheSynthesizedHeights) {
  ScopedRecordingHeap heap;
  FakeHost host(65, 65);
  BuildTerrain(host, Request(65));

  ASSERT_EQ(host.Services(), kFullBuild);
  const HostEvent& newGrid = host.events[0];
  EXPECT_EQ(newGrid.a, 65);
  EXPECT_EQ(newGrid.b, 65);
  EXPECT_EQ(newGrid.x, 30.5f);
  EXPECT_EQ(newGrid.y, 30.5f);
  EXPECT_EQ(host.events[1].address, &LibraryGridDims());
  EXPECT_EQ(LibraryGridDims().RowLength, 65);
  EXPECT_EQ(LibraryGridDims().RowCount, 65);
  EXPECT_EQ(host.events[2].a, 4225);
  EXPECT_EQ(host.events[3].a, 4225);
  EXPECT_EQ(host.events[2].address, host.events[3].address);

  // One allocation of 4225 floats, freed again.
  EXPECT_EQ(heapRecord.requests, std::vector<std::size_t>{4225 * sizeof(float)});
  EXPECT_EQ(heapRecord.frees, 1);

  // MaxHeight 1001 gives the amplitude 500, Roughness 10 gives H = 0.9f; the
  // host's own heights are all overwritten.
  EXPECT_EQ(Bits(host.received), Bits(DirectHeights(65, 12345, 500.0f, 0.9f, 1001, 20)));
}

TEST(TerrainBuild, ServesTheReferenceHostThroughItsServiceTable) {
  host::HostBehaviour behaviour;
  behaviour.OwnHeights = true;
  host::ReferenceHost host(behaviour);
  BindServices(host.Table());
  BoundHost bound;
  BuildTerrain(bound, Request(65));
  BindServices(nullptr);

  const std::vector<host::ServiceCall>& calls = host.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].Text(), "NewGrid(0, 65, 65, 30.5, 30.5)");
  EXPECT_EQ(calls[1].Service, "GetGridSize");
  EXPECT_EQ(calls[1].Address, &LibraryGridDims());
  EXPECT_EQ(calls[2].Service, "GetHeights");
  EXPECT_EQ(calls[3].Service, "SetHeights");
  for (const host::ServiceCall& call : calls) EXPECT_EQ(call.Leading, 0) << call.Text();
  EXPECT_EQ(calls[2].Count, 4225);
  EXPECT_EQ(calls[3].Count, 4225);
  EXPECT_EQ(calls[2].Address, calls[3].Address);
  EXPECT_TRUE(host.UnexpectedCalls().empty());

  ASSERT_TRUE(host.HasGrid());
  EXPECT_EQ(Bits(host.CurrentGrid().Heights), Bits(DirectHeights(65, 12345, 500.0f, 0.9f, 1001, 20)));
}

TEST(TerrainBuild, DerivesAmplitudeAndRoughnessExponentFromTheRequest) {
  struct Case {
    std::int32_t maxHeight;
    std::int32_t roughness;
    float amplitude;
    float H;
  };
  const Case cases[] = {
      {1001, 10, 500.0f, 0.9f}, {-3, 0, -1.0f, 1.0f}, {1, 100, 0.0f, 0.0f},
      {0, 50, 0.0f, 0.5f},      {7, 25, 3.0f, 0.75f},
  };
  for (const Case& c : cases) {
    BuildRequest request = Request(17);
    request.MaxHeight = c.maxHeight;
    request.Roughness = c.roughness;
    FakeHost host(17, 17);
    BuildTerrain(host, request);
    EXPECT_EQ(Bits(host.received),
              Bits(DirectHeights(17, request.Seed, c.amplitude, c.H, c.maxHeight, request.Flattening)))
        << "MaxHeight " << c.maxHeight << ", Roughness " << c.roughness;
  }
}

TEST(TerrainBuild, SameRequestSameHeightsWhateverTheRandomSourceDidInBetween) {
  for (const std::int32_t side : {65, 129}) {
    FakeHost first(side, side);
    BuildTerrain(first, Request(side));

    SeedRandom(-99);
    for (int i = 0; i < 1000; ++i) NextRandom();
    BuildRequest other = Request(side);
    other.Seed = 54321;
    FakeHost between(side, side);
    BuildTerrain(between, other);
    UniformRandom(-3.0f, 8.0f);

    FakeHost second(side, side);
    BuildTerrain(second, Request(side));
    EXPECT_EQ(Bits(first.received), Bits(second.received)) << side << " points";
    EXPECT_NE(Bits(first.received), Bits(between.received)) << side << " points";
  }
}

TEST(TerrainBuild, WithoutMemoryForTheHeightsTheHostSeesOnlyNewGridAndGetGridSize) {
  ScopedRecordingHeap heap;
  heapRecord.refuseAll = true;
  FakeHost host(65, 65);
  BuildTerrain(host, Request(65));
  EXPECT_EQ(host.Services(), kStoppedBuild);
  EXPECT_EQ(heapRecord.requests, std::vector<std::size_t>{4225 * sizeof(float)});
  EXPECT_EQ(heapRecord.frees, 0);
}

TEST(TerrainBuild, AHostFailureInsideTheBuildStillFreesTheBuffer) {
  ScopedRecordingHeap heap;
  FakeHost host(65, 65);
  host.throwInGetHeights = true;
  EXPECT_THROW(BuildTerrain(host, Request(65)), std::runtime_error);
  EXPECT_EQ(heapRecord.requests.size(), 1u);
  EXPECT_EQ(heapRecord.frees, 1);
}

// ---- Hosts that report other dimensions ------------------------------------------

// Dimensions the build exchanges heights for. The expected heights: the
// host's own, the synthesized square laid over the first RowLength^2 of them
// where the synthesis runs, all rescaled over count values.
TEST(TerrainBuild, ExchangesHeightsSafelyForUnrequestedDimensions) {
  struct Case {
    const char* name;
    std::int32_t rowLength;
    std::int32_t rowCount;
    std::size_t bufferFloats;  // what the build must allocate
    bool synthesizes;
  };
  const Case cases[] = {
      {"row length 100 (no synthesis size)", 100, 100, 10000, false},
      {"fewer rows than points per row", 65, 64, 4225, true},
      {"a single row", 65, 1, 4225, true},
      {"the smallest synthesis size, one row", 3, 1, 9, true},
      {"fewer rows, no synthesis size", 100, 50, 5000, false},
      {"more rows than points per row", 65, 70, 4550, true},
      {"one point per row", 1, 5, 5, false},
      {"two points per row", 2, 2, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedRecordingHeap heap;
    FakeHost host(c.rowLength, c.rowCount);
    const BuildRequest request = Request(65);
    SeedRandom(5);
    BuildTerrain(host, request);
    const int drawAfterBuild = NextRandom();

    const std::int32_t count = c.rowLength * c.rowCount;
    ASSERT_EQ(host.Services(), kFullBuild);
    EXPECT_EQ(host.events[2].a, count);
    EXPECT_EQ(host.events[3].a, count);
    EXPECT_EQ(heapRecord.requests, std::vector<std::size_t>{c.bufferFloats * sizeof(float)});
    EXPECT_EQ(heapRecord.frees, 1);

    std::vector<float> expected(std::max<std::size_t>(c.bufferFloats, count));
    const std::vector<float> own = HostHeights(count);
    std::copy(own.begin(), own.end(), expected.begin());
    if (c.synthesizes) {
      GenerateHeightField(expected.data(), c.rowLength - 1, request.Seed, 500.0f, 0.9f);
    } else {
      SeedRandom(5);
      EXPECT_EQ(drawAfterBuild, NextRandom()) << "the random source was drawn from";
    }
    RescaleAndFlatten(expected.data(), count, request.MaxHeight, request.Flattening);
    expected.resize(count);
    EXPECT_EQ(Bits(host.received), Bits(expected));
  }
}

// Dimensions for which no buffer can be sized: the build stops after
// GetGridSize without allocating, as when the allocation fails.
TEST(TerrainBuild, StopsSilentlyWhenTheReportedDimensionsCannotBeServed) {
  struct Case {
    const char* name;
    std::int32_t rowLength;
    std::int32_t rowCount;
  };
  const Case cases[] = {
      {"no points per row", 0, 65},
      {"no rows", 65, 0},
      {"an empty grid", 0, 0},
      {"both negative, positive product", -65, -65},
      {"negative row length", -1, 5},
      {"negative row count", 5, -1},
      {"most negative row length", kInt32Min, 1},
      {"most negative both", kInt32Min, kInt32Min},
      {"product wraps to 0 in 32 bits", 65536, 65536},
      {"product just beyond int32", 46341, 46341},
      {"synthesis square beyond int32", 65537, 1},
  };
  for (const Case& c : cases) {
    ScopedRecordingHeap heap;
    FakeHost host(c.rowLength, c.rowCount);
    BuildTerrain(host, Request(65));
    EXPECT_EQ(host.Services(), kStoppedBuild) << c.name;
    EXPECT_TRUE(heapRecord.requests.empty()) << c.name;
  }
}

// Counts that fit int32 but whose buffers need more than 4 GiB: a 32-bit
// build cannot even express the size and stops before allocating; a 64-bit
// build asks the heap (which refuses here) and takes the allocation-failure
// path. Either way the host sees no exchange.
TEST(TerrainBuild, BuffersBeyondA32BitAddressSpace) {
  struct Case {
    const char* name;
    std::int32_t rowLength;
    std::int32_t rowCount;
    std::uint64_t bufferFloats;
  };
  const Case cases[] = {
      {"largest int32 count", 46340, 46340, 2147395600u},
      {"synthesis square of 32769", 32769, 1, 1073807361u},
  };
  for (const Case& c : cases) {
    ScopedRecordingHeap heap;
    FakeHost host(c.rowLength, c.rowCount);
    BuildTerrain(host, Request(65));
    EXPECT_EQ(host.Services(), kStoppedBuild) << c.name;
    if (sizeof(std::size_t) == 4) {
      EXPECT_TRUE(heapRecord.requests.empty()) << c.name;
    } else {
      EXPECT_EQ(heapRecord.requests,
                std::vector<std::size_t>{static_cast<std::size_t>(c.bufferFloats * sizeof(float))})
          << c.name;
    }
  }
}

}  // namespace
}  // namespace fractal::plugin
