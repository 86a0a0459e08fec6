#include "updater/cli/terminal_ui.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>

#include "updater/core/progress_dialog.h"

namespace vq3cli {
namespace {

std::string Chomp(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

bool IsCounterText(const std::string& text) {
  // "%04X k" and "%04X = try"
  if (text.size() < 6) return false;
  for (int i = 0; i < 4; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  const std::string rest = Chomp(text.substr(4));
  return rest == " k" || rest == " = try";
}

TerminalUi::TerminalUi(OutputMode mode, std::string port, bool confirm, FILE* out, FILE* err)
    : mode_(mode), port_(std::move(port)), confirm_(confirm), out_(out), err_(err),
      now_s_(SteadySeconds) {
  if (mode_ == OutputMode::kTerminal) columns_ = TerminalColumns(fileno(out_));
}

void TerminalUi::SetColumns(size_t columns) {
  columns_ = columns;
  columns_fixed_ = true;
}

size_t TerminalUi::Columns() {
  if (!columns_fixed_ && TakeTerminalResize()) columns_ = TerminalColumns(fileno(out_));
  return columns_ == 0 ? kDefaultColumns : columns_;
}

void TerminalUi::PrintLines(FILE* to, const std::string& text) {
  if (mode_ != OutputMode::kTerminal) {
    std::fprintf(to, "%s\n", text.c_str());
    return;
  }
  for (const std::string& line : WrapText(text, UsableColumns(Columns()))) {
    std::fprintf(to, "%s\n", line.c_str());
  }
}

void TerminalUi::EndLine() {
  if (line_open_) std::fputs("\n", out_);
  line_open_ = false;
}

int TerminalUi::ShowMessage(const std::string& text, const std::string& caption, uint32_t style,
                            const std::string& detail) {
  const bool ask = (style & 0x0F) == vq3::kMbOkCancel;
  if (mode_ == OutputMode::kJson) {
    std::fprintf(out_, "{\"event\":\"message\",\"caption\":%s,\"text\":%s,\"style\":%u,\"detail\":%s}\n",
                 JsonString(caption).c_str(), JsonString(text).c_str(), style,
                 JsonString(detail).c_str());
    std::fflush(out_);
  } else {
    EndLine();
    // Warnings and errors go to stderr, news to stdout.
    FILE* to = (style & 0xF0) == vq3::kMbIconInformation ? out_ : err_;
    PrintLines(to, caption);
    PrintLines(to, text);
    if (!detail.empty()) PrintLines(to, "(" + detail + ")");
    std::fflush(to);
  }
  return ask ? AskOkCancel() : vq3::kIdOk;
}

int TerminalUi::AskOkCancel() {
  std::fputs("Send them? [y/N] ", err_);
  std::fflush(err_);
  char answer[16] = {};
  // EOF, an interrupted read (Ctrl-C) or anything but yes is Cancel; the
  // core tells a Ctrl-C from a "no" by the progress dialog's cancel flag.
  if (std::fgets(answer, sizeof answer, in_) == nullptr) {
    std::fputs("\n", err_);
    if (interrupted) interrupted();
    return vq3::kIdCancel;
  }
  return (answer[0] == 'y' || answer[0] == 'Y') ? vq3::kIdOk : vq3::kIdCancel;
}

void TerminalUi::ReportStartupFailure(const std::string& text, const std::string& caption,
                                      const std::string& detail) {
  if (mode_ == OutputMode::kJson) {
    std::fprintf(out_, "{\"event\":\"startup-failure\",\"caption\":%s,\"text\":%s,\"detail\":%s}\n",
                 JsonString(caption).c_str(), JsonString(text).c_str(), JsonString(detail).c_str());
    std::fflush(out_);
    return;
  }
  PrintLines(err_, caption);
  PrintLines(err_, text);
  if (!detail.empty()) PrintLines(err_, "(" + detail + ")");
  std::fflush(err_);
}

// The desktop's Shift+Ctrl+Alt: on a terminal, --confirm holds all three.
bool TerminalUi::KeyHeld(vq3::ModifierKey) { return confirm_; }

void TerminalUi::SelectPort(const std::string& name) {
  selected_.clear();
  if (name == "Detect" || name == port_) selected_ = name;
  for (const std::string& port : ports_) {
    if (port == name) selected_ = name;
  }
}

void TerminalUi::TraceText(const std::string& text) {
  // Only the transfer's texts are steps; the port search traces each port
  // that did not open, which belongs in the log, not on the screen.
  if (!sending_ || IsCounterText(text)) return;
  step_ = Chomp(text);
  clock_.Step(step_);
  if (mode_ == OutputMode::kJson) {
    std::fprintf(out_, "{\"event\":\"step\",\"text\":%s}\n", JsonString(step_).c_str());
    std::fflush(out_);
  } else if (mode_ == OutputMode::kPlain || Narrow()) {
    EndLine();
    PrintLines(out_, step_);
    std::fflush(out_);
  } else {
    Redraw();
  }
}

void TerminalUi::ProgressChanged(const vq3::TPatProgress& dialog) {
  const bool was_visible = visible_;
  visible_ = dialog.visible();
  sending_ = visible_ && !dialog.status().empty();
  if (!visible_) {
    if (was_visible) EndLine();
    return;
  }
  if (!was_visible) {
    position_ = -1;
    last_decile_ = -1;
    clock_ = TransferClock();
  }
  if (!dialog.status().empty() && step_.empty()) step_ = dialog.status();
  const bool moved = dialog.position_reported() &&
                     (dialog.position() != position_ || dialog.maximum() != maximum_);
  maximum_ = dialog.maximum() > 0 ? dialog.maximum() : 1;
  if (moved) {
    position_ = dialog.position();
    clock_.Position(position_ + 1, maximum_, now_s_());
  }
  const bool redrawn = mode_ == OutputMode::kTerminal && !Narrow();
  if (!moved || position_ < 0 || redrawn) {
    Redraw();
    return;
  }
  const int done = position_ + 1;  // kilobyte indexes count from 0
  const int percent = std::min(100, done * 100 / maximum_);
  if (percent / 10 == last_decile_) return;
  last_decile_ = percent / 10;
  if (mode_ == OutputMode::kJson) {
    std::fprintf(out_, "{\"event\":\"progress\",\"kb\":%d,\"total_kb\":%d,\"percent\":%d}\n", done,
                 maximum_, percent);
  } else {
    char line[64];
    std::snprintf(line, sizeof line, "progress %3d %%  %d / %d KB", percent, done, maximum_);
    EndLine();
    PrintLines(out_, line);
  }
  std::fflush(out_);
}

void TerminalUi::Redraw() {
  if (mode_ != OutputMode::kTerminal || !visible_) return;
  if (Narrow()) {
    EndLine();  // plain lines from here on
    return;
  }
  ProgressParts parts;
  parts.text = port_ == "Detect" && !selected_.empty() ? selected_ : port_;
  parts.text += "  " + (step_.empty() ? std::string("Connecting...") : step_);
  if (position_ >= 0) {
    const int done = position_ + 1;
    parts.percent = std::min(100, done * 100 / maximum_);
    parts.kilobytes = std::to_string(done) + "/" + std::to_string(maximum_) + " KB";
    if (clock_.Rate() > 0) {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.1f KB/s", clock_.Rate());
      parts.rate = rate;
    }
    if (clock_.SecondsLeft() >= 0) parts.left = Duration(clock_.SecondsLeft()) + " left";
  }
  std::fprintf(out_, "\r\033[K%s", FitProgressLine(parts, UsableColumns(Columns())).c_str());
  std::fflush(out_);
  line_open_ = true;
}

void TerminalUi::Notice(const std::string& text) {
  if (mode_ == OutputMode::kJson) {
    std::fprintf(out_, "{\"event\":\"notice\",\"text\":%s}\n", JsonString(text).c_str());
    std::fflush(out_);
    return;
  }
  EndLine();
  PrintLines(err_, text);
  std::fflush(err_);
  Redraw();
}

void TerminalUi::Organizer(const std::string& port, const std::string& model, bool normal_mode) {
  if (mode_ != OutputMode::kJson) return;
  std::fprintf(out_, "{\"event\":\"organizer\",\"port\":%s,\"model\":%s,\"normal_mode\":%s}\n",
               JsonString(port).c_str(), JsonString(model).c_str(), normal_mode ? "true" : "false");
  std::fflush(out_);
}

void TerminalUi::Outcome(const std::string& name, int code, const std::string& log) {
  if (mode_ == OutputMode::kJson) {
    std::fprintf(out_, "{\"event\":\"outcome\",\"outcome\":%s,\"exit_code\":%d,\"log\":%s}\n",
                 JsonString(name).c_str(), code, JsonString(log).c_str());
    std::fflush(out_);
    return;
  }
  EndLine();
  if (!log.empty()) std::fprintf(err_, "log: %s\n", log.c_str());
  std::fflush(err_);
}

}  // namespace vq3cli
