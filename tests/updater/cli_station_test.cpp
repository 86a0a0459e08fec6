// vq3upd-cli for service desks, as a user runs it: --identify, and station
// runs updating several simulated organizers at once. The program runs from
// the output folder as a child process; every COM name it may try is a
// link of the test's own.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/json_lines.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/cli_child.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vq3test::ChildResult;
using vq3test::Lines;
using vq3test::ReadFile;
using vq3test::RunCli;
using vq3test::Shown;
using vq3test::Watcher;

constexpr char kFlashStep[] = "Program remote flash...";

using ServiceDeskTest = vq3test::CliKitTest;

// ---------------------------------------------------------------------------
// --identify: told, nothing written, the remembered port left as it was.

struct IdentifyCase {
  const char* name;
  const char* model;
  const char* settings_from;  // a text of the kit's settings replaced, or nullptr
  const char* settings_to;
  int exit_code;
  std::vector<std::string> texts;  // on stdout; {ROM} = the kit's ROM file
  const char* failure;             // on stderr, and never on stdout; "" = none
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
  if (*c.failure != '\0') {
    EXPECT_THAT(text.err, HasSubstr(c.failure)) << Shown(text);
    EXPECT_THAT(text.out, Not(HasSubstr(c.failure))) << Shown(text);
  }
  const ChildResult json = RunCli(Args({"--identify", "--port", "COM4", "--json"}));
  EXPECT_EQ(json.exit_code, c.exit_code) << Shown(json);
  const vq3test::JsonStream stream = vq3test::ReadJsonStream(json.out);
  for (const std::string& problem : stream.problems) {
    ADD_FAILURE() << problem << "\n" << Shown(json);
  }
  const std::vector<vq3test::JsonObject> found = vq3test::EventsOf(stream, "identify");
  ASSERT_EQ(found.size(), 1u) << Shown(json);
  EXPECT_EQ(found[0]["port"], "COM4");
  EXPECT_EQ(found[0]["model"], c.model);
  ASSERT_FALSE(stream.objects.empty());
  EXPECT_EQ(stream.objects.back()["outcome"], c.outcome);

  const orgsim::Summary summary = sim.GetSummary();
  EXPECT_EQ(summary.writes + summary.patch_send + summary.resets + summary.set_baud, 0u);
  EXPECT_EQ(summary.quits, 2u) << "each run quits the organizer's link";
  EXPECT_EQ(summary.mode, "normal");
  EXPECT_TRUE(sim.Flash() == flash_before);
  EXPECT_EQ(ReadFile(StateFile("PrevPort")), "COM12");
}

const IdentifyCase kIdentifyCases[] = {
    {.name = "Served",
     .model = "TR-150",
     .settings_from = nullptr,
     .settings_to = nullptr,
     .exit_code = 0,
     .texts = {"port:          COM4", "model:         TR-150", "system line 1: SYSTEM V1.00",
               "system line 2: 1999/04/01", "{ROM}", "ROM image: 72 KB (73728 bytes)",
               "An update applies."},
     .failure = "",
     .outcome = "update applies"},
    {.name = "Newest",
     .model = "TR-150",
     .settings_from = "SYSTEM V1.00",
     .settings_to = "SYSTEM V0.90",
     .exit_code = 3,
     .texts = {"model:         TR-150", "This organizer is the newest system !"},
     .failure = "",
     .outcome = "already newest"},
    {.name = "WrongModel",
     .model = "TQ-100M",
     .settings_from = nullptr,
     .settings_to = nullptr,
     .exit_code = 6,
     .texts = {"model:         TQ-100M"},
     .failure = "This utility is not for your device !",
     .outcome = "wrong device"},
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
  const ChildResult r =
      RunCli(Args({"--port", "COM2", "--port", "COM5", "--port", "COM8", "--json"}));
  EXPECT_EQ(r.exit_code, 0) << Shown(r);
  for (orgsim::Simulator* sim : sims) EXPECT_TRUE(FlashHoldsImage(*sim));
  // Every object of the station and its members against the documented
  // table, each tagged with its port.
  const vq3test::JsonStream stream = vq3test::ReadJsonStream(r.out, vq3test::StreamKind::kStation);
  for (const std::string& problem : stream.problems) ADD_FAILURE() << problem;
  ASSERT_FALSE(stream.objects.empty());
  EXPECT_EQ(stream.objects.front()["port"], "COM2,COM5,COM8") << "the station's own start";
  const vq3test::JsonObject& summary = stream.objects.back();
  EXPECT_EQ(summary["outcome"], "updated");
  EXPECT_EQ(summary["exit_code"], 0);
  ASSERT_EQ(summary["members"].size(), 3u);
  std::vector<std::string> ended;
  size_t first_outcome = stream.objects.size();
  std::map<std::string, size_t> first_step;
  for (size_t i = 0; i + 1 < stream.objects.size(); ++i) {
    const vq3test::JsonObject& o = stream.objects[i];
    const std::string port = o.value("port", "");
    if (o["event"] == "step" && first_step.count(port) == 0) first_step[port] = i;
    if (o["event"] != "outcome") continue;
    first_outcome = std::min(first_outcome, i);
    EXPECT_EQ(o["outcome"], "updated") << o.dump();
    EXPECT_EQ(o["exit_code"], 0) << o.dump();
    ended.push_back(port);
  }
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{"COM2", "COM5", "COM8"}));
  // The organizers ran side by side: every one began before any ended.
  for (const char* port : {"COM2", "COM5", "COM8"}) {
    ASSERT_EQ(first_step.count(port), 1u) << port;
    EXPECT_LT(first_step[port], first_outcome) << port;
  }
  // Another organizer's remembered port is not a station member's to forget;
  // the file of an earlier version is taken over into the one store.
  EXPECT_EQ(RememberedPorts(), "COM12");
  EXPECT_FALSE(std::filesystem::exists(StateFile("PrevPort")));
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
  // Why, under the port's line: a silent port is told from a busy or a denied one.
  EXPECT_THAT(r.out, HasSubstr("\n           No organizer answered on COM6, neither in its system "
                               "nor in its loader."));
  EXPECT_THAT(SummaryLine(r.out, "COM9"), HasSubstr("updated "));
  // Each row names its log; their one folder is named once, so rows fit 80 columns.
  for (const char* port : {"COM1", "COM3", "COM6", "COM9"}) {
    EXPECT_THAT(SummaryLine(r.out, port), ::testing::ContainsRegex(" update-[-0-9]+\\.log$"))
        << port;
    EXPECT_LE(SummaryLine(r.out, port).size(), 80u) << port;
  }
  EXPECT_THAT(r.out, HasSubstr("\nLogs in " + (root_ / "state/vq3upd/logs/") + "\n"));
  // On a pipe: plain lines, each tagged with its port, nothing redrawn.
  EXPECT_EQ(r.out.find_first_of("\r\033"), std::string::npos);
  EXPECT_THAT(r.out,
              HasSubstr("COM3  Communication Error!: This utility is not for your device !"));
  EXPECT_THAT(r.out, HasSubstr(std::string("COM9  ") + kFlashStep));
  EXPECT_EQ(RememberedPorts(), "") << "no organizer was left in its loader";
}

TEST_F(ServiceDeskTest, CtrlCStopsEveryMemberAndKeepsTheirPortsForRecovery) {
  orgsim::Simulator& a = StartSimulator({}, "COM2");
  orgsim::Simulator& b = StartSimulator({}, "COM7");
  WriteState("PrevPort", "COM12");
  bool signalled = false;
  const Watcher watch = [&](pid_t pid, const std::string& out, const std::string&) {
    if (!signalled && out.find(std::string("COM2  ") + kFlashStep) != std::string::npos &&
        out.find(std::string("COM7  ") + kFlashStep) != std::string::npos) {
      kill(pid, SIGINT);
      signalled = true;
    }
  };
  const ChildResult r = RunCli(Args({"--port", "COM2", "--port", "COM7"}), "", watch);
  ASSERT_TRUE(signalled) << Shown(r);
  EXPECT_EQ(r.exit_code, 8) << Shown(r);
  EXPECT_THAT(r.err, HasSubstr("Stopping every organizer"));
  for (orgsim::Simulator* sim : {&a, &b}) {
    EXPECT_EQ(sim->GetSummary().checksum_result, "none");
    EXPECT_FALSE(FlashHoldsImage(*sim));
  }
  EXPECT_THAT(SummaryLine(r.out, "COM2"), HasSubstr("interrupted "));
  EXPECT_THAT(SummaryLine(r.out, "COM7"), HasSubstr("interrupted "));
  const std::string kept = RememberedPorts();
  EXPECT_THAT(kept, HasSubstr("COM2"));
  EXPECT_THAT(kept, HasSubstr("COM7"));
  EXPECT_THAT(kept, HasSubstr("COM12"));
  EXPECT_THAT(r.out, HasSubstr("Interrupted, remembered: "));
}

// A Ctrl-C that reaches a run before its handlers are in place: a station's
// member starts with it blocked (the test blocks it here, as the station
// does), and the run takes it as soon as it can, as a stop request.
TEST_F(ServiceDeskTest, CtrlCBeforeTheHandlersAreInPlaceIsACancel) {
  orgsim::Simulator& sim = StartSimulator({}, "COM2");
  sigset_t interrupt, before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &interrupt, &before), 0);
  bool signalled = false;
  const Watcher watch = [&](pid_t pid, const std::string&, const std::string&) {
    if (!signalled) kill(pid, SIGINT);
    signalled = true;
  };
  const ChildResult r = RunCli(Args({"--port", "COM2", "--json"}), "", watch);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(signalled);
  EXPECT_EQ(r.exit_code, 130) << Shown(r);
  EXPECT_THAT(r.out, HasSubstr("\"outcome\":\"cancelled\""));
  EXPECT_EQ(sim.GetSummary().writes, 0u);
}

// The station's Ctrl-C in its first moments, forwarded to members that may
// not have their handlers yet: every member says cancelled, none crashed.
TEST_F(ServiceDeskTest, CtrlCAsTheStationStartsCancelsEveryMember) {
  StartSimulator({}, "COM2");
  StartSimulator({}, "COM7");
  bool signalled = false;
  const Watcher watch = [&](pid_t pid, const std::string& out, const std::string&) {
    if (!signalled && out.find("\"event\":\"start\"") != std::string::npos) {
      kill(pid, SIGINT);
      signalled = true;
    }
  };
  const ChildResult r = RunCli(Args({"--port", "COM2", "--port", "COM7", "--json"}), "", watch);
  ASSERT_TRUE(signalled) << Shown(r);
  EXPECT_EQ(r.exit_code, 130) << Shown(r);
  const vq3test::JsonStream stream = vq3test::ReadJsonStream(r.out, vq3test::StreamKind::kStation);
  ASSERT_FALSE(stream.objects.empty()) << Shown(r);
  const vq3test::JsonObject& summary = stream.objects.back();
  ASSERT_EQ(summary["members"].size(), 2u) << Shown(r);
  for (const vq3test::JsonObject& member : summary["members"]) {
    EXPECT_EQ(member["outcome"], "cancelled") << member.dump();
    EXPECT_EQ(member["exit_code"], 130) << member.dump();
  }
}

// The children of `parent` whose command line holds `word`, from /proc.
// Every process whose command line holds `word`, whoever its parent.
std::vector<pid_t> ProcessesWith(const std::string& word) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string args = ReadFile(entry.path() / "cmdline");
    std::replace(args.begin(), args.end(), '\0', ' ');
    if (args.find(word) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

std::vector<pid_t> ChildrenWith(pid_t parent, const std::string& word) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t after_name = text.rfind(')');
    if (after_name == std::string::npos) continue;
    std::istringstream fields(text.substr(after_name + 1));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid != parent) continue;
    std::ifstream cmdline("/proc/" + name + "/cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::replace(args.begin(), args.end(), '\0', ' ');
    if (args.find(word) != std::string::npos) found.push_back(std::stoi(name));
  }
  closedir(proc);
  return found;
}

// A member killed once its organizer is in its loader: the summary names
// its log (the station finds it by the member's process id) and its port
// stays remembered for the RESET and the next update. The member told no
// outcome, so the station gives it one: its plain line, or with --json its
// "outcome" object tagged with its port, as a member's own would be.
class KilledMember : public ServiceDeskTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledMember, IsListedWithItsLogItsOutcomeAndItsPortRemembered) {
  const bool json = GetParam();
  orgsim::Simulator& killed_one = StartSimulator({}, "COM2");
  orgsim::Config wrong;
  wrong.model_name = "TQ-100M";
  StartSimulator(wrong, "COM5");
  bool killed = false;
  const Watcher watch = [&](pid_t pid, const std::string&, const std::string&) {
    if (killed || killed_one.GetSummary().mode != "loader") return;
    for (pid_t member : ChildrenWith(pid, " --port COM2 ")) {
      kill(member, SIGKILL);
      killed = true;
    }
  };
  std::vector<std::string> args = {"--port", "COM2", "--port", "COM5"};
  if (json) args.push_back("--json");
  const ChildResult r = RunCli(Args(args), "", watch);
  ASSERT_TRUE(killed) << Shown(r);
  EXPECT_EQ(r.exit_code, 8) << Shown(r);
  EXPECT_EQ(RememberedPorts(), "COM2");
  const std::string log_folder = root_ / "state/vq3upd/logs/update-";
  if (!json) {
    EXPECT_THAT(r.out, HasSubstr("COM2  outcome: ended by signal 9\n"));
    const std::string line = SummaryLine(r.out, "COM2");
    EXPECT_THAT(line, HasSubstr("ended by signal 9"));
    EXPECT_THAT(line, HasSubstr(" update-"));
    EXPECT_THAT(r.out, HasSubstr("\nLogs in " + (root_ / "state/vq3upd/logs/") + "\n"));
    EXPECT_THAT(line, Not(HasSubstr("(no log)")));
    EXPECT_THAT(r.out, HasSubstr("Interrupted, remembered: COM2."));
    return;
  }
  const vq3test::JsonStream stream = vq3test::ReadJsonStream(r.out, vq3test::StreamKind::kStation);
  for (const std::string& problem : stream.problems) ADD_FAILURE() << problem;
  std::map<std::string, vq3test::JsonObject> outcomes;
  for (const vq3test::JsonObject& o : vq3test::EventsOf(stream, "outcome")) {
    outcomes[o.value("port", "")] = o;
  }
  ASSERT_EQ(outcomes.count("COM2"), 1u) << r.out;
  EXPECT_EQ(outcomes["COM2"]["outcome"], "ended by signal 9");
  EXPECT_EQ(outcomes["COM2"]["exit_code"], 8);
  EXPECT_THAT(outcomes["COM2"].value("log", ""), HasSubstr(log_folder));
  EXPECT_EQ(outcomes["COM5"]["outcome"], "wrong device");
  EXPECT_EQ(outcomes["COM2,COM5"]["kept_ports"], vq3test::JsonObject::array({"COM2"}));
}

INSTANTIATE_TEST_SUITE_P(Output, KilledMember, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Json" : "Plain"; });

}  // namespace

// A service desk's batch: sixteen organizers at once, named as a hub of
// adapters names them (COM names past COM9, long by-id paths). Every row
// ends as its organizer did, the summary fits 80 columns but for a long
// path's own line, and nothing of the station is left behind: no member
// running, no lock file, no remembered port.
TEST_F(ServiceDeskTest, StationOfSixteenEndsEveryRowTruthfullyAndLeavesNothingBehind) {
  const vq3test::TempDir locks;
  const vq3test::ScopedEnv lock_folder("VQ3_LOCK_DIR", locks.path());
  std::filesystem::create_directories(root_ / "dev/serial/by-id");
  std::vector<std::string> ports;
  std::vector<orgsim::Simulator*> sims;
  for (int i = 0; i < 16; ++i) {
    if (i % 2 == 0) {
      ports.push_back("COM" + std::to_string(10 + i));
      sims.push_back(&StartSimulator({}, ports.back()));
      continue;
    }
    char serial[16];
    std::snprintf(serial, sizeof serial, "A50285%02d", i);
    ports.push_back(root_ / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_");
    ports.back().append(serial).append("-if00-port0");
    sims_.push_back(std::make_unique<orgsim::Simulator>());
    const platform::Status started = sims_.back()->Start();
    ASSERT_TRUE(started) << started.error();
    std::filesystem::create_symlink(sims_.back()->SlavePath(), ports.back());
    sims.push_back(sims_.back().get());
  }
  std::vector<std::string> args;
  for (const std::string& port : ports) args.insert(args.end(), {"--port", port});
  const ChildResult r = RunCli(Args(args));
  EXPECT_EQ(r.exit_code, 0) << Shown(r);

  const std::vector<std::string> lines = Lines(r.out);
  const auto summary = std::find(lines.begin(), lines.end(), "Station summary:");
  ASSERT_NE(summary, lines.end()) << Shown(r);
  std::vector<std::string> rows(summary + 1, lines.end());
  for (size_t i = 0; i < ports.size(); ++i) {
    EXPECT_TRUE(FlashHoldsImage(*sims[i])) << ports[i];
    const auto own = std::find_if(rows.begin(), rows.end(), [&](const std::string& row) {
      return row.rfind("  " + ports[i] + (i % 2 == 0 ? " " : ""), 0) == 0;
    });
    ASSERT_NE(own, rows.end()) << ports[i] << "\n" << Shown(r);
    // A long path has its line of its own; its row follows.
    const std::string row = i % 2 == 0 ? own->substr(2 + ports[i].size()) : *(own + 1);
    EXPECT_THAT(row, ::testing::MatchesRegex(" +updated +exit 0 +update-[-0-9]+\\.log"))
        << ports[i];
  }
  for (const std::string& line : rows) {
    if (line.find("/dev/serial/by-id/") != std::string::npos) continue;
    EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_THAT(r.out, HasSubstr("Logs in " + (root_ / "state/vq3upd/logs/") + "\n"));
  EXPECT_EQ(RememberedPorts(), "");
  EXPECT_TRUE(std::filesystem::is_empty(locks.path())) << "a lock file was left behind";
  // A member left running would have been handed to another parent.
  EXPECT_THAT(ProcessesWith(kit_.ini_path), ::testing::IsEmpty()) << "a member still runs";
}
