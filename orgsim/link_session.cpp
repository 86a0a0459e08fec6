#include "orgsim/link_session.h"

#include <algorithm>
#include <string>

#include "orgsim/frame_encoder.h"
#include "orgsim/wire.h"

namespace orgsim {
namespace {

using std::chrono::milliseconds;

constexpr auto kPause = milliseconds(wire::kPauseAfterAckMs);
constexpr auto kEnqPhase = milliseconds(wire::kEnqPhaseMs);
constexpr auto kControlWait = milliseconds(wire::kControlWaitMs);
constexpr auto kDataWait = milliseconds(wire::kDataWaitMs);
constexpr auto kDataFrame = milliseconds(wire::kDataFrameMs);

}  // namespace

LinkSession::LinkSession(const Config& config, Organizer& organizer, Line& line, Clock& clock,
                         std::mutex& lock, Counters& counters)
    : faults_(config.faults),
      variant_(config.variant),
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
    const Result r = co_await ReceiveMessage();
    if (r != Result::kOk) co_return r;
  }
}

Task<LinkSession::Result> LinkSession::ReceiveMessage() {
  message_.clear();
  expected_block_ = wire::kFirstBlock;
  bool write_data = false;
  if (variant_.drops_pending_write) {
    std::lock_guard<std::mutex> hold(lock_);
    write_data = organizer_.write_pending();
  }
  // A write's data is awaited for two attempts only when the loader gives it up.
  bool first = !write_data;
  for (;;) {
    std::optional<uint16_t> block;
    const Result r = co_await ReceivePacket(first, &block);
    if (r != Result::kOk && r != Result::kClosed) co_return r;
    if (!block && write_data && r == Result::kOk) {
      std::lock_guard<std::mutex> hold(lock_);
      organizer_.DropPendingWrite();
    }
    if (!block) co_return r;  // the part received is dropped
    if (*block == wire::kLastBlock) {
      // An acknowledged message is acted on even when the host has closed the
      // port meanwhile: the last request of an update needs no answer.
      const Result delivered = co_await Deliver();
      co_return r == Result::kOk ? delivered : r;
    }
    if (r != Result::kOk) co_return r;
    expected_block_ = static_cast<uint16_t>(*block + 1);
    first = false;
  }
}

Task<LinkSession::Result> LinkSession::ReceivePacket(bool first, std::optional<uint16_t>* block) {
  block->reset();
  // The first packet of a message is awaited without end, attempt after attempt.
  for (int attempt = 0; first || attempt < wire::kReceiveAttempts; ++attempt) {
    std::optional<SimClock::time_point> phase_end;
    if (!first) phase_end = clock_.Now() + kEnqPhase;
    bool synced = false;
    const Result enq = co_await EnqPhase(phase_end, &synced);
    if (enq != Result::kOk) co_return enq;
    if (!synced) continue;
    bool framed = false;
    const Result data = co_await DataPhase(&framed);
    if (data != Result::kOk) co_return data;
    if (!framed) continue;
    const uint16_t number = recognizer_.block();
    if (number == wire::kFirstBlock) {
      // A sender that gave up on a message starts its next one from block 1.
      message_.clear();
      expected_block_ = wire::kFirstBlock;
    } else if (number != wire::kLastBlock && number != expected_block_) {
      continue;  // out of order or repeated: no ACK
    }
    if (packets_received_ + 1 == faults_.lose_ack_at_packet) {
      Fired("ACK lost for packet " + std::to_string(packets_received_ + 1));
    } else {
      const Result acked = co_await Control(wire::kAck);
      if (acked != Result::kOk) co_return acked;
    }
    ++packets_received_;
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++counters_.packets_from_host;
    }
    const auto& bytes = recognizer_.data();
    message_.insert(message_.end(), bytes.begin(), bytes.end());
    *block = number;
    const Result paused = co_await PauseAfterAck();
    co_return paused;
  }
  co_return Result::kOk;
}

Task<LinkSession::Result> LinkSession::EnqPhase(std::optional<SimClock::time_point> end,
                                                bool* synced) {
  *synced = false;
  for (;;) {
    bool enq = enq_pending_;  // taken while sending, when it gave way
    enq_pending_ = false;
    if (!enq) {
      if (end && clock_.Now() >= *end) co_return Result::kOk;
      std::optional<uint8_t> code;
      const Result r = co_await AwaitControl(clock_.Now() + kControlWait, &code);
      if (r != Result::kOk) co_return r;
      enq = code == wire::kEnq;
    }
    if (!enq) continue;  // silence or another code: wait on
    const Result r = co_await OnEnq(synced);
    if (r != Result::kOk || *synced) co_return r;
  }
}

Task<LinkSession::Result> LinkSession::OnEnq(bool* synced) {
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
  Result r = co_await Control(wire::kSyn);
  if (r == Result::kOk && number == faults_.double_syn_at_packet) {
    Fired("SYN doubled for packet " + std::to_string(number));
    r = co_await Control(wire::kSyn);
  }
  *synced = r == Result::kOk;
  co_return r;
}

Task<LinkSession::Result> LinkSession::DataPhase(bool* framed) {
  *framed = false;
  // Control frames before the data frame's preamble are skipped; once its
  // header has begun, every byte is the frame's, until its count is done.
  recognizer_.Reset(FrameRecognizer::Accept::kData);
  uint8_t byte = 0;
  const Result first = co_await ReadByte(line_, &byte, clock_.Now() + kDataWait);
  if (first == Result::kTimeout) co_return Result::kOk;
  if (first != Result::kOk) co_return first;
  const auto frame_end = clock_.Now() + kDataFrame;
  bool fresh = true;  // `byte` is yet to be fed
  for (;;) {
    const FrameRecognizer::Event event =
        fresh ? recognizer_.Feed(byte) : FrameRecognizer::Event::kNone;
    if (event == FrameRecognizer::Event::kData) {
      *framed = true;
      co_return Result::kOk;
    }
    // A bad sum or an oversized count ends the attempt without ACK.
    if (event != FrameRecognizer::Event::kNone) co_return Result::kOk;
    const bool held = variant_.holds_cut_frame && recognizer_.InDataFrame();
    const auto deadline = held ? clock_.Now() + kControlWait : frame_end;
    const Result r = co_await ReadByte(line_, &byte, deadline);
    fresh = r == Result::kOk;
    if (r == Result::kTimeout && held) continue;
    if (r == Result::kTimeout) co_return Result::kOk;  // cut short: dropped
    if (r != Result::kOk) co_return r;
  }
}

Task<LinkSession::Result> LinkSession::Deliver() {
  Response response;
  {
    std::lock_guard<std::mutex> hold(lock_);
    response = organizer_.OnMessage(message_);
  }
  message_.clear();
  expected_block_ = wire::kFirstBlock;
  if (response.routine_us != 0) {
    const Result ran = co_await RunRoutine(response.routine_us);
    if (ran != Result::kOk) co_return ran;
    if (variant_.serves_waiting_enq) {
      const Result served = co_await ServeWaitingEnq();
      if (served != Result::kOk) co_return served;
    }
  }
  const Result r = co_await Answer(response);
  co_return r;
}

Task<LinkSession::Result> LinkSession::RunRoutine(uint32_t us) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    counters_.routine_seconds += static_cast<double>(us) / 1e6;
  }
  const auto end = clock_.Now() + std::chrono::microseconds(us);
  if (variant_.keeps_input || variant_.serves_waiting_enq) {
    const Result slept = co_await SleepUntil(line_, end);
    co_return slept;
  }
  // Whatever arrives while it runs is lost.
  for (;;) {
    uint8_t byte = 0;
    const Result read = co_await ReadByte(line_, &byte, end);
    if (read == Result::kTimeout) co_return Result::kOk;
    if (read != Result::kOk) co_return read;
  }
}

Task<LinkSession::Result> LinkSession::ServeWaitingEnq() {
  // Only what already waits: the deadline is now.
  std::optional<uint8_t> code;
  const Result looked = co_await AwaitControl(clock_.Now(), &code);
  if (looked != Result::kOk || code != wire::kEnq) co_return looked;
  bool synced = false;
  const Result enq = co_await OnEnq(&synced);
  if (enq != Result::kOk || !synced) co_return enq;
  bool framed = false;
  const Result data = co_await DataPhase(&framed);
  // A request is one packet; anything else is dropped, as its sender will see.
  if (data != Result::kOk || !framed || recognizer_.block() != wire::kLastBlock) co_return data;
  const Result acked = co_await Control(wire::kAck);
  if (acked != Result::kOk) co_return acked;
  ++packets_received_;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++counters_.packets_from_host;
  }
  const auto& bytes = recognizer_.data();
  message_.assign(bytes.begin(), bytes.end());
  const Result paused = co_await PauseAfterAck();
  if (paused != Result::kOk) co_return paused;
  const Result delivered = co_await Deliver();
  co_return delivered;
}

Task<LinkSession::Result> LinkSession::Answer(const Response& response) {
  if (response.speed_before != 0) SetSpeed(response.speed_before);
  // A new speed agreed on takes effect once the host has the agreement.
  const Hook switch_speed = [this, &response] {
    if (response.speed_after != 0) SetSpeed(response.speed_after);
  };
  Result result = Result::kOk;
  size_t delivered = 0;
  for (size_t i = 0; i < response.messages.size(); ++i) {
    const bool last = i + 1 == response.messages.size();
    const Hook hook = last ? switch_speed : Hook{};
    const Sent sent = co_await SendMessage(response.messages[i], hook);
    if (sent == Sent::kClosed) result = Result::kClosed;
    if (sent == Sent::kStop) result = Result::kStop;
    if (sent != Sent::kDone) break;  // the rest of the answer is dropped
    ++delivered;
  }
  if (!response.messages.empty() && delivered == response.messages.size()) {
    std::lock_guard<std::mutex> hold(lock_);
    organizer_.AnswerDelivered();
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
  const auto syn_wait =
      milliseconds(variant_.short_ack_wait ? wire::kShortSynWaitMs : wire::kSynWaitMs);
  const auto ack_wait =
      milliseconds(variant_.short_ack_wait ? wire::kShortAckWaitMs : wire::kAckWaitMs);
  for (int attempt = 0; attempt < wire::kSendAttempts; ++attempt) {
    // ENQ phase: any answer but SYN, or none, is followed by the next ENQ.
    const auto phase_end = clock_.Now() + kEnqPhase;
    bool synced = false;
    while (!synced && clock_.Now() < phase_end) {
      // An ENQ leaves no sooner than the one before it has crossed the line:
      // a host that answers ENQ with its own ENQ at once would otherwise
      // trade frames with us while no time passes on an in-memory line.
      if (last_enq_) {
        const auto crossed = *last_enq_ + ControlFrameTime();
        const Result gap = co_await SleepUntil(line_, crossed);
        if (gap == Result::kClosed) co_return Sent::kClosed;
        if (gap == Result::kStop) co_return Sent::kStop;
      }
      last_enq_ = clock_.Now();
      const Result asked = co_await Control(wire::kEnq);
      if (asked == Result::kClosed) co_return Sent::kClosed;
      if (asked == Result::kStop) co_return Sent::kStop;
      std::optional<uint8_t> code;
      const Result r = co_await AwaitControl(clock_.Now() + syn_wait, &code);
      if (r == Result::kClosed) co_return Sent::kClosed;
      if (r == Result::kStop) co_return Sent::kStop;
      if (code == wire::kEnq && variant_.gives_way) {
        enq_pending_ = true;  // the host goes first; this message is dropped
        co_return Sent::kPreempted;
      }
      synced = code == wire::kSyn;
    }
    if (!synced) continue;
    const bool corrupt = ++frames_sent_ == faults_.corrupt_sent_frame;
    if (corrupt) Fired("bad checksum in frame " + std::to_string(frames_sent_));
    const std::vector<uint8_t> frame = EncodeDataFrame(block, data, corrupt);
    const Result written = co_await Write(line_, frame);
    if (written == Result::kClosed) co_return Sent::kClosed;
    if (written == Result::kStop) co_return Sent::kStop;
    if (written != Result::kOk) continue;
    // The first control frame decides: ACK, or the attempt has failed.
    std::optional<uint8_t> code;
    const Result r = co_await AwaitControl(clock_.Now() + ack_wait, &code);
    if (r == Result::kClosed) co_return Sent::kClosed;
    if (r == Result::kStop) co_return Sent::kStop;
    if (code == wire::kEnq && variant_.gives_way) {
      enq_pending_ = true;
      co_return Sent::kPreempted;
    }
    if (code != wire::kAck) continue;
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++counters_.packets_to_host;
    }
    if (on_acked) on_acked();
    const Result paused = co_await PauseAfterAck();
    if (paused == Result::kClosed) co_return Sent::kClosed;
    co_return paused == Result::kStop ? Sent::kStop : Sent::kDone;
  }
  co_return Sent::kFailed;
}

SimClock::duration LinkSession::ControlFrameTime() {
  uint32_t speed = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    speed = organizer_.speed();
  }
  constexpr uint64_t kBits = wire::kControlFrameLength * wire::kBitsPerByte;
  return std::chrono::microseconds(kBits * 1000000 / std::max<uint32_t>(speed, 1));
}

Task<LinkSession::Result> LinkSession::AwaitControl(SimClock::time_point deadline,
                                                    std::optional<uint8_t>* code) {
  code->reset();
  // Each wait hunts afresh; a data frame's header is skipped and its bytes
  // are hunted through like noise.
  recognizer_.Reset(FrameRecognizer::Accept::kControl);
  for (;;) {
    uint8_t byte = 0;
    const Result read = co_await ReadByte(line_, &byte, deadline);
    if (read == Result::kTimeout) co_return Result::kOk;
    if (read != Result::kOk) co_return read;
    if (recognizer_.Feed(byte) == FrameRecognizer::Event::kControl) {
      *code = recognizer_.code();
      co_return Result::kOk;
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
