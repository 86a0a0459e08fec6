// The virtual organizer on a port of the process's own: an in-memory line
// registered under a COM name, so the real libraries open it by name, and a
// virtual clock, so a whole update costs milliseconds of the test's time.
#pragma once

#include <memory>
#include <string>

#include "orgsim/virtual_organizer.h"
#include "platform/clock.h"
#include "platform/memory_line.h"

namespace vq3test {

class VirtualPort {
 public:
  // Registers the line as `name`; the organizer starts at power-on with `config`.
  explicit VirtualPort(const std::string& name, orgsim::Config config = {});
  ~VirtualPort();
  VirtualPort(const VirtualPort&) = delete;
  VirtualPort& operator=(const VirtualPort&) = delete;

  orgsim::VirtualOrganizer& organizer() { return organizer_; }
  platform::MemoryLine& line();
  // Lets `ms` of virtual time pass with the host silent, as a real organizer
  // goes on with what it was doing after the host let go of the port.
  void Idle(uint32_t ms);

 private:
  class Line;
  std::string name_;
  orgsim::VirtualOrganizer organizer_;
  std::shared_ptr<Line> line_;
};

}  // namespace vq3test
