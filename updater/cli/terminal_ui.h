// The user interface of vq3upd-cli: message boxes become lines (or JSON
// objects), the progress dialog becomes one line redrawn in place on a
// terminal, plain lines on a pipe or a terminal too narrow for the line
// (each step, each 10 %), or JSON lines (the events of json_events.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "updater/cli/json_events.h"
#include "updater/cli/progress_line.h"
#include "updater/cli/terminal_writer.h"
#include "updater/core/user_interface.h"

namespace vq3 {
class TKW40Update;
class TPatProgress;
}  // namespace vq3

namespace vq3cli {

// The program's name in --json's "start".
constexpr char kProgramName[] = "vq3upd-cli";

class TerminalUi : public vq3::UserInterface {
 public:
  TerminalUi(OutputMode mode, std::string port, bool confirm, FILE* out, FILE* err);

  int ShowMessage(const std::string& text, const std::string& caption, uint32_t style,
                  const vq3::BoxDetail& detail) override;
  void ReportStartupFailure(const std::string& text, const std::string& caption,
                            const vq3::BoxDetail& detail) override;
  bool KeyHeld(vq3::ModifierKey key) override;
  void AddPort(const std::string& name) override { ports_.push_back(name); }
  std::string PortText() override { return port_; }
  void SelectPort(const std::string& name) override;
  void SetCaption(const std::string& caption) override { caption_ = caption; }
  void EnableMainWindow(bool) override {}
  void CloseProgram() override { closed_ = true; }
  void TraceText(const std::string& text, const vq3::TraceFacts& facts) override;

  // The run begins: with --json its first object, naming the port as asked
  // and the settings file found ("" when none).
  void Start(const std::string& program, const std::string& settings);
  // Asked when the confirmation's read ends without a line: true when Ctrl-C
  // ended it, which then cancels the update instead of declining it.
  std::function<bool()> interrupted;
  // For tests: the confirmation's answer is read from `in` instead of stdin.
  void SetInput(FILE* in) { in_ = in; }

  // Shows the update of `form`: its progress dialog, and who is being
  // updated once it answered (the model, or none for an organizer in its
  // loader), told before the first box about it: "already newest" shows
  // one at once. Nobody is named on a port where nothing answered.
  void Follow(vq3::TKW40Update& form);
  // The progress dialog changed: redraw.
  void ProgressChanged(const vq3::TPatProgress& dialog);
  // A line of the front end's own (Ctrl-C notices), kept apart from the bar.
  void Notice(const std::string& text);
  void Outcome(const std::string& name, int code, const std::string& log);
  // The organizer being updated, its record's three lines (empty for one in
  // its loader, `in_loader`); only --json tells it (a station shows it).
  void Organizer(const std::string& port, const std::string& model, const std::string& system,
                 const std::string& sub, bool in_loader);

  const std::string& selected() const { return selected_; }
  const std::vector<std::string>& ports() const { return ports_; }

  // For tests: a terminal of this many columns that never resizes, and a
  // clock in seconds in place of the steady clock.
  void SetColumns(size_t columns) { writer_.SetColumns(columns); }
  void SetClock(std::function<double()> now_s) { now_s_ = std::move(now_s); }

 private:
  void Announce();
  void EndLine();
  // One object of --json.
  void Emit(const vq3::Event& event);
  // Where the transfer stands, as --json tells it.
  void EmitProgress();
  void Redraw();
  int AskOkCancel();
  void PrintDetail(FILE* to, const vq3::BoxDetail& detail);

  TerminalWriter writer_;
  std::string port_;
  bool confirm_;
  FILE* out_;
  FILE* err_;
  FILE* in_ = stdin;
  std::vector<std::string> ports_;
  std::string selected_;
  std::string caption_;
  bool closed_ = false;
  vq3::TKW40Update* form_ = nullptr;  // the update followed
  bool announced_ = false;            // its organizer was told

  // What the progress line shows.
  bool visible_ = false;
  bool sending_ = false;  // the transfer runs (the status line says so)
  std::string step_;
  int position_ = -1;  // the last kilobyte sent, -1 before the first
  int maximum_ = 100;
  int last_decile_ = -1;    // plain lines: each 10 %
  int last_percent_ = -1;   // --json: each whole percent
  double opened_s_ = 0;     // the progress dialog opened
  bool line_open_ = false;  // a redrawn line is on the terminal
  TransferClock clock_;
  std::function<double()> now_s_;
};

}  // namespace vq3cli
