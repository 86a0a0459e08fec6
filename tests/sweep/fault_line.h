// The line between the host and the virtual organizer, with one fault on it.
//
// The host's side is a MemoryLine registered as a port; its far end is a tap
// that cuts both directions into frames, numbers the data frames in line
// order (1, 2, 3 ... whichever side sends them) and hands the rest on to the
// organizer, which runs on an inner MemoryLine. The fault fires once, at data
// frame N or at the handshake that belongs to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orgsim/frame_recognizer.h"
#include "orgsim/virtual_organizer.h"
#include "platform/memory_line.h"

namespace sweep {

enum class FaultKind {
  kSilence,        // the organizer falls silent from frame N on (until its RESET)
  kBadChecksum,    // frame N arrives with a wrong checksum
  kTruncated,      // frame N arrives cut short
  kGarbageBefore,  // frame N arrives with garbage bytes before it
  kSynLost,        // the SYN before frame N is lost
  kSynDoubled,     // ... or arrives twice
  kAckLost,        // the ACK of frame N is lost
  kAckDoubled,     // ... or arrives twice
  kErrorStatus,    // the write or call that frame N carries is refused
  kBusy,           // from the request in frame N on the organizer stays busy
  kHangUp,         // the line hangs up at frame N (device unplugged)
  kReset,          // the organizer resets itself at frame N (power dip)
  kNoise,          // from frame N on, noise before every frame either way (until the RESET)
  kChatter,        // from frame N on, the organizer sends noise without end (until the RESET)
};
inline constexpr FaultKind kAllKinds[] = {
    FaultKind::kSilence,       FaultKind::kBadChecksum, FaultKind::kTruncated,
    FaultKind::kGarbageBefore, FaultKind::kSynLost,     FaultKind::kSynDoubled,
    FaultKind::kAckLost,       FaultKind::kAckDoubled,  FaultKind::kErrorStatus,
    FaultKind::kBusy,          FaultKind::kHangUp,      FaultKind::kReset,
    FaultKind::kNoise,         FaultKind::kChatter};

// Whether `kind` is one of the enumeration's kinds. The switch has no default,
// so a kind added to the enumeration and not here fails the build (-Wswitch).
constexpr bool IsKind(FaultKind kind) {
  switch (kind) {
    case FaultKind::kSilence:
    case FaultKind::kBadChecksum:
    case FaultKind::kTruncated:
    case FaultKind::kGarbageBefore:
    case FaultKind::kSynLost:
    case FaultKind::kSynDoubled:
    case FaultKind::kAckLost:
    case FaultKind::kAckDoubled:
    case FaultKind::kErrorStatus:
    case FaultKind::kBusy:
    case FaultKind::kHangUp:
    case FaultKind::kReset:
    case FaultKind::kNoise:
    case FaultKind::kChatter:
      return true;
  }
  return false;
}

// kAllKinds holds every kind once. The kinds take the values 0, 1, 2 ... in
// their order, so the first value that is no kind counts them.
constexpr bool ListsEveryKindOnce() {
  int kinds = 0;
  while (IsKind(static_cast<FaultKind>(kinds))) ++kinds;
  if (static_cast<size_t>(kinds) != std::size(kAllKinds)) return false;
  for (int k = 0; k < kinds; ++k) {
    int listed = 0;
    for (FaultKind kind : kAllKinds) listed += kind == static_cast<FaultKind>(k) ? 1 : 0;
    if (listed != 1) return false;
  }
  return true;
}
static_assert(ListsEveryKindOnce(), "kAllKinds must list every FaultKind once");

const char* KindName(FaultKind kind);

struct Fault {
  FaultKind kind;
  uint32_t packet;  // N, from 1; 0 = no fault
};

// What a data frame from the host asks of the loader.
enum class Request { kOther, kReady, kWriteRequest, kWriteData, kCall, kRead };

class FaultTap;

// The host's end: a MemoryLine that tells the tap when the host opens it.
class HostLine : public platform::MemoryLine {
 public:
  explicit HostLine(FaultTap& tap);
  bool ApplyLineSettings() override;

 private:
  FaultTap& tap_;
};

class FaultTap : public platform::LinePeer {
 public:
  explicit FaultTap(orgsim::VirtualOrganizer& organizer);

  void Arm(Fault fault);
  // The fault has fired, or cannot (its frame never came).
  bool fired() const { return fired_; }
  // Frame N carried what the kind needs (error status and busy only apply
  // to some frames); known once the frame has passed.
  bool applicable() const { return applicable_; }
  uint32_t data_frames() const { return data_frames_; }
  // Host packets the organizer's loader acknowledged twice over, seen on the
  // line: byte for byte the packet it acknowledged before, with no answer of
  // its acknowledged by the host in between.
  uint32_t taken_twice() const { return taken_twice_; }
  // What frame N carried from the host, once it has passed.
  Request request_at_fault() const { return request_at_fault_; }
  // The host's calls by their data frame's number: the request's 12 bytes.
  const std::map<uint32_t, std::vector<uint8_t>>& calls() const { return calls_; }
  // Frame N came while the organizer was in its loader.
  bool fault_in_loader() const { return fault_in_loader_; }
  // Every data frame since Arm() in line order (frame N at N - 1): who sent
  // it and its payload (empty for one whose checksum failed), so a test
  // finds the frame of a given request.
  struct SeenFrame {
    bool from_host;
    std::vector<uint8_t> payload;
  };
  const std::vector<SeenFrame>& frames() const { return frames_; }
  // The RESET switch ends a silence; a new line (plugged in again) is served.
  // Noise and chatter stop with it.
  void Revive() {
    frozen_ = false;
    noisy_ = false;
    chatter_ = false;
  }
  void HostOpened();
  // Forces the host off after this virtual tick: the line hangs up, so a run
  // that would never end is ended and reported as hung.
  void ArmWatchdog(platform::Tick deadline) {
    watchdog_ = deadline;
    watchdog_armed_ = true;
    watchdog_fired_ = false;
  }
  void DisarmWatchdog() { watchdog_armed_ = false; }
  bool watchdog_fired() const { return watchdog_fired_; }

  void Run(platform::MemoryLine& line, platform::Tick now) override;

 private:
  struct Frame {
    std::vector<uint8_t> bytes;  // as sent, with whatever came before it
    orgsim::FrameRecognizer::Event event;
    uint8_t code;                  // control frames
    std::vector<uint8_t> payload;  // data frames
  };
  class Splitter {
   public:
    std::vector<Frame> Push(const std::vector<uint8_t>& bytes);
    void Reset();

   private:
    orgsim::FrameRecognizer recognizer_;
    std::vector<uint8_t> pending_;
  };

  // The bytes that go on for one frame; empty when it is lost.
  std::vector<uint8_t> Filter(Frame& frame, bool from_host, platform::MemoryLine& host);
  std::vector<uint8_t> OnDataFrame(Frame& frame, bool from_host, platform::MemoryLine& host);
  std::vector<uint8_t> OnControlFrame(Frame& frame, bool from_host);
  void CountTaken(const Frame& frame, bool from_host);
  // The chatter's bytes for the time since the last, at the line's speed.
  void Chatter(platform::MemoryLine& host);
  Request Classify(const std::vector<uint8_t>& payload);

  orgsim::VirtualOrganizer& organizer_;
  platform::MemoryLine inner_;
  Splitter from_host_, to_host_;
  Fault fault_{FaultKind::kSilence, 0};
  bool fired_ = false;
  bool applicable_ = true;
  bool frozen_ = false;
  bool noisy_ = false;
  bool chatter_ = false;
  platform::Tick now_ = 0;
  platform::Tick chatter_from_ = 0;
  uint64_t chattered_ = 0;  // bytes of chatter sent so far
  uint32_t data_frames_ = 0;
  bool write_announced_ = false;  // the host's last request was a write: its data follows
  std::optional<std::vector<uint8_t>> offered_;  // the host's last data frame, not yet ACKed
  std::optional<std::vector<uint8_t>> taken_;    // the last one the organizer ACKed
  bool answered_since_ = false;                  // the host ACKed a frame since then
  uint32_t taken_twice_ = 0;
  std::vector<SeenFrame> frames_;
  Request request_at_fault_ = Request::kOther;
  std::map<uint32_t, std::vector<uint8_t>> calls_;
  bool fault_in_loader_ = false;
  platform::Tick watchdog_ = 0;
  bool watchdog_armed_ = false;
  bool watchdog_fired_ = false;
};

}  // namespace sweep
