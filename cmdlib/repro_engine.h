// The reprogramming engine behind TPXWsysPatchSendVQ3: reads the files, tells
// the organizer to enter its loader, waits until the loader is ready and runs
// the eight steps. One run at a time, on the caller's thread.
#pragma once

#include <array>
#include <cstdint>

#include "cmdlib/repro_files.h"
#include "platform/clock.h"

namespace tpx {

// What the engine works with during one run: the port and transfer speed it
// was handed, and what the load took from the loader map and ROM image.
struct EngineState {
  int32_t enginePort = -1;
  int32_t transferBaud = 0;
  std::array<MapSymbol, kSymbolCount> symbols;
  RomImage rom;
};

EngineState& Engine();

// How long the loader may keep answering "busy" before the run gives up.
constexpr uint32_t kReadyWaitLimitMs = 120000;

[[nodiscard]] bool WaitForRemote();
[[nodiscard]] bool RunReproSteps();
uint8_t WsysPatchSendVQ3(const char* rom_path, const char* map_path, int32_t transfer_baud,
                         int32_t send_command);

}  // namespace tpx
