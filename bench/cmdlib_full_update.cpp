// Runs a full update of a 512 KB kit through libTPXCmd.so and libZEPComm.so
// against orgsim paced at the line speed (38400 bps once tuned) and prints:
// wall time, the protocol's floor for the same run (every byte orgsim saw at
// 11 bits a byte, plus one 50 ms pause a packet and the time orgsim's
// loader routines run, at typical NOR flash figures), their ratio, and the
// processor time of the host's thread. Goal: ratio <= 1.03, host CPU < 2%.
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cmdlib/tpxcmd_loader.h"
#include "orgsim/orgsim.h"
#include "platform/modules.h"
#include "platform/windows.h"

namespace {

constexpr uint32_t kKitKb = 512;
constexpr int32_t kTransferBaud = 38400;
constexpr char kPortName[] = "COM9";

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "bench_cmdlib_full_update: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main() {
  std::string folder = (std::filesystem::temp_directory_path() / "tpxcmd-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return Fail("cannot make a temporary folder");
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  tpx::CommandLibraryModule library;
  std::string why;
  if (!library.Load({platform::ProgramDirectory()}, &why)) return Fail(why);
  const tpx::CommandLibraryEntryPoints* lib = &library.entries();

  platform::Expected<orgsim::Kit> kit = orgsim::WriteKit(folder + "/kit", kKitKb, false);
  if (!kit) return Fail("kit: " + kit.error());
  orgsim::Config config;
  config.pacing = true;
  orgsim::Simulator sim(config);
  platform::Status up = sim.Start();
  if (up) up = sim.LinkAs(kPortName);
  if (!up) {
    return Fail("orgsim: " + up.error());
  }

  uint32_t posts = 0;
  const uint32_t progress = platform::RegisterMessage("WM_USER_TepixProgress");
  platform::WindowId window = platform::CreateWindow(
      [&posts, progress](platform::WindowId, uint32_t msg, uintptr_t, intptr_t) {
        if (msg == progress) ++posts;
      });
  if (lib->TPXInit(window) != 1) return Fail("TPXInit failed");
  lib->TPXUseWM(1);
  lib->TPXSetSpeed(9600);

  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = ThreadCpuSeconds();
  if (lib->TPXOpen(kPortName) != 1) return Fail("TPXOpen failed");
  if (lib->TPXReceiveStart() != 1) return Fail("no opening message");
  uint8_t result =
      lib->TPXWsysPatchSendVQ3(kit->rom_path.c_str(), kit->map_path.c_str(), kTransferBaud, 1);
  lib->TPXClose();
  const double cpu = ThreadCpuSeconds() - cpu_start;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  platform::Pump();

  orgsim::Counters counters = sim.GetCounters();
  sim.Stop();
  std::filesystem::remove_all(folder);
  const double floor = counters.FloorSeconds();
  std::printf("full update of a %u KB kit at %d bps: result %u, %u progress posts\n", kKitKb,
              kTransferBaud, result, posts);
  std::printf("line: %llu bytes to host, %llu from host, %llu packets, wire time %.3f s\n",
              static_cast<unsigned long long>(counters.bytes_to_host),
              static_cast<unsigned long long>(counters.bytes_from_host),
              static_cast<unsigned long long>(counters.pauses), counters.wire_seconds);
  std::printf("wall time      %9.3f s\n", wall);
  std::printf("protocol floor %9.3f s   (wire, pauses and %.3f s of routines)\n", floor,
              counters.routine_seconds);
  std::printf("ratio          %9.4f   (goal <= 1.03)\n", wall / floor);
  std::printf("host CPU       %9.3f s = %.2f%% of wall   (goal < 2%%)\n", cpu, 100.0 * cpu / wall);
  return result == 1 ? 0 : 1;
}
