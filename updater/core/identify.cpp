#include "updater/core/identify.h"

#include <cstdint>

#include "platform/serial.h"
#include "updater/core/command_library.h"
#include "updater/core/qim_record.h"
#include "updater/core/rom_lookup.h"
#include "updater/core/update_form.h"
#include "updater/core/user_interface.h"

namespace vq3 {
namespace {

constexpr int kScannedPorts = 9;  // COM1 .. COM9, as "Detect" searches

// The lookup tells a missing file in a message box; here its text becomes
// the identification's detail, so the front end decides how to show it.
class KeptMessages : public UserInterface {
 public:
  int ShowMessage(const std::string& text, const std::string&, uint32_t,
                  const std::string& detail) override {
    // The facts for the service desk; the plain sentence says less.
    const DetailParts parts = SplitDetail(detail);
    const std::string& facts = parts.technical.empty() ? parts.summary : parts.technical;
    kept = text + (facts.empty() ? "" : " (" + facts + ")");
    return kIdOk;
  }
  void ReportStartupFailure(const std::string&, const std::string&, const std::string&) override {}
  bool KeyHeld(ModifierKey) override { return false; }
  void AddPort(const std::string&) override {}
  std::string PortText() override { return {}; }
  void SelectPort(const std::string&) override {}
  void SetCaption(const std::string&) override {}
  void EnableMainWindow(bool) override {}
  void CloseProgram() override {}

  std::string kept;
};

enum class Answer { kNone, kAnswered };

// Opens `port` and asks for the link start; the connection stays open only
// when the organizer answered.
Answer Connect(CommandLibrary& tpx, const std::string& port, std::string* why) {
  if (!tpx.TPXOpen(port)) {
    *why = platform::LastOpenError();
    if (why->empty()) *why = port + " did not open";
    return Answer::kNone;
  }
  if (tpx.TPXReceiveStart()) return Answer::kAnswered;
  tpx.TPXClose();
  // An organizer in its loader after an interrupted update is silent here:
  // only the update itself reaches it, with the default files.
  *why = "nothing answered on " + port +
         " in the normal link mode (an organizer waiting in its loader answers only an update)";
  return Answer::kNone;
}

// The device record of the organizer answering on the open port: its lines
// into `id`; whether it begins with a served model into `served`.
bool FetchRecord(CommandLibrary& tpx, const IdentifyRequest& request, Identification* id,
                 bool* served) {
  DeviceBlock block(tpx);
  const bool fetched = block.Fetch();
  *served =
      fetched && (request.ForceDefault || ModelServed(request.MType, block.data(), block.length()));
  if (fetched && block.data() != nullptr) {
    ParseQimAll record(block.data(), block.length());
    id->model = record.GetModelName();
    id->system1 = record.GetSystemLine1();
    id->system2 = record.GetSystemLine2();
  }
  return fetched;
}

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
  KeptMessages messages;
  RomFiles files;
  switch (
      FindRomFiles(request.settings_path, id->model, id->system1, id->system2, messages, &files)) {
    case LookupResult::kFound:
      id->rom = files.rom;
      id->map = files.map;
      id->result = IdentifyResult::kUpdateApplies;
      break;
    case LookupResult::kNone:
      id->result = IdentifyResult::kNewest;
      break;
    case LookupResult::kMissingFile:
      id->result = IdentifyResult::kRomFileMissing;
      id->detail = messages.kept;
      break;
  }
}

}  // namespace

const char* IdentifyResultName(IdentifyResult result) {
  switch (result) {
    case IdentifyResult::kUpdateApplies:
      return "update applies";
    case IdentifyResult::kNewest:
      return "already newest";
    case IdentifyResult::kWrongDevice:
      return "wrong device";
    case IdentifyResult::kNoConnection:
      return "no connection";
    case IdentifyResult::kRomFileMissing:
      return "ROM or map file missing";
  }
  return "unknown";
}

Outcome ForetoldOutcome(IdentifyResult result) {
  switch (result) {
    case IdentifyResult::kUpdateApplies:
      return Outcome::kUpdated;
    case IdentifyResult::kNewest:
      return Outcome::kNewest;
    case IdentifyResult::kWrongDevice:
      return Outcome::kWrongDevice;
    case IdentifyResult::kNoConnection:
      return Outcome::kNoConnection;
    case IdentifyResult::kRomFileMissing:
      return Outcome::kRomFileMissing;
  }
  return Outcome::kNoConnection;
}

Identification IdentifyOrganizer(CommandLibrary& tpx, const IdentifyRequest& request) {
  Identification id;
  tpx.TPXUserCancel(0);
  tpx.TPXSetSpeed(9600);
  std::string why;
  bool fetched = false, served = false;
  if (request.port == kDetect) {
    // The search of "Detect" without its fall-back to the remembered port
    // (an organizer there waits in its loader and has nothing to tell).
    for (int n = 1; n <= kScannedPorts && id.port.empty(); ++n) {
      const std::string port = "COM" + std::to_string(n);
      if (Connect(tpx, port, &why) == Answer::kAnswered) id.port = port;
    }
    if (id.port.empty()) why = "no organizer answered on COM1 to COM9";
  } else if (Connect(tpx, request.port, &why) == Answer::kAnswered) {
    id.port = request.port;
  }
  if (!id.port.empty()) {
    fetched = FetchRecord(tpx, request, &id, &served);
    // As the update: a record that never arrives is a fault of the line,
    // not of the model, and the search stops at the organizer that answered.
    if (!fetched) {
      id.result = IdentifyResult::kNoConnection;
      id.detail = "An organizer answered on " + id.port + ", but its device record did not arrive.";
    }
  }
  if (id.port.empty()) {
    id.result = IdentifyResult::kNoConnection;
    id.detail = why;
    return id;
  }
  if (fetched) Decide(request, served, &id);
  // Leave the organizer's link as a declined update does: nothing written.
  tpx.TPXWsysQuit();
  tpx.TPXClose();
  return id;
}

}  // namespace vq3
