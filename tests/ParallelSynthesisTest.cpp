/*
 * Checks that the parallel height-field generator and the parallel rescale give the same bits as
 * their serial counterparts, however the tasks are scheduled. Each parallel call is driven by two
 * runners: one runs the tasks in reverse order on the calling thread, the other spreads them over
 * three threads. Generation cases also check that the next random draw matches the one after the
 * serial run. Refused sizes must leave both the buffer and the random state as they were.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "FieldHash.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace {

// Runs the tasks last to first on the calling thread: any dependence on the
// order of the tasks shows up as different bits.
void RunBackwards(void*, int count, void (*task)(void*, int), void* context) {
  for (int i = count - 1; i >= 0; --i) task(context, i);
}

// Runs the tasks on three threads that take the next index as they go.
void RunOnThreads(void*, int count, void (*task)(void*, int), void* context) {
  // The atomic post-increment hands out each index once, so no task runs twice or is skipped
  // however the three workers interleave.
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int i = next++; i < count; i = next++) task(context, i);
  };
  std::thread first(work);
  std::thread second(work);
  // The calling thread is the third worker; both joins come before return because the threads use
  // next and work by reference.
  work();
  first.join();
  second.join();
}

const ParallelRunner kRunners[] = {{RunBackwards, nullptr}, {RunOnThreads, nullptr}};

TEST(ParallelSynthesis, FieldMatchesTheSerialGeneratorAndLeavesTheSameRandomState) {
  struct Case {
    int n;
    std::int32_t seed;
    float amplitude;
    float H;
  };
  // The cases run from the smallest size, 2, up to 1024, with a negative seed, INT32_MIN and an
  // amplitude of 1e-30.
  const Case cases[] = {{2, 1, 100.0f, 0.5f}, {4, 1, 100.0f, 0.5f}, {64, -3, 500.0f, 0.9f},
                        {256, 346, 1e-30f, 0.2f}, {1024, INT32_MIN, 250.0f, 1.0f}};
  for (const Case& c : cases) {
    const std::size_t size = static_cast<std::size_t>(c.n + 1) * (c.n + 1);
    std::vector<float> expected(size);
    GenerateHeightField(expected.data(), c.n, c.seed, c.amplitude, c.H);
    // This draw follows the state the serial run left; the same draw after each parallel run shows
    // that run left the same state.
    const int nextAfterSerial = NextRandom();
    for (const ParallelRunner& runner : kRunners) {
      std::vector<float> field(size);
      ASSERT_EQ(GenerateHeightFieldParallel(field.data(), c.n, c.seed, c.amplitude, c.H, runner), c.n);
      EXPECT_EQ(testing::HashFloats(field.data(), size), testing::HashFloats(expected.data(), size))
          << "n " << c.n;
      EXPECT_EQ(NextRandom(), nextAfterSerial) << "n " << c.n;
    }
  }
}

TEST(ParallelSynthesis, RefusedSizesTouchNothing) {
  // Each of these sizes must be refused with a return of 0.
  for (const int n : {0, 1, 3, -8}) {
    std::vector<float> buffer(16, 2.0f);
    // Seeding before the call and again after it means that any draw made by the refused call
    // would change the first draw after it.
    SeedRandom(11);
    EXPECT_EQ(GenerateHeightFieldParallel(buffer.data(), n, 1, 1.0f, 0.5f, kRunners[0]), 0);
    EXPECT_EQ(buffer, std::vector<float>(16, 2.0f));
    const int next = NextRandom();
    SeedRandom(11);
    EXPECT_EQ(next, NextRandom());
  }
}

TEST(ParallelSynthesis, RescaleMatchesTheSerialPass) {
  std::vector<std::vector<float>> fields = {
      {5.5f}, {-3.7f, -3.0f, 0.0f, 10.0f, 10.2f}, {0.0f, 0.0f, 0.0f}};
  std::vector<float> big(257 * 257);
  GenerateHeightField(big.data(), 256, 7, 500.0f, 0.9f);
  // A NaN point inside a generated field.
  big[1000] = std::numeric_limits<float>::quiet_NaN();
  fields.push_back(big);
  big.resize(big.size() - 61);  // a count that does not divide into equal blocks
  fields.push_back(big);
  for (const std::vector<float>& field : fields) {
    std::vector<float> expected = field;
    RescaleAndFlatten(expected.data(), static_cast<std::int32_t>(expected.size()), 1000, 20);
    for (const ParallelRunner& runner : kRunners) {
      std::vector<float> rescaled = field;
      RescaleAndFlattenParallel(rescaled.data(), static_cast<std::int32_t>(rescaled.size()), 1000,
                                20, runner);
      EXPECT_EQ(testing::HashFloats(rescaled.data(), rescaled.size()),
                testing::HashFloats(expected.data(), expected.size()))
          << "size " << field.size();
    }
  }
}

}  // namespace
}  // namespace fractal
