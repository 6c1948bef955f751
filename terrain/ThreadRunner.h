// Spreads the synthesis's parallel passes over this machine's cores. The
// synthesis gives the same bits whatever the number of threads.
#pragma once

#include <fractal/Synthesis.h>

#include <atomic>
#include <functional>
#include <thread>

namespace fractal::terrain {

class ThreadRunner {
 public:
  // threads 0 means one per core. Starts no thread until a pass runs.
  explicit ThreadRunner(unsigned threads = 0);

  // The runner to hand to the synthesis; valid while this object lives.
  ParallelRunner Runner();

  unsigned Threads() const { return threads_; }

 private:
  // Calls task(context, i) for every i in [0, count) on up to threads_
  // threads, the calling one included, and returns when all are done. Should
  // a thread fail to start, the others, and the calling thread, take its share.
  static void Run(void* self, int count, void (*task)(void* context, int index), void* context);

  unsigned threads_;
};

// A runner over another that stops running tasks once keepGoing says so:
// keepGoing is asked on the thread that made this object, between the tasks
// it runs, and from then on every task of this pass and of later ones is
// skipped, so the pass under way ends soon with its output unfinished. For
// passes whose tasks only compute values that nothing indexes by (the
// synthesis); Disarm() before a pass that cannot be cut short (the erosion).
class StoppableRunner {
 public:
  StoppableRunner(ParallelRunner inner, std::function<bool()> keepGoing);

  // The runner to hand to the passes; valid while this object lives.
  ParallelRunner Runner();

  // True once keepGoing has said stop.
  bool Stopped() const { return stopped_.load(std::memory_order_relaxed); }

  // keepGoing is asked no more; tasks run unless stopped already.
  void Disarm() { armed_.store(false, std::memory_order_relaxed); }

 private:
  static void Run(void* self, int count, void (*task)(void* context, int index), void* context);

  ParallelRunner inner_;
  std::function<bool()> keepGoing_;
  std::thread::id owner_ = std::this_thread::get_id();
  std::atomic<bool> armed_{true};
  std::atomic<bool> stopped_{false};
};

}  // namespace fractal::terrain
