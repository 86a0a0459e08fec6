// The progress line of the terminal, laid out for the terminal's width, and
// the time left of a transfer. Pure functions of what is known and of the
// width, so that every width can be drawn in a test.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "updater/core/user_interface.h"

namespace vq3cli {

// Columns a text takes on a terminal: UTF-8 decoded, East Asian wide
// characters two, combining marks none, a byte that is not UTF-8 one (the
// terminal shows a replacement character for it).
size_t DisplayWidth(const std::string& text);
// `text` in at most `width` columns, through the filter of outside text:
// whole when it fits, else its head and "..." (never a character cut in
// half); below 4 columns only its head.
std::string FitText(const std::string& text, size_t width);
// `text` cut or padded with blanks to exactly `width` columns.
std::string PadText(const std::string& text, size_t width);
// `text` broken at blanks into lines of at most `width` columns. A word
// longer than the width (a path) stays whole, so that it copies as one.
std::vector<std::string> WrapText(const std::string& text, size_t width);

// A terminal narrower than this gets plain lines instead of a redrawn one.
constexpr size_t kNarrowestRedrawn = 40;
// The width assumed when the terminal does not tell its own.
constexpr size_t kDefaultColumns = 80;

// Columns of the terminal on `fd`; 0 when it is no terminal or does not say.
size_t TerminalColumns(int fd);
// The columns a redrawn line may fill: one less than the terminal's, so
// that the cursor never reaches the last column, where some terminals wrap
// at once and the next "\r" would redraw a row too low.
size_t UsableColumns(size_t columns);
// From now on SIGWINCH marks the size as changed; the handler only sets a
// flag, the next draw reads the new width.
void WatchTerminalSize();
// True once after each change of the terminal's size.
bool TakeTerminalResize();

// "1:05" for 65 seconds.
std::string Duration(double seconds);

// The time left of a transfer. Staging the first 64 KB into the organizer's
// memory and programming the rest into its flash go at different rates, so
// each phase is timed on its own, from its first kilobyte on, and what remains of
// each is counted at its own rate.
class TransferClock {
 public:
  // Where the transfer stands, as the library's account tells.
  void Step(vq3::TransferPhase phase);
  // `done_kb` kilobytes of `total_kb` sent, at `now_s`.
  void Position(int done_kb, int total_kb, double now_s);
  // KB/s of the running phase; negative until measured.
  double Rate() const;
  // Seconds until the last kilobyte; negative until known.
  double SecondsLeft() const;

 private:
  enum Phase { kBefore, kStaging, kFlashing, kPhases };
  struct Timing {
    double start_s = -1;  // its first kilobyte
    int start_kb = 0;     // kilobytes done then
    int done_kb = 0;      // kilobytes done at its last report
    double last_s = -1;   // its last report
  };
  double RateOf(Phase phase) const;

  Timing timing_[kPhases];
  Phase phase_ = kBefore;
  int done_kb_ = 0, total_kb_ = 0;
};

// What a progress line shows, before it is laid out.
struct ProgressParts {
  std::string text;         // who and what: the port, the step
  int percent = -1;         // no bar while negative
  size_t bar_columns = 24;  // the bar's inside at its widest
  // Each may be empty; as the terminal narrows the last goes first.
  std::string kilobytes;  // "20/72 KB"
  std::string rate;       // "1.9 KB/s"
  std::string left;       // "0:41 left"
};

// The line in at most `width` columns. The bar gives way first, as the
// percentage beside it says the same: it takes the room the other parts
// leave, from its widest down to 4 columns. Where even that does not fit,
// the parts go in a fixed order: the time left, then the rate, then the
// kilobytes; last the text is cut. So an 80-column terminal shows every
// part of a 512 KB update, with a short bar.
std::string FitProgressLine(const ProgressParts& parts, size_t width);

}  // namespace vq3cli
