#include "updater/core/report/outcome_detail.h"

#include "updater/core/settings/settings_file.h"

namespace vq3 {

bool Verified(const TPXTransferAccount& account) {
  return account.step == 7;  // the format call follows the verified checksum and start-up
}

// Step 6 removes the loader's start-up jump, after the checksum passed.
bool FormatMayBeMissing(const TPXTransferAccount& account) {
  return account.step == 6 || (account.step == 7 && account.format_confirmed == 0);
}

bool NoLoaderAnswered(const TPXTransferAccount& account) {
  return account.phase == TPX_PHASE_READY_WAIT && account.ready_answers == 0 &&
         account.cause == TPX_CAUSE_NO_ANSWER;
}

namespace {

// Who stopped the transfer, as the subject of its sentence.
std::string Stopper(const TPXTransferAccount& a, bool cancelled) {
  if (cancelled || a.cause == TPX_CAUSE_CANCELLED) return "The update was cancelled";
  switch (a.cause) {
    case TPX_CAUSE_NO_ANSWER:
      if (a.phase == TPX_PHASE_PATCH_COMMAND) {
        return "The organizer did not confirm the command that sends it into its loader";
      }
      return "The organizer stopped answering";
    case TPX_CAUSE_PORT_LOST:
      return "The connection to the organizer was lost (its port or adapter went away)";
    case TPX_CAUSE_STATUS:
      return "The organizer refused a request";
    case TPX_CAUSE_OUT_OF_STEP:
      return "The organizer's answer did not fit the request";
    case TPX_CAUSE_BUSY:
      return "The organizer's loader stayed busy for two minutes";
    case TPX_CAUSE_FILES:
      return "The ROM file could not be read to its end";
    default:
      return "The update stopped";
  }
}

}  // namespace

std::string StoppedSentence(const std::optional<TPXTransferAccount>& account, bool cancelled,
                            bool loader_left) {
  if (!account) {
    const std::string who = cancelled ? "The update was cancelled" : "The update stopped";
    if (!loader_left) return who + " before any of the new system was written.";
    return who +
           " after the organizer was sent into its loader; this program's command library does "
           "not tell how far the update got, so the organizer's flash may have been changed.";
  }
  const TPXTransferAccount& a = *account;
  const std::string who = Stopper(a, cancelled);
  if (Verified(a) && a.format_confirmed != 0) {
    return who +
           " after its last step: the new system is written and verified, and the organizer "
           "took the call to format its data bank. Press RESET on the organizer: it then starts "
           "its new system.";
  }
  if (Verified(a)) {
    return who +
           " at the last step: the new system is written and verified, but whether the organizer "
           "formatted its data bank is not known. Store nothing in the organizer until you have "
           "checked its data bank; should it not be empty and usable, format it on the "
           "organizer. Press RESET on the organizer: it then starts its new system.";
  }
  if (a.step == 6) {
    // Whether the start-up jump is gone decides where the RESET leads.
    return who +
           " while the organizer's start-up was being changed: the new system is written and "
           "verified. Press RESET on the organizer: if it then waits in its loader, update "
           "again; if it starts its new system, its data bank was not formatted, so store "
           "nothing in it until you have checked its data bank, and format it on the organizer "
           "should it not be empty and usable.";
  }
  // A lost port is the user's to bring back before anything else helps.
  const std::string then =
      a.cause == TPX_CAUSE_PORT_LOST && !cancelled
          ? " Check the cable and the adapter, press RESET on the organizer and update again."
          : "";
  if (a.flash_begun != 0) return who + " while the new system was being written." + then;
  if (a.system_write_sent != 0) {
    return who +
           " while the new system was being sent into the organizer's memory; its flash was not "
           "changed yet." +
           then;
  }
  if (a.loader_entered == TPX_TAKEN_PERHAPS) {
    return who + ": it may have entered its loader, and nothing of the new system was written." +
           then;
  }
  return who + "; nothing of the new system was written." + then;
}

TransferPhase PhaseOf(const TPXTransferAccount& a) {
  switch (a.phase) {
    case TPX_PHASE_FILES:
      return TransferPhase::kFiles;
    case TPX_PHASE_PATCH_COMMAND:
    case TPX_PHASE_READY_WAIT:
      return TransferPhase::kLoader;
    case TPX_PHASE_STEPS:
      if (a.step <= 2) return TransferPhase::kPreparing;
      if (a.step == 3) return TransferPhase::kStaging;
      if (a.step == 4) return TransferPhase::kFlashing;
      return TransferPhase::kFinishing;
    case TPX_PHASE_ENDED:
      return TransferPhase::kEnded;
    default:
      return TransferPhase::kUnknown;
  }
}

namespace {

struct PhaseRow {
  TransferPhase phase;
  const char* name;
};
constexpr PhaseRow kPhaseNames[] = {
    {TransferPhase::kUnknown, ""},
    {TransferPhase::kFiles, "files"},
    {TransferPhase::kLoader, "loader"},
    {TransferPhase::kPreparing, "preparing"},
    {TransferPhase::kStaging, "staging"},
    {TransferPhase::kFlashing, "flashing"},
    {TransferPhase::kFinishing, "finishing"},
    {TransferPhase::kEnded, "ended"},
};

}  // namespace

const char* PhaseName(TransferPhase phase) {
  for (const PhaseRow& row : kPhaseNames) {
    if (row.phase == phase) return row.name;
  }
  return "";
}

TransferPhase PhaseByName(const std::string& name) {
  for (const PhaseRow& row : kPhaseNames) {
    if (name == row.name) return row.phase;
  }
  return TransferPhase::kUnknown;
}

const char* PlainSentence(Outcome outcome) {
  return Describe(outcome).plain;
}

// The framework's report adds a full stop when the text's last character
// sorts after it: "Failed to initialize DLLs." but "Invalid file setting!".
std::string WithFullStop(std::string text) {
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

// Why the command library refused the ROM image and map before sending
// anything: the system's word on a file it cannot read, else the library's
// own trace ("ROM file shorter than 64KB.", "Insufficient information in
// .MAP file.", ...). Empty when neither tells.
std::string UnusableFiles(const std::string& rom, const std::string& map, const std::string& said) {
  std::string reason;
  for (const std::string* file : {&rom, &map}) {
    const std::string problem = FileProblem(*file);
    if (!problem.empty()) {
      reason = *file + ": " + problem;
      break;
    }
  }
  if (reason.empty()) reason = said;
  if (reason.empty()) return {};
  std::string text = "The ROM file \"";
  text.append(rom).append("\" and map file \"").append(map).append("\" cannot be sent: ");
  return text.append(reason).append("\nCheck .INI file!");
}

}  // namespace vq3
