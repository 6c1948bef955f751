// How a writer spreads its work over threads.
#pragma once

#include <fractal/Synthesis.h>

namespace fractal::heightmaps {

// A runner that does every task on the calling thread, in order.
ParallelRunner SerialRunner();

// The runner for a writer's parallel loops (used from one thread at a time)
// and how many threads it runs on. The default does everything on the
// calling thread.
struct WriterThreads {
  ParallelRunner runner = SerialRunner();
  unsigned count = 1;
};

}  // namespace fractal::heightmaps
