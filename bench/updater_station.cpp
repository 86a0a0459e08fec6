// Four 512 KB updates at once by one vq3upd-cli station run (one child per
// port), against four simulated organizers paced at the line's speed, beside
// the same update alone. Prints both wall times, their ratio and the
// processor time the whole station (the parent and its four children, from
// wait4) used as a share of one core.
// Goals: together <= 1.05 x the slowest alone; station CPU < 5 % of a core.
// The four organizers and kits are alike, so one update alone stands for each;
// --each-alone times all four alone instead (four times as long).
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
const char* const kPorts[] = {"COM5", "COM6", "COM7", "COM8"};

class Bench {
 public:
  explicit Bench(std::string folder) : folder_(std::move(folder)) {}

  bool Setup(std::string* error) {
    vq3bench::PrivateUserFolders(folder_);
    kit_ = orgsim::WriteKit(folder_ + "/kit", kKitKb, false, error);
    return kit_.has_value();
  }

  // Fresh organizers on `ports`, then one program run over them.
  bool Time(const std::vector<std::string>& ports, CliRun* run, std::string* error) {
    std::vector<std::unique_ptr<orgsim::Simulator>> sims;
    for (const std::string& port : ports) {
      orgsim::Config config;
      config.pacing = true;
      sims.push_back(std::make_unique<orgsim::Simulator>(config));
      fs::remove(folder_ + "/config/vq3upd/ports/" + port);
      if (!sims.back()->Start(error) || !sims.back()->LinkAs(port, error)) return false;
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
    return true;
  }

 private:
  std::string folder_;
  std::optional<orgsim::Kit> kit_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool each_alone = argc > 1 && std::strcmp(argv[1], "--each-alone") == 0;
  std::string folder = (fs::temp_directory_path() / "vq3upd-station-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::fprintf(stderr, "bench_updater_station: cannot make a temporary folder\n");
    return 1;
  }
  Bench bench(folder);
  std::string error;
  bool ok = bench.Setup(&error);

  double slowest_alone = 0;
  for (const char* port : kPorts) {
    CliRun alone;
    ok = ok && bench.Time({port}, &alone, &error);
    if (!ok) break;
    std::printf("%s alone        %9.3f s, CPU %.3f s\n", port, alone.wall, alone.cpu);
    std::fflush(stdout);
    slowest_alone = std::max(slowest_alone, alone.wall);
    if (!each_alone) break;
  }
  CliRun together;
  ok = ok && bench.Time({kPorts, kPorts + 4}, &together, &error);
  fs::remove_all(folder);
  if (!ok) {
    std::fprintf(stderr, "bench_updater_station: %s\n", error.c_str());
    return 1;
  }
  std::printf("four at once      %9.3f s   (station: vq3upd-cli --port COM5 ... --port COM8)\n",
              together.wall);
  std::printf("ratio             %9.4f   (goal <= 1.05 x the slowest alone)\n",
              together.wall / slowest_alone);
  std::printf("station CPU       %9.3f s = %.2f%% of a core   (goal < 5%%)\n", together.cpu,
              100.0 * together.cpu / together.wall);
  return 0;
}
