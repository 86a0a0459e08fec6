// Where vq3upd-cli's lines go, for the single run and the station alike: the
// output mode, the terminal's width (read again after a resize), and lines
// that stay, filtered and broken to fit.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "updater/cli/progress_line.h"

namespace vq3cli {

enum class OutputMode { kTerminal, kPlain, kJson };

// --json, else a redrawn line on a terminal that can redraw one, else plain
// lines: on a pipe, and on a terminal whose TERM is "dumb" (an editor's
// shell buffer, a serial console), which shows escapes as they come.
OutputMode ChooseOutputMode(bool json, bool is_terminal, const char* term);

class TerminalWriter {
 public:
  TerminalWriter(OutputMode mode, FILE* out);

  OutputMode mode() const { return mode_; }
  bool json() const { return mode_ == OutputMode::kJson; }
  // Redrawn lines on a terminal wide enough for them; plain lines otherwise
  // (outside --json).
  bool Redrawn() { return mode_ == OutputMode::kTerminal && Columns() >= kNarrowestRedrawn; }
  // The columns a redrawn line may fill.
  size_t Width();
  // A line that stays, through the filter of outside text: on a terminal
  // broken at blanks to fit its width, else as it is.
  void Lines(FILE* to, const std::string& text);

  // For tests: a terminal of this many columns that never resizes.
  void SetColumns(size_t columns);

  // A redrawn line begins here: back to the line's start and cleared.
  static constexpr char kRedraw[] = "\r\033[K";

 private:
  // The terminal's columns, read again after a resize.
  size_t Columns();

  OutputMode mode_;
  FILE* out_;
  size_t columns_ = 0;
  bool columns_fixed_ = false;
};

}  // namespace vq3cli
