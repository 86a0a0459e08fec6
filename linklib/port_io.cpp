#include "linklib/port_io.h"

#include <algorithm>

#include "linklib/link_state.h"
#include "platform/windows.h"

namespace zep {

// Linux has no thread message queue: the platform layer dispatches the
// messages posted to our windows and then turns the host's own event loop once
// through its pump hook (Qt's processEvents, or the terminal's Ctrl-C check).
// A quit request stays pending there for the host's main loop.
int PumpMessages() {
  return platform::Pump() ? 1 : 0;
}

int CheckAbort(int slot) {
  LinkState& s = State();
  if (s.cancel_flag != 0) {
    s.error_status = kStatusCancelled;
    return 1;
  }
  return s.timer.Check(slot, 0) ? 1 : 0;
}

namespace {

// The device of a line still open and alive, else null.
platform::SerialDevice* LiveDevice(CCommPort& port) {
  platform::SerialDevice* device = port.Device();
  return device != nullptr && !device->Gone() ? device : nullptr;
}

// What the driver's input queue holds; -1 when the line is gone.
int32_t InputQueued(CCommPort& port) {
  platform::SerialDevice* device = LiveDevice(port);
  return device != nullptr ? device->InputQueued() : -1;
}

}  // namespace

int32_t ReadAvailable(CCommPort& port) {
  LinkState& s = State();
  if (s.unread_count > 0) return s.unread_count;
  const int32_t queued = InputQueued(port);
  if (queued <= 0) return queued;
  // The driver may hold more than the buffer; the rest stays queued.
  const uint32_t want = std::min<uint32_t>(static_cast<uint32_t>(queued), kReceiveBufferSize);
  const int32_t got = port.Device()->Read(s.receive_buffer, want);
  if (got < 0) return -1;
  s.read_position = 0;
  s.unread_count = got;
  return got;
}

uint8_t NextByte() {
  LinkState& s = State();
  const uint8_t byte = s.receive_buffer[s.read_position++];
  if (--s.unread_count <= 0) {
    s.unread_count = 0;
    s.read_position = 0;
  }
  return byte;
}

int WriteBytes(CCommPort& port, const uint8_t* bytes, uint32_t count, int slot) {
  CTimer& timer = State().timer;
  uint32_t done = 0;
  for (;;) {
    platform::SerialDevice* device = LiveDevice(port);
    if (device == nullptr) return 0;
    const int32_t took = device->Write(bytes + done, count - done);
    if (took < 0) return 0;
    done += static_cast<uint32_t>(took);
    if (done >= count) return 1;
    // The driver's queue is full: wait for room under the caller's deadline.
    // The check pumps messages, so the device is looked up again after it.
    if (timer.Check(slot, 0)) return 0;
    device = LiveDevice(port);
    if (device == nullptr ||
        device->WaitWritable(timer.NextWait(slot, kWaitStepMs)) == platform::WaitResult::kGone)
      return 0;
  }
}

int WaitOutputEmpty(CCommPort& port, int slot) {
  CTimer& timer = State().timer;
  for (;;) {
    platform::SerialDevice* device = LiveDevice(port);
    if (device == nullptr) return 0;
    const int32_t queued = device->OutputQueued();
    if (queued < 0) return 0;
    if (queued == 0) return 1;
    if (CheckAbort(slot)) return 0;
    device = LiveDevice(port);
    if (device == nullptr) return 0;
    device->WaitDrained(timer.NextWait(slot, kWaitStepMs));
  }
}

int InputQueueEmpty(CCommPort& port) {
  return InputQueued(port) == 0 ? 1 : 0;
}

void WaitForInput(CCommPort& port, int slot) {
  if (platform::SerialDevice* device = LiveDevice(port))
    device->WaitReadable(State().timer.NextWait(slot, kWaitStepMs));
}

bool TakeByte(CCommPort& port, int slot, uint8_t* byte) {
  for (;;) {
    // The deadline and the cancel flag are tested before every new read
    // from the driver, not only when the line is quiet: a far end that never
    // stops sending must not keep a wait alive past its limit.
    if (State().unread_count == 0 && CheckAbort(slot)) return false;
    const int32_t available = ReadAvailable(port);
    if (available < 0) return false;
    if (available > 0) {
      *byte = NextByte();
      return true;
    }
    WaitForInput(port, slot);
  }
}

}  // namespace zep
