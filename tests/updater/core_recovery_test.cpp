// An organizer left in its loader is never stranded: its port is remembered
// before it is sent there and forgotten only after a success or when it
// never left its system; "Detect" turns to every remembered port; the logs
// tell the truth about themselves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/trace.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/core_fixture.h"
#include "updater/core/store/member_end.h"
#include "updater/core/store/remembered_ports.h"

namespace vq3test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vq3::Outcome;
using Log = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr char kSuccess[] = "box[System update|40] The update was successfully completed.";

// Silent in its normal link mode: the organizer waits in its loader.
FakeOrganizer InLoader(bool transfer_ok = true) {
  FakeOrganizer organizer;
  organizer.answers = false;
  organizer.block = std::nullopt;
  organizer.transfer_ok = transfer_ok;
  organizer.repro_status_after_failure = 0;  // its loader never answered
  return organizer;
}

FakeOrganizer InLoaderBreaksOff() {
  FakeOrganizer organizer = InLoader(false);
  organizer.repro_status_after_failure = 1;
  return organizer;
}

FakeOrganizer BreaksOff(int32_t repro_status) {
  FakeOrganizer organizer;
  organizer.transfer_ok = false;
  organizer.repro_status_after_failure = repro_status;
  return organizer;
}

constexpr char kNoneInItsSystem[] = "No organizer answered in its system on COM1 to COM9";

class Recovery : public CoreTest {
 protected:
  std::string SentDefault() const {
    return "TPXWsysPatchSendVQ3(" + File("default.rom") + "," + File("default.map") + ",38400,0)";
  }
  std::string Trying(const std::string& before, const std::string& port, int64_t when) const {
    return before + "; trying " + port + ", where an update was interrupted on " +
           vq3::WhenText(when) + ", for an organizer waiting in its loader.";
  }
  fs::path Logs() const { return fs::path(File("state")) / "vq3upd/logs"; }
};

TEST_F(Recovery, PortAndLogAreOnTheDiskBeforeTheOrganizerIsSentIntoItsLoader) {
  library_.ports["COM2"] = FakeOrganizer{};
  Start();
  ui_.port_text = "COM2";
  std::optional<vq3::RememberedPort> during;
  library_.during_transfer = [&] { during = vq3::FindRememberedPort("COM2"); };
  EXPECT_EQ(Update(), Outcome::kUpdated);
  ASSERT_TRUE(during.has_value());
  EXPECT_FALSE(form_->log_path().empty());
  EXPECT_EQ(during->log, form_->log_path());
  EXPECT_NEAR(static_cast<double>(during->when), static_cast<double>(std::time(nullptr)), 60);
  EXPECT_EQ(Remembered(), "");
}

// What stays remembered of COM2 after one update on it by name.
struct AfterCase {
  const char* name;
  FakeOrganizer organizer;
  bool remembered_before;  // {COM2, 1000, "/l/old.log"} is there already
  Outcome outcome;
  const char* after;  // "" forgotten, "old" the old entry as it was, "new" this run's
};

class WhatStaysRemembered : public Recovery, public ::testing::WithParamInterface<AfterCase> {};

TEST_P(WhatStaysRemembered, AfterTheTransfer) {
  const AfterCase& c = GetParam();
  const vq3::RememberedPort old{"COM2", 1000, "/l/old.log"};
  if (c.remembered_before) {
    ASSERT_TRUE(vq3::RememberPort(old, nullptr));
  }
  library_.ports["COM2"] = c.organizer;
  Start();
  ui_.port_text = "COM2";
  EXPECT_EQ(Update(), c.outcome);
  const std::optional<vq3::RememberedPort> entry = vq3::FindRememberedPort("COM2");
  if (std::string(c.after).empty()) {
    EXPECT_FALSE(entry.has_value());
  } else if (std::string(c.after) == "old") {
    EXPECT_EQ(entry, old);
  } else {
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->log, form_->log_path());
    EXPECT_GT(entry->when, 1000);
  }
}

const AfterCase kAfterCases[] = {
    {"SuccessForgets", FakeOrganizer{}, true, Outcome::kUpdated, ""},
    // The organizer answered in its system, so an old entry was stale.
    {"NeverLeftItsSystemForgets", BreaksOff(0), true, Outcome::kNoConnection, ""},
    {"BrokenOffOnceInItsLoaderStays", BreaksOff(1), false, Outcome::kInterrupted, "new"},
    // Silent by name: its loader may still wait for the RESET.
    {"LoaderNeverAnsweredKeepsWhatWasThere", InLoader(false), true, Outcome::kNoConnection, "old"},
    {"LoaderNeverAnsweredAndNothingWasThere", InLoader(false), false, Outcome::kNoConnection, ""},
    {"LoaderBrokenOffStaysWithThisRunsLog", InLoaderBreaksOff(), true, Outcome::kInterrupted,
     "new"},
};

INSTANTIATE_TEST_SUITE_P(Rows, WhatStaysRemembered, ::testing::ValuesIn(kAfterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recovery, TwoUpdatesOneBrokenOffOneSuccessfulThenDetectRecoversTheFirst) {
  library_.ports["COM2"] = BreaksOff(1);
  library_.ports["COM4"] = FakeOrganizer{};
  Start();
  ui_.port_text = "COM2";
  EXPECT_EQ(Update(), Outcome::kInterrupted);
  ui_.port_text = "COM4";
  EXPECT_EQ(Update(), Outcome::kUpdated);
  EXPECT_EQ(Remembered(), "COM2") << "a success forgets its own port only";
  const int64_t when = vq3::FindRememberedPort("COM2")->when;

  // After its RESET the first waits in its loader; the second is unplugged.
  library_.ports["COM2"] = InLoader();
  library_.ports.erase("COM4");
  ui_.port_text = "Detect";
  log_.clear();
  notices_.clear();
  EXPECT_EQ(Update(), Outcome::kUpdated);
  EXPECT_EQ(notices_, Log{Trying(kNoneInItsSystem, "COM2", when)});
  EXPECT_EQ(Log(log_.end() - 4, log_.end()),
            (Log{SentDefault(), "TPXClose", kSuccess, "CloseProgram"}));
  EXPECT_EQ(Remembered(), "");
}

TEST_F(Recovery, DetectTriesEveryRememberedPortNewestFirst) {
  Remember("COM5", 1700000100);
  Remember("COM2", 1700000200, "/l/two.log");
  Remember("COM7", 1700000300);
  // COM7 does not open, COM2's loader never answers, COM5's organizer waits in its loader.
  library_.ports["COM2"] = InLoader(false);
  library_.ports["COM5"] = InLoader();
  Start();
  ui_.port_text = "Detect";
  EXPECT_EQ(Update(), Outcome::kUpdated);
  Log expected = {"TPXSetReproStatus(0)", "TPXUserCancel(0)", "TPXSetSpeed(9600)"};
  for (int n = 1; n <= 9; ++n) {
    expected.push_back("TPXOpen(COM" + std::to_string(n) + ")");
    if (n == 2 || n == 5) expected.insert(expected.end(), {"TPXReceiveStart", "TPXClose"});
  }
  expected.insert(expected.end(),
                  {"TPXOpen(COM7)", "TPXOpen(COM2)", SentDefault(), "TPXClose", "TPXGetReproStatus",
                   "TPXOpen(COM5)", SentDefault(), "TPXClose", kSuccess, "CloseProgram"});
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(notices_,
            (Log{Trying(kNoneInItsSystem, "COM7", 1700000300),
                 Trying("COM7 did not open", "COM2", 1700000200),
                 Trying("No organizer answered in its loader on COM2", "COM5", 1700000100)}));
  EXPECT_EQ(Remembered(), "COM7,COM2");
  EXPECT_EQ(vq3::FindRememberedPort("COM2")->log, "/l/two.log") << "kept as it was";
}

// A search that finds nothing names each port with a device it could not
// open, and why, in the sentence the user reads first; a remembered port the
// search found held (another run updating it) is not tried again.
TEST_F(Recovery, NoRememberedPortOpensIsNoConnectionNamingWhy) {
  Remember("/dev/ttyUSB9", 1700000100);
  Remember("COM7", 1700000200);
  library_.refused["COM3"] =
      "COM3 (/dev/ttyUSB0): permission denied. The device belongs to group "
      "dialout; add yourself with `sudo usermod -aG dialout $USER`, then "
      "log in again.";
  library_.refused["COM7"] =
      "COM7 is in use by another program (vq3upd-cli, pid 4711); close it "
      "and try again.";
  library_.refused["/dev/ttyUSB9"] =
      "/dev/ttyUSB9: not a serial device; name a serial port such "
      "as /dev/ttyUSB0.";
  Start();
  ui_.port_text = "Detect";
  EXPECT_EQ(Update(), Outcome::kNoConnection);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "TPXOpen(COM7)"), 1) << "tried in the search only";
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "TPXOpen(/dev/ttyUSB9)"), 1);
  EXPECT_EQ(notices_,
            (Log{std::string(kNoneInItsSystem) + "; COM7, where an update was interrupted on " +
                     vq3::WhenText(1700000200) + ", did not open.",
                 Trying("COM7 did not open", "/dev/ttyUSB9", 1700000100)}));
  EXPECT_EQ(ui_.last_box.sentence,
            "No organizer answered on COM1 to COM9, nor on a remembered port. " +
                library_.refused["COM3"] + " " + library_.refused["COM7"] + " " +
                library_.refused["/dev/ttyUSB9"]);
  EXPECT_EQ(Remembered(), "COM7,/dev/ttyUSB9");
}

TEST_F(Recovery, NothingRememberedNamesThePortsWithADeviceThatDidNotOpen) {
  library_.refused["COM2"] = "COM2 (/dev/ttyUSB0): permission denied.";
  Start();
  ui_.port_text = "Detect";
  EXPECT_EQ(Update(), Outcome::kNoConnection);
  EXPECT_EQ(ui_.last_box.sentence,
            "No organizer answered on COM1 to COM9, and no interrupted update is remembered. "
            "COM2 (/dev/ttyUSB0): permission denied.");
}

// After a search that found nothing, the empty name is opened as the
// original does; its failure is no fact of the update and stays out of the log.
TEST_F(Recovery, DetectLogHoldsNoFailureOfTheEmptyName) {
  Start();
  library_.on_open = [](const std::string& port) {
    platform::Trace(("\"" + port + "\": not a port name.\n").c_str());
  };
  ui_.port_text = "Detect";
  EXPECT_EQ(Update(), Outcome::kNoConnection);
  const std::string log = vq3test::ReadFile(form_->log_path());
  EXPECT_THAT(log, HasSubstr("\"COM1\": not a port name.")) << "the search's own failures stay";
  EXPECT_THAT(log, Not(HasSubstr("\"\": not a port name"))) << log;
}

// The window has no line beside its boxes: what the terminal prints at once
// goes into the box that ends the run.
TEST_F(Recovery, WithoutANoticeLineTheClosingBoxCarriesTheNotices) {
  Remember("COM3", 1700000000);
  library_.ports["COM3"] = InLoader();
  Start();
  form_->notice = nullptr;
  ui_.port_text = "Detect";
  EXPECT_EQ(Update(), Outcome::kUpdated);
  EXPECT_EQ(ui_.last_detail, Trying(kNoneInItsSystem, "COM3", 1700000000));
}

TEST_F(Recovery, StoreSetAsideIsToldAndDetectGoesOn) {
  fs::create_directories(fs::path(File("state")) / "vq3upd");
  std::ofstream(File("state/vq3upd/RememberedPorts"), std::ios::binary)
      << std::string("\x1b[31m\0\xff", 6);
  Start();
  ui_.port_text = "Detect";
  EXPECT_EQ(Update(), Outcome::kNoConnection);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_THAT(notices_[0], StartsWith("The state file " + File("state/vq3upd/RememberedPorts") +
                                      " is not a list of remembered ports; it was set aside as "));
  EXPECT_THAT(ui_.last_detail, HasSubstr("no interrupted update is remembered"));
}

// A station member that ended without telling its outcome: its organizer
// may wait in its loader when a step of the transfer was seen, or when its
// port is remembered with the member's own log; the port then stays (or is
// again) remembered. An entry of an earlier update says nothing of this one.
TEST_F(Recovery, SilentEndOfAStationMemberKeepsThePortOnlyWhereItsLoaderMayWait) {
  const struct {
    const char* name;
    vq3::SilentMember member;
    const char* entry_log;  // the port's entry before, nullptr for none
    const char* outcome;
    bool in_loader;
    const char* remembered;  // the ports remembered after
  } cases[] = {
      {"killed while it searched",
       {.port = "COM2", .signal = 9, .log = "/l/a.log"},
       nullptr,
       "ended by signal 9",
       false,
       ""},
      {"killed after a step of the transfer",
       {.port = "COM2", .signal = 15, .sending = true, .log = "/l/a.log"},
       nullptr,
       "ended by signal 15",
       true,
       "COM2"},
      {"exited with its own entry",
       {.port = "COM2", .log = "/l/a.log"},
       "/l/a.log",
       "ended without an outcome",
       true,
       "COM2"},
      {"an entry of an earlier update",
       {.port = "COM2", .signal = 6, .log = "/l/a.log"},
       "/l/earlier.log",
       "ended by signal 6",
       false,
       "COM2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)vq3::ForgetPort("COM2");
    if (c.entry_log != nullptr) Remember("COM2", 1700000000, c.entry_log);
    const vq3::SilentEnd end = vq3::DecideSilentEnd(c.member);
    EXPECT_EQ(end.outcome, c.outcome);
    EXPECT_EQ(end.in_loader, c.in_loader);
    EXPECT_EQ(end.log, "/l/a.log");
    EXPECT_EQ(end.message,
              c.in_loader ? "port remembered; RESET the organizer, then update it again" : "");
    EXPECT_EQ(Remembered(), c.remembered);
    if (c.in_loader) {
      EXPECT_EQ(vq3::FindRememberedPort("COM2")->log, c.entry_log ? c.entry_log : "/l/a.log");
    }
  }
}

// ---------------------------------------------------------------------------
// Logs.

TEST_F(Recovery, LogOfAProgramThatDiedIsToldOnceAndALogBeingWrittenIsLeftAlone) {
  fs::create_directories(Logs());
  const std::string header = "vq3upd update log, started 2000-01-01 00:00:00 +0000, process 1\n";
  const std::string died = Logs() / "update-20000101-000000.log";
  const std::string running = Logs() / "update-20000101-000001.log";
  const std::string finished = Logs() / "update-20000101-000002.log";
  std::ofstream(died) << header << "    0.001  port: COM2\n";
  std::ofstream(running) << header << "    0.001  port: COM3\n";
  std::ofstream(finished) << header << "    9.000  outcome: updated\nduration: 9.0 s\n";
  // Another program's update still writes this one: it holds its lock.
  const int held = open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  library_.ports["COM2"] = FakeOrganizer{};
  Start();
  ui_.port_text = "COM2";
  EXPECT_EQ(Update(), Outcome::kUpdated);
  EXPECT_EQ(notices_,
            Log{"The update log " + died +
                " has no outcome: the program that wrote it ended before its update did."});
  const std::string marked = vq3test::ReadFile(died);
  EXPECT_THAT(marked,
              HasSubstr("port: COM2\noutcome: none (the program ended before the update did; "
                        "found by a later run at "));
  EXPECT_EQ(vq3test::ReadFile(running), header + "    0.001  port: COM3\n");
  close(held);

  notices_.clear();
  EXPECT_EQ(Update(), Outcome::kUpdated);
  EXPECT_EQ(notices_,
            Log{"The update log " + running +
                " has no outcome: the program that wrote it ended before its update did."})
      << "the died one is not told again";
}

// A full disk, as a file size limit makes it: the user is told once, and no
// "Log:" names a file with nothing in it.
struct LogFailureCase {
  const char* name;
  rlim_t limit;      // bytes a file may reach
  const char* told;  // the notice, once
  bool log_kept;
  Outcome outcome;  // with no byte writable, the port cannot be remembered either
};

class LogFailure : public Recovery, public ::testing::WithParamInterface<LogFailureCase> {};

TEST_P(LogFailure, IsToldOnceAndNoLogLineNamesAnEmptyFile) {
  const LogFailureCase& c = GetParam();
  library_.ports["COM2"] = BreaksOff(1);
  Start();
  ui_.port_text = "COM2";
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = c.limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const Outcome outcome = Update();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(
      std::count_if(notices_.begin(), notices_.end(),
                    [&](const std::string& n) { return n.find(c.told) != std::string::npos; }),
      1)
      << ::testing::PrintToString(notices_);
  if (!c.log_kept) {
    EXPECT_EQ(form_->log_path(), "");
    EXPECT_THAT(ui_.last_detail, Not(HasSubstr("Log:")));
    for (const auto& entry : fs::directory_iterator(Logs()))
      ADD_FAILURE() << "left: " << entry.path();
    return;
  }
  ASSERT_FALSE(form_->log_path().empty());
  EXPECT_GT(fs::file_size(form_->log_path()), 0u);
  EXPECT_THAT(ui_.last_detail,
              HasSubstr("Log: " + form_->log_path() + " (cut short: File too large)"));
  EXPECT_THAT(notices_,
              Contains("The update log " + form_->log_path() + " is cut short: File too large."));
}

const LogFailureCase kLogFailureCases[] = {
    {"NothingFitsSoNoLogIsKept", 0, "No update log is kept: cannot write the log ", false,
     Outcome::kNotRemembered},
    {"FirstLinesFitThenItIsCutShort", 300, " is cut short: File too large.", true,
     Outcome::kInterrupted},
};

INSTANTIATE_TEST_SUITE_P(Rows, LogFailure, ::testing::ValuesIn(kLogFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a home to keep state in, the notice says which variable to set,
// not an empty folder name.
TEST_F(Recovery, NoHomeNamesTheVariablesForTheLogFolder) {
  ScopedEnv state("XDG_STATE_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  library_.ports["COM2"] = BreaksOff(1);
  Start();
  ui_.port_text = "COM2";
  EXPECT_EQ(Update(), Outcome::kNotRemembered) << "nowhere to remember the port either";
  const std::string told =
      "No update log is kept: no folder for update logs: set XDG_STATE_HOME or HOME to an "
      "absolute folder";
  EXPECT_EQ(std::count_if(notices_.begin(), notices_.end(),
                          [&](const std::string& n) { return n.find(told) != std::string::npos; }),
            1)
      << ::testing::PrintToString(notices_);
}

// As a user whose state folder is not writable: the log is told once, the
// run is refused for the port, and no "Log:" names a missing file.
TEST_F(Recovery, StateFolderTheUserCannotWriteIsToldOnceEach) {
  fs::create_directories(fs::path(File("state")) / "vq3upd");
  for (const std::string& folder : {dir_.path(), File("state")}) {
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  }
  ASSERT_EQ(chmod(File("state/vq3upd").c_str(), 0555), 0);
  library_.ports["COM2"] = BreaksOff(1);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
        Start();
        ui_.port_text = "COM2";
        const bool refused = Update() == Outcome::kNotRemembered;
        auto count = [&](const std::string& text) {
          return std::count_if(notices_.begin(), notices_.end(), [&](const std::string& n) {
            return n.find(text) != std::string::npos;
          });
        };
        const bool told = count("No update log is kept: cannot make the log folder ") == 1;
        const bool detail =
            ui_.last_detail.find("The port COM2 cannot be remembered: ") != std::string::npos &&
            ui_.last_detail.find("Log:") == std::string::npos;
        std::fprintf(stderr, "%s\n%s\n", ::testing::PrintToString(notices_).c_str(),
                     ui_.last_detail.c_str());
        std::_Exit(refused && told && detail && form_->log_path().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vq3test

namespace vq3test {
namespace {

// A run killed after its last step leaves its port remembered though the
// organizer restarted in its new system: the next run there that finds it
// "newest" forgets the port, so Detect stops trying it.
TEST_F(Recovery, PortWhoseOrganizerAnswersNewestIsForgotten) {
  Remember("COM2");
  Remember("COM7", 1700000100);
  FakeOrganizer newest;
  newest.block = "TR-150\r\nSYSTEM V2.00\r\n2000/01/15\r\n";
  library_.ports["COM2"] = newest;
  Start();
  ui_.port_text = "COM2";
  EXPECT_EQ(Update(), Outcome::kNewest);
  EXPECT_EQ(Remembered(), "COM7") << "only the port found newest";
}

// A device path given relative to the current folder is remembered by its
// absolute path, so that a run from another folder finds it.
TEST_F(Recovery, RelativePortPathIsRememberedAbsolute) {
  fs::create_directories(File("work"));
  const fs::path before = fs::current_path();
  fs::current_path(File("work"));
  library_.ports["./organizer"] = FakeOrganizer{};
  std::optional<vq3::RememberedPort> during;
  library_.during_transfer = [&] { during = vq3::FindRememberedPort("./organizer"); };
  Start();
  ui_.port_text = "./organizer";
  const Outcome outcome = Update();
  // An ordinary user may not enter the folder the test began in (a checkout
  // only root may read): then anywhere outside the temporary folder does.
  std::error_code back;
  fs::current_path(before, back);
  if (back) fs::current_path("/");
  EXPECT_EQ(outcome, Outcome::kUpdated);
  ASSERT_TRUE(during.has_value());
  EXPECT_EQ(during->port, File("work") + "/organizer");
  EXPECT_EQ(Remembered(), "") << "forgotten by the same absolute name";
}

// A writer killed between writing its temporary file and renaming it leaves
// the temporary file; the next change of the store removes it.
TEST_F(Recovery, TemporaryFileOfAKilledWriterIsRemoved) {
  const fs::path folder = fs::path(File("state")) / "vq3upd";
  fs::create_directories(folder);
  std::ofstream(folder / ".RememberedPorts.k1LLed") << "vq3upd remembered ports 1\nCOM9\t1\t\n";
  std::ofstream(folder / ".PrevPort.abcdef") << "COM4";  // not the store's: left alone
  Remember("COM2");
  EXPECT_FALSE(fs::exists(folder / ".RememberedPorts.k1LLed"));
  EXPECT_TRUE(fs::exists(folder / ".PrevPort.abcdef"));
  EXPECT_EQ(Remembered(), "COM2");
}

}  // namespace
}  // namespace vq3test

namespace vq3test {
namespace {

// Only a log that a program began and left is marked: not one a real
// UpdateLog still writes (its lock), not a file that merely bears a log's
// name (no first line of ours).
TEST_F(Recovery, OnlyALogLeftByItsProgramIsMarkedUnfinished) {
  vq3::UpdateLog writing;
  ASSERT_TRUE(writing.Open().has_value());
  writing.Write("port: COM3");
  fs::create_directories(Logs());
  const std::string stranger = Logs() / "update-20000101-000003.log";
  std::ofstream(stranger) << "not a log of ours\n";
  EXPECT_EQ(vq3::MarkUnfinishedLogs(), std::vector<std::string>{});
  EXPECT_EQ(vq3test::ReadFile(stranger), "not a log of ours\n");
  EXPECT_THAT(vq3test::ReadFile(writing.path()), Not(HasSubstr("outcome:")));
}

}  // namespace
}  // namespace vq3test

namespace vq3test {
namespace {

// Silent in its system and then in its loader: the box says in plain words
// what happened and what to do; the library's last text is the detail.
TEST_F(Recovery, AnOrganizerSilentAlsoInItsLoaderIsToldInPlainWords) {
  FakeOrganizer silent;
  silent.answers = false;
  silent.transfer_ok = false;
  silent.repro_status_after_failure = 0;
  library_.ports["COM2"] = silent;
  library_.during_transfer = [] {
    platform::Trace("Init passed.\n");
    platform::Trace("0000 = try\n");
  };
  library_.account = StoppedAccount(TPX_PHASE_READY_WAIT, -1, TPX_CAUSE_NO_ANSWER);
  library_.account->loader_entered = TPX_TAKEN_NOTHING;
  Start();
  ui_.port_text = "COM2";
  EXPECT_EQ(Update(), Outcome::kNoConnection);
  EXPECT_THAT(ui_.last_detail,
              StartsWith("No organizer answered on COM2, neither in its system nor in its "
                         "loader. Put the organizer in its docking module in PC-link mode"));
  EXPECT_THAT(ui_.last_detail, HasSubstr("press RESET on the organizer first"));
  EXPECT_THAT(ui_.last_detail, HasSubstr("\nStopped: 0000 = try"));
}

}  // namespace
}  // namespace vq3test

namespace vq3test {
namespace {

// A command library without the transfer's account still binds and runs; an
// update that stops then claims no more than its outcome proves.
TEST_F(Recovery, WithoutTheLibrarysAccountAStoppedUpdateClaimsOnlyWhatItsOutcomeProves) {
  struct Row {
    const char* name;
    int32_t repro_status;
    Outcome outcome;
    const char* sentence;
  };
  const Row rows[] = {
      {"the organizer left its system", 1, Outcome::kInterrupted,
       "The update stopped after the organizer was sent into its loader; this program's command "
       "library does not tell how far the update got, so the organizer's flash may have been "
       "changed."},
      {"it never did", 0, Outcome::kNoConnection,
       "The update stopped before any of the new system was written."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeOrganizer organizer;
    organizer.transfer_ok = false;
    organizer.repro_status_after_failure = row.repro_status;
    library_.ports["COM2"] = organizer;
    library_.account.reset();
    library_.during_transfer = [] { platform::Trace("Step 3 SendFirst64KB failed: no answer.\n"); };
    Start();
    ui_.port_text = "COM2";
    EXPECT_EQ(Update(), row.outcome);
    EXPECT_EQ(ui_.last_box.sentence, row.sentence);
    EXPECT_EQ(ui_.last_box.facts.rfind("Stopped: Step 3 SendFirst64KB failed: no answer.", 0), 0u)
        << ui_.last_box.facts;
  }
}

}  // namespace
}  // namespace vq3test
