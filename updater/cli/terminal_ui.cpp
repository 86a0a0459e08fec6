#include "updater/cli/terminal_ui.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "updater/core/progress_dialog.h"

namespace vq3cli {
namespace {

constexpr int kBarWidth = 24;

std::string Chomp(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) line += c == '\n' ? ' ' : c;
  return line;
}

std::string Duration(double seconds) {
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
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
    : mode_(mode), port_(std::move(port)), confirm_(confirm), out_(out), err_(err) {}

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
    std::fprintf(to, "%s\n%s\n", caption.c_str(), text.c_str());
    if (!detail.empty()) std::fprintf(to, "(%s)\n", detail.c_str());
    std::fflush(to);
  }
  return ask ? AskOkCancel() : vq3::kIdOk;
}

int TerminalUi::AskOkCancel() {
  std::fputs("Send them? [y/N] ", err_);
  std::fflush(err_);
  char answer[16] = {};
  // EOF, an interrupted read (Ctrl-C) or anything but yes is Cancel.
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
    std::fputs("\n", err_);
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
  std::fprintf(err_, "%s\n%s\n", caption.c_str(), text.c_str());
  if (!detail.empty()) std::fprintf(err_, "(%s)\n", detail.c_str());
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
  if (mode_ == OutputMode::kJson) {
    std::fprintf(out_, "{\"event\":\"step\",\"text\":%s}\n", JsonString(step_).c_str());
    std::fflush(out_);
  } else if (mode_ == OutputMode::kPlain) {
    std::fprintf(out_, "%s\n", step_.c_str());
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
    first_kb_ = -1;
    last_decile_ = -1;
  }
  if (!dialog.status().empty() && step_.empty()) step_ = dialog.status();
  const bool moved = dialog.position_reported() &&
                     (dialog.position() != position_ || dialog.maximum() != maximum_);
  maximum_ = dialog.maximum() > 0 ? dialog.maximum() : 1;
  if (moved) {
    position_ = dialog.position();
    if (first_kb_ < 0) {
      first_kb_ = position_;
      first_kb_time_ = std::chrono::steady_clock::now();
    }
  }
  if (!moved || position_ < 0) {
    if (mode_ == OutputMode::kTerminal) Redraw();
    return;
  }
  const int done = position_ + 1;  // kilobyte indexes count from 0
  const int percent = std::min(100, done * 100 / maximum_);
  if (mode_ == OutputMode::kTerminal) {
    Redraw();
    return;
  }
  if (percent / 10 == last_decile_) return;
  last_decile_ = percent / 10;
  if (mode_ == OutputMode::kJson) {
    std::fprintf(out_, "{\"event\":\"progress\",\"kb\":%d,\"total_kb\":%d,\"percent\":%d}\n", done,
                 maximum_, percent);
  } else {
    std::fprintf(out_, "progress %3d %%  %d / %d KB\n", percent, done, maximum_);
  }
  std::fflush(out_);
}

void TerminalUi::Redraw() {
  if (mode_ != OutputMode::kTerminal || !visible_) return;
  std::string line = port_ == "Detect" && !selected_.empty() ? selected_ : port_;
  line += "  " + (step_.empty() ? std::string("Connecting...") : step_);
  if (position_ >= 0) {
    const int done = position_ + 1;
    const int percent = std::min(100, done * 100 / maximum_);
    const int filled = std::min(kBarWidth, done * kBarWidth / maximum_);
    char figures[160];
    std::snprintf(figures, sizeof figures, "  [%s%s] %3d %%  %d/%d KB", std::string(filled, '#').c_str(),
                  std::string(kBarWidth - filled, '.').c_str(), percent, done, maximum_);
    line += figures;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - first_kb_time_).count();
    if (position_ > first_kb_ && seconds > 0.5) {
      const double rate = (position_ - first_kb_) / seconds;
      std::snprintf(figures, sizeof figures, "  %.2f KB/s  %s left", rate,
                    Duration((maximum_ - done) / rate).c_str());
      line += figures;
    }
  }
  std::fprintf(out_, "\r\033[K%s", OneLine(line).c_str());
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
  std::fprintf(err_, "%s\n", text.c_str());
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
