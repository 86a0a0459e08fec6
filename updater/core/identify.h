// What an organizer runs and what the settings would send it, without
// writing anything to it: the connection and model check of the update
// workflow, the device record and the ROM lookup, then the organizer's quit
// and the close. No remembered port is read or changed.
#pragma once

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
};

enum class IdentifyResult {
  kUpdateApplies,   // `rom` and `map` would be sent
  kNewest,          // no entry applies: the organizer runs the newest system
  kWrongDevice,     // an organizer answered that this utility does not serve
  kNoConnection,    // the port did not open, or nothing answered in normal link mode
  kRomFileMissing,  // an entry of "ROM FILE" names a missing file
};
const char* IdentifyResultName(IdentifyResult result);
// The update's outcome that the result foretells (an update that applies:
// updated), whose exit status and severity it takes.
Outcome ForetoldOutcome(IdentifyResult result);

struct Identification {
  IdentifyResult result = IdentifyResult::kNoConnection;
  std::string port;  // the port the organizer answered on; empty when none did
  std::string model, system1, system2;
  std::string rom, map;
  std::string detail;  // why, in words, when it is not kUpdateApplies or kNewest
};

Identification IdentifyOrganizer(CommandLibrary& library, const IdentifyRequest& request);

}  // namespace vq3
