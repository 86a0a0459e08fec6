#include "updater/core/outcome_detail.h"

#include <optional>

#include "cmdlib/cmdlib_texts.h"
#include "updater/core/settings_file.h"

namespace vq3 {

// Whether the transfer had begun to write the flash when it stopped. The
// library's failure text names its step; the steps before ProgramRemoteFlash
// only stage the image in the organizer's RAM. Without such a text the worst
// is assumed.
bool FlashReached(const std::string& trace) {
  const std::optional<tpx_text::StepFailure> failure = tpx_text::ParseStepFailure(trace);
  return !failure || failure->step >= tpx_text::kStepProgramFlash;
}

// The data-bank format is the last step: it is sent once the checksum over
// the whole flash passed and the start-up jump was removed, and the
// organizer formats without answering. Failing there, the organizer holds
// its new system, verified, and starts it after its RESET.
bool OnlyFormatUnconfirmed(const std::string& trace) {
  const std::optional<tpx_text::StepFailure> failure = tpx_text::ParseStepFailure(trace);
  return failure && failure->step == tpx_text::kStepFormatDatabank;
}

// What ended a transfer, in a user's words, from the library's last trace.
// `written`: the organizer had entered its loader, so its flash was changing.
std::string StoppedSentence(const std::string& trace, bool cancelled, bool written) {
  const std::string when = written ? " while the new system was being written."
                                   : " before any of the new system was written.";
  const std::optional<tpx_text::StepFailure> failure = tpx_text::ParseStepFailure(trace);
  const tpx_text::Cause cause = failure ? failure->cause : tpx_text::Cause::kOther;
  if (cancelled || cause == tpx_text::Cause::kCancelled) return "The update was cancelled" + when;
  if (cause == tpx_text::Cause::kNoAnswer) return "The organizer stopped answering" + when;
  if (cause == tpx_text::Cause::kStatus) return "The organizer refused a request" + when;
  return "The update stopped" + when;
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
std::string UnusableFiles(const std::string& rom, const std::string& map,
                          const std::string& trace) {
  std::string reason;
  for (const std::string* file : {&rom, &map}) {
    const std::string problem = FileProblem(*file);
    if (!problem.empty()) {
      reason = *file + ": " + problem;
      break;
    }
  }
  if (reason.empty()) reason = trace;
  if (reason.empty()) return {};
  std::string text = "The ROM file \"";
  text.append(rom).append("\" and map file \"").append(map).append("\" cannot be sent: ");
  return text.append(reason).append("\nCheck .INI file!");
}

}  // namespace vq3
