// Opening, configuring, flushing and closing the port.
#include <algorithm>
#include <cstring>
#include <string>

#include "linklib/link_state.h"
#include "linklib/linklib_exports.h"
#include "linklib/no_throw.h"
#include "platform/serial.h"

namespace zep {
namespace {

// Why this library's last open failed (ZEPGetOpenRefusal).
platform::OpenRefusal& OpenRefusalKept() {
  static platform::OpenRefusal kept;
  return kept;
}

platform::SerialDevice* Device(int32_t port) {
  return port == ZEP_INVALID_PORT ? nullptr : platform::FindSerial(port);
}

// The line after opening: 9600 bps, 8 data bits, odd parity, 1 stop bit, no
// flow control (the platform's open sets all that), DTR and RTS raised,
// queues and receive buffer empty. Only the open itself can fail; the
// platform layer keeps (and traces) why it did.
int32_t OpenByName(const char* port_name) {
  LinkState& s = State();
  s.error_status = kStatusOk;
  s.message_id = 0;
  s.open_event = false;
  EndDialogue();  // a new port starts in the organizer's normal link mode
  const int32_t port = port_name ? platform::OpenSerial(port_name) : ZEP_INVALID_PORT;
  // Kept at once: the platform's record is the next open's, anywhere in the process.
  OpenRefusalKept() = platform::LastOpenRefusal();
  if (port_name == nullptr) OpenRefusalKept().kind = platform::OpenRefusal::kBadName;
  if (port == ZEP_INVALID_PORT) {
    s.error_status = kStatusOpenFailed;
    return ZEP_INVALID_PORT;
  }
  platform::SerialDevice* device = platform::FindSerial(port);
  // A line that cannot raise them still opens: the organizer's answer, or
  // its silence, tells the rest (a line without modem lines reports success).
  (void)device->SetDtr(true);
  (void)device->SetRts(true);
  FlushZep(port);
  s.open_event = true;
  return port;
}

template <size_t N>
void CopyText(char (&to)[N], const std::string& from) {
  const size_t n = std::min(from.size(), N - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

int32_t CopyRefusal(ZEPOpenRefusal* refusal) {
  if (refusal == nullptr || refusal->size < sizeof refusal->size) return 0;
  const platform::OpenRefusal& kept = OpenRefusalKept();
  ZEPOpenRefusal full{};
  full.size = static_cast<uint32_t>(std::min<size_t>(refusal->size, sizeof full));
  full.kind = kept.kind;
  CopyText(full.name, kept.name);
  CopyText(full.path, kept.path);
  CopyText(full.detail, kept.detail);
  full.node_known = kept.node_known ? 1 : 0;
  full.node_mode = kept.node_mode;
  CopyText(full.node_owner, kept.node_owner);
  CopyText(full.node_group, kept.node_group);
  std::memcpy(refusal, &full, full.size);
  return 1;
}

int32_t Close(int32_t port) {
  if (platform::SerialDevice* device = Device(port)) {
    // The port closes whatever the line says: a DTR that cannot be dropped
    // drops with the descriptor, and the handle is open (Device found it).
    (void)device->SetDtr(false);
    (void)platform::CloseSerial(port);
  }
  EndDialogue();
  LinkState& s = State();
  if (!s.open_event) return 0;
  s.open_event = false;
  return 1;
}

void Flush(int32_t port) {
  if (port == ZEP_INVALID_PORT) return;
  platform::SerialDevice* device = Device(port);
  if (device) device->Purge(true, false);
  LinkState& s = State();
  s.unread_count = 0;
  s.read_position = 0;
  if (device) device->Purge(false, true);
}

}  // namespace
}  // namespace zep

extern "C" {

int32_t OpenZep(int32_t port_number) {
  return zep::NoThrow(ZEP_INVALID_PORT, [&] {
    zep::State().open_event = false;
    return zep::OpenByName(("COM" + std::to_string(port_number)).c_str());
  });
}

int32_t OpenZepByName(const char* port_name) {
  return zep::NoThrow(ZEP_INVALID_PORT, [&] { return zep::OpenByName(port_name); });
}

int32_t ZEPPortGone(int32_t port) {
  return zep::NoThrow(0, [&] {
    const platform::SerialDevice* device = zep::Device(port);
    return device != nullptr && device->Gone() ? 1 : 0;
  });
}

int32_t ZEPGetOpenRefusal(ZEPOpenRefusal* refusal) {
  return zep::NoThrow(0, [&] { return zep::CopyRefusal(refusal); });
}

int32_t CloseZep(int32_t port) {
  return zep::NoThrow(0, [&] { return zep::Close(port); });
}

void FlushZep(int32_t port) {
  zep::NoThrow([&] { zep::Flush(port); });
}

int32_t ZEPSetSpeed(int32_t port, uint32_t bits_per_second) {
  return zep::NoThrow(0, [&] {
    platform::SerialDevice* device = zep::Device(port);
    return device && device->SetSpeed(bits_per_second) ? 1 : 0;
  });
}

int32_t ZEPSetDialogue(int32_t port, int32_t dialogue) {
  return zep::NoThrow(0, [&] {
    if (zep::Device(port) == nullptr) return 0;
    zep::EndDialogue();
    zep::State().loader_dialogue = dialogue == ZEP_DIALOGUE_LOADER;
    return 1;
  });
}

}  // extern "C"
