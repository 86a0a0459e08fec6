#include "tests/support/virtual_port.h"

#include "platform/serial.h"

namespace vq3test {

// A host's open applies the line settings; a line shows nothing else of it,
// so this one tells the organizer, which starts a new session as it does
// when a pseudo-terminal is opened.
class VirtualPort::Line : public platform::MemoryLine {
 public:
  explicit Line(orgsim::VirtualOrganizer& organizer)
      : MemoryLine(&organizer), organizer_(organizer) {}
  bool ApplyLineSettings() override {
    const bool applied = MemoryLine::ApplyLineSettings();
    if (applied) organizer_.HostOpened();
    return applied;
  }

 private:
  orgsim::VirtualOrganizer& organizer_;
};

VirtualPort::VirtualPort(const std::string& name, orgsim::Config config)
    : name_(name), organizer_(std::move(config)), line_(std::make_shared<Line>(organizer_)) {
  platform::RegisterInProcessLine(name_, line_);
}

VirtualPort::~VirtualPort() {
  platform::UnregisterInProcessLine(name_);
}

platform::MemoryLine& VirtualPort::line() {
  return *line_;
}

void VirtualPort::Idle(uint32_t ms) {
  constexpr uint32_t kStepMs = 10;
  for (uint32_t passed = 0; passed < ms; passed += kStepMs) {
    platform::CurrentClock().Sleep(kStepMs);
    organizer_.Run(*line_, platform::TickCount());
  }
}

}  // namespace vq3test
