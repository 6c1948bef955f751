/*
 * Formats progress lines and draws them on the error stream. Two members track the one open line:
 * lineOpen_ says whether a line is open, and inPlaceWidth_ says how wide the in-place line drawn
 * so far is. Step and Rows leave a line open that EndLine ends with a newline. Pass and Rounds
 * draw through DrawInPlace, whose line EndLine blanks out instead. Pass and Rounds time their rate
 * with the injected clock and redraw at most every kRedrawInterval.
 */
#include "TerminalProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <utility>

namespace fractal::cli {

namespace {

// "42 s", "3 min 05 s", "2 h 07 min": whole seconds, or whole minutes from
// an hour on.
std::string Duration(double seconds) {
  // The value is rounded to whole seconds first. For example, 185.4 gives "3 min 05 s", and 7649
  // gives (7649 + 30) / 60 = 127 minutes, that is "2 h 07 min".
  const long long whole = std::llround(seconds);
  char text[48];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%lld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
  } else {
    const long long minutes = (whole + 30) / 60;
    std::snprintf(text, sizeof text, "%lld h %02lld min", minutes / 60, minutes % 60);
  }
  return text;
}

// "1234", "12.3 k", "268.4 M", "17.18 G": three significant digits or more.
std::string Count(double value) {
  char text[32];
  // Below 10,000 the whole number is shown; 12345 gives "12.3 k".
  if (value < 1e4) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else if (value < 1e6) {
    std::snprintf(text, sizeof text, "%.1f k", value / 1e3);
  } else if (value < 1e9) {
    std::snprintf(text, sizeof text, "%.1f M", value / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f G", value / 1e9);
  }
  return text;
}

}  // namespace

std::string PassProgressText(const std::string& label, std::int64_t done, std::int64_t rows, const PassCounts& counts,
                             double rowsPerSecond) {
  // The percentage is truncated: 37 of 150 rows gives 24%. Zero rows count as 100%.
  const long long percent = rows > 0 ? static_cast<long long>(done * 100 / rows) : 100;
  std::string text = label + ": " + std::to_string(percent) + "%, " +
                     Count(static_cast<double>(done) * static_cast<double>(counts.pointsPerRow)) + " of " +
                     Count(static_cast<double>(rows) * static_cast<double>(counts.pointsPerRow)) + " points";
  if (counts.filesDone) {
    text += ", " + std::to_string(counts.filesDone(done)) + " of " + std::to_string(counts.files) + " files";
  }
  if (rowsPerSecond > 0) {
    // The rate in points is the row rate times pointsPerRow. The time left is the remaining rows
    // over the row rate: 1000 rows at 50 rows/s leave 20 s.
    text += ", " + Count(rowsPerSecond * static_cast<double>(counts.pointsPerRow)) + " points/s, " +
            Duration(static_cast<double>(rows - done) / rowsPerSecond) + " left";
  }
  return text;
}

std::string ErosionProgressText(const std::string& label, std::int32_t done, std::int32_t rounds, double rate) {
  // done is widened before multiplying by 100.
  const long long percent = rounds > 0 ? static_cast<long long>(done) * 100 / rounds : 100;
  std::string text = label + ": " + std::to_string(done) + " of " + std::to_string(rounds) + " rounds (" +
                     std::to_string(percent) + "%)";
  if (rate > 0) {
    char rateText[32];
    // Two digits for the slow rounds of the biggest maps.
    std::snprintf(rateText, sizeof rateText, rate < 10 ? "%.2g" : "%.0f", rate);
    text += std::string(", ") + rateText + " rounds/s, " + Duration((rounds - done) / rate) + " left";
  }
  return text;
}

TerminalProgress::TerminalProgress(std::ostream& err, bool terminal, bool steps,
                                   std::function<Clock::time_point()> now)
    : err_(err), terminal_(terminal), steps_(terminal && steps), now_(std::move(now)) {}

TerminalProgress::~TerminalProgress() { EndLine(); }

void TerminalProgress::Step(const std::string& label) {
  if (!steps_) return;
  EndLine();
  err_ << label << "..." << std::flush;
  lineOpen_ = true;
}

heightmaps::RowProgress TerminalProgress::Rows(const std::string& label) {
  if (!steps_) return {};
  EndLine();
  // shown starts at -1 so the first call always draws. After that, the line is redrawn only when
  // the whole percentage changes. The line is written with "\r" but leaves inPlaceWidth_ at 0, so
  // EndLine keeps it.
  return [this, label, shown = -1](std::int64_t done, std::int64_t total) mutable {
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    if (percent == shown) return;
    shown = percent;
    err_ << "\r" << label << ": " << percent << "%" << std::flush;
    lineOpen_ = true;
  };
}

heightmaps::RowProgress TerminalProgress::Pass(const std::string& label, PassCounts counts) {
  if (!steps_) return {};
  EndLine();
  struct Timing {
    Clock::time_point first, next;
    std::int64_t firstDone = -1;
  };
  return [this, label, counts = std::move(counts), timing = Timing{}](std::int64_t done, std::int64_t rows) mutable {
    const Clock::time_point now = now_();
    if (timing.firstDone < 0) {
      timing.first = now;
      timing.next = now + kRedrawInterval;
      timing.firstDone = done;
      DrawInPlace(PassProgressText(label, done, rows, counts, 0.0));
    } else if (now >= timing.next || done >= rows) {
      timing.next = now + kRedrawInterval;
      // The rate counts only the rows since the first call. A first call at 100 rows and one 4 s
      // later at 500 rows give 100 rows/s.
      const double seconds = std::chrono::duration<double>(now - timing.first).count();
      DrawInPlace(PassProgressText(label, done, rows, counts,
                                   seconds > 0 ? static_cast<double>(done - timing.firstDone) / seconds : 0.0));
    }
    if (done >= rows) {
      // The last line stays: what was written, and how fast.
      err_ << "\n" << std::flush;
      inPlaceWidth_ = 0;
      lineOpen_ = false;
    }
  };
}

ErosionProgress TerminalProgress::Rounds(const std::string& label) {
  // This callback depends on terminal_ alone, so the erosion shows even when steps are off.
  if (!terminal_) return {};
  // The rate is timed from the first round's end, so that neither the
  // synthesis nor the erosion's set-up counts in it; a first round slower
  // than the redraw interval is shown at once, without a rate.
  struct Timing {
    Clock::time_point start, first, next;
    std::int32_t firstDone = 0;
  };
  return [this, label, timing = Timing{now_(), {}, {}, 0}](std::int32_t done, std::int32_t rounds) mutable {
    const Clock::time_point now = now_();
    // A call with 0 done restarts the clock, so the set-up before the first round is not counted.
    if (done <= 0) {
      timing.start = now;
      return true;
    }
    if (done >= rounds) {
      if (inPlaceWidth_ > 0) EndLine();
      return true;
    }
    if (timing.firstDone == 0) {
      timing.first = now;
      timing.next = now + kRedrawInterval;
      timing.firstDone = done;
      // A fast first round draws nothing; the line first appears at the next interval.
      if (now - timing.start >= kRedrawInterval) DrawInPlace(ErosionProgressText(label, done, rounds, 0.0));
      return true;
    }
    if (now < timing.next) return true;
    timing.next = now + kRedrawInterval;
    const double seconds = std::chrono::duration<double>(now - timing.first).count();
    DrawInPlace(ErosionProgressText(label, done, rounds, seconds > 0 ? (done - timing.firstDone) / seconds : 0.0));
    return true;
  };
}

void TerminalProgress::DrawInPlace(const std::string& text) {
  // A Step or Rows line is ended with a newline first, so the in-place text does not overwrite it.
  if (lineOpen_ && inPlaceWidth_ == 0) EndLine();
  // Spaces cover what a longer line drew before.
  const std::size_t width = std::max(text.size(), inPlaceWidth_);
  err_ << "\r" << text << std::string(width - text.size(), ' ') << std::flush;
  inPlaceWidth_ = width;
  lineOpen_ = true;
}

void TerminalProgress::EndLine() {
  if (!lineOpen_) return;
  if (inPlaceWidth_ > 0) {
    // Overwrites the line with spaces and returns the cursor, leaving column 0 of a blank line.
    err_ << "\r" << std::string(inPlaceWidth_, ' ') << "\r" << std::flush;
    inPlaceWidth_ = 0;
  } else {
    err_ << "\n" << std::flush;
  }
  lineOpen_ = false;
}

}  // namespace fractal::cli
