// The simulated organizer as the far end of an in-memory line, in the process
// clock's time (virtual in tests): the same organizer and link session that
// serve the pseudo-terminal, run inside the host's own calls of the line, so
// a whole update costs milliseconds and a 20-second time-out next to nothing.
//
// Threads: none of its own. Everything runs on the thread that uses the line;
// the calls below are made from that thread too, between the host's calls.
//
// Build: link the static library target `orgsim_core`.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "orgsim/orgsim.h"
#include "platform/memory_line.h"

namespace orgsim {

class VirtualOrganizerImpl;

class ORGSIM_API VirtualOrganizer : public platform::LinePeer {
 public:
  explicit VirtualOrganizer(Config config = {});
  ~VirtualOrganizer() override;
  VirtualOrganizer(const VirtualOrganizer&) = delete;
  VirtualOrganizer& operator=(const VirtualOrganizer&) = delete;

  // The line runs this whenever the host touches it.
  void Run(platform::MemoryLine& line, platform::Tick now) override;

  // The host opened the port. A line does not show that, so its owner tells
  // (when OpenSerial applies the line settings). As on a pseudo-terminal, the
  // organizer drops what it was sending and starts a new session: in normal
  // link mode with its opening message.
  void HostOpened();
  // The RESET switch or a power dip (Organizer::PowerOn). With `port_open`
  // the host still holds the port and the new session serves it at once;
  // otherwise the organizer waits for the next open.
  void Reset(bool port_open);
  // Faults of the loader (Organizer::RefuseNextRequest, StayBusy).
  void RefuseNextRequest(uint8_t status);
  void StayBusy();

  Summary GetSummary() const;
  std::vector<uint8_t> Flash() const;
  bool InLoader() const;

 private:
  std::unique_ptr<VirtualOrganizerImpl> impl_;
};

}  // namespace orgsim
