// The engine's exchanges with the organizer's loader. Each returns an 8-bit
// code: 0 success, the organizer's own failure code, or kNoStatus when no
// status byte arrived or a packet was not delivered.
#pragma once

#include <cstdint>
#include <optional>

#include "cmdlib/repro_request.h"
#include "linklib/linklib_exports.h"

namespace tpx {

constexpr uint8_t kNoStatus = 0xFF;
// Replies during reprogramming are awaited at most this long.
constexpr uint32_t kReproReplyTimeoutMs = 10000;
// Block number of a packet that is a whole message by itself.
constexpr uint16_t kLastBlock = 0xFFFF;

// The last request sent and how the loader answered it; a failed step names it
// in the trace.
struct Exchange {
  ReproRequest request;   // op 0: nothing sent yet
  bool answered = false;  // a status byte arrived
  uint8_t status = 0;
};
Exchange& LastExchange();

// What follows a packet to the loader (the link's ZEP_REQUEST_ values): the
// link never sends a packet again that the loader may have taken.
enum class Follows : int32_t {
  kAnswer = ZEP_REQUEST_ANSWERED,
  kNothing = ZEP_REQUEST_UNANSWERED,                      // a write request, the format call
  kAnswerAtNewSpeed = ZEP_REQUEST_ANSWERED_AT_NEW_SPEED,  // the speed tuning call
  kRoutine = ZEP_REQUEST_RUNS_ROUTINE,                    // a call, answered once it has run
};

// Whether the far end took a packet. kMaybe: its frame went out unacknowledged
// where no one can tell; it is never sent again.
enum class Taken { kNo, kYes, kMaybe };
// What SendZepRequest's result says.
Taken AsTaken(int32_t link_result);
Taken SendPacket(const void* data, uint16_t length, Follows follows);
// A write request is followed by its data, a call by its routine's answer,
// every other request by an answer at once.
[[nodiscard]] bool SendRequest(const ReproRequest& request);
Taken SendRequest(const ReproRequest& request, Follows follows);
// One reply byte; false when none arrived.
[[nodiscard]] bool ReceiveByte(uint8_t* byte);
uint8_t ReceiveStatus();
// A status the loader sends after a request that nothing answers, listened
// for about two seconds (the line's hurried ENQ phase, twice) without sending
// anything unless its ENQ comes. nullopt: nothing came, and the link's error
// status is as it was before, unless the user cancelled meanwhile.
std::optional<uint8_t> StatusUnasked();
// What a write request carries: a routine of the loader map, or a block of the
// new system itself (the account tells whether any of that went out).
enum class Carries { kRoutine, kSystem };
uint8_t WriteRemote(uint16_t address, const uint8_t* data, uint16_t length,
                    Carries carries = Carries::kRoutine);
uint8_t ReadRemote(uint8_t* buffer, uint16_t address, uint16_t length);
uint8_t CallRemote(uint16_t entry, uint16_t p1 = 0, uint16_t p2 = 0, uint16_t p3 = 0,
                   uint16_t p4 = 0);

}  // namespace tpx
