// The ports where an organizer may wait in its loader: one entry per port
// (the port, when its update began to send, the update's log), kept in
// $XDG_STATE_HOME/vq3upd/RememberedPorts. Single updates, the members of a
// station run, "Detect" and the window all use this one store.
//
// An update remembers its port before the organizer is sent into its loader
// and forgets it after a success, or when the organizer never left its
// system, so a killed program or a power cut strands nothing. Each change
// reads, changes and rewrites the store under a lock (RememberedPorts.lock)
// and replaces it atomically, so updates ending at once lose no entry.
//
//   vq3upd remembered ports 1
//   COM2<TAB>1714567890<TAB>/home/ann/.local/state/vq3upd/logs/update-20240501-143130.log
//
// When a port or a log path is not plain text (not UTF-8, a control
// character, a backslash), the file begins "vq3upd remembered ports 2" and
// every field holds each such byte, and each backslash, as \xNN.
//
// The files "PrevPort" (one port) and "StationPorts" (one port a line) of
// earlier versions are taken over the first time the store is used, then
// removed. A state file that cannot be what it should be (binary data,
// garbage, too large, a folder) is renamed aside with a warning that names
// it; its bytes are never shown. So is a lock file that is not a regular file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/expected.h"

namespace vq3 {

constexpr char kRememberedPortsFile[] = "RememberedPorts";
constexpr char kPrevPortFile[] = "PrevPort";
constexpr char kStationPortsFile[] = "StationPorts";

struct RememberedPort {
  std::string port;
  int64_t when = 0;  // seconds since 1970
  std::string log;   // the update's log; empty when not known
  bool operator==(const RememberedPort&) const = default;
};

// What the store says beside its results: a file set aside or that could
// not be used. Each names its file and never quotes it.
using StoreWarnings = std::vector<std::string>;

// A port name the store keeps: any name the system can open, 1 to 4095
// bytes (a path in a folder whose name is not UTF-8 too). The file holds a
// name that is not plain text escaped; what a terminal shows of it passes
// the outside-text filter.
bool StorablePort(const std::string& port);

// Every remembered port, the newest first.
std::vector<RememberedPort> ReadRememberedPorts(StoreWarnings* warnings = nullptr);
std::optional<RememberedPort> FindRememberedPort(const std::string& port,
                                                 StoreWarnings* warnings = nullptr);
// Adds the entry, or replaces the one of the same port; the store is on the
// disk (file and folder synced) when it succeeds. A change is made under the
// store's lock or not at all: a run that wrote back its older copy without
// the lock would drop the port another run had just remembered.
[[nodiscard]] platform::Status RememberPort(const RememberedPort& entry,
                                            StoreWarnings* warnings = nullptr);
// Removes the entry of `port` and no other; the file goes with its last
// entry. Succeeds when the port is not remembered afterwards.
[[nodiscard]] platform::Status ForgetPort(const std::string& port,
                                          StoreWarnings* warnings = nullptr);

// The name a port is remembered by: a device path given relative to the
// current folder (./organizer) becomes absolute, so that a run started in
// another folder finds it; a COM name takes its one spelling (COM12 for
// com12), as the store keeps it; absolute paths stay as they are.
std::string RememberedName(const std::string& port);

// How long a change waits for the store's lock before it is refused; tests
// change it.
void SetStoreLockWaitMs(int wait_ms);

// "2024-05-01 14:31", local time.
std::string WhenText(int64_t when);

}  // namespace vq3
