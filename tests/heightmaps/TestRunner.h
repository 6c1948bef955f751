// A runner for the writers' threads in tests.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "WriterThreads.h"

namespace fractal::heightmaps {

// Runs the tasks on `threads` threads that take indices as they come, so
// the order of the work differs from run to run and from the serial order.
class TestRunner {
 public:
  explicit TestRunner(unsigned threads) : threads_(threads) {}
  WriterThreads Threads() { return WriterThreads{ParallelRunner{&TestRunner::Run, this}, threads_}; }

 private:
  static void Run(void* self, int count, void (*task)(void*, int), void* context) {
    std::atomic<int> next{0};
    const auto work = [&] {
      for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(context, i);
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < static_cast<TestRunner*>(self)->threads_; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
  }
  unsigned threads_;
};

}  // namespace fractal::heightmaps
