// How one press of Update can end, and everything each ending means: its
// name in the log, the message box that tells it, the terminal's exit status
// and how bad it is beside the others. Both front ends read this one table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "updater/core/user_interface.h"

namespace vq3 {

enum class Outcome {
  kUpdated,          // success message; the program closes
  kNewest,           // newest message; the program closes
  kDeclined,         // the confirmation was declined; the program closes
  kSettingsRefused,  // start-up had failed: "Check the Setting!!"
  kRomFileMissing,   // an entry of "ROM FILE" names a missing file, or the section is too long
  kNoConnection,     // the flash was not touched
  kWrongDevice,      // an organizer answered that this utility does not serve
  kInterrupted,      // the organizer must be reset and updated again
  kCancelled,        // the user stopped before the organizer was sent into its loader
  kNotRemembered,    // the port could not be remembered, so the loader was not entered
};

struct OutcomeRow {
  Outcome outcome;
  const char* name;  // in the update log and the terminal's outcome line
  const char* text;  // the box that tells it; nullptr: the run showed its own
  const char* caption;
  uint32_t style;
  int exit_code;  // vq3upd-cli's exit status
  int severity;   // higher is worse: a station's exit status is its worst member's
  // The box's first line of detail when the run brings none of its own; "": none.
  const char* plain;
  // The box names the update's log: the run went wrong, and the log tells how.
  bool names_log;
};

// The rows in the order of the enumeration.
inline constexpr OutcomeRow kOutcomes[] = {
    {.outcome = Outcome::kUpdated,
     .name = "updated",
     .text = "The update was successfully completed.",
     .caption = "System update",
     .style = kMbOk | kMbIconInformation,
     .exit_code = 0,
     .severity = 0,
     .plain = "",
     .names_log = false},
    {.outcome = Outcome::kNewest,
     .name = "already newest",
     .text = "This organizer is the newest system !",
     .caption = "System update",
     .style = kMbOk | kMbIconInformation,
     .exit_code = 3,
     .severity = 1,
     .plain = "",
     .names_log = false},
    {.outcome = Outcome::kDeclined,
     .name = "confirmation declined",
     .text = nullptr,
     .caption = nullptr,
     .style = 0,
     .exit_code = 4,
     .severity = 2,
     .plain = "",
     .names_log = true},
    {.outcome = Outcome::kSettingsRefused,
     .name = "settings refused",
     .text = "Check the Setting!!",
     .caption = "Error!",
     .style = kMbOk | kMbIconStop,
     .exit_code = 5,
     .severity = 4,
     .plain = "",
     .names_log = true},
    {.outcome = Outcome::kRomFileMissing,
     .name = "ROM or map file missing",
     .text = nullptr,
     .caption = nullptr,
     .style = 0,
     .exit_code = 5,
     .severity = 4,
     .plain = "",
     .names_log = true},
    {.outcome = Outcome::kNoConnection,
     .name = "no connection",
     .text = "Could not connect to the organizer.\nPlease check all connections and be sure\n"
             "you have selected the proper serial port.",
     .caption = "Communication Error!",
     .style = kMbOk | kMbIconExclamation,
     .exit_code = 7,
     .severity = 6,
     .plain = "No organizer answered.",
     .names_log = true},
    {.outcome = Outcome::kWrongDevice,
     .name = "wrong device",
     .text = "This utility is not for your device !",
     .caption = "Communication Error!",
     .style = kMbOk | kMbIconExclamation,
     .exit_code = 6,
     .severity = 5,
     .plain = "The organizer that answered is of a model this utility does not update.",
     .names_log = true},
    // An organizer left in its loader needs a person at once: the worst.
    {.outcome = Outcome::kInterrupted,
     .name = "interrupted",
     .text = "Communication with the organizer has been\ninterrupted.\nPlease press the RESET "
             "switch at the bottom of\nthe unit and try update again.",
     .caption = "Communication Error!",
     .style = kMbOk | kMbIconExclamation,
     .exit_code = 8,
     .severity = 8,
     .plain = "The organizer stopped answering while it was telling its model and system.",
     .names_log = true},
    // Nothing to reset, but nothing was done: above a decline.
    {.outcome = Outcome::kCancelled,
     .name = "cancelled",
     .text = "Cancelled. The organizer's flash was not changed.",
     .caption = "System update",
     .style = kMbOk | kMbIconExclamation,
     .exit_code = 130,
     .severity = 3,
     .plain = "",
     .names_log = true},
    // A start refused for the user's state folder, as one for the settings:
    // nothing was done and the user has something to fix first.
    {.outcome = Outcome::kNotRemembered,
     .name = "port cannot be remembered",
     .text = "The update was not started.",
     .caption = "Error!",
     .style = kMbOk | kMbIconStop,
     .exit_code = 5,
     .severity = 4,
     .plain = "",
     .names_log = true},
};

// A failure of the program itself (vq3upd-cli's exit status 1, or a member
// of a station that ended without an outcome) ranks between no connection
// and an interrupted update.
inline constexpr int kInternalFailureSeverity = 7;

constexpr const OutcomeRow& Describe(Outcome outcome) {
  return kOutcomes[static_cast<int>(outcome)];
}

// A table indexed by an enumeration: row i describes its value i.
template <typename Row, std::size_t N, typename Enum>
constexpr bool InEnumerationOrder(const Row (&rows)[N], Enum Row::*key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(rows[i].*key) != i) return false;
  }
  return true;
}
static_assert(InEnumerationOrder(kOutcomes, &OutcomeRow::outcome),
              "kOutcomes lists the outcomes in the order of the enumeration");

inline const char* OutcomeName(Outcome outcome) {
  return Describe(outcome).name;
}

}  // namespace vq3
