// Progress of a run's long steps on one line of a terminal; nothing at all
// when the messages go elsewhere (a file, a pipe).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include <fractal/Erosion.h>

#include "HeightMap.h"

namespace fractal::cli {

// What the line of a pass over the map's rows counts beside its percentage:
// the points in a row, and the files that the rows done have completed.
struct PassCounts {
  std::int64_t pointsPerRow = 0;
  std::int64_t files = 0;
  std::function<std::int64_t(std::int64_t rowsDone)> filesDone;
};

class TerminalProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // The rounds line is redrawn at most this often, and first drawn after
  // it, so that a short erosion shows nothing.
  static constexpr Clock::duration kRedrawInterval = std::chrono::milliseconds(250);

  // terminal: err is a terminal, otherwise nothing is ever shown. steps:
  // show Step and Rows too (they matter for big maps only). now: the clock,
  // which tests replace.
  TerminalProgress(std::ostream& err, bool terminal, bool steps,
                   std::function<Clock::time_point()> now = Clock::now);
  ~TerminalProgress();

  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // A step that reports no fraction of its own: "label..." until the next line.
  void Step(const std::string& label);

  // A callback for a writer, showing label with a percentage.
  heightmaps::RowProgress Rows(const std::string& label);

  // A callback for a pass that writes files from bands of the map's rows,
  // showing label with PassProgressText, redrawn in place at most every
  // kRedrawInterval, the rate timed from the first call; the last line stays.
  heightmaps::RowProgress Pass(const std::string& label, PassCounts counts);

  // A callback for the erosion, showing label with the rounds done, their
  // rate and the time left (ErosionProgressText), redrawn in place; the line
  // is cleared after the last round. It never stops the erosion. Empty when
  // not on a terminal.
  ErosionProgress Rounds(const std::string& label);

  // Ends the open line: a step's or percentage's line is kept, a rounds
  // line is cleared.
  void EndLine();

 private:
  // Draws text over the rounds line (or after ending another open line).
  void DrawInPlace(const std::string& text);

  std::ostream& err_;
  bool terminal_;
  bool steps_;
  std::function<Clock::time_point()> now_;
  bool lineOpen_ = false;
  std::size_t inPlaceWidth_ = 0;  // characters of the rounds line drawn; 0 when none
};

// "label: D of R rounds (P%), X rounds/s, T left" for D rounds of R done at
// a rate of X rounds a second; without the rate and time left when the rate
// is not above 0.
std::string ErosionProgressText(const std::string& label, std::int32_t done, std::int32_t rounds, double rate);

// "label: P%, D of T points, F of N files, X points/s, S left" for done
// rows of rows at rowsPerSecond; without the rate and time left when the
// rate is not above 0. Counts from 10,000 on are shown in k, M or G.
std::string PassProgressText(const std::string& label, std::int64_t done, std::int64_t rows, const PassCounts& counts,
                             double rowsPerSecond);

}  // namespace fractal::cli
