#include "updater/cli/terminal_ui.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>

#include "platform/outside_text.h"
#include "updater/core/workflow/progress_dialog.h"
#include "updater/core/workflow/update_form.h"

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

TerminalUi::TerminalUi(OutputMode mode, std::string port, bool confirm, FILE* out, FILE* err)
    : writer_(mode, out),
      port_(std::move(port)),
      confirm_(confirm),
      out_(out),
      err_(err),
      now_s_(SteadySeconds) {}

// The plain sentence as a line of its own, the service desk's facts below it
// in brackets.
void TerminalUi::PrintDetail(FILE* to, const vq3::BoxDetail& detail) {
  // The outcome's last line names the log ("log: ..."): named once.
  if (!detail.sentence.empty()) writer_.Lines(to, detail.sentence);
  if (!detail.facts.empty()) writer_.Lines(to, "(" + detail.facts + ")");
}

void TerminalUi::Emit(const vq3::Event& event) {
  std::fputs(vq3::EventLine(event).c_str(), out_);
  std::fflush(out_);
}

void TerminalUi::Start(const std::string& program, const std::string& settings) {
  if (writer_.json()) Emit(vq3::StartEvent(program, port_, settings));
}

void TerminalUi::EndLine() {
  if (line_open_) std::fputs("\n", out_);
  line_open_ = false;
}

int TerminalUi::ShowMessage(const std::string& text, const std::string& caption, uint32_t style,
                            const vq3::BoxDetail& detail) {
  Announce();
  const bool ask = (style & 0x0F) == vq3::kMbOkCancel;
  if (writer_.json()) {
    Emit(vq3::MessageEvent(vq3::MessageSeverity(style), caption, text, detail.Lines()));
  } else {
    EndLine();
    // Warnings and errors go to stderr, news to stdout.
    FILE* to = (style & 0xF0) == vq3::kMbIconInformation ? out_ : err_;
    writer_.Lines(to, caption);
    writer_.Lines(to, text);
    PrintDetail(to, detail);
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
                                      const vq3::BoxDetail& detail) {
  if (writer_.json()) {
    Emit(vq3::MessageEvent(vq3::MessageSeverity(vq3::kMbOk | vq3::kMbIconStop), caption, text,
                           detail.Lines()));
    return;
  }
  writer_.Lines(err_, caption);
  writer_.Lines(err_, text);
  PrintDetail(err_, detail);
  std::fflush(err_);
}

// The desktop's Shift+Ctrl+Alt: on a terminal, --confirm holds all three.
bool TerminalUi::KeyHeld(vq3::ModifierKey) {
  return confirm_;
}

void TerminalUi::SelectPort(const std::string& name) {
  selected_.clear();
  if (name == vq3::kDetect || name == port_) selected_ = name;
  for (const std::string& port : ports_) {
    if (port == name) selected_ = name;
  }
}

void TerminalUi::TraceText(const std::string& text, const vq3::TraceFacts& facts) {
  // Only the transfer's texts are steps; the port search traces each port
  // that did not open, which belongs in the log, not on the screen. The
  // counters show in the progress figures instead.
  Announce();  // a loader is known to be there once it answered its first ready query
  if (!sending_ || facts.counter) return;
  step_ = Chomp(text);
  clock_.Step(facts.phase);
  if (writer_.json()) {
    Emit(vq3::StepEvent(step_, vq3::PhaseName(facts.phase), facts.step));
    EmitProgress();  // at every step, so a script sees each phase begin
  } else if (!writer_.Redrawn()) {
    EndLine();
    writer_.Lines(out_, step_);
    std::fflush(out_);
  } else {
    Redraw();
  }
}

void TerminalUi::Follow(vq3::TKW40Update& form) {
  form_ = &form;
  form.progressChanged = [this] {
    Announce();
    ProgressChanged(*form_->ProgressDlg);
  };
}

void TerminalUi::Announce() {
  if (form_ == nullptr || announced_ || form_->ProgressDlg == nullptr) return;
  const vq3::TKW40Update::Answer answer = form_->organizer_answer();
  if (answer == vq3::TKW40Update::Answer::kNobody) return;
  announced_ = true;
  Organizer(form_->port_name(), form_->model_name(), form_->system_line1(), form_->system_line2(),
            answer == vq3::TKW40Update::Answer::kLoader);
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
    last_percent_ = -1;
    opened_s_ = now_s_();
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
  if (writer_.json()) {
    if (moved && position_ >= 0 &&
        std::min(100, (position_ + 1) * 100 / maximum_) != last_percent_) {
      EmitProgress();
    }
    return;
  }
  const bool redrawn = writer_.Redrawn();
  if (!moved || position_ < 0 || redrawn) {
    Redraw();
    return;
  }
  const int done = position_ + 1;  // kilobyte indexes count from 0
  const int percent = std::min(100, done * 100 / maximum_);
  if (percent / 10 == last_decile_) return;
  last_decile_ = percent / 10;
  char line[64];
  std::snprintf(line, sizeof line, "progress %3d %%  %d / %d KB", percent, done, maximum_);
  EndLine();
  writer_.Lines(out_, line);
  std::fflush(out_);
}

void TerminalUi::EmitProgress() {
  vq3::ProgressFigures figures;
  if (position_ >= 0) {  // the size is known from the first kilobyte on
    figures.done_kb = std::min(position_ + 1, maximum_);
    figures.total_kb = maximum_;
    figures.percent = std::min(100, figures.done_kb * 100 / maximum_);
  }
  figures.rate_kbps = clock_.Rate();
  figures.eta_s = clock_.SecondsLeft();
  figures.elapsed_s = std::max(0.0, now_s_() - opened_s_);
  last_percent_ = figures.percent;
  Emit(vq3::ProgressEvent(figures));
}

void TerminalUi::Redraw() {
  if (writer_.mode() != OutputMode::kTerminal || !visible_) return;
  if (!writer_.Redrawn()) {
    EndLine();  // plain lines from here on
    return;
  }
  ProgressParts parts;
  parts.text = port_ == vq3::kDetect && !selected_.empty() ? selected_ : port_;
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
  std::fprintf(out_, "%s%s", TerminalWriter::kRedraw,
               FitProgressLine(parts, writer_.Width()).c_str());
  std::fflush(out_);
  line_open_ = true;
}

void TerminalUi::Notice(const std::string& text) {
  if (writer_.json()) {
    // Every notice is about stopping or an earlier interruption.
    Emit(vq3::MessageEvent("warning", kProgramName, text, ""));
    return;
  }
  EndLine();
  writer_.Lines(err_, text);
  std::fflush(err_);
  Redraw();
}

// The device found, named before anything is written to it, as --identify
// names it; an organizer in its loader has no record to name.
void TerminalUi::Organizer(const std::string& port, const std::string& model,
                           const std::string& system, const std::string& sub, bool in_loader) {
  if (writer_.json()) {
    Emit(vq3::OrganizerEvent(port, model, system, sub));
    return;
  }
  std::string text = "Organizer on ";
  text.append(port).append(": ");
  if (in_loader) {
    text.append("waiting in its loader");
  } else if (model.empty()) {
    text.append("a model without a name");
  } else {
    text.append(model);
    if (!system.empty() || !sub.empty())
      text.append(" (").append(system).append(", ").append(sub).append(")");
  }
  Notice(platform::OutsideText(text + "."));
}

void TerminalUi::Outcome(const std::string& name, int code, const std::string& log) {
  if (writer_.json()) {
    Emit(vq3::OutcomeEvent(name, code, log));
    return;
  }
  EndLine();
  if (!log.empty()) std::fprintf(err_, "log: %s\n", platform::OutsideText(log).c_str());
  std::fflush(err_);
}

}  // namespace vq3cli
