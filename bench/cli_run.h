// vq3upd-cli run by a benchmark as a user runs it: a child process with its
// output in a file, timed from its start to its end, with the processor time
// of the program and every child it waited for (wait4).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/modules.h"

extern char** environ;

namespace vq3bench {

struct CliRun {
  int exit_code = -1;  // -1: ended by a signal
  double wall = 0;     // seconds
  double cpu = 0;      // seconds, user and system
  // The program's own peak resident set (its children not counted), read
  // from /proc while it runs; the last fraction of a second before its end
  // goes unseen.
  long peak_kb = 0;
};

// VmHWM of process `pid` in KB, or 0 once it has gone.
inline long PeakResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The program's per-user files and port links in `folder`; COM1 .. COM9 lead
// nowhere but where a simulator links itself, so the program's port scan at
// start-up opens no device of this machine.
inline void PrivateUserFolders(const std::string& folder) {
  namespace fs = std::filesystem;
  setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
  fs::create_directories(folder + "/config/vq3upd/ports");
  for (int n = 1; n <= 9; ++n) {
    fs::create_symlink(folder + "/absent", folder + "/config/vq3upd/ports/COM" + std::to_string(n));
  }
}

// vq3upd-cli from the output folder with `args`, stdin from /dev/null,
// stdout and stderr into `output`. False when it could not be run.
[[nodiscard]] inline bool RunCli(const std::vector<std::string>& args, const std::string& output,
                                 CliRun* run) {
  const std::string program = platform::ProgramDirectory() + "/vq3upd-cli";
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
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
  // Looks in on the program five times a second until it ends, since its
  // peak memory is only readable while it runs; the wait on its pidfd ends
  // the moment it exits, so the wall time stays exact.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
    if (ended == pid) break;
    if (ended != 0) return false;
    run->peak_kb = std::max(run->peak_kb, PeakResidentKb(pid));
    if (pidfd >= 0) {
      pollfd exit_seen{.fd = pidfd, .events = POLLIN, .revents = 0};
      poll(&exit_seen, 1, 200);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  if (pidfd >= 0) close(pidfd);
  run->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  run->cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

// The end of a file, for a failed run's report.
inline std::string Tail(const std::string& path) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace vq3bench
