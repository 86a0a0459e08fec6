// A 512 KB update by the vq3upd-cli program, run as a child process as a
// user runs it, against a simulated organizer paced at the line's speed.
// Prints the wall time from the program's start to its end, the protocol's
// floor for the same run (every byte the organizer saw at 11 bits a byte,
// plus one 50 ms pause a packet and the time orgsim's loader routines run,
// at typical NOR flash figures), their ratio, and the processor time the
// program used (from wait4) as a share of the wall time.
// Goals: ratio <= 1.02, processor time < 2 % of the wall time.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/cli_run.h"
#include "orgsim/orgsim.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kKitKb = 512;
constexpr char kPortName[] = "COM8";

int Fail(const std::string& what) {
  std::fprintf(stderr, "bench_updater_cli_update: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main() {
  std::string folder = (fs::temp_directory_path() / "vq3upd-cli-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return Fail("cannot make a temporary folder");
  vq3bench::PrivateUserFolders(folder);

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

  const std::string output = folder + "/vq3upd-cli.out";
  vq3bench::CliRun run;
  if (!vq3bench::RunCli({"--settings", kit->ini_path, "--port", kPortName}, output, &run)) {
    return Fail("cannot run vq3upd-cli");
  }
  const double wall = run.wall;
  const double cpu = run.cpu;
  const int exit_code = run.exit_code;

  const orgsim::Counters counters = sim.GetCounters();
  const std::vector<uint8_t> flash = sim.Flash();
  const bool flashed = flash.size() >= kit->image.size() &&
                       std::equal(kit->image.begin(), kit->image.end(), flash.begin());
  sim.Stop();
  if (exit_code != 0 || !flashed) {
    std::fprintf(stderr, "%s\n", vq3bench::Tail(output).c_str());
    fs::remove_all(folder);
    return Fail("the update failed: exit status " + std::to_string(exit_code) +
                (flashed ? "" : ", the flash does not hold the image"));
  }
  fs::remove_all(folder);

  const double floor = counters.FloorSeconds();
  std::printf(
      "vq3upd-cli updating a %u KB kit on a paced line: exit status %d, flash holds the image\n",
      kKitKb, exit_code);
  std::printf("line: %llu bytes to host, %llu from host, %llu packets, wire time %.3f s\n",
              static_cast<unsigned long long>(counters.bytes_to_host),
              static_cast<unsigned long long>(counters.bytes_from_host),
              static_cast<unsigned long long>(counters.pauses), counters.wire_seconds);
  std::printf("wall time      %9.3f s   (from the program's start to its end)\n", wall);
  std::printf("protocol floor %9.3f s   (wire, pauses and %.3f s of routines)\n", floor,
              counters.routine_seconds);
  std::printf("ratio          %9.4f   (goal <= 1.02)\n", wall / floor);
  std::printf("program CPU    %9.3f s = %.2f%% of wall   (goal < 2%%)\n", cpu, 100.0 * cpu / wall);
  return 0;
}
