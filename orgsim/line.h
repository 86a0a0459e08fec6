// What the organizer's link session needs from outside: a clock and its end
// of a line. Neither is owned by the session. The pseudo-terminal gives real
// time and blocks in its operations; an in-memory line gives the process
// clock (virtual in tests) and, when an operation cannot finish yet, parks the
// session until the host's next touch of the line lets it.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <span>

namespace orgsim {

using SimClock = std::chrono::steady_clock;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SimClock::time_point Now() = 0;
};

// Real time, for the pseudo-terminal.
class SteadyClock : public Clock {
 public:
  SimClock::time_point Now() override { return SimClock::now(); }
};

enum class LineResult { kOk, kTimeout, kClosed, kStop };

class Line {
 public:
  using Result = LineResult;

  // One operation of the session, filled in by the line when it finishes.
  struct Op {
    enum class Kind { kWaitHostOpen, kReadByte, kWrite, kSleepUntil } kind;
    SimClock::time_point deadline{};  // kReadByte: give up; kSleepUntil: wake
    uint8_t* byte = nullptr;          // kReadByte
    std::span<const uint8_t> bytes;   // kWrite
    Result result = Result::kOk;
  };

  virtual ~Line() = default;
  // Finishes `op` now and returns true, or returns false when it must wait;
  // a line that may block always finishes it.
  virtual bool Try(Op& op) = 0;
  // Keeps `op` and resumes `session` once Try would finish it. Only a line
  // that returned false from Try is asked.
  virtual void Park(Op& op, std::coroutine_handle<> session) = 0;

  // The organizer's end switches speed; bytes at another speed than the
  // host's are lost, as on a real line.
  virtual void SetSpeed(uint32_t bits_per_second) = 0;
  // Closes the organizer's end for good: the host sees a hang-up.
  virtual void HangUp() = 0;
};

// `co_await` on a line operation: finished at once, or parked and resumed.
class LineAwait {
 public:
  LineAwait(Line& line, Line::Op op) : line_(line), op_(op) {}
  bool await_ready() { return line_.Try(op_); }
  void await_suspend(std::coroutine_handle<> session) { line_.Park(op_, session); }
  Line::Result await_resume() const { return op_.result; }

 private:
  Line& line_;
  Line::Op op_;
};

namespace detail {
inline Line::Op MakeOp(Line::Op::Kind kind) {
  Line::Op op{};
  op.kind = kind;
  return op;
}
}  // namespace detail

// Blocks until the host opens the port (kOk), a stop (kStop) or the end of
// the line (kClosed).
inline LineAwait WaitHostOpen(Line& line) {
  return {line, detail::MakeOp(Line::Op::Kind::kWaitHostOpen)};
}
// The next byte from the host, waiting until `deadline`.
inline LineAwait ReadByte(Line& line, uint8_t* byte, SimClock::time_point deadline) {
  Line::Op op = detail::MakeOp(Line::Op::Kind::kReadByte);
  op.deadline = deadline;
  op.byte = byte;
  return {line, op};
}
// All of `bytes`; finishes once they have left.
inline LineAwait Write(Line& line, std::span<const uint8_t> bytes) {
  Line::Op op = detail::MakeOp(Line::Op::Kind::kWrite);
  op.bytes = bytes;
  return {line, op};
}
// Lets time pass; ends early with kClosed when the host closes the port.
inline LineAwait SleepUntil(Line& line, SimClock::time_point when) {
  Line::Op op = detail::MakeOp(Line::Op::Kind::kSleepUntil);
  op.deadline = when;
  return {line, op};
}

}  // namespace orgsim
