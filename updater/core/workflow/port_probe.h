// The first steps on a port, alike for an update and for an identification:
// open it, wait for the organizer's opening message, fetch its device record
// and check its model. One probe, so that both tell the same fault alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "updater/core/workflow/organizer_link.h"

namespace vq3 {

enum class PortAnswer {
  kNotOpened,  // the port did not open (`why`); nothing is open
  kSilent,     // nothing answered in normal link mode; the port stays open
               // (an organizer in its loader is silent here: an update goes on)
  kCancelled,  // a cancel came while the link waited; quit where it stood, closed
  kServed,     // an organizer this utility serves, or any when the model is not
               // checked; the link stays open
  kNotServed,  // an organizer of a model not served; the link stays open
  kNoRecord,   // an organizer answered, its device record did not arrive (a
               // fault of the line, not of the model); the link stays open
};

enum class RecordCheck {
  kSkip,                // an answer is enough (ForceDefault in an update)
  kFetch,               // fetch the record, take any model (ForceDefault, identifying)
  kFetchAndCheckModel,  // fetch the record and serve only the family's models
};

struct PortProbe {
  PortAnswer answer = PortAnswer::kNotOpened;
  std::string why;                      // kNotOpened: the system's reason
  bool device_there = false;            // kNotOpened: a device is there that did
                                        // not open (denied, in use, no tty)
  bool record_seen = false;             // a block came back, whole or not
  std::string record_start;             // its first seven bytes, as the update log shows them
  std::string model, system1, system2;  // its lines, when a block came back
  OrganizerLink link;                   // the port, held as the answer says
};

// The model check: the block begins with a model of the family `mtype`
// selects (the TQ family, else the TR family), compared byte for byte.
bool ModelServed(bool mtype, const void* block, uint32_t length);
// The models of that family in words: "TR-100 and TR-150".
std::string ServedModels(bool mtype);

// `MType`: the TQ family is served instead of the TR family. `cancelled`
// tells a user's cancel (the library's waits then fail); empty: never.
PortProbe ProbePort(CommandLibrary& library, const std::string& port, RecordCheck check, bool MType,
                    const std::function<bool()>& cancelled);

}  // namespace vq3
