// Four 512 KB updates at once by one vq3upd-cli station run (one child per
// port), against four simulated organizers paced at the line's speed, beside
// the same update alone. Prints both wall times, their ratio and the
// processor time the whole station (the parent and its four children, from
// wait4) used as a share of one core.
// Goals: together <= 1.05 x the slowest alone; station CPU < 5 % of a core.
// The four organizers and kits are alike, so one update alone stands for each;
// --each-alone times all four alone instead (four times as long).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "orgsim/orgsim.h"
#include "platform/modules.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kKitKb = 512;
const char* const kPorts[] = {"COM5", "COM6", "COM7", "COM8"};

struct Run {
  int exit_code = -1;
  double wall = 0, cpu = 0;
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

std::string Tail(const std::string& path) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// vq3upd-cli with `ports`, its output to `output`; wall time and the
// processor time of the program and every child it waited for.
bool RunCli(const std::string& settings, const std::vector<std::string>& ports,
            const std::string& output, Run* run) {
  const std::string program = platform::ProgramDirectory() + "/vq3upd-cli";
  std::vector<std::string> args = {program, "--settings", settings};
  for (const std::string& port : ports) {
    args.push_back("--port");
    args.push_back(port);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  run->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run->cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  run->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

class Bench {
 public:
  explicit Bench(std::string folder) : folder_(std::move(folder)) {}

  bool Setup(std::string* error) {
    // The program's per-user files and port links stay in the bench's
    // folder; COM1 .. COM9 lead nowhere but the simulators'.
    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (folder_ + "/state").c_str(), 1);
    fs::create_directories(folder_ + "/config/vq3upd/ports");
    for (int n = 1; n <= 9; ++n) {
      fs::create_symlink(folder_ + "/absent", folder_ + "/config/vq3upd/ports/COM" + std::to_string(n));
    }
    kit_ = orgsim::WriteKit(folder_ + "/kit", kKitKb, false, error);
    return kit_.has_value();
  }

  // Fresh organizers on `ports`, then one program run over them.
  bool Time(const std::vector<std::string>& ports, Run* run, std::string* error) {
    std::vector<std::unique_ptr<orgsim::Simulator>> sims;
    for (const std::string& port : ports) {
      orgsim::Config config;
      config.pacing = true;
      sims.push_back(std::make_unique<orgsim::Simulator>(config));
      fs::remove(folder_ + "/config/vq3upd/ports/" + port);
      if (!sims.back()->Start(error) || !sims.back()->LinkAs(port, error)) return false;
    }
    const std::string output = folder_ + "/vq3upd-cli.out";
    if (!RunCli(kit_->ini_path, ports, output, run)) {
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
      *error = Tail(output) + "\nexit status " + std::to_string(run->exit_code) +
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
    Run alone;
    ok = ok && bench.Time({port}, &alone, &error);
    if (!ok) break;
    std::printf("%s alone        %9.3f s, CPU %.3f s\n", port, alone.wall, alone.cpu);
    std::fflush(stdout);
    slowest_alone = std::max(slowest_alone, alone.wall);
    if (!each_alone) break;
  }
  Run together;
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
