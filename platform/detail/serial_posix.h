// The termios serial device behind a handle from OpenSerial.
#pragma once

#include <termios.h>

#include <cstdint>

#include "platform/detail/uucp_lock.h"
#include "platform/serial.h"

namespace platform::detail {

// Owns `fd` (open, non-blocking, flock taken) and the port's lock file. It
// notes the line settings and exclusivity it finds before it takes the port
// exclusively, and puts both back when it goes, so the port is left as found.
// Once the line hangs up or fails with EIO, it is gone: every later operation
// fails at once.
class PosixSerial : public SerialDevice {
 public:
  PosixSerial(int fd, UucpLock lock);
  ~PosixSerial() override;
  PosixSerial(const PosixSerial&) = delete;
  PosixSerial& operator=(const PosixSerial&) = delete;

  bool ApplyLineSettings() override;
  bool SetSpeed(uint32_t bits_per_second) override;
  bool SetDtr(bool on) override;
  bool SetRts(bool on) override;
  void Purge(bool output, bool input) override;
  int32_t InputQueued() override;
  int32_t OutputQueued() override;
  int32_t Read(uint8_t* dst, uint32_t max) override;
  int32_t Write(const uint8_t* src, uint32_t count) override;
  WaitResult WaitReadable(uint32_t ms) override;
  WaitResult WaitWritable(uint32_t ms) override;
  WaitResult WaitDrained(uint32_t ms) override;
  bool Gone() const override { return gone_; }

  int fd() const { return fd_; }

 private:
  bool SetModemLine(int line, bool on);
  int32_t Queued(unsigned long request);
  WaitResult WaitFor(short events, uint32_t ms);
  // True (and gone from now on) when poll reported a hang-up or failure.
  bool HungUp(short revents);

  int fd_;
  UucpLock lock_;
  termios found_{};
  bool found_saved_ = false;
  bool found_exclusive_ = false;  // someone else's TIOCEXCL: not ours to clear
  pid_t owner_;
  bool gone_ = false;
};

// The termios speed constant for a rate in bits per second; false for a rate
// termios has no constant for.
bool SpeedConstant(uint32_t bits_per_second, speed_t* out);

}  // namespace platform::detail
