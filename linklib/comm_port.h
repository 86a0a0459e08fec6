// The per-call port context: built by each transfer on entry, discarded
// before it returns.
#pragma once

#include <cstdint>

#include "platform/serial.h"

namespace zep {

struct CCommPort {
  CCommPort(int32_t port, uint32_t window) : port_handle(port), owner_window(window) {}

  // The device behind the handle, looked up at each use and never kept: a
  // window procedure run by one of our waits may close the port (CloseZep)
  // under the transfer, whose later port calls must then fail, not reach the
  // freed device. Null once closed.
  platform::SerialDevice* Device() const {
    return port_handle == -1 ? nullptr : platform::FindSerial(port_handle);
  }
  // Closed, or a device that went away: every wait, read and write fails at
  // once, and the packet loops stop instead of retrying.
  bool LineGone() const {
    const platform::SerialDevice* device = Device();
    return device == nullptr || device->Gone();
  }

  int32_t port_handle;
  uint32_t owner_window;  // disabled for the transfer by the whole-message exports
};

}  // namespace zep
