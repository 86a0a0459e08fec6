// A 512 KB update by the vq3upd-cli program, run as a child process as a
// user runs it, against a simulated organizer paced at the line's speed.
// Prints the wall time from the program's start to its end, the protocol's
// floor for the same run (every byte the organizer saw at 11 bits a byte,
// plus one 50 ms pause a packet), their ratio, and the processor time the
// program used (from wait4) as a share of the wall time.
// Goals: ratio <= 1.02, processor time < 2 % of the wall time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orgsim/orgsim.h"
#include "platform/modules.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kKitKb = 512;
constexpr char kPortName[] = "COM8";

int Fail(const std::string& what) {
  std::fprintf(stderr, "bench_updater_cli_update: %s\n", what.c_str());
  return 1;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

std::string Tail(const std::string& path) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

int main() {
  std::string folder = (fs::temp_directory_path() / "vq3upd-cli-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return Fail("cannot make a temporary folder");
  // The program's per-user files and port links stay in the bench's folder;
  // COM1 .. COM9 lead nowhere but the simulator's, so the program's port
  // scan at start-up opens no device of this machine.
  setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
  fs::create_directories(folder + "/config/vq3upd/ports");
  for (int n = 1; n <= 9; ++n) {
    fs::create_symlink(folder + "/absent", folder + "/config/vq3upd/ports/COM" + std::to_string(n));
  }

  std::string error;
  std::optional<orgsim::Kit> kit = orgsim::WriteKit(folder + "/kit", kKitKb, false, &error);
  if (!kit) return Fail("kit: " + error);
  orgsim::Config config;
  config.pacing = true;
  orgsim::Simulator sim(config);
  if (!sim.Start(&error) || !sim.LinkAs(kPortName, &error)) return Fail("orgsim: " + error);

  const std::string program = platform::ProgramDirectory() + "/vq3upd-cli";
  const std::string output = folder + "/vq3upd-cli.out";
  std::vector<std::string> args = {program, "--settings", kit->ini_path, "--port", kPortName};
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
  if (spawned != 0) return Fail("cannot start " + program);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return Fail("wait4 failed");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);

  const orgsim::Counters counters = sim.GetCounters();
  const std::vector<uint8_t> flash = sim.Flash();
  const bool flashed = flash.size() >= kit->image.size() &&
                       std::equal(kit->image.begin(), kit->image.end(), flash.begin());
  sim.Stop();
  const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (exit_code != 0 || !flashed) {
    std::fprintf(stderr, "%s\n", Tail(output).c_str());
    fs::remove_all(folder);
    return Fail("the update failed: exit status " + std::to_string(exit_code) +
                (flashed ? "" : ", the flash does not hold the image"));
  }
  fs::remove_all(folder);

  const double floor = counters.FloorSeconds();
  std::printf("vq3upd-cli updating a %u KB kit on a paced line: exit status %d, flash holds the image\n",
              kKitKb, exit_code);
  std::printf("line: %llu bytes to host, %llu from host, %llu packets, wire time %.3f s\n",
              static_cast<unsigned long long>(counters.bytes_to_host),
              static_cast<unsigned long long>(counters.bytes_from_host),
              static_cast<unsigned long long>(counters.pauses), counters.wire_seconds);
  std::printf("wall time      %9.3f s   (from the program's start to its end)\n", wall);
  std::printf("protocol floor %9.3f s\n", floor);
  std::printf("ratio          %9.4f   (goal <= 1.02)\n", wall / floor);
  std::printf("program CPU    %9.3f s = %.2f%% of wall   (goal < 2%%)\n", cpu, 100.0 * cpu / wall);
  return 0;
}
