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
#include "platform/trace.h"
#include "platform/user_state.h"
#include "updater/core/settings/kit_path.h"
#include "updater/core/settings/profile.h"
#include "updater/core/settings/rom_image_size.h"
#include "updater/core/settings/rom_lookup.h"
#include "updater/core/settings/settings_file.h"
#include "updater/core/user_interface.h"
#include "updater/core/workflow/command_library.h"
#include "updater/core/workflow/port_search.h"
#include "updater/core/workflow/qim_record.h"

namespace vq3 {

// "Detect" found no organizer in its system: one may wait in its loader
// where an update broke off. Every remembered port is tried, the newest
// first; one that does not open, or whose loader does not answer, is passed
// for the next. The organizer gets the default files. A search that finds
// nothing ends by naming each port with a device it could not open, and why:
// a user kept out of their own port learns it here, not from the log.
Outcome TKW40Update::RecoverRemembered(PortRefusals refused) {
  StoreWarnings warnings;
  const std::vector<RememberedPort> remembered = ReadRememberedPorts(&warnings);
  Warn(warnings);
  if (remembered.empty()) {
    Log("no organizer answered; no port is remembered");
    // The empty name, which does not open, as the original does: the failure
    // is the expected answer and the box below tells it.
    (void)Open(portName_);
    Show(Outcome::kNoConnection,
         WithRefusals("No organizer answered on COM1 to COM9, and no interrupted update is "
                      "remembered.",
                      refused));
    EndQuietly();
    return Outcome::kNoConnection;
  }
  std::string before = "No organizer answered in its system on COM1 to COM9";
  for (size_t i = 0; i < remembered.size(); ++i) {
    const RememberedPort& entry = remembered[i];
    const std::string where =
        entry.port + ", where an update was interrupted on " + WhenText(entry.when);
    Log("remembered port " + entry.port +
        ", log of its update: " + (entry.log.empty() ? "not known" : entry.log));
    portName_ = entry.port;
    NormalMode = false;
    systemAsked_ = false;
    if (std::any_of(refused.begin(), refused.end(),
                    [&entry](const auto& seen) { return seen.first == entry.port; })) {
      // Refused in the search a moment ago (most often another run updating
      // it): told once, at the end, rather than tried again.
      Notice(before + "; " + where + ", did not open.");
      before = entry.port + " did not open";
      continue;
    }
    Notice(before + "; trying " + where + ", for an organizer waiting in its loader.");
    if (!Open(portName_)) {
      refused.emplace_back(entry.port, lastOpenError_);
      before = entry.port + " did not open";
      continue;
    }
    const bool more = i + 1 < remembered.size();
    const Outcome outcome = UpdateConnected(more);
    // In its loader the organizer answers the transfer or nothing at all.
    if (!more || outcome != Outcome::kNoConnection) return outcome;
    before = "No organizer answered in its loader on " + entry.port;
  }
  Show(Outcome::kNoConnection,
       WithRefusals("No organizer answered on COM1 to COM9, nor on a remembered port.", refused));
  EndQuietly();
  return Outcome::kNoConnection;
}

TKW40Update::Step TKW40Update::ConnectNamedPort(const std::string& port) {
  portName_ = port;
  PortProbe probe = ProbePort(tpx_, port, Check(), MType, [this] { return Cancelled(); });
  link_ = std::move(probe.link);
  LogRecord(probe);
  switch (probe.answer) {
    case PortAnswer::kNotOpened:
      lastOpenError_ = probe.why;
      Show(Outcome::kNoConnection, lastOpenError_);
      EndQuietly();
      return Outcome::kNoConnection;
    case PortAnswer::kSilent:
      // Silence in normal link mode: an organizer waiting in its loader.
      NormalMode = false;
      systemAsked_ = true;
      return kGoOn;
    case PortAnswer::kServed:
      return kGoOn;
    case PortAnswer::kCancelled:
    case PortAnswer::kNotServed:
    case PortAnswer::kNoRecord:
      return StopAt(port, probe);
  }
  return Outcome::kNoConnection;
}

// The model check of the search and of a named port; ForceDefault takes
// any organizer that answers.
RecordCheck TKW40Update::Check() const {
  return ForceDefault ? RecordCheck::kSkip : RecordCheck::kFetchAndCheckModel;
}

// The record's beginning goes into the log, served or not.
void TKW40Update::LogRecord(const PortProbe& probe) {
  if (probe.record_seen) {
    Log("organizer: \"" + probe.record_start + "\"" +
        (probe.answer == PortAnswer::kServed ? "" : ", not served"));
  }
}

// An organizer answered the link's opening on `port` and was not taken. A
// record that never arrived tells nothing of the model: the line failed
// there, which is no fault of the model, and the search stops at the
// organizer that answered rather than call it absent.
Outcome TKW40Update::StopAt(const std::string& port, const PortProbe& probe) {
  if (probe.answer == PortAnswer::kCancelled) return StopCancelled();  // closed already
  link_.Leave();
  if (probe.answer == PortAnswer::kNoRecord) {
    Log("device record did not arrive on " + port);
    Show(Outcome::kNoConnection, "An organizer answered on " + port +
                                     ", but its device record did not arrive. The organizer's "
                                     "flash was not changed.");
    EndQuietly();
    return Outcome::kNoConnection;
  }
  Show(Outcome::kWrongDevice, "The organizer on " + port + " answered as " +
                                  (probe.model.empty() ? std::string("a model without a name")
                                                       : "\"" + probe.model + "\"") +
                                  "; this utility serves " + ServedModels(MType) + ".");
  EndQuietly();
  return Outcome::kWrongDevice;
}

// The port the update runs on is selected in the list; one the list lacks (a
// remembered device path, a port named on the command line) is added, so the
// next press of Update finds it there instead of an empty selection.
void TKW40Update::SelectListedPort() {
  if (std::find(listedPorts_.begin(), listedPorts_.end(), portName_) == listedPorts_.end()) {
    ui_.AddPort(portName_);
    listedPorts_.push_back(portName_);
  }
  ui_.SelectPort(portName_);
}

}  // namespace vq3
