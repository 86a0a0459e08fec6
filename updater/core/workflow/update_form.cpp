#include "updater/core/workflow/update_form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform/modules.h"
#include "platform/outside_text.h"
#include "platform/trace.h"
#include "platform/user_state.h"
#include "updater/core/report/outcome_detail.h"
#include "updater/core/settings/kit_path.h"
#include "updater/core/settings/profile.h"
#include "updater/core/settings/rom_image_size.h"
#include "updater/core/settings/rom_lookup.h"
#include "updater/core/settings/settings_file.h"
#include "updater/core/user_interface.h"
#include "updater/core/workflow/command_library.h"
#include "updater/core/workflow/qim_record.h"

namespace vq3 {

TKW40Update::TKW40Update(UserInterface& ui, CommandLibrary& library) : ui_(ui), tpx_(library) {}

TKW40Update::~TKW40Update() {
  FormDestroy();
}

Outcome TKW40Update::BtnUpdateClick() {
  if (SettingsError) {
    const OutcomeRow& refusal = Describe(Outcome::kSettingsRefused);
    Box(refusal.text, refusal.caption, refusal.style,
        {.sentence = "The settings must be corrected and the program started again.",
         .facts = settingsPath_.empty() ? "no settings file was found"
                                        : "settings file " + settingsPath_,
         .log = {}});
    return Outcome::kSettingsRefused;
  }
  notices_.clear();
  logFailureTold_ = false;
  // Before this run's own log exists: the logs of runs that died are told once.
  const std::vector<std::string> unfinished = MarkUnfinishedLogs();
  // The log of an interrupted update stays as long as its port is
  // remembered: it tells how far that update came.
  std::vector<std::string> spared;
  StoreWarnings store_warnings;  // told once this run's log can hold them
  for (const RememberedPort& entry : ReadRememberedPorts(&store_warnings)) {
    if (!entry.log.empty()) spared.push_back(entry.log);
  }
  log_ = std::make_unique<UpdateLog>();
  const platform::Status opened = log_->Open(spared);
  if (!opened) Notice("No update log is kept: " + opened.error() + ".");
  logPath_ = log_->path();
  for (const std::string& path : unfinished) {
    Notice("The update log " + path +
           " has no outcome: the program that wrote it ended before its update did.");
  }
  Warn(store_warnings);
  Log("settings: " + settingsPath_);
  const Outcome outcome = RunUpdate();
  link_.Close();  // every way out leaves the port as it chose; one that forgot lets it go
  searching_ = false;
  if (log_) {
    log_->Finish(OutcomeName(outcome));
    Log("");  // tells a failure of the last lines, once
  }
  log_.reset();
  return outcome;
}

Outcome TKW40Update::RunUpdate() {
  tpx_.TPXSetReproStatus(0);
  NormalMode = true;
  ui_.EnableMainWindow(false);
  ProgressDlg->SetPosition(0);
  ProgressDlg->SetStatusText("");
  ProgressDlg->DisableCancel();
  ProgressDlg->Show(true);
  ProgressDlg->SetCancelled(false);
  tpx_.TPXUserCancel(0);
  searching_ = true;
  tpx_.TPXSetSpeed(9600);
  portName_.clear();
  modelName_.clear();
  systemLine1_.clear();
  systemLine2_.clear();
  recordArrived_ = false;
  transferBegun_ = false;

  // A list showing no selection gives the empty text, which can name no
  // port: it is taken as "Detect", never tried as a port name.
  const std::string chosen = ui_.PortText();
  if (chosen == kDetect || chosen.empty()) {
    PortSearch search = SearchPorts(tpx_, Check(), MType, [this] { return Cancelled(); });
    link_ = std::move(search.probe.link);
    LogRecord(search.probe);
    // Nothing answered in its system: one may wait in its loader where an
    // update broke off.
    if (!search.found()) return RecoverRemembered(search.refused);
    if (search.probe.answer != PortAnswer::kServed) return StopAt(search.port, search.probe);
    portName_ = search.port;
  } else if (const Step stopped = ConnectNamedPort(chosen)) {
    return *stopped;
  }
  return UpdateConnected(false);
}

// Steps 5 - 13 on the open port.
Outcome TKW40Update::UpdateConnected(bool more_to_try) {
  Log("port: " + portName_ + (NormalMode ? "" : " (organizer in its loader)"));
  SelectListedPort();

  DeviceBlock block(tpx_);
  if (NormalMode && !block.Fetch()) {
    if (Cancelled()) {
      link_.Leave();
      return StopCancelled();
    }
    Show(Outcome::kInterrupted, "The device record did not arrive from the organizer on " +
                                    portName_ + ". The organizer's flash was not changed.");
    link_.Close();
    EndQuietly();
    return Outcome::kInterrupted;
  }
  if (NormalMode) recordArrived_ = true;
  // The model check once more: an organizer that restarted since the first
  // fetch sends its opening message where the record was due, which names no
  // model and would match no entry, reading as "the newest system".
  if (NormalMode && !ForceDefault && !ModelServed(MType, block.data(), block.length())) {
    Log("the device record fetched again does not begin with a served model");
    block.Release();
    Show(Outcome::kInterrupted, "The organizer on " + portName_ +
                                    " did not send its device record again (it may have "
                                    "restarted). The organizer's flash was not changed.");
    link_.Close();
    EndQuietly();
    return Outcome::kInterrupted;
  }
  if (const Step chosen = ChooseFiles(block)) return *chosen;
  // A cancel while the files were chosen (the window's Cancel): the transfer
  // would begin by clearing it.
  if (Cancelled()) {
    // In its loader the organizer has no link mode to end.
    NormalMode ? link_.Leave() : link_.Close();
    return StopCancelled();
  }
  return Transfer(more_to_try);
}

TKW40Update::Answer TKW40Update::organizer_answer() const {
  if (recordArrived_) return Answer::kSystem;
  if (!transferBegun_) return Answer::kNobody;
  // A library that keeps no account cannot say whether its loader answered:
  // the organizer is then not named.
  const std::optional<TPXTransferAccount> account = tpx_.TransferAccount();
  return account && account->ready_answers > 0 ? Answer::kLoader : Answer::kNobody;
}

bool TKW40Update::Cancelled() const {
  return ProgressDlg && ProgressDlg->GetCancelled();
}

// A cancel before the organizer was sent into its loader; the connection is
// closed already.
Outcome TKW40Update::StopCancelled() {
  Log("cancelled before the organizer was sent into its loader");
  EndQuietly();
  return Show(Outcome::kCancelled);
}

Outcome TKW40Update::Show(Outcome outcome, BoxDetail box) {
  const OutcomeRow& message = Describe(outcome);
  if (message.text == nullptr) return outcome;
  if (box.empty()) box.sentence = PlainSentence(outcome);
  for (const std::string& text : notices_)
    box.facts.append(box.facts.empty() ? "" : "\n").append(text);
  notices_.clear();
  if (!logPath_.empty() && message.names_log) {
    box.log = logPath_;
    if (log_ && !log_->failure().empty())
      box.log.append(" (cut short: ").append(log_->failure()).append(")");
  }
  Box(message.text, message.caption, message.style, box);
  return outcome;
}

void TKW40Update::EndQuietly() {
  ProgressDlg->Show(false);
  ui_.EnableMainWindow(true);
}

void TKW40Update::EndAndClose() {
  EndQuietly();
  ui_.CloseProgram();
}

bool TKW40Update::Open(const std::string& port) {
  // The empty name is opened as the original does after a search that found
  // nothing; its failure ("": not a port name) says nothing of the update,
  // so the log does not get it.
  traceUnlogged_ = port.empty();
  const bool opened = link_.Open(tpx_, port);
  traceUnlogged_ = false;
  lastOpenError_ = opened ? std::string() : tpx_.WhyNotOpened().why;
  return opened;
}

int TKW40Update::Box(const std::string& text, const std::string& caption, uint32_t style,
                     const BoxDetail& detail) {
  return ui_.ShowMessage(platform::OutsideLines(text), platform::OutsideLines(caption), style,
                         {.sentence = platform::OutsideLines(detail.sentence),
                          .facts = platform::OutsideLines(detail.facts),
                          .log = platform::OutsideLines(detail.log)});
}

void TKW40Update::Log(const std::string& text) {
  if (!log_) return;
  if (!text.empty()) log_->Write(text);
  if (!log_->failure().empty() && !logFailureTold_) {
    logFailureTold_ = true;
    Notice("The update log " + log_->path() + " is cut short: " + log_->failure() + ".");
  }
}

void TKW40Update::Notice(const std::string& text) {
  Log("notice: " + text);
  if (notice) {
    notice(platform::OutsideLines(text));
  } else {
    notices_.push_back(text);  // filtered with the box it joins
  }
}

void TKW40Update::Warn(const StoreWarnings& warnings) {
  for (const std::string& text : warnings) Notice(text);
}

}  // namespace vq3
