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
#include "platform/serial.h"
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
namespace {

constexpr char kConfirmCaption[] = "Current Information";
constexpr uint32_t kConfirmStyle = kMbOkCancel | kMbIconInformation;

}  // namespace

// Steps 7 - 9: the files to send, the newest-system end, the confirmation.
TKW40Update::Step TKW40Update::ChooseFiles(DeviceBlock& block) {
  LookupResult lookup = LookupResult::kFound;
  if (NormalMode && !ForceDefault) {
    RomFile.clear();
    MapFile.clear();
    std::string model, system1, system2;
    {
      ParseQimAll record(block.data(), block.length());
      model = record.GetModelName();
      system1 = record.GetSystemLine1();
      system2 = record.GetSystemLine2();
    }
    block.Release();
    modelName_ = model;
    systemLine1_ = system1;
    systemLine2_ = system2;
    // One line each, whatever the organizer put in them.
    Log("model: " + platform::OutsideText(model));
    Log("system line 1: " + platform::OutsideText(system1));
    Log("system line 2: " + platform::OutsideText(system2));
    const RomLookup found = FindRomFiles(settingsPath_, model, system1, system2);
    lookup = found.result;
    if (lookup == LookupResult::kFound) {
      RomFile = found.files.rom;
      MapFile = found.files.map;
    } else if (lookup == LookupResult::kMissingFile) {
      Box(found.problem, kLookupProblemCaption, kMbOk | kMbIconStop, found.detail);
    }
  } else {
    if (NormalMode) {
      // ForceDefault: the record decides nothing, but names who is updated.
      ParseQimAll record(block.data(), block.length());
      modelName_ = record.GetModelName();
      systemLine1_ = record.GetSystemLine1();
      systemLine2_ = record.GetSystemLine2();
    }
    block.Release();
    RomFile = DefaultRomFile;
    MapFile = DefaultMapFile;
  }
  if (lookup == LookupResult::kMissingFile) {
    // Not "the newest system": the settings are broken and nothing was
    // decided about the organizer. It leaves its link untouched, as after a
    // declined confirmation, and the window stays open for a retry.
    link_.Leave();
    EndQuietly();
    return Outcome::kRomFileMissing;
  }
  if (RomFile.empty()) {
    tpx_.TPXWsysReset();
    // An organizer that answers from its newest system waits in no loader: a
    // port remembered for it (a run killed after its last step) is let go.
    StoreWarnings warnings;
    if (FindRememberedPort(portName_, &warnings)) {
      const platform::Status forgotten = ForgetPort(portName_, &warnings);
      if (forgotten) Log("port forgotten: its organizer runs the newest system");
      if (!forgotten)
        Notice("The port " + portName_ + " stays remembered (" + forgotten.error() + ").");
    }
    Warn(warnings);
    Show(Outcome::kNewest);
    link_.Close();
    EndAndClose();
    return Outcome::kNewest;
  }
  if (ui_.KeyHeld(ModifierKey::kShift) && ui_.KeyHeld(ModifierKey::kControl) &&
      ui_.KeyHeld(ModifierKey::kMenu)) {
    const std::string text =
        "ROM File : " + RomFile + "\nMAP File : " + MapFile + "\nwill be sent.";
    // The image's size goes beside the original text: a cut download looks
    // like any other ROM file, and the user may know the flash's size.
    if (Box(text, kConfirmCaption, kConfirmStyle, Told(DescribeRomImage(RomFile))) != kIdOk) {
      if (Cancelled()) {  // Ctrl-C at the terminal's prompt
        link_.Leave();
        return StopCancelled();
      }
      Log("confirmation declined");
      link_.Leave();
      EndAndClose();
      return Outcome::kDeclined;
    }
  }
  return kGoOn;
}

// Steps 10 - 13. `more_to_try`: a loader that did not answer ends the
// attempt in silence, for the next remembered port.
Outcome TKW40Update::Transfer(bool more_to_try) {
  ProgressDlg->SetStatusText("Sending...");
  Log("ROM file: " + RomFile);
  Log(DescribeRomImage(RomFile));
  Log("map file: " + MapFile);
  lastTrace_.clear();
  if (!RememberBeforeSending() && NormalMode) return RefuseUnremembered();
  searching_ = false;
  transferring_ = true;
  transferBegun_ = true;
  countersSeen_ = 0;
  const bool sent = tpx_.TPXWsysPatchSendVQ3(RomFile, MapFile, BaudRate, NormalMode);
  transferring_ = false;
  link_.Close();
  if (sent) {
    ProgressDlg->Show(false);
    ui_.EnableMainWindow(true);
    StoreWarnings warnings;
    // This port only: others may wait in their loaders.
    const platform::Status forgotten = ForgetPort(portName_, &warnings);
    Warn(warnings);
    if (!forgotten) {
      Notice("The port " + portName_ + " stays remembered (" + forgotten.error() +
             "); the next \"Detect\" tries it first and finds the organizer updated.");
    }
    Show(Outcome::kUpdated);
    ui_.CloseProgram();
    return Outcome::kUpdated;
  }
  account_ = tpx_.TransferAccount();
  if (tpx_.TPXGetReproStatus() == 0) {
    ForgetUntouched();
    if (Cancelled()) return StopCancelled();
    if (more_to_try) return Outcome::kNoConnection;
    ProgressDlg->Show(false);
    ui_.EnableMainWindow(true);
    // Without the account only the system's word on the files decides; the
    // library's last text is then shown, never read.
    const bool files_refused = account_
                                   ? account_->files_loaded == 0
                                   : !FileProblem(RomFile).empty() || !FileProblem(MapFile).empty();
    const std::string why =
        files_refused ? UnusableFiles(RomFile, MapFile, lastTrace_) : std::string();
    if (!why.empty()) {
      return Show(
          Outcome::kNoConnection,
          Told("The ROM or map file cannot be sent. The organizer's flash was not changed.", why));
    }
    const std::string stopped = lastTrace_.empty() ? "" : "Stopped: " + lastTrace_;
    if (account_ && NoLoaderAnswered(*account_) && !ProgressDlg->GetCancelled()) {
      // Only a port probed in normal link mode a moment ago was asked in
      // both; a remembered port is asked in the loader alone.
      const std::string where =
          systemAsked_ ? ", neither in its system nor in its loader" : " in its loader";
      return Show(Outcome::kNoConnection,
                  Told("No organizer answered on " + portName_ + where +
                           ". Put the organizer in its docking module in PC-link mode and update "
                           "again; after an interrupted update, press RESET on the organizer "
                           "first. The organizer's flash was not changed.",
                       stopped));
    }
    return Show(Outcome::kNoConnection,
                Told(StoppedSentence(account_, ProgressDlg->GetCancelled(), false), stopped));
  }
  ProgressDlg->Show(false);
  ui_.EnableMainWindow(true);
  return Show(Outcome::kInterrupted, InterruptedDetail());
}

// The port is remembered before the organizer is sent into its loader, not
// after a failure: a program killed or a computer losing power while the
// flash is being written then leaves the port for the next "Detect".
bool TKW40Update::RememberBeforeSending() {
  StoreWarnings warnings;
  previousEntry_ = FindRememberedPort(portName_, &warnings);
  const platform::Status remembered =
      RememberPort({portName_, static_cast<int64_t>(std::time(nullptr)), logPath_}, &warnings);
  Warn(warnings);
  remembered_ = remembered.has_value();
  rememberError_ = remembered_ ? std::string() : remembered.error();
  if (remembered_) {
    Log("port remembered until the update succeeds: " + portName_);
  } else if (!NormalMode) {
    // Already in its loader: not sending would not bring it out.
    Notice("The port " + portName_ + " cannot be remembered (" + rememberError_ +
           "); should this update break off, choose " + portName_ + " by name for the next one.");
  }
  return remembered_;
}

// Nothing would find the organizer again if the run ended with it in its
// loader, so it is not sent there: it is let go as after a declined
// confirmation, still running its system.
Outcome TKW40Update::RefuseUnremembered() {
  Log("not sent into the loader: the port cannot be remembered (" + rememberError_ + ")");
  link_.Leave();
  ProgressDlg->Show(false);
  ui_.EnableMainWindow(true);
  // The store's refusal names its cause and what to do about it.
  const std::string detail = "The port " + portName_ + " cannot be remembered: " + rememberError_ +
                             ". An update that broke off could not be found again, so none was "
                             "begun. The organizer's flash was not changed.";
  return Show(Outcome::kNotRemembered, Told(detail));
}

// The transfer never reached the organizer's flash. From its system it
// never left for its loader, so nothing waits there; one that was in its
// loader already may still wait, so what was remembered before stays.
void TKW40Update::ForgetUntouched() {
  StoreWarnings warnings;
  const platform::Status put_back = NormalMode || !previousEntry_
                                        ? ForgetPort(portName_, &warnings)
                                        : RememberPort(*previousEntry_, &warnings);
  Warn(warnings);
  if (!put_back) {
    Notice("The list of remembered ports could not be put back as it was for " + portName_ + " (" +
           put_back.error() + "); \"Detect\" may try that port needlessly.");
  }
}

BoxDetail TKW40Update::InterruptedDetail() {
  // The library's account says where the transfer stopped; its last text
  // goes into the detail as it is.
  const bool verified = account_ && Verified(*account_);
  const std::string sentence = StoppedSentence(account_, ProgressDlg->GetCancelled(), true);
  std::string detail;
  if (!lastTrace_.empty()) detail.append("Stopped: ").append(lastTrace_).append("\n");
  if (!remembered_) {  // once more: the disk may have room again
    StoreWarnings warnings;
    const platform::Status remembered =
        RememberPort({portName_, static_cast<int64_t>(std::time(nullptr)), logPath_}, &warnings);
    Warn(warnings);
    remembered_ = remembered.has_value();
    if (!remembered_) rememberError_ = remembered.error();
  }
  if (remembered_ && verified) {
    detail.append("The port ")
        .append(portName_)
        .append(" stays remembered until an update there succeeds.");
  } else if (remembered_) {
    detail.append("The port ")
        .append(portName_)
        .append(" is remembered: after the RESET, \"Detect\" finds the organizer in its loader.");
  } else {
    detail.append("The port could not be remembered (").append(rememberError_).append("); choose ");
    detail.append(portName_).append(" by name for the next update.");
  }
  return Told(sentence, detail);
}

}  // namespace vq3
