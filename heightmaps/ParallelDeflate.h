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
// final block. Throws std::bad_alloc when zlib has no memory.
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

// Runs produce(block, slot) for every block in [0, count) on the threads and
// consume(block, slot) on the calling thread in block order, each block's
// consume after its produce. A few slots (a wave of blocks per thread) are
// reused, so memory stays at a few blocks per thread. An exception thrown
// by produce or consume stops the work and is rethrown here.
template <typename Slot, typename Produce, typename Consume>
void ForBlocksInOrder(std::int32_t count, const WriterThreads& threads, Produce produce, Consume consume) {
  const std::int32_t wave = static_cast<std::int32_t>(std::max(1u, threads.count) * 4);
  std::vector<Slot> slots(static_cast<std::size_t>(std::min(wave, std::max(count, 1))));
  std::vector<std::exception_ptr> failures(slots.size());
  struct Work {
    Produce& produce;
    std::vector<Slot>& slots;
    std::vector<std::exception_ptr>& failures;
    std::int32_t start;
  } work{produce, slots, failures, 0};
  for (std::int32_t start = 0; start < count; start += wave) {
    const std::int32_t blocks = std::min(wave, count - start);
    work.start = start;
    // No exception may leave a task: the runner's threads could not pass it on.
    threads.runner.run(threads.runner.runner, blocks, [](void* context, int index) {
      Work& w = *static_cast<Work*>(context);
      try {
        w.produce(w.start + index, w.slots[static_cast<std::size_t>(index)]);
      } catch (...) {
        w.failures[static_cast<std::size_t>(index)] = std::current_exception();
      }
    }, &work);
    for (std::int32_t i = 0; i < blocks; ++i) {
      if (failures[static_cast<std::size_t>(i)]) std::rethrow_exception(failures[static_cast<std::size_t>(i)]);
      consume(start + i, slots[static_cast<std::size_t>(i)]);
    }
  }
}

}  // namespace fractal::heightmaps
