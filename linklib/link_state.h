// What the link library keeps for the whole process: one error state, one
// receive buffer and one deadline table, so it serves one open port at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "linklib/ctimer.h"

namespace zep {

constexpr size_t kReceiveBufferSize = 2048;
constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusCancelled = -1;
constexpr int32_t kStatusOpenFailed = 999;

struct LinkState {
  int32_t error_status = kStatusOk;
  int32_t message_id = 0;  // string-table id to show next, 0 = none
  uint8_t cancel_flag = 0;
  std::string format_text = "%d bytes.";
  // Stands for the original's open event: made by an open, closed by CloseZep.
  bool open_event = false;

  // Bytes read from the port and not yet consumed; they outlive the call that
  // read them and are the next reader's first bytes.
  uint8_t receive_buffer[kReceiveBufferSize] = {};
  int32_t unread_count = 0;
  int32_t read_position = 0;

  CTimer timer;

  // The loader's dialogue (ZEPSetDialogue): no packet handed over twice.
  bool loader_dialogue = false;
  // The far end's ENQ was taken where our ACK was due: its answer has begun,
  // and the next receive starts at SYN.
  bool enq_taken = false;
  // A call was acknowledged: its answer comes once the routine has run.
  bool routine_running = false;
  // The packet received last, block number first, while nothing was sent
  // since: the far end repeats it when our ACK was lost.
  std::optional<std::vector<uint8_t>> last_received;
};

LinkState& State();
// Back to the values at load, for tests.
void ResetState();
// Back to the normal dialogue, with nothing remembered of the loader's.
void EndDialogue();

}  // namespace zep
