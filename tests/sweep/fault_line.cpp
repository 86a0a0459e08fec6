/*
 * FaultTap sits between the host's MemoryLine and the organizer's inner line. On each Run it takes
 * the host's bytes, cuts them into frames, filters each one through the armed fault and writes
 * what is left to the organizer. It then reads the organizer's answer and filters it back the same
 * way. Data frames from either side share one count, and the fault fires once, at data frame N or
 * at the SYN or ACK that belongs to it. Arm resets the count and the records (frames, request at
 * N, packets taken twice) for each run, and HostOpened restarts both splitters.
 */
#include "tests/sweep/fault_line.h"

#include "orgsim/repro_request.h"
#include "orgsim/wire.h"

namespace sweep {
namespace {

using Event = orgsim::FrameRecognizer::Event;

// Line noise: a zero and a start byte that lead nowhere, then stray bytes.
const std::vector<uint8_t> kGarbage = {0xFF, 0x00, 0x96, 0x7E, 0x55, 0xAA, 0x81, 0x33};
// The refusal a faulty loader answers with.
constexpr uint8_t kRefusal = orgsim::kStatusBadAddress;

// Frames whose checksum failed, or that were too long, still count as data frames, so numbering
// follows line order even when a frame is damaged.
bool DataEvent(Event e) {
  return e == Event::kData || e == Event::kBadChecksum || e == Event::kOversized;
}

}  // namespace

const char* KindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kSilence:
      return "silence from N";
    case FaultKind::kBadChecksum:
      return "frame N bad checksum";
    case FaultKind::kTruncated:
      return "frame N truncated";
    case FaultKind::kGarbageBefore:
      return "garbage before frame N";
    case FaultKind::kSynLost:
      return "SYN for N lost";
    case FaultKind::kSynDoubled:
      return "SYN for N doubled";
    case FaultKind::kAckLost:
      return "ACK for N lost";
    case FaultKind::kAckDoubled:
      return "ACK for N doubled";
    case FaultKind::kErrorStatus:
      return "write/call N refused";
    case FaultKind::kBusy:
      return "busy from request N";
    case FaultKind::kHangUp:
      return "hang-up at N";
    case FaultKind::kReset:
      return "reset at N";
    case FaultKind::kNoise:
      return "noise from N";
    case FaultKind::kChatter:
      return "endless talk from N";
  }
  // Reached only for a value outside the enumeration, since every kind returns above.
  return "?";
}

HostLine::HostLine(FaultTap& tap) : tap_(tap) {
  // The host's reads and writes are served through the tap's Run.
  SetPeer(&tap);
}

bool HostLine::ApplyLineSettings() {
  const bool applied = MemoryLine::ApplyLineSettings();
  if (applied) tap_.HostOpened();
  return applied;
}

std::vector<FaultTap::Frame> FaultTap::Splitter::Push(const std::vector<uint8_t>& bytes) {
  std::vector<Frame> frames;
  // pending_ keeps every byte since the last frame, so a frame's bytes include any stray bytes
  // sent before it.
  for (uint8_t byte : bytes) {
    pending_.push_back(byte);
    const Event event = recognizer_.Feed(byte);
    if (event == Event::kNone) continue;
    Frame frame{std::move(pending_), event, recognizer_.code(), {}};
    // The payload is copied only for a good frame, so a frame with a bad checksum is recorded with
    // an empty payload.
    if (event == Event::kData) frame.payload = recognizer_.data();
    pending_.clear();
    frames.push_back(std::move(frame));
  }
  return frames;
}

void FaultTap::Splitter::Reset() {
  recognizer_.Reset();
  pending_.clear();
}

FaultTap::FaultTap(orgsim::VirtualOrganizer& organizer)
    : organizer_(organizer), inner_(&organizer) {}

void FaultTap::Arm(Fault fault) {
  fault_ = fault;
  // N of 0 means a clean run: marking it fired keeps both handlers from changing any frame.
  fired_ = fault.packet == 0;
  applicable_ = true;
  data_frames_ = 0;
  write_announced_ = false;
  offered_.reset();
  taken_.reset();
  answered_since_ = false;
  taken_twice_ = 0;
  frames_.clear();
  request_at_fault_ = Request::kOther;
  fault_in_loader_ = false;
}

void FaultTap::HostOpened() {
  organizer_.HostOpened();
  from_host_.Reset();
  to_host_.Reset();
  inner_.Purge(false, true);  // what the organizer sent before is not for this host
}

void FaultTap::Run(platform::MemoryLine& host, platform::Tick now) {
  // The watchdog is checked before anything else and disarms itself, so it hangs the host up at
  // most once per arming.
  if (watchdog_armed_ && platform::DeadlinePassed(now, watchdog_)) {
    watchdog_armed_ = false;
    watchdog_fired_ = true;
    host.HangUp();
    return;
  }
  now_ = now;
  const std::vector<uint8_t> from_host = host.TakeFromHost();
  // Chatter goes before the frozen_ test because kChatter also freezes the organizer: the noise
  // keeps flowing while everything else stops.
  if (chatter_) Chatter(host);
  if (frozen_) return;  // a silent organizer takes nothing, says nothing, does nothing
  // The organizer's end follows the host's speed; once it has hung up it
  // takes none, and the host sees the hang-up on its own end.
  (void)inner_.SetSpeed(host.speed());
  for (Frame& frame : from_host_.Push(from_host)) {
    const std::vector<uint8_t> bytes = Filter(frame, true, host);
    // Once a fault froze the organizer or hung up, the frames still left in this batch are
    // dropped.
    if (frozen_ || host.Gone()) return;
    if (!bytes.empty()) inner_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  const int32_t queued = inner_.InputQueued();  // runs the organizer
  if (queued <= 0) return;
  std::vector<uint8_t> said(static_cast<size_t>(queued));
  said.resize(static_cast<size_t>(inner_.Read(said.data(), static_cast<uint32_t>(queued))));
  for (Frame& frame : to_host_.Push(said)) {
    const std::vector<uint8_t> bytes = Filter(frame, false, host);
    if (frozen_ || host.Gone()) return;
    host.SendToHost(bytes);
  }
}

std::vector<uint8_t> FaultTap::Filter(Frame& frame, bool from_host, platform::MemoryLine& host) {
  std::vector<uint8_t> bytes = DataEvent(frame.event) ? OnDataFrame(frame, from_host, host)
                                                      : OnControlFrame(frame, from_host);
  // Noise goes only before frames that pass on, so a lost frame stays empty.
  if (noisy_ && !bytes.empty()) bytes.insert(bytes.begin(), kGarbage.begin(), kGarbage.end());
  return bytes;
}

void FaultTap::Chatter(platform::MemoryLine& host) {
  // 11 bits a byte: as many bytes as the line has carried since the chatter
  // began, at the speed in force now.
  const uint64_t speed = host.speed() > 0 ? host.speed() : 9600;
  // At 9600 baud, 1000 ms after the chatter began, 1000 * 9600 / 11 / 1000 gives 872 bytes due.
  // Only the part beyond chattered_ is sent, so repeated calls make one steady stream.
  const uint64_t due = static_cast<uint64_t>(now_ - chatter_from_) * speed / 11 / 1000;
  if (due <= chattered_) return;
  std::vector<uint8_t> noise(static_cast<size_t>(due - chattered_));
  for (uint8_t& byte : noise) byte = kGarbage[chattered_++ % kGarbage.size()];
  host.SendToHost(noise);
}

Request FaultTap::Classify(const std::vector<uint8_t>& payload) {
  // The frame after a write request is its data, whatever it holds. The flag is cleared so that
  // only that one frame is classed as data.
  if (write_announced_) {
    write_announced_ = false;
    return Request::kWriteData;
  }
  // Only a request of the fixed length with a zero second byte is sorted by its first byte.
  if (payload.size() != orgsim::kReproRequestLength || payload[1] != 0) return Request::kOther;
  switch (payload[0]) {
    case orgsim::kReproOpReady:
      return Request::kReady;
    case orgsim::kReproOpWrite:
      write_announced_ = true;
      return Request::kWriteRequest;
    case orgsim::kReproOpCall:
      return Request::kCall;
    case orgsim::kReproOpRead:
      return Request::kRead;
    default:
      return Request::kOther;
  }
}

std::vector<uint8_t> FaultTap::OnDataFrame(Frame& frame, bool from_host,
                                           platform::MemoryLine& host) {
  // Every data frame is counted, either way and before any fault test, so frame N sits at
  // frames_[N - 1].
  const uint32_t n = ++data_frames_;
  frames_.push_back({from_host, frame.payload});
  const Request request = from_host ? Classify(frame.payload) : Request::kOther;
  // Only a frame whose checksum passed becomes the packet awaiting the organizer's ACK.
  if (from_host && frame.event == Event::kData) offered_ = frame.payload;
  if (request == Request::kCall) calls_[n] = frame.payload;
  std::vector<uint8_t> bytes = std::move(frame.bytes);
  if (n == fault_.packet) {
    request_at_fault_ = request;
    fault_in_loader_ = organizer_.InLoader();
  }
  if (fired_ || n != fault_.packet) return bytes;
  switch (fault_.kind) {
    case FaultKind::kSilence:
      frozen_ = true;
      bytes.clear();
      break;
    case FaultKind::kBadChecksum:
      bytes.back() ^= 0x01;  // the sum's high byte
      break;
    case FaultKind::kTruncated:
      // Keeps the first half, for example 5 of 10 bytes, so the frame never ends properly.
      bytes.resize(bytes.size() / 2);
      break;
    case FaultKind::kGarbageBefore:
      bytes.insert(bytes.begin(), kGarbage.begin(), kGarbage.end());
      break;
    case FaultKind::kErrorStatus:
      // When frame N is not a write's data or a call, the run is marked not applicable. fired_ is
      // still set below, so no later frame is tried.
      applicable_ = request == Request::kWriteData || request == Request::kCall;
      if (applicable_) organizer_.RefuseNextRequest(kRefusal);
      break;
    case FaultKind::kBusy:
      applicable_ = request != Request::kOther && request != Request::kWriteRequest;
      if (applicable_) organizer_.StayBusy();
      break;
    case FaultKind::kHangUp:
      host.HangUp();
      bytes.clear();
      break;
    case FaultKind::kReset:
      organizer_.Reset(/*port_open=*/true);
      bytes.clear();  // lost in the dip
      break;
    case FaultKind::kNoise:
      noisy_ = true;
      break;
    case FaultKind::kChatter:
      frozen_ = true;  // stuck: it hears nothing and only talks
      chatter_ = true;
      chatter_from_ = now_;
      chattered_ = 0;
      bytes.clear();
      break;
    default:
      // fired_ stays false here, so OnControlFrame can still catch the SYN or ACK for N.
      return bytes;  // a handshake fault: it fires at a control frame
  }
  fired_ = true;
  return bytes;
}

void FaultTap::CountTaken(const Frame& frame, bool from_host) {
  // A host ACK means the host answered since the last packet was taken. An organizer ACK moves the
  // offered packet to taken. If it equals the one taken before, with no host ACK between and the
  // organizer in its loader, it counts as taken twice.
  if (frame.event != Event::kControl || frame.code != orgsim::wire::kAck) return;
  if (from_host) {
    answered_since_ = true;
    return;
  }
  if (!offered_) return;
  if (taken_ == offered_ && !answered_since_ && organizer_.InLoader()) ++taken_twice_;
  taken_ = std::move(offered_);
  offered_.reset();
  answered_since_ = false;
}

std::vector<uint8_t> FaultTap::OnControlFrame(Frame& frame, bool from_host) {
  CountTaken(frame, from_host);
  std::vector<uint8_t> bytes = std::move(frame.bytes);
  // Once fired, and for anything other than a good control frame, the bytes pass unchanged.
  if (fired_ || frame.event != Event::kControl) return bytes;
  const bool syn_fault =
      fault_.kind == FaultKind::kSynLost || fault_.kind == FaultKind::kSynDoubled;
  const bool ack_fault =
      fault_.kind == FaultKind::kAckLost || fault_.kind == FaultKind::kAckDoubled;
  // The SYN for N answers the ENQ after frame N - 1; the ACK for N follows frame N.
  const bool hit =
      (syn_fault && frame.code == orgsim::wire::kSyn && data_frames_ + 1 == fault_.packet) ||
      (ack_fault && frame.code == orgsim::wire::kAck && data_frames_ == fault_.packet);
  // For N = 3, the SYN fault fires with 2 data frames passed and the ACK fault with 3.
  if (!hit) return bytes;
  fired_ = true;
  if (fault_.kind == FaultKind::kSynLost || fault_.kind == FaultKind::kAckLost) return {};
  // A doubled frame repeats all its bytes, including any bytes that came before the frame.
  std::vector<uint8_t> twice = bytes;
  twice.insert(twice.end(), bytes.begin(), bytes.end());
  return twice;
}

}  // namespace sweep
