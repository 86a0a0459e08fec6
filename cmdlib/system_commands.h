// The organizer's system commands, exchanged as whole messages over the
// connection while the organizer is in its link mode.
//
// SET BAUD request, 17 bytes:
//   0  "WSYS SET BAUD " (14 bytes, ends in a blank)
//   14 speed code, 16 bits, most significant byte first (00 cc)
//   16 00
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "cmdlib/repro_remote.h"

namespace tpx {

// Replies of RESET, QUIT and SET BAUD and the opening message land here.
constexpr int32_t kShortReplyCapacity = 128;
// Largest device-information block the organizer may send.
constexpr int32_t kQimAllCapacity = 0x80000;
// Overall limit of receiving the device-information block. The largest block
// takes about 625 s at 9600 bps: 256 packets, each 2089 bytes on the line
// with its ENQ, SYN and ACK at 11 bits a byte, and a 50 ms pause. Fifteen
// minutes let every block the library accepts arrive on the slowest line and
// still end an organizer that keeps talking.
constexpr uint32_t kQimAllTimeoutMs = 15 * 60 * 1000;
constexpr size_t kSetBaudRequestSize = 17;

// The organizer's code for a line speed; none for speeds it does not know.
std::optional<uint8_t> SpeedCode(uint32_t bits_per_second);
std::array<uint8_t, kSetBaudRequestSize> SetBaudRequest(uint8_t code);

uint8_t ReceiveStart();
uint8_t WsysReset();
uint8_t WsysQuit();
uint8_t WsysReceiveQimAll(void** block, uint32_t* length);
// The same question within a transfer, to learn only whether the organizer
// answers in its system: the block is not kept, and nothing is shown.
[[nodiscard]] bool QuietQimAll();
uint8_t WsysSetBaud(uint32_t bits_per_second);
// "WSYS PATCH SEND": no reply is awaited and nothing is shown. kMaybe: it
// went out unacknowledged, and the organizer may be in its loader.
Taken SendPatchCommand();

}  // namespace tpx
