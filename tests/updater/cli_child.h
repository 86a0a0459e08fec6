// vq3upd-cli as a child process of a test, and the fixture its end-to-end
// suites share: per-user folders of the test's own, a 72 KB kit, simulated
// organizers linked as COM ports. Every COM name the program may try
// (COM1 .. COM9) is a link of the test's own, so no device of the machine is
// ever opened.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orgsim/orgsim.h"
#include "platform/modules.h"
#include "tests/support/child_process.h"
#include "tests/support/private_home.h"

namespace vq3test {

constexpr uint32_t kKitKb = 72;
// Longer than any run of a 72 KB kit, a station of them included; a child
// still running then is killed.
constexpr auto kChildDeadline = std::chrono::seconds(150);

inline std::string CliProgram() {
  return platform::ProgramDirectory() + "/vq3upd-cli";
}

// Runs vq3upd-cli with `args`, `input` on its stdin (then end of file), its
// stdout and stderr on pipes, and the test's environment.
inline ChildResult RunCli(const std::vector<std::string>& args, const std::string& input = "",
                          const Watcher& watch = nullptr) {
  ChildOptions options;
  options.input = input;
  options.watch = watch;
  options.deadline = kChildDeadline;
  return RunChild(CliProgram(), args, options);
}

inline void Replace(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

class CliKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Expected<orgsim::Kit> kit = orgsim::WriteKit(root_ / "kit", kKitKb, false);
    ASSERT_TRUE(kit.has_value()) << kit.error();
    kit_ = *kit;
  }

  orgsim::Simulator& StartSimulator(const orgsim::Config& config, const std::string& port) {
    sims_.push_back(std::make_unique<orgsim::Simulator>(config));
    orgsim::Simulator& sim = *sims_.back();
    const platform::Status started = sim.Start();
    EXPECT_TRUE(started) << started.error();
    const platform::Status linked = sim.LinkAs(port);
    EXPECT_TRUE(linked) << linked.error();
    return sim;
  }

  // The kit's settings with one text replaced everywhere.
  void EditSettings(const std::string& from, const std::string& to) {
    std::string text = ReadFile(kit_.ini_path);
    ASSERT_THAT(text, ::testing::HasSubstr(from));
    Replace(&text, from, to);
    std::ofstream(kit_.ini_path, std::ios::trunc) << text;
  }

  // The kit's settings, then `more`.
  std::vector<std::string> Args(std::vector<std::string> more) const {
    more.insert(more.begin(), {"--settings", kit_.ini_path});
    return more;
  }
  std::vector<std::string> UpdateArgs(const std::string& port) const {
    return Args({"--port", port});
  }

  std::string StateFile(const std::string& name) const { return root_.StateFile(name); }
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

  // COM names the program may try lead nowhere until a simulator takes one.
  PrivateHome root_;
  orgsim::Kit kit_;
  std::vector<std::unique_ptr<orgsim::Simulator>> sims_;
};

}  // namespace vq3test
