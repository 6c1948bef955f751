// Work cut into numbered blocks, made on several threads and taken in
// order: the writers' way to compress in parallel and still write the same
// bytes whatever the number of threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "WriterThreads.h"

namespace fractal::heightmaps {

namespace detail {
using BlockStep = void (*)(void* context, std::int32_t block, std::int32_t slot);
// ForBlocksInOrder without the types: slots are numbered 0 .. slotCount - 1.
void RunBlocksInOrder(std::int32_t count, std::int32_t slotCount, const WriterThreads& threads, BlockStep produce,
                      BlockStep consume, void* context);
}  // namespace detail

// Runs produce(block, slot) for every block in [0, count) on the threads,
// and consume(block, slot) for every block in block order, one at a time,
// each after its produce, on whichever thread finds the next block ready:
// writing overlaps the work, and no thread waits for a whole round of
// blocks. A few slots a thread are reused (a block waits for its slot to
// be consumed), so memory stays at a few blocks a thread. An exception
// thrown by produce or consume stops the work (no later block is consumed)
// and is rethrown here.
//
// This form keeps the slots in slots (grown as needed), so that a caller
// running many short rounds of blocks reuses their memory.
template <typename Slot, typename Produce, typename Consume>
void ForBlocksInOrder(std::int32_t count, const WriterThreads& threads, std::vector<Slot>& slots, Produce produce,
                      Consume consume) {
  if (count <= 0) return;
  const std::int32_t slotCount =
      static_cast<std::int32_t>(std::min<std::int64_t>(count, 3 * std::int64_t{std::max(1u, threads.count)}));
  if (slots.size() < static_cast<std::size_t>(slotCount)) slots.resize(static_cast<std::size_t>(slotCount));
  struct Steps {
    Produce& produce;
    Consume& consume;
    std::vector<Slot>& slots;
  } steps{produce, consume, slots};
  detail::RunBlocksInOrder(
      count, slotCount, threads,
      [](void* context, std::int32_t block, std::int32_t slot) {
        Steps& s = *static_cast<Steps*>(context);
        s.produce(block, s.slots[static_cast<std::size_t>(slot)]);
      },
      [](void* context, std::int32_t block, std::int32_t slot) {
        Steps& s = *static_cast<Steps*>(context);
        s.consume(block, s.slots[static_cast<std::size_t>(slot)]);
      },
      &steps);
}

template <typename Slot, typename Produce, typename Consume>
void ForBlocksInOrder(std::int32_t count, const WriterThreads& threads, Produce produce, Consume consume) {
  std::vector<Slot> slots;
  ForBlocksInOrder(count, threads, slots, std::move(produce), std::move(consume));
}

}  // namespace fractal::heightmaps
