// A USB serial adapter between the organizer and the host, holding what the
// organizer sends as the common chips do before passing it on over USB.
//
// The model, that of an FTDI-like chip: a byte that finds the adapter's buffer
// empty starts its latency timer; the buffer is passed on whole when the timer
// runs out, or at once when its 62nd byte arrives (a 64-byte USB packet less
// the chip's two status bytes). The next byte starts a new buffer and timer.
// A byte that arrives as the timer runs out is the next buffer's. Bytes from
// the host are not held: the adapter sends them on as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "orgsim/line.h"

namespace orgsim {

class ReplyHold {
 public:
  static constexpr size_t kBufferBytes = 62;

  // A hold of zero passes every byte on as it arrives.
  explicit ReplyHold(SimClock::duration latency) : latency_(latency) {}

  bool holds() const { return latency_ > SimClock::duration::zero(); }
  // `byte` reached the adapter at `at`; arrivals come in order of time.
  void Arrive(uint8_t byte, SimClock::time_point at);
  // When the oldest buffer held is passed on; none when nothing is held.
  std::optional<SimClock::time_point> NextRelease() const;
  // Appends to `out` what the adapter has passed on by `now`.
  void Release(SimClock::time_point now, std::vector<uint8_t>* out);
  // The host closed the port: what the adapter held is gone.
  void Drop() { buffers_.clear(); }

 private:
  struct Buffer {
    std::vector<uint8_t> bytes;
    SimClock::time_point release;
  };
  SimClock::duration latency_;
  std::deque<Buffer> buffers_;  // the last one may still be filling
};

}  // namespace orgsim
