// The organizer's end of the line: the master side of a pseudo-terminal.
//
// The slave is made raw at 9600 bps and closed at once, so that the master
// sees a hang-up until a host opens it, and again after the host closed it.
// Termios are shared by both ends, so the master reads the speed the host
// set: bytes sent while the two speeds differ are lost, as on a real line.
// With pacing, bytes take 11 bits at the organizer's speed each way. With a
// reply hold, what the organizer sends waits in a model of a USB adapter's
// buffer, and every wait also wakes when the adapter passes bytes on.
// Every wait is a poll() with a time-out that also watches a stop event.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>

#include "orgsim/line.h"
#include "orgsim/orgsim.h"
#include "orgsim/reply_hold.h"
#include "platform/expected.h"
#include "platform/unique_fd.h"

namespace orgsim {

// Every operation blocks until it is done, so Try always finishes it.
class PtyLine : public Line {
 public:
  // `counters` is updated under `lock`, which readers of it take too.
  PtyLine(bool pacing, SimClock::duration reply_hold, std::mutex& lock, Counters& counters);
  ~PtyLine();

  platform::Status Open();
  const std::string& slave_path() const { return slave_path_; }

  // Blocks until the host opens the port (kOk) or a stop (kStop).
  Result WaitHostOpen();
  bool host_open() const { return host_open_; }
  // The next byte from the host, waiting until `deadline`.
  Result ReadByte(uint8_t* byte, SimClock::time_point deadline);
  // All of `bytes`, paced when asked; returns once they have left.
  Result Write(std::span<const uint8_t> bytes);
  // Lets time pass, still noticing a stop.
  Result Sleep(std::chrono::milliseconds duration);

  bool Try(Op& op) override;
  void Park(Op& op, std::coroutine_handle<> session) override;

  void SetSpeed(uint32_t bits_per_second) override { speed_ = bits_per_second; }
  uint32_t speed() const { return speed_; }
  // The speed the host's end is set to; 0 when unknown.
  uint32_t HostSpeed() const;
  uint32_t bytes_lost() const { return bytes_lost_.load(); }

  // Closes the organizer's end for good: the host sees a hang-up.
  void HangUp() override;
  // From any thread: every wait returns kStop from now on.
  void RequestStop();

 private:
  struct Arrival {
    uint8_t byte;
    SimClock::time_point at;  // when the byte has crossed the line
  };
  Result Fill(SimClock::time_point deadline);
  Result TakeInput();
  Result WriteChunk(std::span<const uint8_t> chunk);
  // Bytes leaving the organizer now: to the host, or into the adapter's hold.
  Result Emit(std::span<const uint8_t> chunk);
  // Writes what the adapter passes on by now.
  Result ReleaseHeld();
  // `deadline`, or sooner when the adapter passes bytes on before it.
  SimClock::time_point WakeBy(SimClock::time_point deadline) const;
  // Also ends early with kClosed when the host closes the port meanwhile.
  Result SleepUntil(SimClock::time_point when, bool watch_host = true);
  SimClock::duration ByteTime() const;
  void CountBytes(size_t n, bool to_host);

  bool pacing_;
  ReplyHold hold_;
  std::mutex& lock_;
  Counters& counters_;
  platform::UniqueFd master_;
  platform::UniqueFd stop_event_;
  bool host_open_ = false;
  std::string slave_path_;
  uint32_t speed_ = 9600;
  std::atomic<uint32_t> bytes_lost_{0};  // read by other threads
  std::deque<Arrival> input_;
  SimClock::time_point rx_free_{};  // when the line from the host is next free
};

}  // namespace orgsim
