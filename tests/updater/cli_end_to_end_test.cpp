// vq3upd-cli as a user runs it: the program from the output folder, as a
// child process, updating simulated organizers that serve pseudo-terminals
// linked as COM ports.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "tests/support/json_lines.h"
#include "tests/updater/cli_child.h"

namespace {

using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;
using vq3test::ChildResult;
using vq3test::kKitKb;
using vq3test::Lines;
using vq3test::ReadFile;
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
  const char* organizer_port = nullptr;  // nullptr: no organizer anywhere
  const char* model = "TR-150";          // the organizer's model name
  const char* settings_from = nullptr;   // a text of the kit's settings replaced, or nullptr
  const char* settings_to = nullptr;
  const char* port = "COM7";  // --port
  bool confirm = false;       // --confirm, answered "n"
  int exit_code = 0;
  Stream stream = Stream::kOut;
  std::vector<std::string> texts;  // in this order on `stream`; {ROM} and {MAP} the kit's files
  Flash flash = Flash::kUntouched;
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
  EXPECT_EQ(RememberedPorts(), "");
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
    {.name = "UpdateByName",
     .organizer_port = "COM7",
     .texts = {"System update", kSuccessText},
     .flash = Flash::kUpdated},
    {.name = "UpdateByDetectFindsCOM4",
     .organizer_port = "COM4",
     .port = "detect",
     .texts = {"System update", kSuccessText},
     .flash = Flash::kUpdated},
    {.name = "WrongModel",
     .organizer_port = "COM7",
     .model = "TQ-100M",
     .exit_code = 6,
     .stream = Stream::kErr,
     .texts = {"Communication Error!", kWrongDeviceText}},
    {.name = "WrongModelFoundByDetect",
     .organizer_port = "COM2",
     .model = "TQ-100M",
     .port = "detect",
     .exit_code = 6,
     .stream = Stream::kErr,
     .texts = {"Communication Error!", kWrongDeviceText}},
    // The entries name the system before the one the organizer runs.
    {.name = "NewestSystem",
     .organizer_port = "COM7",
     .settings_from = "SYSTEM V1.00",
     .settings_to = "SYSTEM V0.90",
     .exit_code = 3,
     .texts = {"System update", kNewestText}},
    {.name = "ConfirmationDeclined",
     .organizer_port = "COM7",
     .confirm = true,
     .exit_code = 4,
     .texts = {"Current Information", "ROM File : {ROM}\nMAP File : {MAP}\nwill be sent."}},
    {.name = "NoOrganizerOnTheNamedPort",
     .exit_code = 7,
     .stream = Stream::kErr,
     .texts = {"Communication Error!", kNoConnectionText}},
    {.name = "NoOrganizerFoundByDetect",
     .port = "detect",
     .exit_code = 7,
     .stream = Stream::kErr,
     .texts = {"Communication Error!", kNoConnectionText}},
    {.name = "BaudRateRefused",
     .organizer_port = "COM7",
     .settings_from = "BaudRate=38400",
     .settings_to = "BaudRate=57600",
     .exit_code = 5,
     .stream = Stream::kErr,
     .texts = {"Invalid baud rate setting!", "Error!", "Check the Setting!!"}},
};

INSTANTIATE_TEST_SUITE_P(Cli, OutcomeTest, ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// One line fault in the loader's dialogue, against the organizer as its link
// protocol describes it (a 10 s wait for each ACK, never giving way): healed
// in the same run, with no request taken twice.

struct HealedCase {
  const char* name;
  void (*fault)(orgsim::Faults&);
  const char* fired;
};

class HealedTest : public CliEndToEndTest, public ::testing::WithParamInterface<HealedCase> {};

TEST_P(HealedTest, UpdatedWithNothingTakenTwice) {
  const HealedCase& c = GetParam();
  orgsim::Config config;
  c.fault(config.faults);
  orgsim::Simulator& sim = StartSimulator(config, "COM7");
  const ChildResult r = RunCli(UpdateArgs("COM7"));
  EXPECT_EQ(r.exit_code, 0) << Shown(r);
  EXPECT_THAT(r.out, HasSubstr(kSuccessText));
  EXPECT_TRUE(FlashHoldsImage(sim));
  const orgsim::Summary summary = sim.GetSummary();
  EXPECT_THAT(summary.faults_fired, ::testing::Contains(std::string(c.fired)));
  EXPECT_EQ(summary.loader_requests_taken_twice, 0u) << summary.ToJson();
  EXPECT_EQ(summary.blocks_programmed_twice, 0u) << summary.ToJson();
  EXPECT_EQ(RememberedPorts(), "");
}

// Packets from the host: 1 the patch command, 2 the ready query, 3 the write
// request of the speed routine; 20 and 21 the request and the data of the
// first staged block. Frames from the organizer: 1 its opening, 2 and 3 the
// device record, 4 the ready status, 5 the status of the first write.
const HealedCase kHealedCases[] = {
    {"SynDoubledAtAWriteRequest", [](orgsim::Faults& f) { f.double_syn_at_packet = 3; },
     "SYN doubled for packet 3"},
    {"AckLostAtABlockOfImageData", [](orgsim::Faults& f) { f.lose_ack_at_packet = 21; },
     "ACK lost for packet 21"},
    {"GarbledStatus", [](orgsim::Faults& f) { f.corrupt_sent_frame = 5; },
     "bad checksum in frame 5"},
};

INSTANTIATE_TEST_SUITE_P(LineFaultInTheLoader, HealedTest, ::testing::ValuesIn(kHealedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A port the user did not name is never opened: not by an update, not by
// --identify. COM3 names a device that is no serial port, whose open the
// trace would tell.
TEST_F(CliEndToEndTest, ANamedPortIsTheOnlyPortOpened) {
  const std::string link = platform::PortLinkPath("COM3");
  std::filesystem::create_directories(std::filesystem::path(link).parent_path());
  std::filesystem::remove(link);
  std::filesystem::create_symlink("/dev/null", link);
  orgsim::Simulator& sim = StartSimulator({}, "COM7");
  const std::string trace = root_ / "trace.log";
  const ChildResult identified = RunCli(Args({"--identify", "--port", "COM7", "--trace", trace}));
  EXPECT_EQ(identified.exit_code, 0) << Shown(identified);
  const ChildResult r = RunCli(Args({"--port", "COM7", "--trace", trace}));
  EXPECT_EQ(r.exit_code, 0) << Shown(r);
  EXPECT_TRUE(FlashHoldsImage(sim));
  EXPECT_THAT(ReadFile(trace), Not(HasSubstr("COM3")));
}

// A port whose device the user may not open is named, with why, after the
// search's message: as an ordinary user the node's mode keeps them out, as
// root it opens and is no serial port; either way it is not passed over.
TEST_F(CliEndToEndTest, DetectNamesAPortItCouldNotOpenAndWhy) {
  const std::string node = root_ / "kept-out";
  std::ofstream(node).close();
  std::filesystem::permissions(node, std::filesystem::perms::none);
  const std::string link = platform::PortLinkPath("COM3");
  std::filesystem::remove(link);
  std::filesystem::create_symlink(node, link);
  const ChildResult r = RunCli(UpdateArgs("detect"));
  EXPECT_EQ(r.exit_code, 7) << Shown(r);
  EXPECT_THAT(r.err, HasSubstr("No organizer answered on COM1 to COM9, and no interrupted update "
                               "is remembered. COM3 (" +
                               link + ")"));
  EXPECT_THAT(r.err, HasSubstr(geteuid() == 0 ? "not a serial device" : "permission denied"));
}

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
  EXPECT_EQ(RememberedPorts(), "COM7");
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
  EXPECT_EQ(RememberedPorts(), "");
}

// ---------------------------------------------------------------------------
// Killed outright (SIGKILL: no handler runs, as when the login ends or the
// power goes) at moments after the organizer was sent into its loader. After
// its RESET the organizer starts from what its flash holds, and "Detect"
// recovers it every time.

// The moments of a kill after the organizer was sent into its loader; each
// a case of its own, so they run side by side.
struct KillMoment {
  const char* name;
  std::function<bool(const orgsim::Summary&)> reached;
  bool starts_in_loader;  // after the RESET: the first 64 KB were programmed
};

class KilledTest : public CliEndToEndTest, public ::testing::WithParamInterface<KillMoment> {};

TEST_P(KilledTest, InTheLoaderIsRecoveredByDetectAfterTheReset) {
  const KillMoment& moment = GetParam();
  orgsim::Simulator& first = StartSimulator({}, "COM7");
  bool killed = false;
  const Watcher watch = [&](pid_t pid, const std::string&, const std::string&) {
    if (!killed && moment.reached(first.GetSummary())) {
      kill(pid, SIGKILL);
      killed = true;
    }
  };
  const ChildResult r = RunCli(UpdateArgs("COM7"), "", watch);
  ASSERT_TRUE(killed) << Shown(r);
  EXPECT_EQ(RememberedPorts(), "COM7") << "remembered before the loader was entered";
  first.Stop();

  // The RESET: the organizer starts from its flash, in its loader when the
  // start-up jump's first byte is there.
  orgsim::Config reset;
  reset.initial_flash = first.Flash();
  const uint32_t jump = kit_.jreprog & 0xFFFF;
  reset.start_in_loader = jump < reset.initial_flash.size() && reset.initial_flash[jump] == 0x18;
  EXPECT_EQ(reset.start_in_loader, moment.starts_in_loader);
  orgsim::Simulator& second = StartSimulator(reset, "COM7");
  const ChildResult recovered = RunCli(UpdateArgs("detect"));
  EXPECT_EQ(recovered.exit_code, 0) << Shown(recovered);
  EXPECT_TRUE(FlashHoldsImage(second));
  EXPECT_EQ(second.GetSummary().patch_send, moment.starts_in_loader ? 0u : 1u);
  EXPECT_THAT(recovered.err, HasSubstr("has no outcome: the program that wrote it ended before "
                                       "its update did."));
  if (moment.starts_in_loader) {
    EXPECT_THAT(recovered.err,
                HasSubstr("No organizer answered in its system on COM1 to COM9; trying COM7, where "
                          "an update was interrupted on "));
  }
  EXPECT_EQ(RememberedPorts(), "");
  second.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, KilledTest,
    ::testing::Values(
        KillMoment{"JustInItsLoader", [](const orgsim::Summary& s) { return s.mode == "loader"; },
                   false},
        KillMoment{"StagingTheFirst64KB", [](const orgsim::Summary& s) { return s.writes >= 40; },
                   false},
        KillMoment{"ProgrammingTheLastBank",
                   [](const orgsim::Summary& s) { return s.flash_banks_programmed >= 9; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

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
  EXPECT_EQ(RememberedPorts(), "COM7");
  EXPECT_EQ(sim.GetSummary().checksum_result, "none");
  EXPECT_FALSE(FlashHoldsImage(sim));
}

// Ctrl-C once the program has run for `after`; `signalled` says it was sent.
Watcher CtrlCAfter(std::chrono::milliseconds after, bool* signalled) {
  const Clock::time_point begun = Clock::now();
  return [=](pid_t pid, const std::string&, const std::string&) {
    if (!*signalled && Clock::now() - begun > after) {
      kill(pid, SIGINT);
      *signalled = true;
    }
  };
}

// Ctrl-C before the organizer is sent into its loader, here while a silent
// organizer is asked to open its link, is a cancel: not "no connection", and
// not the silence taken for an organizer in its loader.
TEST_F(CliEndToEndTest, CtrlCBeforeTheLoaderIsACancel) {
  orgsim::Config silent;
  silent.faults.silence_from_packet = 1;
  orgsim::Simulator& sim = StartSimulator(silent, "COM7");
  bool signalled = false;
  const Watcher watch = CtrlCAfter(std::chrono::milliseconds(400), &signalled);
  const ChildResult r = RunCli(UpdateArgs("COM7"), "", watch);
  ASSERT_TRUE(signalled) << Shown(r);
  EXPECT_EQ(r.exit_code, 130) << Shown(r);
  EXPECT_THAT(r.err, HasSubstr("Cancelled. The organizer's flash was not changed."));
  EXPECT_EQ(sim.GetSummary().patch_send, 0u);
  EXPECT_EQ(RememberedPorts(), "");
  const size_t at = r.err.find("log: ");
  ASSERT_NE(at, std::string::npos) << Shown(r);
  const std::string log = r.err.substr(at + 5, r.err.find('\n', at) - at - 5);
  EXPECT_THAT(ReadFile(log), HasSubstr("outcome: cancelled"));
}

// --identify stopped by Ctrl-C says so, as an update does: not the verdict of
// the wait it cut short.
TEST_F(CliEndToEndTest, CtrlCDuringIdentifyIsACancel) {
  orgsim::Config silent;
  silent.faults.silence_from_packet = 1;
  StartSimulator(silent, "COM7");
  bool signalled = false;
  const Watcher watch = CtrlCAfter(std::chrono::milliseconds(400), &signalled);
  const ChildResult r = RunCli(Args({"--identify", "--port", "COM7"}), "", watch);
  ASSERT_TRUE(signalled) << Shown(r);
  EXPECT_EQ(r.exit_code, 130) << Shown(r);
  EXPECT_THAT(r.err, HasSubstr("Cancelled. The organizer's flash was not changed."));
  EXPECT_THAT(r.err, Not(HasSubstr("Could not connect")));
  EXPECT_EQ(r.out, "");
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
  EXPECT_THAT(r.out, HasSubstr("{\"event\":\"step\",\"text\":\"Program remote flash...\","
                               "\"phase\":\"flashing\",\"step\":4}\n"));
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
  EXPECT_THAT(r.err, HasSubstr("Organizer on COM7: TR-150 (")) << "named before it is written";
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
  const std::vector<std::string> expected = {
      "Tune baud rate...",          "Unlock...",          "Sending program...",
      "Sending first 64KB data...", kFlashStep,           "Verify checksum...",
      "Modify startup...",          "Format databank...", "Finish."};
  size_t at = 0;
  for (const std::string& step : expected) {
    const auto found = std::find(steps.begin() + static_cast<long>(at), steps.end(), step);
    EXPECT_NE(found, steps.end()) << step << " (in this order)\n" << r.out;
    if (found != steps.end()) at = static_cast<size_t>(found - steps.begin()) + 1;
  }
}

}  // namespace
