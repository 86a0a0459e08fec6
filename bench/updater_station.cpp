// N 512 KB updates at once by one vq3upd-cli station run (one child per
// port), against N simulated organizers paced at the line's speed, beside
// the same update alone. Prints both wall times, their ratio, the processor
// time the whole station (the parent and its children, from wait4) used as
// a share of one core, and the station parent's own peak memory.
//   bench_updater_station [N] [--each-alone]     N organizers, 4 unless given
// Goals: together <= 1.05 x the slowest alone; station CPU < 5 % of a core;
// the parent's memory flat in N (run it at 4 and at 16 and compare).
// The members are named as a service desk's hub names them: COM names past
// COM9 and long /dev/serial/by-id paths, every other one. The organizers and
// kits are alike, so one update alone stands for each; --each-alone times
// every one alone instead (N times as long).
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/cli_run.h"
#include "orgsim/orgsim.h"

namespace {

namespace fs = std::filesystem;
using vq3bench::CliRun;

constexpr uint32_t kKitKb = 512;

// Member i's port: COM10, COM11, ... for even i; a by-id path for odd i.
std::string PortName(const std::string& folder, size_t i) {
  if (i % 2 == 0) return "COM" + std::to_string(10 + i);
  char serial[32];
  std::snprintf(serial, sizeof serial, "A50285%02zu", i % 100);
  return folder + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0";
}

class Bench {
 public:
  explicit Bench(std::string folder) : folder_(std::move(folder)) {}

  bool Setup(std::string* error) {
    vq3bench::PrivateUserFolders(folder_);
    fs::create_directories(folder_ + "/dev/serial/by-id");
    platform::Expected<orgsim::Kit> kit = orgsim::WriteKit(folder_ + "/kit", kKitKb, false);
    if (!kit) {
      *error = kit.error();
      return false;
    }
    kit_ = std::move(*kit);
    return true;
  }

  // Fresh organizers on `ports`, then one program run over them.
  bool Time(const std::vector<std::string>& ports, CliRun* run, std::string* error) {
    std::vector<std::unique_ptr<orgsim::Simulator>> sims;
    for (const std::string& port : ports) {
      orgsim::Config config;
      config.pacing = true;
      sims.push_back(std::make_unique<orgsim::Simulator>(config));
      if (platform::Status started = sims.back()->Start(); !started) {
        *error = started.error();
        return false;
      }
      if (port.rfind("COM", 0) == 0) {
        fs::remove(folder_ + "/config/vq3upd/ports/" + port);
        if (platform::Status linked = sims.back()->LinkAs(port); !linked) {
          *error = linked.error();
          return false;
        }
      } else {
        fs::remove(port);
        fs::create_symlink(sims.back()->SlavePath(), port);
      }
    }
    const std::string output = folder_ + "/vq3upd-cli.out";
    std::vector<std::string> args = {"--settings", kit_->ini_path};
    for (const std::string& port : ports) args.insert(args.end(), {"--port", port});
    if (!vq3bench::RunCli(args, output, run)) {
      *error = "cannot run vq3upd-cli";
      return false;
    }
    bool flashed = true;
    for (auto& sim : sims) {
      const std::vector<uint8_t> flash = sim->Flash();
      flashed = flashed && flash.size() >= kit_->image.size() &&
                std::equal(kit_->image.begin(), kit_->image.end(), flash.begin());
      sim->Stop();
    }
    if (run->exit_code != 0 || !flashed) {
      *error = vq3bench::Tail(output) + "\nexit status " + std::to_string(run->exit_code) +
               (flashed ? "" : ", a flash does not hold the image");
      return false;
    }
    summary_ = vq3bench::Tail(output);
    return true;
  }

  // The end of the last run's output: the station's summary.
  const std::string& summary() const { return summary_; }

 private:
  std::string folder_;
  std::optional<orgsim::Kit> kit_;
  std::string summary_;
};

}  // namespace

int main(int argc, char** argv) {
  size_t count = 4;
  bool each_alone = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--each-alone") == 0) {
      each_alone = true;
    } else if (const int n = std::atoi(argv[i]); n >= 2 && n <= 64) {
      count = static_cast<size_t>(n);
    } else {
      std::fprintf(stderr, "usage: bench_updater_station [N from 2 to 64] [--each-alone]\n");
      return 2;
    }
  }
  std::string folder = (fs::temp_directory_path() / "vq3upd-station-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::fprintf(stderr, "bench_updater_station: cannot make a temporary folder\n");
    return 1;
  }
  std::vector<std::string> ports;
  for (size_t i = 0; i < count; ++i) ports.push_back(PortName(folder, i));
  Bench bench(folder);
  std::string error;
  bool ok = bench.Setup(&error);

  double slowest_alone = 0;
  for (const std::string& port : ports) {
    CliRun alone;
    ok = ok && bench.Time({port}, &alone, &error);
    if (!ok) break;
    std::printf("one alone         %9.3f s, CPU %.3f s, peak %ld KB   (%s)\n", alone.wall,
                alone.cpu, alone.peak_kb, port.c_str());
    std::fflush(stdout);
    slowest_alone = std::max(slowest_alone, alone.wall);
    if (!each_alone) break;
  }
  CliRun together;
  ok = ok && bench.Time(ports, &together, &error);
  fs::remove_all(folder);
  if (!ok) {
    std::fprintf(stderr, "bench_updater_station: %s\n", error.c_str());
    return 1;
  }
  std::printf(
      "%zu at once %s %9.3f s   (station: vq3upd-cli --port COM10 --port .../by-id/... "
      "...)\n",
      count, count < 10 ? "       " : "      ", together.wall);
  std::printf("ratio             %9.4f   (goal <= 1.05 x the slowest alone)\n",
              together.wall / slowest_alone);
  std::printf("station CPU       %9.3f s = %.2f%% of a core   (goal < 5%%)\n", together.cpu,
              100.0 * together.cpu / together.wall);
  std::printf("parent peak       %9ld KB   (goal: flat in the number of organizers; compare N)\n",
              together.peak_kb);
  std::printf("\nThe station's summary as it ended:\n%s", bench.summary().c_str());
  return 0;
}
