// A pass over a stoppable runner: every task runs while nothing asks to
// stop; once the owner's check says stop, the pass under way skips its
// remaining tasks and later passes run none; disarmed, nothing stops it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ThreadRunner.h"

namespace fractal::terrain {
namespace {

// Runs count tasks on runner, each a little work; returns how many ran.
int RunPass(const ParallelRunner& runner, int count) {
  std::atomic<int> ran{0};
  runner.run(
      runner.runner, count,
      [](void* context, int) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        static_cast<std::atomic<int>*>(context)->fetch_add(1);
      },
      &ran);
  return ran.load();
}

TEST(StoppableRunner, RunsEveryTaskUntilItsOwnersCheckSaysStop) {
  ThreadRunner threads(2);
  const struct {
    const char* name;
    int stopAtCheck;  // the check that says stop; 0: none does
    bool disarmed;
  } cases[] = {
      {"never stopped", 0, false},
      {"stopped at the fifth check", 5, false},
      {"disarmed before it would stop", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int checks = 0;
    std::vector<std::thread::id> askedOn;
    StoppableRunner stoppable(threads.Runner(), [&] {
      askedOn.push_back(std::this_thread::get_id());
      return ++checks != c.stopAtCheck;
    });
    if (c.disarmed) stoppable.Disarm();
    const int first = RunPass(stoppable.Runner(), 400);
    const int second = RunPass(stoppable.Runner(), 400);
    if (c.stopAtCheck > 0 && !c.disarmed) {
      EXPECT_LT(first, 400);
      EXPECT_EQ(second, 0);
      EXPECT_TRUE(stoppable.Stopped());
      EXPECT_EQ(checks, c.stopAtCheck);
    } else {
      EXPECT_EQ(first, 400);
      EXPECT_EQ(second, 400);
      EXPECT_FALSE(stoppable.Stopped());
    }
    EXPECT_EQ(checks > 0, !c.disarmed);
    for (const std::thread::id id : askedOn) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace fractal::terrain
