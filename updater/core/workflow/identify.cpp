#include "updater/core/workflow/identify.h"

#include "updater/core/workflow/port_search.h"

#include <vector>

#include "updater/core/settings/rom_lookup.h"
#include "updater/core/user_interface.h"
#include "updater/core/workflow/command_library.h"
#include "updater/core/workflow/port_probe.h"
#include "updater/core/workflow/update_form.h"

namespace vq3 {
namespace {

// With the record fetched: the model check and the lookup.
void Decide(const IdentifyRequest& request, bool served, Identification* id) {
  if (!served) {
    id->result = IdentifyResult::kWrongDevice;
    id->detail = "model \"" + id->model + "\" is not of the served family";
    return;
  }
  if (request.ForceDefault) {
    id->rom = request.DefaultRomFile;
    id->map = request.DefaultMapFile;
    id->result = IdentifyResult::kUpdateApplies;
    return;
  }
  const RomLookup lookup = FindRomFiles(request.settings_path, id->model, id->system1, id->system2);
  switch (lookup.result) {
    case LookupResult::kFound:
      id->rom = lookup.files.rom;
      id->map = lookup.files.map;
      id->result = IdentifyResult::kUpdateApplies;
      break;
    case LookupResult::kNone:
      id->result = IdentifyResult::kNewest;
      break;
    case LookupResult::kMissingFile: {
      // The box's text with the facts for the service desk; the plain
      // sentence of its detail says less.
      const std::string& facts = lookup.detail.facts;
      id->result = IdentifyResult::kRomFileMissing;
      id->detail = lookup.problem + (facts.empty() ? "" : " (" + facts + ")");
      break;
    }
  }
}

}  // namespace

Identification IdentifyOrganizer(CommandLibrary& tpx, const IdentifyRequest& request) {
  Identification id;
  tpx.TPXUserCancel(0);
  tpx.TPXSetSpeed(9600);
  // The model check of the update; with ForceDefault any model is taken, but
  // its record is still fetched, for the report.
  const RecordCheck check =
      request.ForceDefault ? RecordCheck::kFetch : RecordCheck::kFetchAndCheckModel;
  // "Detect" without its fall-back to the remembered ports (an organizer
  // there waits in its loader and has nothing to tell).
  PortProbe probe;
  std::string why;
  if (request.port == kDetect) {
    PortSearch search = SearchPorts(tpx, check, request.MType, request.cancelled);
    probe = std::move(search.probe);
    id.port = search.port;
    why = search.refused.empty()
              ? "no organizer answered on COM1 to COM9"
              : WithRefusals("no organizer answered on COM1 to COM9.", search.refused);
  } else {
    probe = ProbePort(tpx, request.port, check, request.MType, request.cancelled);
    if (probe.answer == PortAnswer::kNotOpened) {
      why = probe.why;
    } else if (probe.answer == PortAnswer::kSilent) {
      probe.link.Close();
      // An organizer in its loader after an interrupted update is silent
      // here: only the update itself reaches it, with the default files.
      why = "nothing answered on " + request.port +
            " in the normal link mode (an organizer waiting in its loader answers only an update)";
    } else {
      id.port = request.port;
    }
  }
  if (probe.answer == PortAnswer::kCancelled) {
    id.result = IdentifyResult::kCancelled;
    id.port.clear();
    return id;  // the probe closed the port
  }
  if (id.port.empty()) {
    id.result = IdentifyResult::kNoConnection;
    id.detail = why;
    return id;
  }
  if (probe.answer == PortAnswer::kNoRecord) {
    // As the update: a record that never arrives is a fault of the line, not
    // of the model, and the search stops at the organizer that answered.
    id.result = IdentifyResult::kNoConnection;
    id.detail = "An organizer answered on " + id.port + ", but its device record did not arrive.";
  } else {
    id.model = probe.model;
    id.system1 = probe.system1;
    id.system2 = probe.system2;
    Decide(request, probe.answer == PortAnswer::kServed, &id);
  }
  // Leave the organizer's link as a declined update does: nothing written.
  probe.link.Leave();
  // A cancel that came once the organizer had answered still ends it.
  if (request.cancelled && request.cancelled()) {
    const std::string port = id.port;
    id = Identification{};
    id.result = IdentifyResult::kCancelled;
    id.port = port;
  }
  return id;
}

}  // namespace vq3
