// Compression spread over threads without giving up determinism: data cut
// into fixed blocks, each block deflated on its own, the blocks joined in
// order into one zlib stream (RFC 1950) with one checksum. The bytes depend
// only on the data and the settings, never on the number of threads.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "WriterThreads.h"

namespace fractal::heightmaps {

// zlib's deflate settings for a stream.
struct DeflateSettings {
  int level = 1;
  int strategy = Z_DEFAULT_STRATEGY;
};

// One block of a zlib stream, compressed with no reference to the data
// before it.
struct DeflatedBlock {
  std::uint32_t adler = 1;     // adler32 of the block's uncompressed bytes
  std::size_t inputSize = 0;   // how many uncompressed bytes
};

// Appends the raw deflate data of data[0 .. size) to out as one block of a
// longer stream: a fresh start, ended on a byte boundary by a sync flush so
// that the next block's data can follow, or, when last, by the stream's
// final block. A single zlib stream is Header(), one last block, and the
// Trailer() of a ZlibJoiner that has added it. Throws std::bad_alloc when
// zlib has no memory, std::length_error for a block of 2 GiB or more.
DeflatedBlock DeflateBlock(const unsigned char* data, std::size_t size, bool last,
                           const DeflateSettings& settings, std::vector<unsigned char>& out);

// Joins deflated blocks, in order, into one zlib stream: Header(), the
// blocks' data, then Trailer() with the checksum of all the data.
class ZlibJoiner {
 public:
  static std::array<unsigned char, 2> Header();
  void Add(const DeflatedBlock& block);
  std::array<unsigned char, 4> Trailer() const;  // adler32, big-endian

 private:
  std::uint32_t adler_ = 1;
};

// Runs produce(block, slot) for every block in [0, count) on the threads,
// and consume(block, slot) for every block in block order, one at a time,
// each after its produce: a wave of a few blocks a thread is produced while
// the wave before it is consumed (written), so writing overlaps the work.
// Two waves of slots are reused, so memory stays at a few blocks a thread.
// An exception thrown by produce or consume stops the work (no later block
// is consumed) and is rethrown here.
template <typename Slot, typename Produce, typename Consume>
void ForBlocksInOrder(std::int32_t count, const WriterThreads& threads, Produce produce, Consume consume) {
  if (count <= 0) return;
  const std::int32_t wave = static_cast<std::int32_t>(std::max(1u, threads.count) * 2);
  const std::int32_t slotCount = std::min(2 * wave, count);
  std::vector<Slot> slots(static_cast<std::size_t>(slotCount));
  std::vector<std::exception_ptr> failures(slots.size());
  struct Work {
    Produce& produce;
    Consume& consume;
    std::vector<Slot>& slots;
    std::vector<std::exception_ptr>& failures;
    std::int32_t slotCount;
    std::int32_t produceStart = 0, produceCount = 0;
    std::int32_t consumeStart = 0, consumeCount = 0;
    std::exception_ptr stop;  // the first failure, met while consuming

    std::size_t SlotOf(std::int32_t block) const { return static_cast<std::size_t>(block % slotCount); }
    void ConsumeWave() {
      for (std::int32_t block = consumeStart; block < consumeStart + consumeCount; ++block) {
        if (failures[SlotOf(block)]) {
          stop = failures[SlotOf(block)];
          return;
        }
        try {
          consume(block, slots[SlotOf(block)]);
        } catch (...) {
          stop = std::current_exception();
          return;
        }
      }
    }
    void ProduceBlock(std::int32_t block) {
      failures[SlotOf(block)] = nullptr;
      try {
        produce(block, slots[SlotOf(block)]);
      } catch (...) {
        failures[SlotOf(block)] = std::current_exception();
      }
    }
  } work{produce, consume, slots, failures, slotCount, 0, 0, 0, 0, nullptr};
  for (std::int32_t start = 0; start < count + wave; start += wave) {
    work.consumeStart = start - wave;
    work.consumeCount = start > 0 ? std::min(wave, count - work.consumeStart) : 0;
    work.produceStart = start;
    work.produceCount = std::max(0, std::min(wave, count - start));
    const int consumers = work.consumeCount > 0 ? 1 : 0;
    // No exception may leave a task: the runner's threads could not pass it on.
    threads.runner.run(threads.runner.runner, consumers + work.produceCount, [](void* context, int index) {
      Work& w = *static_cast<Work*>(context);
      if (w.consumeCount > 0 && index == 0) {
        w.ConsumeWave();
      } else {
        w.ProduceBlock(w.produceStart + index - (w.consumeCount > 0 ? 1 : 0));
      }
    }, &work);
    if (work.stop) std::rethrow_exception(work.stop);
  }
}

}  // namespace fractal::heightmaps
