/*
 * Builds the default ParallelRunner, whose function ignores its first argument and runs task for
 * each index from 0 to count-1, in order, on the calling thread.
 */
#include "WriterThreads.h"

namespace fractal::heightmaps {

ParallelRunner SerialRunner() {
  return ParallelRunner{[](void*, int count, void (*task)(void* context, int index), void* context) {
                          for (int i = 0; i < count; ++i) task(context, i);
                        },
                        nullptr};
}

}  // namespace fractal::heightmaps
