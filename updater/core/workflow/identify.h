// What an organizer runs and what the settings would send it, without
// writing anything to it: the connection and model check of the update
// workflow, the device record and the ROM lookup, then the organizer's quit
// and the close. No remembered port is read or changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "updater/core/outcomes.h"

namespace vq3 {

class CommandLibrary;

struct IdentifyRequest {
  std::string port;           // a port name, or "Detect": the first organizer on COM1 .. COM9
  std::string settings_path;  // the section "ROM FILE" is read from it
  bool MType = false;
  bool ForceDefault = false;
  std::string DefaultRomFile, DefaultMapFile;
  // A user's cancel (the library's waits then fail); empty: never.
  std::function<bool()> cancelled;
};

enum class IdentifyResult {
  kUpdateApplies,   // `rom` and `map` would be sent
  kNewest,          // no entry applies: the organizer runs the newest system
  kWrongDevice,     // an organizer answered that this utility does not serve
  kNoConnection,    // the port did not open, nothing answered in normal link mode,
                    // or the device record of the organizer that answered did not arrive
  kRomFileMissing,  // an entry of "ROM FILE" names a missing file
  kCancelled,       // the user stopped it (Ctrl-C)
};

// Everything a result means. The front ends show the headline as the
// update's box of the foretold outcome would (its caption and style) and
// take that outcome's exit status and severity.
struct IdentifyRow {
  IdentifyResult result;
  const char* name;      // the report's outcome
  const char* headline;  // the verdict, the original's own words where it has them
  const char* caption;
  uint32_t style;
  Outcome foretold;  // the update's outcome it foretells (an update that applies: updated)
  // The "applies" of the JSON "identify" event; nullptr: no organizer to
  // tell of, no such event.
  const char* applies;
};

// The rows in the order of the enumeration.
inline constexpr IdentifyRow kIdentifyResults[] = {
    {.result = IdentifyResult::kUpdateApplies,
     .name = "update applies",
     .headline = "An update applies.",
     .caption = "System update",
     .style = kMbOk | kMbIconInformation,
     .foretold = Outcome::kUpdated,
     .applies = "update"},
    {.result = IdentifyResult::kNewest,
     .name = Describe(Outcome::kNewest).name,
     .headline = Describe(Outcome::kNewest).text,
     .caption = Describe(Outcome::kNewest).caption,
     .style = Describe(Outcome::kNewest).style,
     .foretold = Outcome::kNewest,
     .applies = "newest"},
    {.result = IdentifyResult::kWrongDevice,
     .name = Describe(Outcome::kWrongDevice).name,
     .headline = Describe(Outcome::kWrongDevice).text,
     .caption = Describe(Outcome::kWrongDevice).caption,
     .style = Describe(Outcome::kWrongDevice).style,
     .foretold = Outcome::kWrongDevice,
     .applies = "not served"},
    // The box's first line: the rest tells what to check, which the report's
    // detail says for the port at hand.
    {.result = IdentifyResult::kNoConnection,
     .name = Describe(Outcome::kNoConnection).name,
     .headline = "Could not connect to the organizer.",
     .caption = Describe(Outcome::kNoConnection).caption,
     .style = Describe(Outcome::kNoConnection).style,
     .foretold = Outcome::kNoConnection,
     .applies = nullptr},
    {.result = IdentifyResult::kRomFileMissing,
     .name = Describe(Outcome::kRomFileMissing).name,
     .headline = "Check .INI file!",
     .caption = "Internal problem",
     .style = kMbOk | kMbIconStop,
     .foretold = Outcome::kRomFileMissing,
     // an entry applies; its file is missing
     .applies = "update"},
    {.result = IdentifyResult::kCancelled,
     .name = Describe(Outcome::kCancelled).name,
     .headline = Describe(Outcome::kCancelled).text,
     .caption = Describe(Outcome::kCancelled).caption,
     .style = Describe(Outcome::kCancelled).style,
     .foretold = Outcome::kCancelled,
     .applies = nullptr},
};

constexpr const IdentifyRow& Describe(IdentifyResult result) {
  return kIdentifyResults[static_cast<int>(result)];
}

static_assert(InEnumerationOrder(kIdentifyResults, &IdentifyRow::result),
              "kIdentifyResults lists the results in the order of the enumeration");

inline const char* IdentifyResultName(IdentifyResult result) {
  return Describe(result).name;
}
inline Outcome ForetoldOutcome(IdentifyResult result) {
  return Describe(result).foretold;
}

struct Identification {
  IdentifyResult result = IdentifyResult::kNoConnection;
  std::string port;  // the port the organizer answered on; empty when none did
  std::string model, system1, system2;
  std::string rom, map;
  std::string detail;  // why, in words, when it is not kUpdateApplies or kNewest
};

Identification IdentifyOrganizer(CommandLibrary& library, const IdentifyRequest& request);

}  // namespace vq3
