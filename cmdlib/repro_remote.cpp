/*
 * Carries the engine's requests to the organizer's loader over the link and collects its replies.
 * Each request is encoded and sent as one packet, then recorded in two places: LastExchange, which
 * a failed step names in its trace, and the transfer account, whose request_taken holds the link's
 * verdict. Replies come through ReceiveZep on the engine's port and wait at most ten seconds. A
 * status byte passes through Answered, so that LastExchange holds it. WriteRemote sends its data
 * only after its request was surely taken, and ReadRemote expects the data first and then a
 * status.
 */
#include "cmdlib/repro_remote.h"

#include <algorithm>
#include <array>
#include <vector>

#include "cmdlib/library_state.h"
#include "cmdlib/repro_engine.h"
#include "cmdlib/repro_files.h"
#include "cmdlib/transfer_account.h"

namespace tpx {
namespace {

constexpr uint32_t kReserved = 0;

// Records the byte as the last exchange's answer and hands it back, so a caller can return it
// directly.
uint8_t Answered(uint8_t status) {
  LastExchange().answered = true;
  LastExchange().status = status;
  return status;
}

bool ReceiveExactly(uint8_t* buffer, int32_t length) {
  CommandConnection& c = *Connection();
  int32_t count = 0;
  // The link must succeed and the whole length must arrive; a shorter message counts as no reply.
  return c.ReceiveZep(c.ownerWindow, Engine().enginePort, buffer, length, &count,
                      kReproReplyTimeoutMs, kReserved) != 0 &&
         count == length;
}

// The status after read data. The loader sends the data again when our ACK
// of it was lost; a message of the data's size that matches it is that
// repeat, never the status, and the status still follows it.
uint8_t ReceiveStatusAfter(const uint8_t* data, uint16_t length) {
  CommandConnection& c = *Connection();
  // At least one byte, so that a status can still be read after a zero-length read.
  std::vector<uint8_t> message(std::max<size_t>(length, 1));
  // The loader tries a message twice: at most one repeat comes.
  for (int repeat = 0; repeat < 2; ++repeat) {
    int32_t count = 0;
    if (c.ReceiveZep(c.ownerWindow, Engine().enginePort, message.data(),
                     static_cast<int32_t>(message.size()), &count, kReproReplyTimeoutMs,
                     kReserved) == 0) {
      return kNoStatus;
    }
    // A single byte where more were asked is the status. For example, with a 2-byte read, a count
    // of 1 is the status, and 2 bytes equal to the data are a repeat, so the loop listens again.
    // For a 1-byte read, a byte equal to the data counts as a repeat.
    if (count == 1 && length != 1) return Answered(message[0]);
    if (count != length || !std::equal(data, data + length, message.begin())) return kNoStatus;
  }
  // Two repeats in a row leave no status.
  return kNoStatus;
}

}  // namespace

Exchange& LastExchange() {
  static Exchange exchange;
  return exchange;
}

// Only 1 is kYes and only the link's maybe-taken value is kMaybe; 0 and every other result is kNo.
Taken AsTaken(int32_t link_result) {
  switch (link_result) {
    case 1:
      return Taken::kYes;
    case ZEP_REQUEST_MAYBE_TAKEN:
      return Taken::kMaybe;
    default:
      return Taken::kNo;
  }
}

Taken SendPacket(const void* data, uint16_t length, Follows follows) {
  CommandConnection& c = *Connection();
  return AsTaken(c.SendZepRequest(c.ownerWindow, Engine().enginePort, data, length,
                                  static_cast<int32_t>(follows)));
}

bool SendRequest(const ReproRequest& request) {
  Follows follows = Follows::kAnswer;
  if (request.op == kReproOpWrite) follows = Follows::kNothing;
  if (request.op == kReproOpCall) follows = Follows::kRoutine;
  // A kMaybe counts as failure for this overload.
  return SendRequest(request, follows) == Taken::kYes;
}

namespace {

int32_t AccountRequest(uint8_t op) {
  switch (op) {
    case kReproOpReady:
      return TPX_REQUEST_READY;
    case kReproOpRead:
      return TPX_REQUEST_READ;
    case kReproOpWrite:
      return TPX_REQUEST_WRITE;
    case kReproOpCall:
      return TPX_REQUEST_CALL;
    default:
      return TPX_REQUEST_NONE;
  }
}

}  // namespace

Taken SendRequest(const ReproRequest& request, Follows follows) {
  // Clears any earlier answer, so that a stale status is never blamed on this request.
  LastExchange() = {.request = request};
  auto bytes = request.Encode();
  Account().request = AccountRequest(request.op);
  // Until the link reports, the account shows this request as not taken.
  Account().request_taken = TPX_TAKEN_NOTHING;
  const Taken taken = SendPacket(bytes.data(), kReproRequestSize, follows);
  Account().request_taken = AsAccountTaken(taken);
  return taken;
}

bool ReceiveByte(uint8_t* byte) {
  return ReceiveExactly(byte, 1);
}

uint8_t ReceiveStatus() {
  uint8_t status = kNoStatus;
  if (!ReceiveByte(&status)) return kNoStatus;
  return Answered(status);
}

std::optional<uint8_t> StatusUnasked() {
  CommandConnection& c = *Connection();
  // Kept so that a silent listen can put the link's error status back afterwards.
  const int32_t before = c.GetErrorStatus();
  // In the loader's dialogue a receive waits 23 s for an ENQ that a loader
  // answering at once sends within milliseconds; the line's own hurried
  // receive waits a second, twice.
  c.ZEPSetDialogue(Engine().enginePort, ZEP_DIALOGUE_NORMAL);
  std::array<uint8_t, 16> message{};
  int32_t count = 0;
  const bool heard = c.ReceiveZepRapid(c.ownerWindow, Engine().enginePort, message.data(),
                                       static_cast<int32_t>(message.size()), &count,
                                       kReproReplyTimeoutMs, kReserved) != 0;
  // The loader's dialogue comes back before the result is judged, whatever arrived.
  c.ZEPSetDialogue(Engine().enginePort, ZEP_DIALOGUE_LOADER);
  if (heard && count == 1) return Answered(message[0]);
  // Under a cancel, the error status the listen left stays in place.
  if (State().userCancel == 0) c.SetErrorStatus(before);
  return std::nullopt;
}

uint8_t WriteRemote(uint16_t address, const uint8_t* data, uint16_t length, Carries carries) {
  const Taken request =
      SendRequest({.op = kReproOpWrite, .param1 = address, .param2 = length}, Follows::kNothing);
  // A request that was not surely refused may have reached the loader, so the account marks system
  // data as possibly sent.
  if (carries == Carries::kSystem && request != Taken::kNo) Account().system_write_sent = 1;
  // The data goes out only once the loader surely took its request.
  if (request != Taken::kYes) return kNoStatus;
  if (SendPacket(data, length, Follows::kAnswer) != Taken::kYes) return kNoStatus;
  return ReceiveStatus();
}

uint8_t ReadRemote(uint8_t* buffer, uint16_t address, uint16_t length) {
  if (!SendRequest({.op = kReproOpRead, .param1 = address, .param2 = length})) return kNoStatus;
  if (!ReceiveExactly(buffer, length)) return kNoStatus;
  // Tolerates one repeat of the data before the status.
  return ReceiveStatusAfter(buffer, length);
}

uint8_t CallRemote(uint16_t entry, uint16_t p1, uint16_t p2, uint16_t p3, uint16_t p4) {
  if (!SendRequest({.op = kReproOpCall,
                    .param1 = p1,
                    .param2 = p2,
                    .param3 = p3,
                    .param4 = p4,
                    .entry = entry})) {
    return kNoStatus;
  }
  return ReceiveStatus();
}

}  // namespace tpx
