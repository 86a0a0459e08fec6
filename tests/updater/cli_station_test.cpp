// vq3upd-cli for service desks, as a user runs it: --identify, and station
// runs updating several simulated organizers at once. The program runs from
// the output folder as a child process; every COM name it may try is a
// link of the test's own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "orgsim/orgsim.h"
#include "platform/modules.h"
#include "tests/platform/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;
using platform_test::ReadFile;
using platform_test::ScopedEnv;
using platform_test::TempDir;

constexpr uint32_t kKitKb = 72;
constexpr auto kChildDeadline = std::chrono::seconds(150);
constexpr char kFlashStep[] = "Program remote flash...";

struct ChildResult {
  int exit_code = -1;
  std::string out, err;
};

using Watcher = std::function<void(pid_t pid, const std::string& out)>;

// Runs vq3upd-cli with `args`, stdin at its end, stdout and stderr on pipes.
ChildResult RunCli(const std::vector<std::string>& args, const Watcher& watch = nullptr) {
  ChildResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const std::string program = platform::ProgramDirectory() + "/vq3upd-cli";
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    close(out[0]);
    close(err[0]);
    return result;
  }
  const Clock::time_point deadline = Clock::now() + kChildDeadline;
  bool out_open = true, err_open = true;
  auto drain = [](int fd, std::string* text) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) text->append(buffer, static_cast<size_t>(n));
    return n > 0 || (n < 0 && errno == EINTR);
  };
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    poll(fds, 2, 10);
    if (fds[0].revents != 0) out_open = drain(out[0], &result.out);
    if (fds[1].revents != 0) err_open = drain(err[0], &result.err);
    if (watch) watch(pid, result.out);
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "vq3upd-cli still runs; killed";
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

std::string Shown(const ChildResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\n--- stdout:\n" + r.out + "\n--- stderr:\n" + r.err;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ServiceDeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    std::optional<orgsim::Kit> kit = orgsim::WriteKit(root_ / "kit", kKitKb, false, &error);
    ASSERT_TRUE(kit.has_value()) << error;
    kit_ = *kit;
    fs::create_directories(root_ / "config/vq3upd/ports");
    for (int n = 1; n <= 9; ++n) {
      fs::create_symlink(root_ / "absent", root_ / ("config/vq3upd/ports/COM" + std::to_string(n)));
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

  void EditSettings(const std::string& from, const std::string& to) {
    std::string text = ReadFile(kit_.ini_path);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    std::ofstream(kit_.ini_path, std::ios::trunc) << text;
  }

  std::vector<std::string> Args(std::vector<std::string> more) const {
    more.insert(more.begin(), {"--settings", kit_.ini_path});
    return more;
  }

  std::string StateFile(const std::string& name) const { return root_ / ("state/vq3upd/" + name); }
  void WriteState(const std::string& name, const std::string& text) const {
    fs::create_directories(root_ / "state/vq3upd");
    std::ofstream(StateFile(name)) << text;
  }

  bool FlashHoldsImage(const orgsim::Simulator& sim) const {
    const std::vector<uint8_t> flash = sim.Flash();
    return flash.size() >= kit_.image.size() &&
           std::equal(kit_.image.begin(), kit_.image.end(), flash.begin());
  }

  TempDir root_;
  ScopedEnv config_home_{"XDG_CONFIG_HOME", root_ / "config"};
  ScopedEnv state_home_{"XDG_STATE_HOME", root_ / "state"};
  orgsim::Kit kit_;
  std::vector<std::unique_ptr<orgsim::Simulator>> sims_;
};

// ---------------------------------------------------------------------------
// --identify: told, nothing written, the remembered port left as it was.

struct IdentifyCase {
  const char* name;
  const char* model;
  const char* settings_from;  // a text of the kit's settings replaced, or nullptr
  const char* settings_to;
  int exit_code;
  std::vector<std::string> texts;  // on stdout; {ROM} = the kit's ROM file
  const char* outcome;             // in --json
};

class IdentifyTest : public ServiceDeskTest, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(IdentifyTest, TellsWithoutWriting) {
  const IdentifyCase& c = GetParam();
  if (c.settings_from != nullptr) EditSettings(c.settings_from, c.settings_to);
  orgsim::Config config;
  config.model_name = c.model;
  orgsim::Simulator& sim = StartSimulator(config, "COM4");
  const std::vector<uint8_t> flash_before = sim.Flash();
  WriteState("PrevPort", "COM12");

  const ChildResult text = RunCli(Args({"--identify", "--port", "detect"}));
  EXPECT_EQ(text.exit_code, c.exit_code) << Shown(text);
  for (std::string expected : c.texts) {
    if (expected == "{ROM}") expected = kit_.rom_path;
    EXPECT_THAT(text.out, HasSubstr(expected)) << Shown(text);
  }
  const ChildResult json = RunCli(Args({"--identify", "--port", "COM4", "--json"}));
  EXPECT_EQ(json.exit_code, c.exit_code) << Shown(json);
  ASSERT_EQ(Lines(json.out).size(), 1u) << Shown(json);
  EXPECT_THAT(json.out, HasSubstr("\"port\":\"COM4\",\"model\":\"" + std::string(c.model) + "\""));
  EXPECT_THAT(json.out, HasSubstr("\"outcome\":\"" + std::string(c.outcome) + "\""));

  const orgsim::Summary summary = sim.GetSummary();
  EXPECT_EQ(summary.writes + summary.patch_send + summary.resets + summary.set_baud, 0u);
  EXPECT_EQ(summary.quits, 2u) << "each run quits the organizer's link";
  EXPECT_EQ(summary.mode, "normal");
  EXPECT_TRUE(sim.Flash() == flash_before);
  EXPECT_EQ(ReadFile(StateFile("PrevPort")), "COM12");
}

const IdentifyCase kIdentifyCases[] = {
    {"Served", "TR-150", nullptr, nullptr, 0,
     {"port:          COM4", "model:         TR-150", "system line 1: SYSTEM V1.00",
      "system line 2: 1999/04/01", "{ROM}", "ROM image: 72 KB (73728 bytes)", "An update applies."},
     "update applies"},
    {"Newest", "TR-150", "SYSTEM V1.00", "SYSTEM V0.90", 3,
     {"model:         TR-150", "This organizer is the newest system !"}, "already newest"},
    {"WrongModel", "TQ-100M", nullptr, nullptr, 6,
     {"model:         TQ-100M", "This utility is not for your device !"}, "wrong device"},
};

INSTANTIATE_TEST_SUITE_P(Cli, IdentifyTest, ::testing::ValuesIn(kIdentifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Station runs.

// The station's closing summary line of `port`, or "".
std::string SummaryLine(const std::string& out, const std::string& port) {
  const std::vector<std::string> lines = Lines(out);
  const auto summary = std::find(lines.begin(), lines.end(), "Station summary:");
  for (auto it = summary; it != lines.end(); ++it) {
    if (it->rfind("  " + port + " ", 0) == 0) return *it;
  }
  return "";
}

TEST_F(ServiceDeskTest, StationUpdatesEveryOrganizerAtOnceWithTaggedJsonLines) {
  std::vector<orgsim::Simulator*> sims;
  for (const char* port : {"COM2", "COM5", "COM8"}) sims.push_back(&StartSimulator({}, port));
  WriteState("PrevPort", "COM12");
  const ChildResult r = RunCli(Args({"--port", "COM2", "--port", "COM5", "--port", "COM8", "--json"}));
  EXPECT_EQ(r.exit_code, 0) << Shown(r);
  for (orgsim::Simulator* sim : sims) EXPECT_TRUE(FlashHoldsImage(*sim));
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_THAT(lines[i], ::testing::MatchesRegex("\\{\"port\":\"COM[258]\",\"event\":.*\\}")) << lines[i];
  }
  for (const char* port : {"COM2", "COM5", "COM8"}) {
    EXPECT_THAT(r.out, HasSubstr(std::string("{\"port\":\"") + port +
                                 "\",\"event\":\"outcome\",\"outcome\":\"updated\",\"exit_code\":0"));
  }
  EXPECT_THAT(lines.back(), HasSubstr("\"event\":\"station-summary\""));
  EXPECT_THAT(lines.back(), HasSubstr("\"exit_code\":0}"));
  // The organizers ran side by side: every one began before any ended.
  const size_t first_outcome = r.out.find("\"event\":\"outcome\"");
  for (const char* port : {"COM2", "COM5", "COM8"}) {
    EXPECT_LT(r.out.find(std::string("{\"port\":\"") + port + "\",\"event\":\"step\""), first_outcome);
  }
  // Another organizer's remembered port is not a station member's to forget.
  EXPECT_EQ(ReadFile(StateFile("PrevPort")), "COM12");
  EXPECT_FALSE(fs::exists(StateFile("StationPorts")));
}

TEST_F(ServiceDeskTest, StationWithAWrongModelAndASilentOrganizerEndsWithTheWorst) {
  orgsim::Config wrong;
  wrong.model_name = "TQ-100M";
  orgsim::Config silent;
  silent.faults.silence_from_packet = 1;
  orgsim::Simulator& first = StartSimulator({}, "COM1");
  orgsim::Simulator& other_family = StartSimulator(wrong, "COM3");
  StartSimulator(silent, "COM6");
  orgsim::Simulator& last = StartSimulator({}, "COM9");
  const ChildResult r =
      RunCli(Args({"--port", "COM1", "--port", "COM3", "--port", "COM6", "--port", "COM9"}));
  // No connection (7) is worse than a wrong model (6), and both than success.
  EXPECT_EQ(r.exit_code, 7) << Shown(r);
  EXPECT_TRUE(FlashHoldsImage(first));
  EXPECT_TRUE(FlashHoldsImage(last));
  EXPECT_EQ(other_family.GetSummary().writes, 0u);
  EXPECT_THAT(SummaryLine(r.out, "COM1"), HasSubstr("updated "));
  EXPECT_THAT(SummaryLine(r.out, "COM3"), HasSubstr("wrong device "));
  EXPECT_THAT(SummaryLine(r.out, "COM6"), HasSubstr("no connection "));
  EXPECT_THAT(SummaryLine(r.out, "COM9"), HasSubstr("updated "));
  for (const char* port : {"COM1", "COM3", "COM6", "COM9"}) {
    EXPECT_THAT(SummaryLine(r.out, port), HasSubstr(root_ / "state/vq3upd/logs/")) << port;
  }
  // On a pipe: plain lines, each tagged with its port, nothing redrawn.
  EXPECT_EQ(r.out.find_first_of("\r\033"), std::string::npos);
  EXPECT_THAT(r.out, HasSubstr("COM3  Communication Error!: This utility is not for your device !"));
  EXPECT_THAT(r.out, HasSubstr(std::string("COM9  ") + kFlashStep));
  EXPECT_FALSE(fs::exists(StateFile("StationPorts")));
}

TEST_F(ServiceDeskTest, CtrlCStopsEveryMemberAndKeepsTheirPortsForRecovery) {
  orgsim::Simulator& a = StartSimulator({}, "COM2");
  orgsim::Simulator& b = StartSimulator({}, "COM7");
  WriteState("PrevPort", "COM12");
  bool signalled = false;
  const Watcher watch = [&](pid_t pid, const std::string& out) {
    if (!signalled && out.find(std::string("COM2  ") + kFlashStep) != std::string::npos &&
        out.find(std::string("COM7  ") + kFlashStep) != std::string::npos) {
      kill(pid, SIGINT);
      signalled = true;
    }
  };
  const ChildResult r = RunCli(Args({"--port", "COM2", "--port", "COM7"}), watch);
  ASSERT_TRUE(signalled) << Shown(r);
  EXPECT_EQ(r.exit_code, 8) << Shown(r);
  EXPECT_THAT(r.err, HasSubstr("Stopping every organizer"));
  for (orgsim::Simulator* sim : {&a, &b}) {
    EXPECT_EQ(sim->GetSummary().checksum_result, "none");
    EXPECT_FALSE(FlashHoldsImage(*sim));
  }
  EXPECT_THAT(SummaryLine(r.out, "COM2"), HasSubstr("interrupted "));
  EXPECT_THAT(SummaryLine(r.out, "COM7"), HasSubstr("interrupted "));
  const std::string kept = ReadFile(StateFile("StationPorts"));
  EXPECT_THAT(kept, HasSubstr("COM2\n"));
  EXPECT_THAT(kept, HasSubstr("COM7\n"));
  EXPECT_EQ(ReadFile(StateFile("PrevPort")), "COM12");
  EXPECT_THAT(r.out, HasSubstr("kept in StationPorts: "));
}

}  // namespace
