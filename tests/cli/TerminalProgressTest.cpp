// The progress line on a terminal, against a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "TerminalProgress.h"

namespace fractal::cli {
namespace {

using namespace std::chrono_literals;

// A clock that stands still until the test moves it.
struct FakeClock {
  TerminalProgress::Clock::time_point now{};
  std::function<TerminalProgress::Clock::time_point()> Function() {
    return [this] { return now; };
  }
};

TEST(TerminalProgress, ErosionTextGivesTheRateAndTimeLeftInUnitsThatFit) {
  const struct {
    std::int32_t done, rounds;
    double rate;
    const char* text;
  } cases[] = {
      {0, 100, 0.0, "eroding: 0 of 100 rounds (0%)"},
      {1234, 100000, 812.4, "eroding: 1234 of 100000 rounds (1%), 812 rounds/s, 2 min 02 s left"},
      {10, 40, 8.0, "eroding: 10 of 40 rounds (25%), 8 rounds/s, 4 s left"},
      {404, 1000, 10.0, "eroding: 404 of 1000 rounds (40%), 10 rounds/s, 1 min 00 s left"},  // 59.6 s
      {40, 360000, 100.0, "eroding: 40 of 360000 rounds (0%), 100 rounds/s, 1 h 00 min left"},  // 3599.6 s
      {10, 100000, 9.5, "eroding: 10 of 100000 rounds (0%), 9.5 rounds/s, 2 h 55 min left"},
      {3, 100000, 0.93, "eroding: 3 of 100000 rounds (0%), 0.93 rounds/s, 29 h 52 min left"},
      {99999, 100000, 3000.0, "eroding: 99999 of 100000 rounds (99%), 3000 rounds/s, 0 s left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErosionProgressText("eroding", c.done, c.rounds, c.rate), c.text);
  }
}

TEST(TerminalProgress, PassTextGivesPointsFilesRateAndTimeLeft) {
  // 16 x 16 tiles of 4097 with their normal maps, and a preview at the end.
  const PassCounts tiles{65537, 513, [](std::int64_t rows) { return rows == 65537 ? 513 : rows / 4096 * 32; }};
  const PassCounts oneFile{3000, 1, {}};
  const struct {
    std::int64_t done, rows;
    const PassCounts& counts;
    double rowsPerSecond;
    const char* text;
  } cases[] = {
      {0, 65537, tiles, 0.0, "writing: 0%, 0 of 4.30 G points, 0 of 513 files"},
      {8194, 65537, tiles, 2000.0,
       "writing: 12%, 537.0 M of 4.30 G points, 64 of 513 files, 131.1 M points/s, 29 s left"},
      {65537, 65537, tiles, 2100.0,
       "writing: 100%, 4.30 G of 4.30 G points, 513 of 513 files, 137.6 M points/s, 0 s left"},
      {3, 3000, oneFile, 2.5, "writing: 0%, 9000 of 9.0 M points, 7500 points/s, 19 min 59 s left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PassProgressText("writing", c.done, c.rows, c.counts, c.rowsPerSecond), c.text);
  }
}

// Drawn at once, then a few times a second at most over the same line, with
// the rate from the first call; the last line stays.
TEST(TerminalProgress, APassIsRedrawnInPlaceAndItsLastLineKept) {
  FakeClock clock;
  std::ostringstream err;
  TerminalProgress progress(err, true, true, clock.Function());
  const heightmaps::RowProgress pass = progress.Pass("writing m.r16", {100, 1, {}});
  ASSERT_TRUE(pass);
  const struct {
    std::chrono::milliseconds at;
    std::int64_t done;
    const char* drawn;
  } calls[] = {
      {0ms, 10, "\rwriting m.r16: 1%, 1000 of 100.0 k points"},
      {100ms, 20, ""},
      {500ms, 60, "\rwriting m.r16: 6%, 6000 of 100.0 k points, 10.0 k points/s, 9 s left"},
      {600ms, 1000, "\rwriting m.r16: 100%, 100.0 k of 100.0 k points, 165.0 k points/s, 0 s left\n"},
  };
  for (const auto& call : calls) {
    clock.now = TerminalProgress::Clock::time_point{} + call.at;
    const std::size_t before = err.str().size();
    pass(call.done, 1000);
    EXPECT_EQ(err.str().substr(before), call.drawn) << "row " << call.done;
  }
  progress.EndLine();
  EXPECT_EQ(err.str().back(), '\n');
}

// Drawn a few times a second at most, first once a round has taken the
// interval, over the same line, and cleared after the last round.
TEST(TerminalProgress, RoundsAreRedrawnInPlaceAtMostEveryIntervalAndClearedAtTheEnd) {
  FakeClock clock;
  std::ostringstream err;
  {
    TerminalProgress progress(err, true, false, clock.Function());
    const ErosionProgress rounds = progress.Rounds("eroding");
    ASSERT_TRUE(rounds);
    const struct {
      TerminalProgress::Clock::duration at;
      std::int32_t done;
      const char* drawn;  // what the call adds
    } calls[] = {
        {-100ms, 0, ""},  // before the erosion's set-up, which the rate leaves out
        {0ms, 1, ""},    // the rate is timed from here
        {200ms, 2, ""},  // too soon
        {250ms, 3, "\reroding: 3 of 1000 rounds (0%), 8 rounds/s, 2 min 05 s left"},
        {400ms, 4, ""},
        {1500ms, 900, "\reroding: 900 of 1000 rounds (90%), 599 rounds/s, 0 s left  "},  // covers the longer line
        {1600ms, 1000, "\r                                                           \r"},
    };
    for (const auto& call : calls) {
      clock.now = TerminalProgress::Clock::time_point{} + call.at;
      const std::size_t before = err.str().size();
      EXPECT_TRUE(rounds(call.done, 1000));
      EXPECT_EQ(err.str().substr(before), call.drawn) << "round " << call.done;
    }
  }
  // Nothing left open for the destructor to end.
  EXPECT_EQ(err.str().back(), '\r');
}

TEST(TerminalProgress, ARoundsLineEndsAStepLineAndIsClearedForTheNext) {
  FakeClock clock;
  std::ostringstream err;
  TerminalProgress progress(err, true, true, clock.Function());
  progress.Step("generating");
  const ErosionProgress rounds = progress.Rounds("eroding");
  clock.now += 5s;  // the synthesis
  rounds(0, 9);
  clock.now += 1s;  // a first round slower than the interval is shown at once
  rounds(1, 9);
  clock.now += 1s;
  rounds(5, 9);
  // Stopped before its last round, the run's next line clears it.
  const heightmaps::RowProgress rows = progress.Rows("writing m.png");
  rows(1, 1);
  progress.EndLine();
  const std::string line = "eroding: 5 of 9 rounds (55%), 4 rounds/s, 1 s left";
  EXPECT_EQ(err.str(), "generating...\n\reroding: 1 of 9 rounds (11%)\r" + line + "\r" +
                           std::string(line.size(), ' ') + "\r" + "\rwriting m.png: 100%\n");
}

TEST(TerminalProgress, ShowsNothingOffATerminal) {
  FakeClock clock;
  std::ostringstream err;
  {
    TerminalProgress progress(err, false, true, clock.Function());
    progress.Step("generating");
    EXPECT_FALSE(progress.Rounds("eroding"));
    EXPECT_FALSE(progress.Rows("writing"));
  }
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace fractal::cli
