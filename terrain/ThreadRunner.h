// Spreads the synthesis's parallel passes over this machine's cores. The
// synthesis gives the same bits whatever the number of threads.
#pragma once

#include <fractal/Synthesis.h>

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

}  // namespace fractal::terrain
