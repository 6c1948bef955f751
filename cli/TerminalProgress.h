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

}  // namespace fractal::cli
