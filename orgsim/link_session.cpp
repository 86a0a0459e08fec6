#include "orgsim/link_session.h"

#include <string>

#include "orgsim/frame_encoder.h"
#include "orgsim/wire.h"

namespace orgsim {
namespace {

constexpr auto kPause = std::chrono::milliseconds(wire::kPauseAfterAckMs);
constexpr auto kEnqInterval = std::chrono::milliseconds(wire::kEnqIntervalMs);
constexpr auto kEnqPhase = std::chrono::milliseconds(wire::kEnqPhaseMs);
constexpr auto kAckWait = std::chrono::milliseconds(wire::kAckWaitMs);
constexpr auto kIdleWait = std::chrono::seconds(1);  // an idle read returns this often
// A host repeats an unanswered ENQ only after waiting 1000 ms for SYN; one
// sooner was sent before our SYN reached it.
constexpr auto kCrossedEnqWindow = std::chrono::milliseconds(500);

}  // namespace

LinkSession::LinkSession(const Config& config, Organizer& organizer, Line& line, Clock& clock,
                         std::mutex& lock, Counters& counters)
    : faults_(config.faults),
      organizer_(organizer),
      line_(line),
      clock_(clock),
      lock_(lock),
      counters_(counters) {}

Task<> LinkSession::Run() {
  for (;;) {
    // Every co_await stands alone in its statement, its arguments named
    // beforehand: GCC 12 skips an awaiter compared within a condition.
    const Result opened = co_await WaitHostOpen(line_);
    if (opened != Result::kOk) co_return;
    const Result served = co_await ServeHost();
    if (served == Result::kStop) co_return;
  }
}

void LinkSession::Fired(const std::string& what) {
  std::lock_guard<std::mutex> hold(lock_);
  organizer_.summary().faults_fired.push_back(what);
}

void LinkSession::SetSpeed(uint32_t bits_per_second) {
  std::lock_guard<std::mutex> hold(lock_);
  organizer_.SetSpeed(bits_per_second);
  line_.SetSpeed(bits_per_second);
}

Task<LinkSession::Result> LinkSession::ServeHost() {
  // A message cut off by a closed port is dropped; the loader's own state
  // (a write awaiting its data, the speed) lives on, as in a device.
  message_.clear();
  expected_block_ = wire::kFirstBlock;
  recognizer_.Reset();
  enq_pending_ = false;
  std::optional<Message> opening;
  {
    std::lock_guard<std::mutex> hold(lock_);
    opening = organizer_.OnHostOpen();
    line_.SetSpeed(organizer_.speed());
  }
  if (!silent_ && faults_.silence_from_packet == 1) {
    silent_ = true;
    Fired("silence from packet 1");
  }
  if (opening) {
    const Hook counted = [this] {
      std::lock_guard<std::mutex> hold(lock_);
      ++organizer_.summary().opening_messages;
    };
    const Sent sent = co_await SendMessage(*opening, counted);
    if (sent == Sent::kClosed) co_return Result::kClosed;
    if (sent == Sent::kStop) co_return Result::kStop;
  }
  for (;;) {
    Result r = Result::kOk;
    if (enq_pending_) {
      enq_pending_ = false;
      r = co_await OnEnq();
    } else {
      uint8_t byte = 0;
      r = co_await ReadByte(line_, &byte, clock_.Now() + kIdleWait);
      if (r == Result::kOk) r = co_await OnFrame(recognizer_.Feed(byte));
      if (r == Result::kTimeout) r = Result::kOk;
    }
    if (r != Result::kOk) co_return r;
  }
}

Task<LinkSession::Result> LinkSession::OnFrame(FrameRecognizer::Event event) {
  if (event == FrameRecognizer::Event::kControl) {
    if (recognizer_.code() != wire::kEnq) co_return Result::kOk;
    const Result r = co_await OnEnq();
    co_return r;
  }
  if (event != FrameRecognizer::Event::kNone) syn_sent_at_.reset();  // a data frame came
  if (event == FrameRecognizer::Event::kData) {
    const Result r = co_await OnDataFrame();
    co_return r;
  }
  co_return Result::kOk;  // other codes, bad sums and oversized counts get no answer
}

Task<LinkSession::Result> LinkSession::OnEnq() {
  const uint32_t number = packets_received_ + 1;
  if (faults_.hangup_at_packet != 0 && number == faults_.hangup_at_packet) {
    Fired("hang-up at packet " + std::to_string(number));
    {
      std::lock_guard<std::mutex> hold(lock_);
      organizer_.summary().mode = "hung up";  // before the host can see it
    }
    line_.HangUp();
    co_return Result::kClosed;
  }
  if (!silent_ && faults_.silence_from_packet != 0 && number >= faults_.silence_from_packet) {
    silent_ = true;
    Fired("silence from packet " + std::to_string(number));
  }
  if (silent_) co_return Result::kOk;
  if (faults_.never_syn) {
    // The ENQ is answered, but never with SYN: the host must not send its data.
    if (!never_syn_fired_) Fired("ACK instead of SYN from packet " + std::to_string(number));
    never_syn_fired_ = true;
    const Result r = co_await Control(wire::kAck);
    co_return r;
  }
  if (syn_sent_at_ && clock_.Now() - *syn_sent_at_ < kCrossedEnqWindow) co_return Result::kOk;
  syn_sent_at_ = clock_.Now();
  const Result r = co_await Control(wire::kSyn);
  co_return r;
}

Task<LinkSession::Result> LinkSession::OnDataFrame() {
  if (silent_) co_return Result::kOk;
  const uint16_t block = recognizer_.block();
  if (block == wire::kFirstBlock) {
    // A sender that gave up on a message starts its next one from block 1.
    message_.clear();
    expected_block_ = wire::kFirstBlock;
  } else if (block != wire::kLastBlock && block != expected_block_) {
    co_return Result::kOk;  // out of order or repeated: no ACK
  }
  const Result acked = co_await Control(wire::kAck);
  if (acked != Result::kOk) co_return acked;
  ++packets_received_;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++counters_.packets_from_host;
  }
  const auto& data = recognizer_.data();
  message_.insert(message_.end(), data.begin(), data.end());
  const Result paused = co_await PauseAfterAck();
  if (paused == Result::kStop) co_return paused;
  if (block != wire::kLastBlock) {
    expected_block_ = static_cast<uint16_t>(block + 1);
    co_return paused;
  }
  // An acknowledged message is acted on even when the host has closed the
  // port meanwhile: the last request of an update needs no answer.
  const Result delivered = co_await Deliver();
  co_return paused == Result::kOk ? delivered : paused;
}

Task<LinkSession::Result> LinkSession::Deliver() {
  Response response;
  {
    std::lock_guard<std::mutex> hold(lock_);
    response = organizer_.OnMessage(message_);
  }
  message_.clear();
  expected_block_ = wire::kFirstBlock;
  const Result r = co_await Answer(response);
  co_return r;
}

Task<LinkSession::Result> LinkSession::Answer(const Response& response) {
  if (response.speed_before != 0) SetSpeed(response.speed_before);
  // A new speed agreed on takes effect once the host has the agreement.
  const Hook switch_speed = [this, &response] {
    if (response.speed_after != 0) SetSpeed(response.speed_after);
  };
  Result result = Result::kOk;
  for (size_t i = 0; i < response.messages.size(); ++i) {
    const bool last = i + 1 == response.messages.size();
    const Hook hook = last ? switch_speed : Hook{};
    const Sent sent = co_await SendMessage(response.messages[i], hook);
    if (sent == Sent::kClosed) result = Result::kClosed;
    if (sent == Sent::kStop) result = Result::kStop;
    if (sent != Sent::kDone) break;  // the rest of the answer is dropped
  }
  if (response.restart) {
    std::lock_guard<std::mutex> hold(lock_);
    organizer_.Restart();
    line_.SetSpeed(organizer_.speed());
  }
  co_return result;
}

Task<LinkSession::Sent> LinkSession::SendMessage(std::span<const uint8_t> message,
                                                 const Hook& on_delivered) {
  if (silent_) co_return Sent::kFailed;
  const std::vector<Packet> packets = SplitMessage(message);
  for (size_t i = 0; i < packets.size(); ++i) {
    const bool last = i + 1 == packets.size();
    const Hook hook = last ? on_delivered : Hook{};
    const Sent sent = co_await SendPacket(packets[i].block, packets[i].data, hook);
    if (sent != Sent::kDone) co_return sent;
  }
  co_return Sent::kDone;
}

Task<LinkSession::Sent> LinkSession::SendPacket(uint16_t block, std::span<const uint8_t> data,
                                                const Hook& on_acked) {
  for (int attempt = 0; attempt < wire::kSendAttempts; ++attempt) {
    Sent sent = co_await AwaitSyn(clock_.Now() + kEnqPhase);
    if (sent == Sent::kFailed) continue;
    if (sent != Sent::kDone) co_return sent;
    const bool corrupt = ++frames_sent_ == faults_.corrupt_sent_frame;
    if (corrupt) Fired("bad checksum in frame " + std::to_string(frames_sent_));
    const std::vector<uint8_t> frame = EncodeDataFrame(block, data, corrupt);
    const Result written = co_await Write(line_, frame);
    if (written == Result::kClosed) co_return Sent::kClosed;
    if (written == Result::kStop) co_return Sent::kStop;
    sent = Sent::kFailed;
    if (written == Result::kOk) sent = co_await AwaitAck();
    if (sent == Sent::kDone) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        ++counters_.packets_to_host;
      }
      if (on_acked) on_acked();
      const Result paused = co_await PauseAfterAck();
      if (paused == Result::kClosed) co_return Sent::kClosed;
      co_return paused == Result::kStop ? Sent::kStop : Sent::kDone;
    }
    if (sent != Sent::kFailed) co_return sent;
  }
  co_return Sent::kFailed;
}

Task<LinkSession::Sent> LinkSession::AwaitSyn(SimClock::time_point phase_end) {
  while (clock_.Now() < phase_end) {
    const Result r = co_await Control(wire::kEnq);
    if (r == Result::kClosed) co_return Sent::kClosed;
    if (r == Result::kStop) co_return Sent::kStop;
    const auto wait_end = std::min(clock_.Now() + kEnqInterval, phase_end);
    for (;;) {
      uint8_t byte = 0;
      const Result read = co_await ReadByte(line_, &byte, wait_end);
      if (read == Result::kTimeout) break;
      if (read == Result::kClosed) co_return Sent::kClosed;
      if (read == Result::kStop) co_return Sent::kStop;
      if (recognizer_.Feed(byte) != FrameRecognizer::Event::kControl) continue;
      if (recognizer_.code() == wire::kSyn) co_return Sent::kDone;
      if (recognizer_.code() == wire::kEnq) {
        // The host wants to send: it goes first, this message is dropped.
        enq_pending_ = true;
        co_return Sent::kPreempted;
      }
    }
  }
  co_return Sent::kFailed;
}

Task<LinkSession::Sent> LinkSession::AwaitAck() {
  const auto deadline = clock_.Now() + kAckWait;
  for (;;) {
    uint8_t byte = 0;
    const Result read = co_await ReadByte(line_, &byte, deadline);
    if (read == Result::kTimeout) co_return Sent::kFailed;
    if (read == Result::kClosed) co_return Sent::kClosed;
    if (read == Result::kStop) co_return Sent::kStop;
    if (recognizer_.Feed(byte) != FrameRecognizer::Event::kControl) continue;
    if (recognizer_.code() == wire::kAck) co_return Sent::kDone;
    if (recognizer_.code() == wire::kEnq) {
      enq_pending_ = true;
      co_return Sent::kPreempted;
    }
  }
}

Task<LinkSession::Result> LinkSession::Control(uint8_t code) {
  const std::vector<uint8_t> frame = EncodeControlFrame(code);
  const Result r = co_await Write(line_, frame);
  co_return r;
}

Task<LinkSession::Result> LinkSession::PauseAfterAck() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++counters_.pauses;
  }
  const Result r = co_await SleepUntil(line_, clock_.Now() + kPause);
  co_return r;
}

}  // namespace orgsim
