// vq3upd-cli as a child process of a test, and the fixture its end-to-end
// suites share: per-user folders of the test's own, a 72 KB kit, simulated
// organizers linked as COM ports. Every COM name the program may try
// (COM1 .. COM9) is a link of the test's own, so no device of the machine is
// ever opened.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "orgsim/orgsim.h"
#include "platform/modules.h"
#include "tests/platform/temp_dir.h"

extern char** environ;

namespace vq3test {

constexpr uint32_t kKitKb = 72;
// Longer than any run of a 72 KB kit, a station of them included; a child
// still running then is killed.
constexpr auto kChildDeadline = std::chrono::seconds(150);

struct ChildResult {
  int exit_code = -1;  // -1: killed by a signal or by the deadline
  std::string out, err;
};

// Called while the child runs, after any new output and at least every 10 ms.
using Watcher = std::function<void(pid_t pid, const std::string& out, const std::string& err)>;

inline std::string CliProgram() { return platform::ProgramDirectory() + "/vq3upd-cli"; }

// Takes what is there on `fd` into `text`; false once the pipe is closed.
inline bool Drain(int fd, std::string* text) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) text->append(buffer, static_cast<size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// Runs vq3upd-cli with `args`, `input` on its stdin (then end of file), its
// stdout and stderr on pipes, and the test's environment.
inline ChildResult RunCli(const std::vector<std::string>& args, const std::string& input = "",
                          const Watcher& watch = nullptr) {
  ChildResult result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const std::string program = CliProgram();
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {in[0], out[1], err[1]}) close(fd);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    for (int fd : {in[1], out[0], err[0]}) close(fd);
    return result;
  }
  // The answers are a few bytes: the pipe takes them at once.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "stdin";
  close(in[1]);

  const auto deadline = std::chrono::steady_clock::now() + kChildDeadline;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    poll(fds, 2, 10);
    if (fds[0].revents != 0) out_open = Drain(out[0], &result.out);
    if (fds[1].revents != 0) err_open = Drain(err[0], &result.err);
    if (watch) watch(pid, result.out, result.err);
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "vq3upd-cli still runs after " << kChildDeadline.count() << " s; killed";
      kill(pid, SIGKILL);
      break;
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// stdout and stderr, for failure messages.
inline std::string Shown(const ChildResult& r) {
  std::string shown = "exit " + std::to_string(r.exit_code);
  shown.append("\n--- stdout:\n").append(r.out).append("\n--- stderr:\n").append(r.err);
  return shown;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void Replace(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

class CliKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    std::optional<orgsim::Kit> kit = orgsim::WriteKit(root_ / "kit", kKitKb, false, &error);
    ASSERT_TRUE(kit.has_value()) << error;
    kit_ = *kit;
    // COM names the program may try lead nowhere until a simulator takes one.
    std::filesystem::create_directories(root_ / "config/vq3upd/ports");
    for (int n = 1; n <= 9; ++n) {
      std::filesystem::create_symlink(root_ / "absent",
                                      root_ / ("config/vq3upd/ports/COM" + std::to_string(n)));
    }
  }

  orgsim::Simulator& StartSimulator(const orgsim::Config& config, const std::string& port) {
    sims_.push_back(std::make_unique<orgsim::Simulator>(config));
    orgsim::Simulator& sim = *sims_.back();
    std::string error;
    EXPECT_TRUE(sim.Start(&error)) << error;
    EXPECT_TRUE(sim.LinkAs(port, &error)) << error;
    return sim;
  }

  // The kit's settings with one text replaced everywhere.
  void EditSettings(const std::string& from, const std::string& to) {
    std::string text = platform_test::ReadFile(kit_.ini_path);
    ASSERT_THAT(text, ::testing::HasSubstr(from));
    Replace(&text, from, to);
    std::ofstream(kit_.ini_path, std::ios::trunc) << text;
  }

  // The kit's settings, then `more`.
  std::vector<std::string> Args(std::vector<std::string> more) const {
    more.insert(more.begin(), {"--settings", kit_.ini_path});
    return more;
  }
  std::vector<std::string> UpdateArgs(const std::string& port) const { return Args({"--port", port}); }

  std::string StateFile(const std::string& name) const { return root_ / ("state/vq3upd/" + name); }
  void WriteState(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(root_ / "state/vq3upd");
    std::ofstream(StateFile(name)) << text;
  }

  // The ports of the store of remembered ports as the file lists them (the
  // oldest first), joined by commas; "" when none is remembered.
  std::string RememberedPorts() const {
    std::ifstream in(StateFile("RememberedPorts"));
    std::string line, ports;
    std::getline(in, line);  // its first line names the format
    while (std::getline(in, line)) {
      if (!line.empty()) ports += (ports.empty() ? "" : ",") + line.substr(0, line.find('\t'));
    }
    return ports;
  }

  bool FlashHoldsImage(const orgsim::Simulator& sim) const {
    const std::vector<uint8_t> flash = sim.Flash();
    return flash.size() >= kit_.image.size() &&
           std::equal(kit_.image.begin(), kit_.image.end(), flash.begin());
  }

  platform_test::TempDir root_;
  platform_test::ScopedEnv config_home_{"XDG_CONFIG_HOME", root_ / "config"};
  platform_test::ScopedEnv state_home_{"XDG_STATE_HOME", root_ / "state"};
  orgsim::Kit kit_;
  std::vector<std::unique_ptr<orgsim::Simulator>> sims_;
};

}  // namespace vq3test
