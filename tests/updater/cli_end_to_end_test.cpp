// vq3upd-cli as a user runs it: the program from the output folder, as a
// child process, updating simulated organizers that serve pseudo-terminals
// linked as COM ports.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/json_lines.h"
#include "tests/updater/cli_child.h"

namespace {

using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;
using platform_test::ReadFile;
using vq3test::ChildResult;
using vq3test::kKitKb;
using vq3test::Lines;
using vq3test::RunCli;
using vq3test::Shown;
using vq3test::Watcher;

constexpr char kSuccessText[] = "The update was successfully completed.";
constexpr char kNewestText[] = "This organizer is the newest system !";
constexpr char kWrongDeviceText[] = "This utility is not for your device !";
constexpr char kNoConnectionText[] =
    "Could not connect to the organizer.\nPlease check all connections and be sure\n"
    "you have selected the proper serial port.";
constexpr char kInterruptedText[] =
    "Communication with the organizer has been\ninterrupted.\nPlease press the RESET switch at "
    "the bottom of\nthe unit and try update again.";
constexpr char kFlashStep[] = "Program remote flash...";

using CliEndToEndTest = vq3test::CliKitTest;

// ---------------------------------------------------------------------------
// One run, one outcome: the exit code and the original's text.

enum class Flash { kUpdated, kUntouched };
enum class Stream { kOut, kErr };

struct OutcomeCase {
  const char* name;
  const char* organizer_port;  // nullptr: no organizer anywhere
  const char* model;           // the organizer's model name
  const char* settings_from;   // a text of the kit's settings replaced, or nullptr
  const char* settings_to;
  const char* port;            // --port
  bool confirm;                // --confirm, answered "n"
  int exit_code;
  Stream stream;
  std::vector<std::string> texts;  // in this order on `stream`; {ROM} and {MAP} the kit's files
  Flash flash;
};

class OutcomeTest : public CliEndToEndTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, ExitCodeAndMessage) {
  const OutcomeCase& c = GetParam();
  if (c.settings_from != nullptr) EditSettings(c.settings_from, c.settings_to);
  orgsim::Simulator* sim = nullptr;
  std::vector<uint8_t> flash_before;
  if (c.organizer_port != nullptr) {
    orgsim::Config config;
    config.model_name = c.model;
    sim = &StartSimulator(config, c.organizer_port);
    flash_before = sim->Flash();
  }
  std::vector<std::string> args = UpdateArgs(c.port);
  if (c.confirm) args.push_back("--confirm");
  const ChildResult r = RunCli(args, c.confirm ? "n\n" : "");

  EXPECT_EQ(r.exit_code, c.exit_code) << Shown(r);
  const std::string& stream = c.stream == Stream::kOut ? r.out : r.err;
  size_t at = 0;
  for (std::string text : c.texts) {
    vq3test::Replace(&text, "{ROM}", kit_.rom_path);
    vq3test::Replace(&text, "{MAP}", kit_.map_path);
    const size_t found = stream.find(text, at);
    EXPECT_NE(found, std::string::npos) << "\"" << text << "\" (in this order)\n" << Shown(r);
    if (found != std::string::npos) at = found + text.size();
  }
  if (sim == nullptr) return;
  if (c.flash == Flash::kUpdated) {
    EXPECT_TRUE(FlashHoldsImage(*sim));
  } else {
    EXPECT_EQ(sim->GetSummary().writes, 0u);
    EXPECT_TRUE(sim->Flash() == flash_before);
  }
  // Only an interrupted transfer is remembered.
  EXPECT_FALSE(std::filesystem::exists(StateFile("PrevPort")));
  // What the organizer was told before the link closed: the RESET when it
  // runs the newest system, the QUIT when the confirmation was declined.
  const orgsim::Summary told = sim->GetSummary();
  if (c.exit_code == 3) {
    EXPECT_EQ(told.resets, 1u);
    EXPECT_EQ(told.quits, 0u);
  }
  if (c.exit_code == 4) {
    EXPECT_EQ(told.quits, 1u);
    EXPECT_EQ(told.resets, 0u);
  }
}

const OutcomeCase kOutcomeCases[] = {
    {"UpdateByName", "COM7", "TR-150", nullptr, nullptr, "COM7", false, 0, Stream::kOut,
     {"System update", kSuccessText}, Flash::kUpdated},
    {"UpdateByDetectFindsCOM4", "COM4", "TR-150", nullptr, nullptr, "detect", false, 0,
     Stream::kOut, {"System update", kSuccessText}, Flash::kUpdated},
    {"WrongModel", "COM7", "TQ-100M", nullptr, nullptr, "COM7", false, 6, Stream::kErr,
     {"Communication Error!", kWrongDeviceText}, Flash::kUntouched},
    {"WrongModelFoundByDetect", "COM2", "TQ-100M", nullptr, nullptr, "detect", false, 6,
     Stream::kErr, {"Communication Error!", kWrongDeviceText}, Flash::kUntouched},
    // The entries name the system before the one the organizer runs.
    {"NewestSystem", "COM7", "TR-150", "SYSTEM V1.00", "SYSTEM V0.90", "COM7", false, 3,
     Stream::kOut, {"System update", kNewestText}, Flash::kUntouched},
    {"ConfirmationDeclined", "COM7", "TR-150", nullptr, nullptr, "COM7", true, 4, Stream::kOut,
     {"Current Information", "ROM File : {ROM}\nMAP File : {MAP}\nwill be sent."},
     Flash::kUntouched},
    {"NoOrganizerOnTheNamedPort", nullptr, "", nullptr, nullptr, "COM7", false, 7, Stream::kErr,
     {"Communication Error!", kNoConnectionText}, Flash::kUntouched},
    {"NoOrganizerFoundByDetect", nullptr, "", nullptr, nullptr, "detect", false, 7, Stream::kErr,
     {"Communication Error!", kNoConnectionText}, Flash::kUntouched},
    {"BaudRateRefused", "COM7", "TR-150", "BaudRate=38400", "BaudRate=57600", "COM7", false, 5,
     Stream::kErr, {"Invalid baud rate setting!", "Error!", "Check the Setting!!"},
     Flash::kUntouched},
};

INSTANTIATE_TEST_SUITE_P(Cli, OutcomeTest, ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// An update broken off in the flash step, and its recovery.

TEST_F(CliEndToEndTest, InterruptedInTheFlashStepIsRecoveredByDetectFromTheLoader) {
  // Packets from the host: 1 the patch command, 2 the ready query, 3 - 18
  // the routines, 19 - 154 the eight staged banks (a set-bank call and eight
  // blocks each); the flash step then sends its routine and, for every
  // kilobyte, a block and a call: packet 170 falls in its kilobytes.
  orgsim::Config broken;
  broken.faults.hangup_at_packet = 170;
  orgsim::Simulator& first = StartSimulator(broken, "COM7");
  const ChildResult interrupted = RunCli(UpdateArgs("COM7"));
  EXPECT_EQ(interrupted.exit_code, 8) << Shown(interrupted);
  EXPECT_THAT(interrupted.out, HasSubstr(kFlashStep));
  EXPECT_THAT(interrupted.out, Not(HasSubstr("Verify checksum...")));
  EXPECT_THAT(interrupted.err, HasSubstr(kInterruptedText));
  EXPECT_THAT(first.GetSummary().faults_fired, ::testing::Contains(HasSubstr("170")));
  EXPECT_EQ(ReadFile(StateFile("PrevPort")), "COM7");
  first.Stop();  // its link goes; the organizer after its RESET takes the name

  orgsim::Config in_loader;
  in_loader.start_in_loader = true;
  orgsim::Simulator& second = StartSimulator(in_loader, "COM7");
  const ChildResult recovered = RunCli(UpdateArgs("detect"));
  EXPECT_EQ(recovered.exit_code, 0) << Shown(recovered);
  EXPECT_THAT(recovered.out, HasSubstr(kSuccessText));
  EXPECT_TRUE(FlashHoldsImage(second));
  // The loader got the default files without the system command.
  EXPECT_EQ(second.GetSummary().patch_send, 0u);
  EXPECT_FALSE(std::filesystem::exists(StateFile("PrevPort")));
}

// ---------------------------------------------------------------------------
// Ctrl-C once the flash step has begun is the progress dialog's Cancel.

TEST_F(CliEndToEndTest, CtrlCInTheFlashStepEndsInterruptedAndRemembersThePort) {
  orgsim::Simulator& sim = StartSimulator({}, "COM7");
  std::optional<Clock::time_point> first_signal;
  bool second_sent = false;
  const Watcher watch = [&](pid_t pid, const std::string& out, const std::string& err) {
    if (!first_signal && out.find(std::string(kFlashStep) + "\n") != std::string::npos) {
      kill(pid, SIGINT);
      first_signal = Clock::now();
    } else if (first_signal && !second_sent && err.find("Stopping") != std::string::npos) {
      // Impatience while it stops must not lose the recovery state.
      kill(pid, SIGINT);
      second_sent = true;
    }
  };
  const ChildResult r = RunCli(UpdateArgs("COM7"), "", watch);
  ASSERT_TRUE(first_signal.has_value()) << Shown(r);
  EXPECT_TRUE(second_sent) << "the first Ctrl-C is acknowledged at once\n" << Shown(r);
  const double seconds = std::chrono::duration<double>(Clock::now() - *first_signal).count();
  EXPECT_LT(seconds, 5.0);
  EXPECT_EQ(r.exit_code, 8) << Shown(r);
  EXPECT_THAT(r.err, HasSubstr(kInterruptedText));
  EXPECT_THAT(r.out, Not(HasSubstr("Verify checksum...")));
  EXPECT_EQ(ReadFile(StateFile("PrevPort")), "COM7");
  EXPECT_EQ(sim.GetSummary().checksum_result, "none");
  EXPECT_FALSE(FlashHoldsImage(sim));
}

// ---------------------------------------------------------------------------
// Output modes.

TEST_F(CliEndToEndTest, JsonGivesOneObjectALineAndNothingElse) {
  StartSimulator({}, "COM7");
  std::vector<std::string> args = UpdateArgs("COM7");
  args.push_back("--json");
  const ChildResult r = RunCli(args);
  ASSERT_EQ(r.exit_code, 0) << Shown(r);
  // Every object of the whole program against the documented table.
  const vq3test::JsonStream stream = vq3test::ReadJsonStream(r.out);
  for (const std::string& problem : stream.problems) ADD_FAILURE() << problem;
  const std::vector<std::string> events = vq3test::EventNames(stream);
  for (const char* event : {"organizer", "step", "progress", "message"}) {
    EXPECT_THAT(events, ::testing::Contains(event));
  }
  ASSERT_FALSE(stream.objects.empty());
  EXPECT_EQ(stream.objects.front()["port"], "COM7");
  EXPECT_EQ(stream.objects.front()["settings"], kit_.ini_path);
  EXPECT_EQ(stream.objects.back()["exit_code"], 0);
  EXPECT_THAT(r.out, HasSubstr("{\"event\":\"step\",\"text\":\"Program remote flash...\"}\n"));
  const std::vector<vq3test::JsonObject> progress = vq3test::EventsOf(stream, "progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["done_kb"], kKitKb);
  EXPECT_EQ(progress.back()["percent"], 100);
  EXPECT_TRUE(progress.back()["rate_kbps"].is_number()) << "measured by the end";
}

TEST_F(CliEndToEndTest, PipeGetsPlainLinesWithProgressAtEachTenPercent) {
  StartSimulator({}, "COM7");
  const ChildResult r = RunCli(UpdateArgs("COM7"));
  ASSERT_EQ(r.exit_code, 0) << Shown(r);
  EXPECT_EQ(r.out.find_first_of("\r\033"), std::string::npos) << "no redrawn line on a pipe";
  std::vector<int> deciles;
  std::vector<std::string> steps;
  for (const std::string& line : Lines(r.out)) {
    int percent = -1, done = 0, total = 0;
    if (std::sscanf(line.c_str(), "progress %d %% %d / %d KB", &percent, &done, &total) == 3) {
      EXPECT_EQ(total, static_cast<int>(kKitKb)) << line;
      EXPECT_EQ(percent, done * 100 / total) << line;
      deciles.push_back(percent / 10);
    } else if (!line.empty() && line.back() == '.') {
      steps.push_back(line);
    }
  }
  EXPECT_EQ(deciles, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // The engine's steps in their order, each once.
  const std::vector<std::string> expected = {"Tune baud rate...", "Unlock...",
                                             "Sending program...", "Sending first 64KB data...",
                                             kFlashStep, "Verify checksum...",
                                             "Modify startup...", "Format databank...", "Finish."};
  size_t at = 0;
  for (const std::string& step : expected) {
    const auto found = std::find(steps.begin() + static_cast<long>(at), steps.end(), step);
    EXPECT_NE(found, steps.end()) << step << " (in this order)\n" << r.out;
    if (found != steps.end()) at = static_cast<size_t>(found - steps.begin()) + 1;
  }
}

}  // namespace
