#include "updater/cli/progress_line.h"

#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>

#include "platform/outside_text.h"

namespace vq3cli {
namespace {

volatile sig_atomic_t g_resized = 0;

void OnResize(int) {
  g_resized = 1;
}

// The character at `i`: its length in bytes (1 for a byte that starts no
// well-formed UTF-8 sequence) and its code point (-1 for such a byte).
size_t Decode(const std::string& s, size_t i, long* code_point) {
  const platform::Utf8Char c = platform::DecodeUtf8(s, i);
  *code_point = c.code_point;
  return c.length;
}

bool Within(long cp, long low, long high) {
  return cp >= low && cp <= high;
}

size_t CodePointWidth(long cp) {
  if (cp < 0) return 1;
  if (Within(cp, 0x0300, 0x036F) || Within(cp, 0x1AB0, 0x1AFF) || Within(cp, 0x1DC0, 0x1DFF) ||
      Within(cp, 0x200B, 0x200F) || Within(cp, 0x20D0, 0x20FF) || Within(cp, 0xFE00, 0xFE0F) ||
      Within(cp, 0xFE20, 0xFE2F)) {
    return 0;
  }
  if (Within(cp, 0x1100, 0x115F) || Within(cp, 0x2E80, 0x303E) || Within(cp, 0x3041, 0x33FF) ||
      Within(cp, 0x3400, 0x4DBF) || Within(cp, 0x4E00, 0x9FFF) || Within(cp, 0xA000, 0xA4CF) ||
      Within(cp, 0xAC00, 0xD7A3) || Within(cp, 0xF900, 0xFAFF) || Within(cp, 0xFE30, 0xFE4F) ||
      Within(cp, 0xFF00, 0xFF60) || Within(cp, 0xFFE0, 0xFFE6) || Within(cp, 0x1F300, 0x1F64F) ||
      Within(cp, 0x1F900, 0x1F9FF) || Within(cp, 0x20000, 0x3FFFD)) {
    return 2;
  }
  return 1;
}

// What the terminal may be given of a text: outside text (a model name the
// organizer sent, a file name) is filtered, and the program's own passes the
// filter unchanged.
std::string Printable(const std::string& text) {
  return platform::OutsideText(text);
}

// The longest head of `text` that fits in `width` columns.
std::string Head(const std::string& text, size_t width) {
  size_t used = 0, i = 0;
  while (i < text.size()) {
    long cp = 0;
    const size_t length = Decode(text, i, &cp);
    const size_t columns = CodePointWidth(cp);
    if (used + columns > width) break;
    used += columns;
    i += length;
  }
  return text.substr(0, i);
}

// The bar is never shortened below this inside.
constexpr size_t kShortestBar = 4;

std::string Bar(int percent, size_t inside) {
  const size_t filled = std::min(inside, static_cast<size_t>(percent) * inside / 100);
  char figure[16];
  std::snprintf(figure, sizeof figure, "] %3d %%", std::min(percent, 100));
  // Appended piece by piece: GCC 12 at -O3 misreads "[" + std::string(...)
  // as an overlapping copy.
  std::string bar = "[";
  bar.append(filled, '#').append(inside - filled, '.').append(figure);
  return bar;
}

// The text, the bar, and the first `kept` of kilobytes, rate, time left.
std::string Compose(const ProgressParts& parts, const std::string& text, size_t bar, int kept) {
  std::string line = text + "  " + Bar(parts.percent, bar);
  const std::string* optional[] = {&parts.kilobytes, &parts.rate, &parts.left};
  for (int i = 0; i < kept; ++i) {
    if (!optional[i]->empty()) line += "  " + Printable(*optional[i]);
  }
  return line;
}

}  // namespace

size_t DisplayWidth(const std::string& text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    long cp = 0;
    i += Decode(text, i, &cp);
    width += CodePointWidth(cp);
  }
  return width;
}

std::string FitText(const std::string& text, size_t width) {
  const std::string printable = Printable(text);
  if (DisplayWidth(printable) <= width) return printable;
  // "..." alone would fill three columns and say nothing.
  if (width <= 3) return Head(printable, width);
  return Head(printable, width - 3) + "...";
}

std::string PadText(const std::string& text, size_t width) {
  std::string fitted = FitText(text, width);
  return fitted + std::string(width - DisplayWidth(fitted), ' ');
}

std::vector<std::string> WrapText(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text.find('\n', start), text.size());
    if (DisplayWidth(text.substr(start, end - start)) <= width) {
      lines.push_back(text.substr(start, end - start));  // as it is, blanks and all
      if (end >= text.size()) break;
      start = end + 1;
      continue;
    }
    std::string line;
    size_t begin = start;
    while (begin < end) {
      size_t blank = std::min(text.find(' ', begin), end);
      const std::string word = text.substr(begin, blank - begin);
      begin = blank + 1;
      if (word.empty()) continue;
      if (!line.empty() && DisplayWidth(line) + 1 + DisplayWidth(word) > width) {
        lines.push_back(line);
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    lines.push_back(line);
    if (end >= text.size()) break;
    start = end + 1;
  }
  return lines;
}

size_t TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

size_t UsableColumns(size_t columns) {
  if (columns == 0) columns = kDefaultColumns;
  return columns > 1 ? columns - 1 : 1;
}

void WatchTerminalSize() {
  struct sigaction action {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a resize while the confirmation waits for its answer must
  // not read as an empty answer.
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

bool TakeTerminalResize() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

std::string Duration(double seconds) {
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

namespace {

// The first 64 KB are staged (the step's text names them); the rest is flashed.
constexpr int kStagedKb = 64;
// Until flashing is timed, a flashed kilobyte is taken to cost this many
// staged ones: it is sent as a staged one is, and then programmed by one
// more call and its status. Paced at the line's real speed, the simulated
// organizer takes 0.50 s for a staged and 0.62 s for a flashed kilobyte.
constexpr double kFlashCost = 1.25;

}  // namespace

void TransferClock::Step(vq3::TransferPhase phase) {
  // Phases only go forward: a phase told again changes nothing.
  if (phase == vq3::TransferPhase::kStaging && phase_ < kStaging) phase_ = kStaging;
  if (phase == vq3::TransferPhase::kFlashing && phase_ < kFlashing) phase_ = kFlashing;
}

// A phase is timed from its first kilobyte on: what it costs once at its
// start (loading the flash routine) is spent by then and says nothing of
// what is left.
void TransferClock::Position(int done_kb, int total_kb, double now_s) {
  done_kb_ = done_kb;
  total_kb_ = total_kb;
  Timing& t = timing_[phase_];
  if (t.start_s < 0) {
    t.start_s = now_s;
    t.start_kb = done_kb;
  }
  t.done_kb = done_kb;
  t.last_s = now_s;
}

double TransferClock::RateOf(Phase phase) const {
  const Timing& t = timing_[phase];
  if (t.start_s < 0 || t.done_kb <= t.start_kb || t.last_s <= t.start_s) return -1;
  return (t.done_kb - t.start_kb) / (t.last_s - t.start_s);
}

double TransferClock::Rate() const {
  return RateOf(phase_);
}

double TransferClock::SecondsLeft() const {
  if (total_kb_ <= 0) return -1;
  // The last kilobyte sent leaves nothing, whether or not a rate was measured.
  if (done_kb_ >= total_kb_) return 0;
  const int left = std::max(0, total_kb_ - done_kb_);
  const int staged_end = std::min(total_kb_, kStagedKb);
  const double staging = RateOf(kStaging);
  switch (phase_) {
    case kStaging: {
      if (staging <= 0) return -1;
      const int staging_left = std::max(0, staged_end - done_kb_);
      return staging_left / staging + (left - staging_left) / (staging / kFlashCost);
    }
    case kFlashing: {
      double flashing = RateOf(kFlashing);
      if (flashing <= 0 && staging > 0) flashing = staging / kFlashCost;
      return flashing > 0 ? left / flashing : -1;
    }
    default: {
      // No phase was marked: one rate for all.
      const double rate = RateOf(kBefore);
      return rate > 0 ? left / rate : -1;
    }
  }
}

std::string FitProgressLine(const ProgressParts& parts, size_t width) {
  const std::string text = Printable(parts.text);
  if (parts.percent < 0) return FitText(text, width);
  for (int kept = 3; kept >= 0; --kept) {
    const size_t without_bar = DisplayWidth(Compose(parts, text, 0, kept));
    if (without_bar + kShortestBar <= width) {
      return Compose(parts, text, std::min(parts.bar_columns, width - without_bar), kept);
    }
  }
  const size_t figures = DisplayWidth(Compose(parts, "", kShortestBar, 0));
  if (figures < width) return Compose(parts, FitText(text, width - figures), kShortestBar, 0);
  return FitText(Compose(parts, text, kShortestBar, 0), width);
}

}  // namespace vq3cli
