// A whole update through libTPXCmd.so and libZEPComm.so against orgsim paced
// at the line speed (38400 bps once tuned), with the organizer's replies held
// 0, 4 and 16 ms as a USB serial adapter's latency timer holds them, and for
// each: wall time, the protocol's floor for the same run (every byte orgsim
// saw at 11 bits a byte, plus one 50 ms pause a packet and the time its
// loader routines run) and the wire time
// alone, and the ratio of the wall time to each.
// The protocol waits for an answer several times a packet, so each wait pays
// the hold once. Usage: bench_update_reply_hold [KB] (the kit, default 64).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cmdlib/tpxcmd_loader.h"
#include "orgsim/orgsim.h"
#include "platform/modules.h"
#include "platform/windows.h"

namespace {

constexpr int32_t kTransferBaud = 38400;
constexpr char kPortName[] = "COM9";
constexpr uint32_t kHoldsMs[] = {0, 4, 16};

int Fail(const std::string& what) {
  std::fprintf(stderr, "bench_update_reply_hold: %s\n", what.c_str());
  return 1;
}

struct Run {
  double wall = 0;
  orgsim::Counters counters;
};

// One update against a fresh organizer; false with `error` set when it failed.
bool Update(const tpx::CommandLibraryEntryPoints& lib, const orgsim::Kit& kit, uint32_t hold_ms,
            Run* run, std::string* error) {
  orgsim::Config config;
  config.pacing = true;
  config.reply_hold_ms = hold_ms;
  orgsim::Simulator sim(config);
  platform::Status up = sim.Start();
  if (up) up = sim.LinkAs(kPortName);
  if (!up) {
    *error = up.error();
    return false;
  }
  lib.TPXSetSpeed(9600);
  const auto start = std::chrono::steady_clock::now();
  if (lib.TPXOpen(kPortName) != 1) {
    *error = "TPXOpen failed";
    return false;
  }
  const bool opened = lib.TPXReceiveStart() == 1;
  const uint8_t result =
      opened ? lib.TPXWsysPatchSendVQ3(kit.rom_path.c_str(), kit.map_path.c_str(), kTransferBaud, 1)
             : 0;
  lib.TPXClose();
  run->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  platform::Pump();
  run->counters = sim.GetCounters();
  sim.Stop();
  if (!opened) *error = "no opening message";
  if (opened && result != 1) *error = "the update failed with result " + std::to_string(result);
  return opened && result == 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t kit_kb = 64;
  if (argc > 1) kit_kb = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  std::string folder = (std::filesystem::temp_directory_path() / "reply-hold-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return Fail("cannot make a temporary folder");
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  setenv("XDG_STATE_HOME", folder.c_str(), 1);
  tpx::CommandLibraryModule library;
  std::string error;
  if (!library.Load({platform::ProgramDirectory()}, &error)) return Fail(error);
  const tpx::CommandLibraryEntryPoints& lib = library.entries();
  platform::Expected<orgsim::Kit> kit = orgsim::WriteKit(folder + "/kit", kit_kb, false);
  if (!kit) return Fail("kit: " + kit.error());
  const platform::WindowId window =
      platform::CreateWindow([](platform::WindowId, uint32_t, uintptr_t, intptr_t) {});
  if (lib.TPXInit(window) != 1) return Fail("TPXInit failed");

  std::printf("full update of a %u KB kit at %d bps, organizer's replies held as a USB adapter\n",
              kit_kb, kTransferBaud);
  std::printf(
      "hold   wall s   floor s   wire s  pauses  ratio  /wire  s over hold 0"
      "  (floor: wire, pauses, routines)\n");
  int rc = 0;
  double wall_unheld = 0;
  for (const uint32_t hold : kHoldsMs) {
    Run run;
    if (!Update(lib, *kit, hold, &run, &error)) {
      rc = Fail("hold " + std::to_string(hold) + " ms: " + error);
      break;
    }
    if (hold == 0) wall_unheld = run.wall;
    const double floor = run.counters.FloorSeconds();
    std::printf("%2u ms %8.3f %9.3f %8.3f %7llu %6.3f %6.3f %8.3f\n", hold, run.wall, floor,
                run.counters.wire_seconds, static_cast<unsigned long long>(run.counters.pauses),
                run.wall / floor, run.wall / run.counters.wire_seconds, run.wall - wall_unheld);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(folder);
  return rc;
}
