/*
 * Runs a task over an index range on worker threads. ThreadRunner splits the range into blocks
 * that threads claim from a shared atomic counter. StoppableRunner wraps another runner and checks
 * a keepGoing callback between tasks, so a pass can be cut short.
 */
#include "ThreadRunner.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fractal::terrain {

ThreadRunner::ThreadRunner(unsigned threads)
    : threads_(threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency())) {}

ParallelRunner ThreadRunner::Runner() { return ParallelRunner{&ThreadRunner::Run, this}; }

void ThreadRunner::Run(void* self, int count, void (*task)(void* context, int index), void* context) {
  const unsigned threads = static_cast<ThreadRunner*>(self)->threads_;
  // Blocks of neighbouring indices: rows next to one another stay on one
  // thread, which keeps each thread's memory accesses in long runs (one row
  // at a time, alternating between threads, runs at half the speed).
  const int block = std::max(1, count / (static_cast<int>(std::max(threads, 1u)) * 8));
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int start = next.fetch_add(block); start < count; start = next.fetch_add(block)) {
      // The last block is clipped to count: start 992 with block 31 ends at 1000.
      const int end = count - start < block ? count : start + block;
      for (int i = start; i < end; ++i) task(context, i);
    }
  };
  std::vector<std::thread> helpers;
  // No more threads than indices; a zero or negative count starts no helper and runs no task.
  const unsigned wanted = std::min<unsigned>(threads, static_cast<unsigned>(std::max(count, 0)));
  for (unsigned t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the ones running take the rest
    }
  }
  // The calling thread is one of the workers, so the helper loop starts at 1.
  work();
  for (std::thread& helper : helpers) helper.join();
}

StoppableRunner::StoppableRunner(ParallelRunner inner, std::function<bool()> keepGoing)
    : inner_(inner), keepGoing_(std::move(keepGoing)) {}

ParallelRunner StoppableRunner::Runner() { return ParallelRunner{&StoppableRunner::Run, this}; }

void StoppableRunner::Run(void* self, int count, void (*task)(void* context, int index), void* context) {
  StoppableRunner& runner = *static_cast<StoppableRunner*>(self);
  // Once stopped, a whole pass is skipped without reaching the inner runner.
  if (runner.Stopped()) return;
  struct Pass {
    StoppableRunner& runner;
    void (*task)(void*, int);
    void* context;
  } pass{runner, task, context};
  // Pass carries the state, so the lambda captures nothing and converts to the plain function
  // pointer the inner runner takes.
  runner.inner_.run(
      runner.inner_.runner, count,
      [](void* opaque, int index) {
        Pass& p = *static_cast<Pass*>(opaque);
        StoppableRunner& r = p.runner;
        if (r.Stopped()) return;
        // Only the thread that built this object calls keepGoing_; other threads see the stop only
        // through stopped_.
        if (r.armed_.load(std::memory_order_relaxed) && std::this_thread::get_id() == r.owner_ &&
            !r.keepGoing_()) {
          r.stopped_.store(true, std::memory_order_relaxed);
          return;
        }
        p.task(p.context, index);
      },
      &pass);
}

}  // namespace fractal::terrain
