// The organizer's side of the packet protocol over its line, serving one
// Organizer until stopped.
//
//   receiving: ENQ -> SYN; first byte within 10 s, the data frame within 20 s
//              of it; a sound frame -> ACK, 50 ms pause. A bad frame gets no
//              ACK, and the receiver waits for ENQ again (the next attempt).
//   sending:   ENQ, 1 s for SYN, repeated for 10 s; data frame; 10 s for ACK;
//              50 ms pause. A failed attempt is tried once more.
//
// A message from the host is packets numbered 1, 2, 3 ... and 0xFFFF on the
// last; a packet whose number is neither 0xFFFF nor the expected one gets no
// ACK, except that block 1 always starts a new message. Between messages the
// organizer waits for ENQ without end; within one, each packet has two
// attempts of a 10 s ENQ phase, after which the part received is dropped.
// Config::variant changes what the protocol leaves open.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "orgsim/frame_recognizer.h"
#include "orgsim/line.h"
#include "orgsim/organizer.h"
#include "orgsim/task.h"

namespace orgsim {

// The clock and the line are the caller's: a pseudo-terminal in real time or
// an in-memory line in virtual time run the same session.
class LinkSession {
 public:
  LinkSession(const Config& config, Organizer& organizer, Line& line, Clock& clock,
              std::mutex& lock, Counters& counters);

  // Serves host after host until stopped or hung up.
  Task<> Run();

 private:
  using Result = LineResult;
  enum class Sent { kDone, kFailed, kPreempted, kClosed, kStop };

  Task<Result> ServeHost();
  Task<Result> ReceiveMessage();
  // One packet of the host's message, appended to message_; `*block` is its
  // number when it was acknowledged, else unset.
  Task<Result> ReceivePacket(bool first, std::optional<uint16_t>* block);
  // Waits for ENQ until `end` (none: without end) and answers it; `*synced`
  // when SYN went out.
  Task<Result> EnqPhase(std::optional<SimClock::time_point> end, bool* synced);
  Task<Result> OnEnq(bool* synced);
  // After SYN: the data frame; `*framed` when a sound one arrived in time.
  Task<Result> DataPhase(bool* framed);
  Task<Result> Deliver();
  // The routine a delivered message started runs for `us`; the line's input
  // meanwhile is kept or lost as the variant says.
  Task<Result> RunRoutine(uint32_t us);
  // A host's ENQ waiting in the receive buffer once a routine has run is
  // served first (Variant::serves_waiting_enq): one packet, acted on and
  // answered.
  Task<Result> ServeWaitingEnq();
  Task<Result> Answer(const Response& response);
  // `on_delivered` runs when the host acknowledged the last packet, before
  // the pause, as the organizer acts on a delivered message at once.
  using Hook = std::function<void()>;
  Task<Sent> SendMessage(std::span<const uint8_t> message, const Hook& on_delivered = {});
  Task<Sent> SendPacket(uint16_t block, std::span<const uint8_t> data, const Hook& on_acked);
  // The first control frame until `deadline`; `*code` unset when none came.
  Task<Result> AwaitControl(SimClock::time_point deadline, std::optional<uint8_t>* code);
  Task<Result> Control(uint8_t code);
  // How long a control frame takes on the line at the organizer's speed.
  SimClock::duration ControlFrameTime();
  Task<Result> PauseAfterAck();
  void SetSpeed(uint32_t bits_per_second);
  void Fired(const std::string& what);

  const Faults faults_;
  const Variant variant_;
  Organizer& organizer_;
  Line& line_;
  Clock& clock_;
  std::mutex& lock_;
  Counters& counters_;
  FrameRecognizer recognizer_;
  std::vector<uint8_t> message_;  // the host's message so far
  uint16_t expected_block_ = 1;
  uint32_t packets_received_ = 0;
  uint32_t frames_sent_ = 0;
  bool enq_pending_ = false;                      // the host asked to send while we gave way
  std::optional<SimClock::time_point> last_enq_;  // when our last ENQ went out
  bool silent_ = false;
  bool never_syn_fired_ = false;  // told once in the summary, not per ENQ
};

}  // namespace orgsim
