// The organizer's side of the packet protocol over its line, serving one
// Organizer until stopped.
//
//   receiving: ENQ -> SYN; data frame checked -> ACK; 50 ms pause.
//   sending:   ENQ every 300 ms until SYN (10 s), data frame, ACK within
//              500 ms, 50 ms pause; a failed attempt is tried once more.
//
// A message from the host is packets numbered 1, 2, 3 ... and 0xFFFF on the
// last; a packet whose number is neither 0xFFFF nor the expected one gets no
// ACK, except that block 1 always starts a new message. An ENQ that arrives
// within 500 ms of our SYN crossed it on the line and is not answered again.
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
  Task<Result> OnFrame(FrameRecognizer::Event event);
  Task<Result> OnEnq();
  Task<Result> OnDataFrame();
  Task<Result> Deliver();
  Task<Result> Answer(const Response& response);
  // `on_delivered` runs when the host acknowledged the last packet, before
  // the pause, as the organizer acts on a delivered message at once.
  using Hook = std::function<void()>;
  Task<Sent> SendMessage(std::span<const uint8_t> message, const Hook& on_delivered = {});
  Task<Sent> SendPacket(uint16_t block, std::span<const uint8_t> data, const Hook& on_acked);
  Task<Sent> AwaitSyn(SimClock::time_point phase_end);
  Task<Sent> AwaitAck();
  Task<Result> Control(uint8_t code);
  Task<Result> PauseAfterAck();
  void SetSpeed(uint32_t bits_per_second);
  void Fired(const std::string& what);

  const Faults faults_;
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
  bool enq_pending_ = false;  // the host asked to send while we were sending
  // When the last SYN went out, until a data frame follows it.
  std::optional<SimClock::time_point> syn_sent_at_;
  bool silent_ = false;
  bool never_syn_fired_ = false;  // told once in the summary, not per ENQ
};

}  // namespace orgsim
