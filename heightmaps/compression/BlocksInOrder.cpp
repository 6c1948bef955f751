#include "BlocksInOrder.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace fractal::heightmaps {

namespace detail {
namespace {

// The blocks on their way: each thread takes the next block, waits for its
// slot to be free, produces it, marks it ready, then writes every ready
// block in order unless another thread is writing. Whoever stops writing
// looks once more for a ready block, so none is left behind; the flags are
// sequentially consistent for that second look to see the last one marked.
class BlockPipeline {
 public:
  BlockPipeline(std::int32_t count, std::int32_t slotCount, BlockStep produce, BlockStep consume, void* context)
      : count_(count),
        slotCount_(slotCount),
        produce_(produce),
        consume_(consume),
        context_(context),
        ready_(new std::atomic<bool>[static_cast<std::size_t>(slotCount)]) {
    for (std::int32_t i = 0; i < slotCount; ++i) ready_[i].store(false);
  }

  void Work() {
    for (;;) {
      const std::int32_t block = next_.fetch_add(1);
      if (block >= count_ || stop_.load()) return;
      const std::int32_t slot = block % slotCount_;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        slotFreed_.wait(lock, [&] { return stop_.load() || block - consumed_ < slotCount_; });
      }
      if (stop_.load()) return;
      try {
        produce_(context_, block, slot);
      } catch (...) {
        Fail(std::current_exception());
        return;
      }
      ready_[slot].store(true);
      WriteReadyBlocks();
    }
  }

  std::exception_ptr Failure() const { return failure_; }

 private:
  void WriteReadyBlocks() {
    while (!writing_.exchange(true)) {
      while (!stop_.load() && written_ < count_ && ready_[written_ % slotCount_].load()) {
        const std::int32_t slot = written_ % slotCount_;
        try {
          consume_(context_, written_, slot);
        } catch (...) {
          Fail(std::current_exception());
          break;
        }
        ready_[slot].store(false);
        ++written_;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          consumed_ = written_;
        }
        slotFreed_.notify_all();
      }
      const std::int32_t next = written_;
      writing_.store(false);
      if (stop_.load() || next >= count_ || !ready_[next % slotCount_].load()) return;
    }
  }

  void Fail(std::exception_ptr failure) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = failure;
      stop_.store(true);
    }
    slotFreed_.notify_all();
  }

  const std::int32_t count_;
  const std::int32_t slotCount_;
  const BlockStep produce_;
  const BlockStep consume_;
  void* const context_;
  std::unique_ptr<std::atomic<bool>[]> ready_;  // the slot holds a produced block not yet written
  std::atomic<std::int32_t> next_{0};           // the next block to take
  std::atomic<bool> writing_{false};            // a thread is writing; it alone touches written_
  std::int32_t written_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards consumed_ and failure_
  std::condition_variable slotFreed_;
  std::int32_t consumed_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

void RunBlocksInOrder(std::int32_t count, std::int32_t slotCount, const WriterThreads& threads, BlockStep produce,
                      BlockStep consume, void* context) {
  BlockPipeline pipeline(count, slotCount, produce, consume, context);
  const int workers = static_cast<int>(std::min<std::int64_t>(std::max(1u, threads.count), count));
  // Each task works until no block is left; the runner gives them threads.
  threads.runner.run(threads.runner.runner, workers,
                     [](void* self, int) { static_cast<BlockPipeline*>(self)->Work(); }, &pipeline);
  if (pipeline.Failure()) std::rethrow_exception(pipeline.Failure());
}

}  // namespace detail
}  // namespace fractal::heightmaps
