// The termios serial device behind a handle from OpenSerial.
#pragma once

#include <termios.h>

#include <cstdint>

#include "platform/detail/uucp_lock.h"
#include "platform/serial.h"
#include "platform/unique_fd.h"

struct serial_struct;  // <linux/serial.h>

namespace platform::detail {

// The driver calls through which the port's own settings are saved at open
// and put back at close, and the output queue that must drain first. The
// system's calls unless a test puts in its own to see what a close does, and
// in what order.
class PortCalls {
 public:
  virtual ~PortCalls() = default;
  virtual int GetAttributes(int fd, termios* t);               // tcgetattr
  virtual int SetAttributes(int fd, const termios& t);         // tcsetattr, TCSANOW
  virtual int OutputQueued(int fd, int* count);                // TIOCOUTQ
  virtual int GetSerial(int fd, serial_struct* serial);        // TIOCGSERIAL
  virtual int SetSerial(int fd, const serial_struct& serial);  // TIOCSSERIAL
};
PortCalls& SystemPortCalls();

// Owns `fd` (open, non-blocking, flock taken) and the port's lock file. It
// notes the line settings and exclusivity it finds before it takes the port
// exclusively, and puts both back when it goes, so the port is left as found:
// once what it sent has drained, so that the bytes leave at the speed they
// were sent at. It asks the driver for low latency where the driver takes it
// (a USB adapter then passes received bytes on at once instead of holding
// them for its latency timer) and puts the old flag back as well.
// Once the line hangs up or fails with EIO, it is gone: every later operation
// fails at once.
class PosixSerial : public SerialDevice {
 public:
  PosixSerial(UniqueFd fd, UucpLock lock, PortCalls& calls = SystemPortCalls());
  ~PosixSerial() override;
  PosixSerial(const PosixSerial&) = delete;
  PosixSerial& operator=(const PosixSerial&) = delete;

  [[nodiscard]] bool ApplyLineSettings() override;
  [[nodiscard]] bool SetSpeed(uint32_t bits_per_second) override;
  [[nodiscard]] bool SetDtr(bool on) override;
  [[nodiscard]] bool SetRts(bool on) override;
  void Purge(bool output, bool input) override;
  int32_t InputQueued() override;
  int32_t OutputQueued() override;
  int32_t Read(uint8_t* dst, uint32_t max) override;
  int32_t Write(const uint8_t* src, uint32_t count) override;
  WaitResult WaitReadable(uint32_t ms) override;
  WaitResult WaitWritable(uint32_t ms) override;
  WaitResult WaitDrained(uint32_t ms) override;
  bool Gone() const override { return gone_; }

  int fd() const { return fd_.get(); }

 private:
  [[nodiscard]] bool SetModemLine(int line, bool on);
  void AskLowLatency();
  void PutBackLatency();
  int32_t Queued(bool output);
  WaitResult WaitFor(short events, uint32_t ms);
  // True (and gone from now on) when poll reported a hang-up or failure.
  bool HungUp(short revents);

  UniqueFd fd_;
  UucpLock lock_;
  PortCalls& calls_;
  termios found_{};
  bool found_saved_ = false;
  bool found_exclusive_ = false;  // someone else's TIOCEXCL: not ours to clear
  bool latency_asked_ = false;    // low latency is ours to take back
  pid_t owner_;
  bool gone_ = false;
};

// The termios speed constant for a rate in bits per second; false for a rate
// termios has no constant for.
[[nodiscard]] bool SpeedConstant(uint32_t bits_per_second, speed_t* out);

}  // namespace platform::detail
