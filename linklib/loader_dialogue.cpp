// The loader's dialogue: the packet handshake for requests that carry no
// sequence number. A packet the far end may have taken is never handed over
// again; the rules below heal the line faults that can be healed without
// that (linklib_exports.h says which).
#include <algorithm>
#include <utility>

#include "linklib/link_state.h"
#include "linklib/linklib_exports.h"
#include "linklib/no_throw.h"
#include "linklib/packet.h"
#include "linklib/port_io.h"
#include "linklib/wire.h"
#include "platform/clock.h"

namespace zep {
namespace {

// An ENQ sooner than this after our SYN crossed it on the line: the sender
// waits a whole second for SYN before it asks again.
constexpr uint32_t kSynLostAfterMs = 500;
// The second attempt's ENQ phase, either way. A sender whose frame we
// rejected asks again once its own 10 s wait for our ACK is over, and then
// once a second; a receiver that got our frame cut short, or whose SYN was
// lost, hunts for the frame's rest for 20 s from the first byte it took
// (at the latest our next ENQ, a second after the first), 10 s past our wait
// for its ACK, before it listens again. 12 s would reach it with tens of
// milliseconds to spare; 13 s leaves a second for a loaded machine's late
// wake-ups on either side.
constexpr uint32_t kSecondEnqPhaseMs = 13000;
// How long a routine the loader runs may keep it silent: after a call whose
// ACK is missing we listen this long for the answer's ENQ, sending nothing,
// and after an acknowledged call we wait this long for it. The longest routine
// programs the first 64 KB: a NOR part erases it in one 64 KB sector (at most
// 15 s, 3 V parts; 8 s, 5 V parts) after programming it to 00h, then programs
// it (at most 13.5 s for a whole 512 KB part: 1.7 s each pass), 18.4 s in
// all; a boot-sector part erases the same 64 KB as four sectors, up to 63.4 s.
// 75 s holds that with a fifth to spare. A routine slower still is taken for
// a call not taken: the call goes once more while the loader still runs it.
// The cost: a call frame the loader did not take (garbled, cut short) is
// sent again only after these 75 s, where 10 s did before.
constexpr uint32_t kRoutineBoundMs = ZEP_ROUTINE_BOUND_MS;
// The ACK of a request answered at once (write data, a ready query, a read)
// comes at once. A receiver that rejected its frame listens for our ENQ for
// 10 s from it, then gives the packet up (a loader may give up a write and
// take the resent data as a request): waiting 10 s for the ACK would ask
// again just as it stops listening. 8 s leaves it two seconds, and with the
// 13 s phase after it, still outlasts the 20 s hunt for a frame cut short.
constexpr uint32_t kPromptAckWaitMs = 8000;

enum class Asked { kSyn, kNoSyn, kOutOfStep };
enum class Reply { kAck, kAnswer, kNothing };

std::vector<uint8_t> Remembered(uint16_t block, const uint8_t* data, uint16_t length) {
  std::vector<uint8_t> packet(size_t{2} + length);
  packet[0] = static_cast<uint8_t>(block & 0xFF);
  packet[1] = static_cast<uint8_t>(block >> 8);
  std::copy(data, data + length, packet.begin() + 2);
  return packet;
}

// After our SYN: the whole data frame within the first-byte limit, which a
// frame of 2048 bytes needs a quarter of at 9600 bps. A frame cut short is
// thereby dropped before the sender, 10 s after its frame, asks again; the
// receive limit of 20 s would miss that. An ENQ long enough after our SYN,
// before the frame began, means our SYN was lost: SYN again. With
// `far_end_synced`, a SYN before the frame began ends the wait: the far end
// gave up its packet and waits for ours.
bool AwaitFrameAfterSyn(CCommPort& port, uint8_t* buffer, uint16_t* length, uint16_t* block,
                        bool* far_end_synced = nullptr) {
  CTimer& timer = State().timer;
  const int slot = timer.Start(kFirstDataByteMs);
  platform::Tick syn_at = platform::TickCount();
  ControlFrameRecognizer control;
  DataFrameRecognizer frame(buffer);
  auto result = DataFrameRecognizer::Result::kMore;
  uint8_t byte = 0;
  while (result == DataFrameRecognizer::Result::kMore && TakeByte(port, slot, &byte)) {
    result = frame.Feed(byte);
    if (frame.begun() || !control.Feed(byte)) continue;
    if (control.code() == kSyn && far_end_synced != nullptr) {
      *far_end_synced = true;
      break;
    }
    if (control.code() != kEnq) continue;
    const platform::Tick now = platform::TickCount();
    if (now - syn_at < kSynLostAfterMs) continue;
    if (!SendControlFrame(port, kSyn, kControlWriteMs)) break;
    syn_at = now;
  }
  timer.Release(slot);
  *length = frame.length();
  if (result != DataFrameRecognizer::Result::kComplete) return false;
  if (frame.block() == kLastBlock) {
    *block = kLastBlock;
    return true;
  }
  return frame.block() == *block;
}

// The far end's answer to our data frame, within `ms`. A SYN is no answer (a
// doubled SYN reaches us here); an ENQ means the packet was taken and the far
// end now sends its answer. Nothing is sent meanwhile.
Reply AwaitReply(CCommPort& port, uint32_t ms) {
  CTimer& timer = State().timer;
  const int slot = timer.Start(ms);
  ControlFrameRecognizer control;
  Reply reply = Reply::kNothing;
  uint8_t byte = 0;
  while (reply == Reply::kNothing && TakeByte(port, slot, &byte)) {
    if (!control.Feed(byte)) continue;
    if (control.code() == kAck) reply = Reply::kAck;
    if (control.code() == kEnq) reply = Reply::kAnswer;
  }
  timer.Release(slot);
  return reply;
}

enum class Repeat { kSame, kGaveWay, kOutOfStep };

// The far end repeats the packet we received last: take it and compare. A
// far end that gives way to our ENQ answers our SYN with its own: it dropped
// the repeat and waits for our packet.
Repeat TakeRepeat(CCommPort& port) {
  LinkState& s = State();
  const std::vector<uint8_t> expected = *s.last_received;
  uint8_t buffer[kPacketBufferSize];
  uint16_t length = 0;
  uint16_t block = static_cast<uint16_t>(expected[0] | expected[1] << 8);
  bool gave_way = false;
  bool taken = false;
  if (SendControlFrame(port, kSyn, kControlWriteMs)) {
    taken = AwaitFrameAfterSyn(port, buffer, &length, &block, &gave_way);
    if (gave_way) return Repeat::kGaveWay;
    taken = taken && SendControlFrame(port, kAck, kAckWriteMs);
    if (taken) s.timer.Delay(kPauseAfterAckMs);
  }
  // A repeat lost on the line comes once more.
  if (!taken && !LoaderReceivePacket(port, buffer, &length, &block)) return Repeat::kOutOfStep;
  return Remembered(block, buffer, length) == expected ? Repeat::kSame : Repeat::kOutOfStep;
}

// ENQ about once a second until SYN. The far end's ENQ, right after we
// received a packet, is that packet again; any other is out of step.
Asked AskToSend(CCommPort& port, int slot) {
  LinkState& s = State();
  while (!s.timer.Check(slot, 0) && s.error_status == kStatusOk && !port.LineGone()) {
    uint8_t code = 0;
    if (!SendControlFrame(port, kEnq, kControlWriteMs) ||
        !ReceiveControlFrame(port, &code, kControlWaitMs)) {
      continue;
    }
    if (code == kSyn) return Asked::kSyn;
    if (code != kEnq) continue;
    if (!s.last_received) return Asked::kOutOfStep;
    const Repeat repeat = TakeRepeat(port);
    if (repeat == Repeat::kGaveWay) return Asked::kSyn;
    if (repeat == Repeat::kOutOfStep) return Asked::kOutOfStep;
  }
  return Asked::kNoSyn;
}

}  // namespace

int SendRequestPacket(CCommPort& port, const uint8_t* data, uint16_t count, int32_t follows) {
  LinkState& s = State();
  s.enq_taken = false;
  s.routine_running = false;
  // A call is answered once its routine has run; its ACK lost, only the
  // answer's ENQ tells that it was taken, and that may come long after.
  const bool routine = follows == ZEP_REQUEST_RUNS_ROUTINE;
  const int slot = s.timer.Acquire();
  int result = 0;
  for (int attempt = 0; attempt < kAttemptsPerPacket && !result; ++attempt) {
    if (s.error_status != kStatusOk || port.LineGone()) break;
    s.timer.Check(slot, attempt == 0 ? kEnqPhaseMs : kSecondEnqPhaseMs);
    const Asked asked = AskToSend(port, slot);
    if (asked == Asked::kOutOfStep) break;
    if (asked == Asked::kNoSyn) continue;  // nothing was sent: the next attempt is safe
    s.last_received.reset();
    // A frame that failed to go out whole may still have reached the far
    // end, so it is judged by the reply like any other.
    SendDataFrame(port, data, count, kLastBlock, kDataWriteMs);
    const uint32_t reply_wait = routine                           ? kRoutineBoundMs
                                : follows == ZEP_REQUEST_ANSWERED ? kPromptAckWaitMs
                                                                  : kAckWaitMs;
    const Reply reply = AwaitReply(port, reply_wait);
    if (reply == Reply::kAck) {
      s.timer.Delay(kPauseAfterAckMs);
      s.routine_running = routine;
      result = 1;
    } else if (reply == Reply::kAnswer && (follows == ZEP_REQUEST_ANSWERED || routine)) {
      s.enq_taken = true;
      result = 1;
    } else if (reply == Reply::kAnswer || (follows != ZEP_REQUEST_ANSWERED && !routine)) {
      result = ZEP_REQUEST_MAYBE_TAKEN;  // no one can tell: never again
    }
    // Neither an ACK nor an answer to a request that is always answered (for
    // a call, none within the bound): it was not taken, and goes once more.
  }
  s.timer.Release(slot);
  return result;
}

int LoaderReceivePacket(CCommPort& port, uint8_t* buffer, uint16_t* length, uint16_t* block) {
  LinkState& s = State();
  bool enq_seen = std::exchange(s.enq_taken, false);
  // A routine's answer comes once it has run.
  const bool routine = std::exchange(s.routine_running, false);
  const int slot = s.timer.Acquire();
  int result = 0;
  for (int attempt = 0; attempt < kAttemptsPerPacket && !result; ++attempt) {
    if (s.error_status != kStatusOk || port.LineGone()) break;
    if (!std::exchange(enq_seen, false)) {
      const uint32_t phase = attempt > 0 ? kSecondEnqPhaseMs
                             : routine   ? kRoutineBoundMs
                                         : kEnqPhaseMs;
      s.timer.Check(slot, phase);
      if (!AwaitEnq(port, slot)) continue;
    }
    if (!SendControlFrame(port, kSyn, kControlWriteMs)) continue;
    // A rejected frame gets no ACK: the sender starts over with ENQ.
    if (!AwaitFrameAfterSyn(port, buffer, length, block)) continue;
    if (!SendControlFrame(port, kAck, kAckWriteMs)) continue;
    s.timer.Delay(kPauseAfterAckMs);
    result = 1;
  }
  s.timer.Release(slot);
  if (result) s.last_received = Remembered(*block, buffer, *length);
  return result;
}

}  // namespace zep

extern "C" {

int32_t SendZepRequest(uint32_t window, int32_t port, const void* data, uint16_t count,
                       int32_t follows) {
  if (port == ZEP_INVALID_PORT) return 0;
  return zep::NoThrowTransfer(0, [&] {
    zep::CCommPort context(port, window);
    return zep::SendRequestPacket(context, static_cast<const uint8_t*>(data), count, follows);
  });
}

}  // extern "C"
