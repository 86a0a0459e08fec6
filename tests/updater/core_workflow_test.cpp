// The update behind "&Update": the calls into the command library, the
// message boxes and their order, for the normal update and every failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/updater/core_fixture.h"

namespace vq3test {
namespace {

using vq3::Outcome;
using Log = std::vector<std::string>;

constexpr char kNoConnection[] =
    "box[Communication Error!|30] Could not connect to the organizer.\nPlease check all "
    "connections and be sure\nyou have selected the proper serial port.";
constexpr char kWrongDevice[] =
    "box[Communication Error!|30] This utility is not for your device !";
constexpr char kInterrupted[] =
    "box[Communication Error!|30] Communication with the organizer has been\ninterrupted.\nPlease "
    "press the RESET switch at the bottom of\nthe unit and try update again.";
constexpr char kNewest[] = "box[System update|40] This organizer is the newest system !";
constexpr char kSuccess[] = "box[System update|40] The update was successfully completed.";

const Log kUpdateStart = {"TPXSetReproStatus(0)", "TPXUserCancel(0)", "TPXSetSpeed(9600)"};

Log Concat(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class Workflow : public CoreTest {
 protected:
  void ChooseCom2(FakeOrganizer organizer = {}) {
    library_.ports["COM2"] = organizer;
    Start();
    ui_.port_text = "COM2";
  }
  std::string Sent(const char* rom, const char* map, int normal) {
    return "TPXWsysPatchSendVQ3(" + File(rom) + "," + File(map) + ",38400," +
           std::to_string(normal) + ")";
  }
};

TEST_F(Workflow, NormalUpdateByNameCallsInTheOriginalOrderAndForgetsOnlyItsOwnPort) {
  ChooseCom2();
  Remember("COM5", 1700000000);
  Remember("COM2", 1700000001);
  EXPECT_EQ(Update(), Outcome::kUpdated);
  EXPECT_EQ(log_, Concat({kUpdateStart,
                          {"TPXOpen(COM2)", "TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXFreeBuf",
                           "TPXWsysReceiveQimAll", "TPXFreeBuf", Sent("new.rom", "new.map", 1),
                           "TPXClose", kSuccess, "CloseProgram"}}));
  EXPECT_EQ(Remembered(), "COM5") << "another organizer may wait in its loader there";
  EXPECT_EQ(ui_.selected, "COM2");
  EXPECT_TRUE(ui_.main_enabled);
  EXPECT_FALSE(form_->ProgressDlg->visible());
  EXPECT_EQ(form_->ProgressDlg->status(), "Sending...");
  EXPECT_EQ(library_.outstanding(), 0u);
}

struct FailureRow {
  const char* name;
  FakeOrganizer organizer;
  Log tail;  // after TPXOpen(COM2)
  Outcome outcome;
  const char* remembered;  // the remembered ports afterwards
};

FakeOrganizer With(bool answers, std::optional<std::string> block, bool ok, int32_t status) {
  return FakeOrganizer{answers, std::move(block), ok, status};
}

class FailureTable : public Workflow, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(FailureTable, CallsMessageAndRememberedPort) {
  const FailureRow& row = GetParam();
  ChooseCom2(row.organizer);
  // Each row's transfer line names the files it sends.
  Log tail;
  for (const std::string& entry : row.tail) {
    if (entry == "send-new")
      tail.push_back(Sent("new.rom", "new.map", 1));
    else if (entry == "send-default-loader")
      tail.push_back(Sent("default.rom", "default.map", 0));
    else
      tail.push_back(entry);
  }
  EXPECT_EQ(Update(), row.outcome);
  EXPECT_EQ(log_, Concat({kUpdateStart, {"TPXOpen(COM2)"}, tail}));
  EXPECT_EQ(Remembered(), row.remembered);
  EXPECT_TRUE(ui_.main_enabled);
  EXPECT_FALSE(form_->ProgressDlg->visible());
  EXPECT_EQ(library_.outstanding(), 0u);
}

const std::string kServedBlock = "TR-150\r\nSYSTEM V1.00\r\n1999/04/01\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, FailureTable,
    ::testing::Values(
        // A model not served is asked for twice: an organizer that restarted
        // sends its opening message first.
        FailureRow{"WrongModel",
                   With(true, "TQ-150M\r\nX\r\nY", true, 0),
                   {"TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXFreeBuf", "TPXWsysReceiveQimAll",
                    "TPXFreeBuf", "TPXWsysQuit", "TPXClose", kWrongDevice},
                   Outcome::kWrongDevice,
                   ""},
        // A line fault, not the model's: the organizer's link is quit.
        FailureRow{
            "RecordThatNeverArrivesIsNoConnection",
            With(true, std::nullopt, true, 0),
            {"TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXWsysQuit", "TPXClose", kNoConnection},
            Outcome::kNoConnection,
            ""},
        FailureRow{"BlockShorterThanTheModelName",
                   With(true, "TR-15", true, 0),
                   {"TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXFreeBuf", "TPXWsysReceiveQimAll",
                    "TPXFreeBuf", "TPXWsysQuit", "TPXClose", kWrongDevice},
                   Outcome::kWrongDevice,
                   ""},
        FailureRow{"NewestSystem",
                   With(true, "TR-150\nSYSTEM V2.00\n2000/01/15", true, 0),
                   {"TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXFreeBuf", "TPXWsysReceiveQimAll",
                    "TPXFreeBuf", "TPXWsysReset", kNewest, "TPXClose", "CloseProgram"},
                   Outcome::kNewest,
                   ""},
        FailureRow{"TransferFailedBeforeTheFlash",
                   With(true, kServedBlock, false, 0),
                   {"TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXFreeBuf", "TPXWsysReceiveQimAll",
                    "TPXFreeBuf", "send-new", "TPXClose", "TPXGetReproStatus", kNoConnection},
                   Outcome::kNoConnection,
                   ""},
        FailureRow{"TransferInterruptedAfterReprogrammingBegan",
                   With(true, kServedBlock, false, 1),
                   {"TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXFreeBuf", "TPXWsysReceiveQimAll",
                    "TPXFreeBuf", "send-new", "TPXClose", "TPXGetReproStatus", kInterrupted},
                   Outcome::kInterrupted,
                   "COM2"},
        FailureRow{"SilentOrganizerGetsTheDefaultFilesForItsLoader",
                   With(false, kServedBlock, true, 0),
                   {"TPXReceiveStart", "send-default-loader", "TPXClose", kSuccess, "CloseProgram"},
                   Outcome::kUpdated,
                   ""}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return info.param.name; });

TEST_F(Workflow, PortThatDoesNotOpenEndsQuietlyWithTheCauseBesideTheMessage) {
  Start();
  ui_.port_text = "COM3";
  EXPECT_EQ(Update(), Outcome::kNoConnection);
  EXPECT_EQ(log_, Concat({kUpdateStart, {"TPXOpen(COM3)", kNoConnection}}));
  EXPECT_TRUE(ui_.main_enabled);
}

// The model check's fetch succeeds; the lookup's fails, or brings what an
// organizer that restarted meanwhile sends first (its opening message), which
// matches no entry and must not read as "the newest system".
TEST_F(Workflow, LookupBlockNotFetchedOrNotARecordSaysInterruptedThenCloses) {
  const struct {
    const char* name;
    std::optional<std::string> second;  // nullopt: the fetch fails
    const char* detail;
  } cases[] = {
      {"not fetched", std::nullopt,
       "The device record did not arrive from the organizer on COM2. "
       "The organizer's flash was not changed.\n"},
      {"an opening message", std::string("WSYS LINK\0", 10),
       "The organizer on COM2 did not send its device record again (it may have restarted). "
       "The organizer's flash was not changed.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChooseCom2();
    struct SecondFetch : FakeLibrary {
      SecondFetch(Log& log, std::optional<std::string> second)
          : FakeLibrary(log), log_(log), second_(std::move(second)) {}
      bool TPXWsysReceiveQimAll(void** block, uint32_t* length) override {
        if (++fetches_ != 2) return FakeLibrary::TPXWsysReceiveQimAll(block, length);
        if (second_) {
          ports["COM2"].block = *second_;
          return FakeLibrary::TPXWsysReceiveQimAll(block, length);
        }
        log_.push_back("TPXWsysReceiveQimAll");
        *block = nullptr;
        return false;
      }
      Log& log_;
      std::optional<std::string> second_;
      int fetches_ = 0;
    };
    Log log;
    SecondFetch library(log, c.second);
    library.ports["COM2"] = FakeOrganizer{};
    FakeUi ui(log);
    ui.port_text = "COM2";
    vq3::TKW40Update form(ui, library);
    vq3::StartupOptions options;
    options.program_directory = dir_.path();
    form.FormCreate(options);
    log.clear();
    EXPECT_EQ(form.BtnUpdateClick(), Outcome::kInterrupted);
    const std::vector<std::string> freed =
        c.second ? std::vector<std::string>{"TPXFreeBuf"} : std::vector<std::string>{};
    EXPECT_EQ(log, Concat({kUpdateStart,
                           {"TPXOpen(COM2)", "TPXReceiveStart", "TPXWsysReceiveQimAll",
                            "TPXFreeBuf", "TPXWsysReceiveQimAll"},
                           freed,
                           {kInterrupted, "TPXClose"}}));
    EXPECT_EQ(Remembered(), "") << "the flash was not touched";
    EXPECT_EQ(ui.last_detail.rfind(c.detail, 0), 0u) << ui.last_detail;
  }
}

TEST_F(Workflow, ForceDefaultSkipsTheModelCheckButStillFetchesTheBlock) {
  dir_.Write("VQ3UPD.ini", IniWith("ForceDefault=1", kServedEntry));
  ChooseCom2(With(true, "TQ-150M\r\n", true, 0));
  EXPECT_EQ(Update(), Outcome::kUpdated);
  EXPECT_EQ(log_, Concat({kUpdateStart,
                          {"TPXOpen(COM2)", "TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXFreeBuf",
                           Sent("default.rom", "default.map", 1), "TPXClose", kSuccess,
                           "CloseProgram"}}));
}

TEST_F(Workflow, ModelFamilyFollowsMType) {
  dir_.Write("VQ3UPD.ini", IniWith("MType=2", "A=TQ-100M,*,*,new.rom,new.map\n"));
  ChooseCom2(With(true, "TQ-100M\nS1\nS2", true, 0));
  EXPECT_EQ(Update(), Outcome::kUpdated) << "MType 2 counts as true, like 1";
  ui_.port_text = "COM2";
  library_.ports["COM2"] = With(true, "TR-150\nS1\nS2", true, 0);
  EXPECT_EQ(Update(), Outcome::kWrongDevice);
}

TEST_F(Workflow, SettingsErrorShowsOnlyTheRefusal) {
  dir_.Write("VQ3UPD.ini", IniWith("BaudRate=57600", kServedEntry));
  ChooseCom2();
  EXPECT_TRUE(form_->SettingsError);
  EXPECT_EQ(Update(), Outcome::kSettingsRefused);
  EXPECT_EQ(log_, Log{"box[Error!|10] Check the Setting!!"});
  EXPECT_FALSE(form_->ProgressDlg->visible());
}

TEST_F(Workflow, ConfirmationNeedsAllThreeKeysAndItsCancelClosesTheProgram) {
  dir_.Write("new.rom", std::string(66 * 1024 + 2, 'x'));
  ChooseCom2();
  ui_.held = {vq3::ModifierKey::kShift, vq3::ModifierKey::kControl};
  EXPECT_EQ(Update(), Outcome::kUpdated) << "two keys held: no confirmation";

  ui_.held.insert(vq3::ModifierKey::kMenu);
  ui_.answer = vq3::kIdCancel;
  log_.clear();
  EXPECT_EQ(Update(), Outcome::kDeclined);
  const std::string confirmation = "box[Current Information|41] ROM File : " + File("new.rom") +
                                   "\nMAP File : " + File("new.map") + "\nwill be sent.";
  EXPECT_EQ(log_, Concat({kUpdateStart,
                          {"TPXOpen(COM2)", "TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXFreeBuf",
                           "TPXWsysReceiveQimAll", "TPXFreeBuf", confirmation, "TPXWsysQuit",
                           "TPXClose", "CloseProgram"}}));
  // A cut download shows in its size, beside the original text.
  EXPECT_EQ(ui_.last_detail, "ROM image: 66 KB (67584 bytes), scrambled");
}

// Mended: a "ROM FILE" entry naming a missing file is a broken settings
// file, not an organizer that already runs the newest system.
TEST_F(Workflow, MissingFileInTheTableIsNotReportedAsTheNewestSystem) {
  dir_.Write("VQ3UPD.ini",
             IniWith("", std::string(kServedEntry) + "B=TR-100,S1,S2,gone.rom,new.map\n"));
  ChooseCom2();
  EXPECT_EQ(Update(), Outcome::kRomFileMissing);
  EXPECT_EQ(log_, Concat({kUpdateStart,
                          {"TPXOpen(COM2)", "TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXFreeBuf",
                           "TPXWsysReceiveQimAll", "TPXFreeBuf",
                           "box[Internal problem|10] File \"gone.rom\" or \"new.map\" not "
                           "exists\nCheck .INI file!",
                           "TPXWsysQuit", "TPXClose"}}));
  EXPECT_FALSE(ui_.closed);
  EXPECT_TRUE(ui_.main_enabled);
}

// "Detect": COM1 .. COM9 in order, whatever the port list holds.
class Detect : public Workflow {
 protected:
  void StartDetect() {
    Start();
    ui_.port_text = "Detect";
  }
  Log Probes(int upto) {
    Log calls;
    for (int n = 1; n <= upto; ++n) calls.push_back("TPXOpen(COM" + std::to_string(n) + ")");
    return calls;
  }
};

TEST_F(Detect, WrongFamilyOnCom2StopsTheSearchThere) {
  library_.ports["COM2"] = With(true, "TQ-100M\n", true, 0);
  library_.ports["COM3"] = FakeOrganizer{};
  StartDetect();
  EXPECT_EQ(Update(), Outcome::kWrongDevice);
  EXPECT_EQ(log_, Concat({kUpdateStart,
                          Probes(2),
                          {"TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXFreeBuf",
                           "TPXWsysReceiveQimAll", "TPXFreeBuf", "TPXWsysQuit", "TPXClose",
                           kWrongDevice}}));
}

// An organizer whose record never arrives (the line failed) is neither a
// wrong device nor absent: the search stops there with no connection, as on
// a port chosen by name, and its link is quit.
TEST_F(Detect, RecordThatNeverArrivesStopsTheSearchWithNoConnection) {
  library_.ports["COM2"] = With(true, std::nullopt, true, 0);
  library_.ports["COM3"] = FakeOrganizer{};
  StartDetect();
  EXPECT_EQ(Update(), Outcome::kNoConnection);
  EXPECT_EQ(log_, Concat({kUpdateStart,
                          Probes(2),
                          {"TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXWsysQuit", "TPXClose",
                           kNoConnection}}));
  EXPECT_EQ(ui_.last_detail.rfind("An organizer answered on COM2, but its device record did not "
                                  "arrive. The organizer's flash was not changed.\n",
                                  0),
            0u)
      << ui_.last_detail;
}

// The wrong-device message names the model that answered and those served.
TEST_F(Workflow, WrongDeviceNamesTheModelThatAnswered) {
  ChooseCom2(With(true, "TQ-150M\r\nSYSTEM V1.00\r\n", true, 0));
  EXPECT_EQ(Update(), Outcome::kWrongDevice);
  EXPECT_EQ(ui_.last_detail.rfind("The organizer on COM2 answered as \"TQ-150M\"; this utility "
                                  "serves TR-100 and TR-150.\n",
                                  0),
            0u)
      << ui_.last_detail;
}

TEST_F(Detect, ServedOrganizerOnCom4IsSelectedForTheNextUpdate) {
  library_.ports["COM1"] = With(false, std::nullopt, true, 0);  // opens, says nothing
  library_.ports["COM4"] = FakeOrganizer{};
  StartDetect();
  EXPECT_EQ(ui_.port_list, (Log{"Detect", "COM1", "COM4"}));
  EXPECT_EQ(ui_.selected, "Detect");
  EXPECT_EQ(Update(), Outcome::kUpdated);
  EXPECT_EQ(log_,
            Concat({kUpdateStart,
                    {"TPXOpen(COM1)", "TPXReceiveStart", "TPXClose", "TPXOpen(COM2)",
                     "TPXOpen(COM3)", "TPXOpen(COM4)", "TPXReceiveStart", "TPXWsysReceiveQimAll",
                     "TPXFreeBuf", "TPXWsysReceiveQimAll", "TPXFreeBuf",
                     Sent("new.rom", "new.map", 1), "TPXClose", kSuccess, "CloseProgram"}}));
  EXPECT_EQ(ui_.selected, "COM4");
}

TEST_F(Detect, NothingAnswersFallsBackToTheRememberedPortWithTheDefaultFiles) {
  library_.ports["COM3"] = With(false, std::nullopt, true, 0);
  StartDetect();
  Remember("COM3");
  EXPECT_EQ(Update(), Outcome::kUpdated);
  Log expected = Concat({kUpdateStart, Probes(3), {"TPXReceiveStart", "TPXClose"}});
  for (int n = 4; n <= 9; ++n) expected.push_back("TPXOpen(COM" + std::to_string(n) + ")");
  expected.insert(expected.end(), {"TPXOpen(COM3)", Sent("default.rom", "default.map", 0),
                                   "TPXClose", kSuccess, "CloseProgram"});
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(Remembered(), "");
}

// A remembered port the list lacks is added to it and selected, once: the
// next Update then names it instead of trying an empty name.
TEST_F(Detect, RememberedPortOutsideTheListIsAddedAndSelected) {
  StartDetect();
  library_.ports["/dev/ttyUSB7"] = With(false, std::nullopt, true, 0);
  Remember("/dev/ttyUSB7");
  EXPECT_EQ(Update(), Outcome::kUpdated);
  EXPECT_EQ(ui_.selected, "/dev/ttyUSB7");
  ui_.port_text = "/dev/ttyUSB7";
  EXPECT_EQ(Update(), Outcome::kUpdated);
  EXPECT_EQ(ui_.port_list, (Log{"Detect", "/dev/ttyUSB7"}));
}

// A list showing no selection gives the empty text: "Detect", never a port
// named "".
TEST_F(Detect, EmptyPortTextSearchesAsDetect) {
  library_.ports["COM4"] = FakeOrganizer{};
  Start();
  ui_.port_text = "";
  EXPECT_EQ(Update(), Outcome::kUpdated);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "TPXOpen()"), 0);
  EXPECT_EQ(log_[3], "TPXOpen(COM1)");
}

TEST_F(Detect, NothingAnswersAndNothingRememberedIsNoConnection) {
  StartDetect();
  EXPECT_EQ(Update(), Outcome::kNoConnection);
  EXPECT_EQ(log_, Concat({kUpdateStart, Probes(9), {"TPXOpen()", kNoConnection}}));
}

TEST_F(Detect, InterruptedUpdateIsRecoveredByTheNextDetect) {
  library_.ports["COM6"] = With(true, kServedBlock, false, 1);
  StartDetect();
  EXPECT_EQ(Update(), Outcome::kInterrupted);
  EXPECT_EQ(Remembered(), "COM6");
  // After the RESET the organizer waits in its loader and says nothing.
  library_.ports["COM6"] = With(false, std::nullopt, true, 0);
  ui_.port_text = "Detect";
  log_.clear();
  EXPECT_EQ(Update(), Outcome::kUpdated);
  EXPECT_EQ(log_[log_.size() - 4], Sent("default.rom", "default.map", 0));
  EXPECT_EQ(Remembered(), "");
}

}  // namespace
}  // namespace vq3test

namespace vq3test {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Workflow, EveryUpdateLeavesALogAndOldLogsArePruned) {
  const std::string logs = File("state") + "/vq3upd/logs";
  std::filesystem::create_directories(logs);
  for (int i = 0; i < 40; ++i) {
    std::ofstream(logs + "/update-20200101-0000" + (i < 10 ? "0" : "") + std::to_string(i) + ".log")
        << "old";
  }
  std::ofstream(logs + "/notes.txt") << "not a log: kept";
  ChooseCom2();
  EXPECT_EQ(Update(), vq3::Outcome::kUpdated);
  const std::string log = ReadAll(form_->log_path());
  for (const char* line :
       {"port: COM2", "model: TR-150", "system line 1: SYSTEM V1.00", "system line 2: 1999/04/01",
        "new.rom", "ROM image: 0 KB (0 bytes), not scrambled, 1 trailing byte ignored",
        "outcome: updated", "duration: "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  }
  size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    kept += entry.path().extension() == ".log";
  }
  EXPECT_EQ(kept, vq3::kKeptLogs);
  EXPECT_FALSE(std::filesystem::exists(logs + "/update-20200101-000000.log")) << "oldest first";
  EXPECT_TRUE(std::filesystem::exists(logs + "/notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(form_->log_path()));
}

// Logs begun in the same second carry a counter: they age by it, after the
// one without ("-1" is newer than none, "-10" newer than "-2").
TEST_F(Workflow, LogsOfOneSecondArePrunedInTheOrderTheyWereBegun) {
  const std::string logs = File("state") + "/vq3upd/logs";
  std::filesystem::create_directories(logs);
  const auto log = [&](int n) {
    return logs + "/update-20200101-000000" + (n == 0 ? "" : "-" + std::to_string(n)) + ".log";
  };
  for (int n = 0; n < 40; ++n) std::ofstream(log(n)) << "old";
  ChooseCom2();
  EXPECT_EQ(Update(), vq3::Outcome::kUpdated);
  for (int n = 0; n < 40; ++n) {
    EXPECT_EQ(std::filesystem::exists(log(n)), n > 10) << log(n);
  }
}

// The log of an update whose organizer may still wait in its loader tells
// how far that update came, and a log another run still writes is in use:
// neither goes, however old.
TEST_F(Workflow, PruningSparesTheLogsOfRememberedPortsAndLogsBeingWritten) {
  const std::string logs = File("state") + "/vq3upd/logs";
  std::filesystem::create_directories(logs);
  const auto old_log = [&](int i) {
    return logs + "/update-20200101-0000" + (i < 10 ? "0" : "") + std::to_string(i) + ".log";
  };
  for (int i = 0; i < 40; ++i) std::ofstream(old_log(i)) << "old";
  // Named as the store may spell it: the folder by another path.
  ASSERT_TRUE(vq3::RememberPort(
      {"COM5", 1577836800, File("state") + "/./vq3upd/logs/update-20200101-000000.log"}, nullptr));
  const int writing = open(old_log(1).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writing, 0);
  ASSERT_EQ(flock(writing, LOCK_EX), 0);
  ChooseCom2();
  EXPECT_EQ(Update(), vq3::Outcome::kUpdated);
  close(writing);
  EXPECT_TRUE(std::filesystem::exists(old_log(0))) << "a remembered port's log";
  EXPECT_TRUE(std::filesystem::exists(old_log(1))) << "a log being written";
  EXPECT_FALSE(std::filesystem::exists(old_log(2)));
  size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    kept += entry.path().extension() == ".log";
  }
  EXPECT_EQ(kept, vq3::kKeptLogs + 2);
}

}  // namespace
}  // namespace vq3test

namespace vq3test {
namespace {

using vq3::Outcome;
using Log = std::vector<std::string>;

const Log kThroughTheLookup = {
    "TPXSetReproStatus(0)", "TPXUserCancel(0)",     "TPXSetSpeed(9600)",
    "TPXOpen(COM2)",        "TPXReceiveStart",      "TPXWsysReceiveQimAll",
    "TPXFreeBuf",           "TPXWsysReceiveQimAll", "TPXFreeBuf"};

// An entry edited by hand, with blanks around its '=' and after its last
// value, is read as the desktop reads it: the organizer is updated, not
// called the newest system and reset.
TEST_F(Workflow, HandEditedEntryWithBlanksAroundItsEqualsSignIsUpdated) {
  dir_.Write("VQ3UPD.ini",
             IniWith("", "A  =  TR-150,SYSTEM V1.00,1999/04/01,new.rom,new.map \t\r\n"));
  ChooseCom2();
  EXPECT_EQ(Update(), Outcome::kUpdated);
  Log expected = kThroughTheLookup;
  expected.insert(expected.end(),
                  {Sent("new.rom", "new.map", 1), "TPXClose",
                   "box[System update|40] The update was successfully completed.", "CloseProgram"});
  EXPECT_EQ(log_, expected);
}

// A section longer than its buffer, with no match among the entries read:
// the box says so and from which entry on, then the QUIT, as for a missing
// file; the window stays open for the user to mend the settings.
TEST_F(Workflow, SectionLongerThanItsBufferIsNotReportedAsTheNewestSystem) {
  std::string others;
  for (int i = 0; i < 100; ++i) {
    others.append("X").append(std::to_string(i)).append("=TR-100,V,D,new.rom,new.map\n");
  }
  dir_.Write("VQ3UPD.ini", IniWith("", others + kServedEntry));
  ChooseCom2();
  EXPECT_EQ(Update(), Outcome::kRomFileMissing);
  Log expected = kThroughTheLookup;
  expected.insert(expected.end(),
                  {"box[Internal problem|10] Section \"ROM FILE\" is longer than the 2048 bytes "
                   "this program reads:\nit was not read from entry 67 (\"X66\") on.\nCheck .INI "
                   "file!",
                   "TPXWsysQuit", "TPXClose"});
  EXPECT_EQ(log_, expected);
  EXPECT_FALSE(ui_.closed);
  EXPECT_TRUE(ui_.main_enabled);
  EXPECT_TRUE(vq3::ReadRememberedPorts().empty()) << "the organizer never left its system";
}

}  // namespace
}  // namespace vq3test

namespace vq3test {
namespace {

// A cancel (the progress dialog's confirmed Cancel, the terminal's Ctrl-C)
// before the organizer was sent into its loader is told as a cancel: the
// link is closed (quit where it stands), nothing is remembered, and the log
// says so. Each row cancels during one call; `after` is the log from the
// cancel on.
struct CancelRow {
  const char* name;
  const char* port;  // COM2 or Detect; the organizer answers on COM2
  const char* at;    // the call, or "confirmation" for the --confirm prompt
  int nth;           // which call of that name
  FakeOrganizer organizer;
  Log after;
};

constexpr char kCancelledBox[] =
    "box[System update|30] Cancelled. The organizer's flash was not changed.";

class CancelTable : public Workflow, public ::testing::WithParamInterface<CancelRow> {};

TEST_P(CancelTable, IsACancelAndLeavesTheFlashAndTheRememberedPortsAlone) {
  const CancelRow& row = GetParam();
  ChooseCom2(row.organizer);
  ui_.port_text = row.port;
  Remember("COM5");
  int seen = 0;
  const auto cancel = [&] { form_->ProgressDlg->ConfirmedCancel(library_); };
  library_.on_call = [&](const std::string& call) {
    if (call == row.at && ++seen == row.nth) cancel();
  };
  if (std::string(row.at) == "confirmation") {
    ui_.held = {vq3::ModifierKey::kShift, vq3::ModifierKey::kControl, vq3::ModifierKey::kMenu};
    ui_.answer = vq3::kIdCancel;  // the interrupted read
    ui_.on_message = [&](const std::string& text) {
      if (text.rfind("ROM File : ", 0) == 0) cancel();
    };
  }
  EXPECT_EQ(Update(), Outcome::kCancelled);
  const auto at = std::find(log_.begin(), log_.end(), "TPXUserCancel(1)");
  ASSERT_NE(at, log_.end()) << ::testing::PrintToString(log_);
  EXPECT_EQ(Log(at + 1, log_.end()), row.after);
  EXPECT_EQ(Remembered(), "COM5");
  EXPECT_EQ(ui_.last_box.log, form_->log_path()) << "the box names the log";
  EXPECT_EQ(ui_.last_box.sentence, "");
  EXPECT_FALSE(ui_.closed) << "the window stays open for another try";
  EXPECT_TRUE(ui_.main_enabled);
  EXPECT_FALSE(form_->ProgressDlg->visible());
  EXPECT_EQ(library_.outstanding(), 0u);
  std::ifstream in(form_->log_path());
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("cancelled before the organizer was sent into its loader"), std::string::npos)
      << text;
  EXPECT_NE(text.find("outcome: cancelled"), std::string::npos) << text;
}

const CancelRow kCancelRows[] = {

    // Was: the silence taken for an organizer in its loader, then "no connection".
    CancelRow{.name = "WhileTheNamedPortOpensItsLink",
              .port = "COM2",
              .at = "TPXReceiveStart",
              .nth = 1,
              .organizer = {},
              .after = {"TPXClose", kCancelledBox}},
    // Was: "This utility is not for your device !".
    CancelRow{.name = "DuringTheModelCheck",
              .port = "COM2",
              .at = "TPXWsysReceiveQimAll",
              .nth = 1,
              .organizer = {},
              .after = {"TPXWsysQuit", "TPXClose", kCancelledBox}},
    // Was: the interrupted message.
    CancelRow{.name = "DuringTheRecordForTheLookup",
              .port = "COM2",
              .at = "TPXWsysReceiveQimAll",
              .nth = 2,
              .organizer = {},
              .after = {"TPXWsysQuit", "TPXClose", kCancelledBox}},
    // Was: the search going on to COM9 and the remembered port.
    CancelRow{.name = "WhileDetectProbes",
              .port = "Detect",
              .at = "TPXReceiveStart",
              .nth = 1,
              .organizer = {},
              .after = {"TPXClose", kCancelledBox}},
    CancelRow{.name = "WhileDetectChecksTheModel",
              .port = "Detect",
              .at = "TPXWsysReceiveQimAll",
              .nth = 1,
              .organizer = {},
              .after = {"TPXWsysQuit", "TPXClose", kCancelledBox}},
    // Was: "confirmation declined".
    CancelRow{.name = "AtTheConfirmationPrompt",
              .port = "COM2",
              .at = "confirmation",
              .nth = 1,
              .organizer = {},
              .after = {"TPXWsysQuit", "TPXClose", kCancelledBox}},
    // Was: "no connection".
    CancelRow{.name = "BeforeTheOrganizerLeftItsSystem",
              .port = "COM2",
              .at = "TPXWsysPatchSendVQ3",
              .nth = 1,
              .organizer = FakeOrganizer{true, kServedBlock, false, 0},
              .after = {"TPXClose", "TPXGetReproStatus", kCancelledBox}},
};

INSTANTIATE_TEST_SUITE_P(Rows, CancelTable, ::testing::ValuesIn(kCancelRows),
                         [](const ::testing::TestParamInfo<CancelRow>& info) {
                           return info.param.name;
                         });

// Once the organizer left its system a cancel breaks the update off, as before.
TEST_F(Workflow, CancelAfterTheOrganizerLeftItsSystemIsInterrupted) {
  ChooseCom2(FakeOrganizer{true, kServedBlock, false, 1});
  library_.during_transfer = [&] { form_->ProgressDlg->ConfirmedCancel(library_); };
  EXPECT_EQ(Update(), Outcome::kInterrupted);
  EXPECT_EQ(Remembered(), "COM2");
}

}  // namespace
}  // namespace vq3test

namespace vq3test {
namespace {

// The owner of the open port: it closes exactly once, ends the organizer's
// link mode only when told to, and a move hands the port over whole.
TEST(OrganizerLinkOwner, ClosesOnceAndQuitsOnlyWhenTold) {
  const struct {
    const char* name;
    std::function<void(vq3::CommandLibrary&)> run;
    std::vector<std::string> calls;
  } cases[] = {
      {"an owner that ends closes, sending nothing",
       [](vq3::CommandLibrary& library) {
         vq3::OrganizerLink link;
         ASSERT_TRUE(link.Open(library, "COM3"));
       },
       {"TPXOpen(COM3)", "TPXClose"}},
      {"leaving quits, then closes, once",
       [](vq3::CommandLibrary& library) {
         vq3::OrganizerLink link;
         ASSERT_TRUE(link.Open(library, "COM3"));
         link.Leave();
         link.Leave();
         link.Close();
       },
       {"TPXOpen(COM3)", "TPXWsysQuit", "TPXClose"}},
      {"a port handed over is closed by its new owner alone",
       [](vq3::CommandLibrary& library) {
         vq3::OrganizerLink taker;
         {
           vq3::OrganizerLink probe;
           ASSERT_TRUE(probe.Open(library, "COM3"));
           taker = std::move(probe);
         }
         library.TPXReceiveStart();  // still open here
       },
       {"TPXOpen(COM3)", "TPXReceiveStart", "TPXClose"}},
      {"opening another port closes the one held first",
       [](vq3::CommandLibrary& library) {
         vq3::OrganizerLink link;
         ASSERT_TRUE(link.Open(library, "COM3"));
         ASSERT_TRUE(link.Open(library, "COM4"));
       },
       {"TPXOpen(COM3)", "TPXClose", "TPXOpen(COM4)", "TPXClose"}},
      {"a port that does not open is not held",
       [](vq3::CommandLibrary& library) {
         vq3::OrganizerLink link;
         ASSERT_FALSE(link.Open(library, "COM9"));
         link.Leave();
       },
       {"TPXOpen(COM9)"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    {
      FakeLibrary library(log);
      library.ports["COM3"] = {};
      library.ports["COM4"] = {};
      c.run(library);
    }
    EXPECT_EQ(log, c.calls) << c.name;
  }
}

}  // namespace
}  // namespace vq3test
