// Identifying an organizer: what it runs and what the settings would send,
// with nothing written to it and the remembered port left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "tests/updater/core_fixture.h"
#include "updater/core/store/remembered_ports.h"
#include "updater/core/workflow/identify.h"
#include "updater/core/workflow/port_probe.h"

namespace vq3test {
namespace {

using vq3::IdentifyResult;
using Log = std::vector<std::string>;

// Same model as the served entry, but with different system lines, so no entry matches it.
constexpr char kNewerSystem[] = "TR-150\r\nSYSTEM V2.00\r\n2000/01/01\r\n";
// A model no entry names, unless MType or ForceDefault changes the lookup.
constexpr char kOtherFamily[] = "TQ-100M\r\nSYSTEM V1.00\r\n1999/04/01\r\n";

struct IdentifyCase {
  const char* name;
  std::map<std::string, FakeOrganizer> ports;
  const char* port;      // the port asked for, or "Detect"
  const char* settings;  // [Settings] lines
  const char* entries;   // the section "ROM FILE"
  IdentifyResult result;
  const char* found_on;  // the port reported
  const char* rom;       // file name in the settings folder, "" = none
  // When true, the log must end with exactly one TPXWsysQuit followed by TPXClose.
  bool link_quit;        // an organizer answered: its link is quit and closed
};

// Does not answer TPXReceiveStart and has no device block.
FakeOrganizer Silent() {
  return FakeOrganizer{false, std::nullopt, true, 1};
}
FakeOrganizer Running(const char* block) {
  return FakeOrganizer{true, std::string(block), true, 1};
}
// Answers TPXReceiveStart, but the record fetch then fails because no block is set.
FakeOrganizer NoRecord() {
  return FakeOrganizer{true, std::nullopt, true, 1};
}

// Each IdentifyCase runs on a fresh CoreTest fixture with its own folder and log.
class Identify : public CoreTest, public ::testing::WithParamInterface<IdentifyCase> {};

// Calls that change the organizer or its connection speed.
bool Writes(const std::string& call) {
  for (const char* write : {"TPXWsysPatchSendVQ3", "TPXWsysReset", "TPXWsysSetBaud"}) {
    if (call.rfind(write, 0) == 0) return true;
  }
  return false;
}

TEST_P(Identify, ReportsWithoutWritingAndLeavesTheRememberedPort) {
  const IdentifyCase& c = GetParam();
  // Each case rewrites the settings file with its own [Settings] lines and "ROM FILE" section.
  dir_.Write("VQ3UPD.ini", IniWith(c.settings, c.entries));
  library_.ports = c.ports;
  // COM12 stands remembered as an interrupted update leaves it. The checks below require that it
  // is neither opened nor forgotten.
  Remember("COM12");
  vq3::IdentifyRequest request;
  request.port = c.port;
  request.settings_path = File("VQ3UPD.ini");
  // MType and ForceDefault are set from the case's settings text, so the request carries what that
  // file says.
  request.MType = std::string(c.settings).find("MType=1") != std::string::npos;
  request.ForceDefault = std::string(c.settings).find("ForceDefault=1") != std::string::npos;
  request.DefaultRomFile = File("default.rom");
  request.DefaultMapFile = File("default.map");

  const vq3::Identification id = vq3::IdentifyOrganizer(library_, request);

  EXPECT_EQ(id.result, c.result) << vq3::IdentifyResultName(id.result) << ": " << id.detail;
  EXPECT_EQ(id.port, c.found_on);
  EXPECT_EQ(id.rom, *c.rom ? File(c.rom) : "");
  // Identification may only read from the organizer. None of the calls that change it or the line
  // speed may appear.
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(), Writes), 0) << ::testing::PrintToString(log_);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "TPXWsysQuit"), c.link_quit ? 1 : 0);
  if (c.link_quit) {
    EXPECT_EQ(Log(log_.end() - 2, log_.end()), (Log{"TPXWsysQuit", "TPXClose"}));
  }
  // Every port opened is closed again; the remembered port is never tried.
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                          [](const std::string& s) { return s.rfind("TPXOpen(", 0) == 0; }) -
                std::count_if(log_.begin(), log_.end(),
                              [&](const std::string& s) {
                                // A port missing from c.ports fails to open and has nothing to
                                // close. For example, in PortThatDoesNotOpen there is 1 open minus
                                // 1 failed open, so 0 TPXClose calls are expected.
                                return s.rfind("TPXOpen(", 0) == 0 &&
                                       c.ports.count(s.substr(8, s.size() - 9)) == 0;
                              }),
            std::count(log_.begin(), log_.end(), "TPXClose"));
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "TPXOpen(COM12)"), 0);
  // Every device block that was fetched must have been returned through TPXFreeBuf.
  EXPECT_EQ(library_.outstanding(), 0u);
  EXPECT_EQ(Remembered(), "COM12");
}

// Under Detect, the search stops at the first port that answers. In
// DetectStopsWhereARecordNeverArrives, COM2 answers but sends no record, so it is reported as
// kNoConnection on COM2 even though COM4 would have been served.
const IdentifyCase kIdentifyCases[] = {
    {.name = "ServedByNameGetsTheEntrysFiles",
     .ports = {{"COM2", {}}},
     .port = "COM2",
     .settings = "",
     .entries = kServedEntry,
     .result = IdentifyResult::kUpdateApplies,
     .found_on = "COM2",
     .rom = "new.rom",
     .link_quit = true},
    {.name = "NewerSystemIsTheNewest",
     .ports = {{"COM2", Running(kNewerSystem)}},
     .port = "COM2",
     .settings = "",
     .entries = kServedEntry,
     .result = IdentifyResult::kNewest,
     .found_on = "COM2",
     .rom = "",
     .link_quit = true},
    {.name = "OtherFamilyIsNotServed",
     .ports = {{"COM2", Running(kOtherFamily)}},
     .port = "COM2",
     .settings = "",
     .entries = kServedEntry,
     .result = IdentifyResult::kWrongDevice,
     .found_on = "COM2",
     .rom = "",
     .link_quit = true},
    {.name = "OtherFamilyServedWithMType",
     .ports = {{"COM2", Running(kOtherFamily)}},
     .port = "COM2",
     .settings = "MType=1",
     .entries = "A=TQ-100M,SYSTEM V1.00,1999/04/01,new.rom,new.map\n",
     .result = IdentifyResult::kUpdateApplies,
     .found_on = "COM2",
     .rom = "new.rom",
     .link_quit = true},
    {.name = "ForceDefaultSendsTheDefaultsToAnyModel",
     .ports = {{"COM2", Running(kOtherFamily)}},
     .port = "COM2",
     .settings = "ForceDefault=1",
     .entries = kServedEntry,
     .result = IdentifyResult::kUpdateApplies,
     .found_on = "COM2",
     .rom = "default.rom",
     .link_quit = true},
    // A line fault, not the model's.
    {.name = "RecordThatNeverArrivesIsNoConnection",
     .ports = {{"COM2", NoRecord()}},
     .port = "COM2",
     .settings = "",
     .entries = kServedEntry,
     .result = IdentifyResult::kNoConnection,
     .found_on = "COM2",
     .rom = "",
     .link_quit = true},
    {.name = "MissingEntryFileIsASettingsFault",
     .ports = {{"COM2", {}}},
     .port = "COM2",
     .settings = "",
     .entries = "A=TR-150,SYSTEM V1.00,1999/04/01,gone.rom,new.map\n",
     .result = IdentifyResult::kRomFileMissing,
     .found_on = "COM2",
     .rom = "",
     .link_quit = true},
    {.name = "SilentOrganizerIsNoConnection",
     .ports = {{"COM2", Silent()}},
     .port = "COM2",
     .settings = "",
     .entries = kServedEntry,
     .result = IdentifyResult::kNoConnection,
     .found_on = "",
     .rom = "",
     .link_quit = false},
    {.name = "PortThatDoesNotOpenIsNoConnection",
     .ports = {},
     .port = "COM2",
     .settings = "",
     .entries = kServedEntry,
     .result = IdentifyResult::kNoConnection,
     .found_on = "",
     .rom = "",
     .link_quit = false},
    {.name = "DetectPassesSilentPortsAndFindsCOM3",
     .ports = {{"COM1", Silent()}, {"COM3", {}}},
     .port = "Detect",
     .settings = "",
     .entries = kServedEntry,
     .result = IdentifyResult::kUpdateApplies,
     .found_on = "COM3",
     .rom = "new.rom",
     .link_quit = true},
    {.name = "DetectStopsWhereARecordNeverArrives",
     .ports = {{"COM2", NoRecord()}, {"COM4", {}}},
     .port = "Detect",
     .settings = "",
     .entries = kServedEntry,
     .result = IdentifyResult::kNoConnection,
     .found_on = "COM2",
     .rom = "",
     .link_quit = true},
    {.name = "DetectStopsAtTheFirstOrganizerNotServed",
     .ports = {{"COM2", Running(kOtherFamily)}, {"COM3", {}}},
     .port = "Detect",
     .settings = "",
     .entries = kServedEntry,
     .result = IdentifyResult::kWrongDevice,
     .found_on = "COM2",
     .rom = "",
     .link_quit = true},
    // The remembered port (COM12, in its loader) is no part of the search.
    {.name = "DetectWithNothingAnsweringIgnoresTheRememberedPort",
     .ports = {{"COM12", Silent()}},
     .port = "Detect",
     .settings = "",
     .entries = kServedEntry,
     .result = IdentifyResult::kNoConnection,
     .found_on = "",
     .rom = "",
     .link_quit = false},
};

// Each case is named after its `name` field, so a failure reports it by that name.
INSTANTIATE_TEST_SUITE_P(Core, Identify, ::testing::ValuesIn(kIdentifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The one probe behind an update's and an identification's first steps:
// what it answers, and what it leaves open, for each organizer and check.
struct ProbeCase {
  const char* name;
  // The organizer is placed on COM2 only when one is given. Otherwise COM2 is absent from the
  // fake's ports and TPXOpen fails.
  std::optional<FakeOrganizer> organizer;  // on COM2; none: the port does not open
  vq3::RecordCheck check;
  bool mtype;
  const char* cancel_at;  // the call during which Ctrl-C comes; "" = none
  vq3::PortAnswer answer;
  const char* model;
  // These calls follow TPXOpen(COM2) in order, with TPXUserCancel(1) logged at the point where the
  // Ctrl-C was simulated.
  Log calls;  // after TPXOpen(COM2)
};

class Probe : public CoreTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(Probe, AnswersAndLeavesTheLinkAsItSays) {
  const ProbeCase& c = GetParam();
  // If the case names no organizer, COM2 is left out of ports, so the open is refused.
  if (c.organizer) library_.ports["COM2"] = *c.organizer;
  bool cancelled = false;
  // on_call fires as each waiting call begins. At cancel_at, the hook raises the flag and calls
  // TPXUserCancel(1) itself, so the fake's wait that is already running returns a failure.
  library_.on_call = [&](const std::string& call) {
    if (call == c.cancel_at) {
      cancelled = true;
      library_.TPXUserCancel(1);
    }
  };
  const vq3::PortProbe probe =
      vq3::ProbePort(library_, "COM2", c.check, c.mtype, [&] { return cancelled; });
  EXPECT_EQ(probe.answer, c.answer);
  EXPECT_EQ(probe.model, c.model);
  // ProbePort gives a reason only when the port did not open. Every other answer leaves `why`
  // empty.
  EXPECT_EQ(probe.why.empty(), c.answer != vq3::PortAnswer::kNotOpened) << probe.why;
  Log calls = log_;
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "TPXOpen(COM2)");
  // The first call must be the open. Removing it lets each case list only what followed.
  calls.erase(calls.begin());
  EXPECT_EQ(calls, c.calls);
  EXPECT_EQ(library_.outstanding(), 0u) << "the device block is given back on every path";
}

// An organizer that restarted during the model check sends its opening
// message where the record was due; asked once more, it names its model.
TEST_F(CoreTest, AnOrganizerThatRestartedIsAskedForItsModelOnceMore) {
  library_.ports["COM2"] = Running(kOtherFamily);
  // The 10-byte block includes its zero byte. It stands in the slot where the record was due.
  library_.ports["COM2"].block = std::string("WSYS LINK\0", 10);
  int fetches = 0;
  // The second fetch's hook runs before the fake reads the block, so the first fetch returns the
  // opening message and the second returns the record.
  library_.on_call = [&](const std::string& call) {
    if (call == "TPXWsysReceiveQimAll" && ++fetches == 2)
      library_.ports["COM2"].block = "TR-150\r\nSYSTEM V1.00\r\n1999/04/01\r\n";
  };
  const vq3::PortProbe probe =
      vq3::ProbePort(library_, "COM2", vq3::RecordCheck::kFetchAndCheckModel, false, {});
  EXPECT_EQ(probe.answer, vq3::PortAnswer::kServed);
  EXPECT_EQ(probe.model, "TR-150");
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(library_.outstanding(), 0u) << "both records are given back";
}

// OtherFamily fetches and frees twice because a model that is not served is asked once more before
// the verdict. With MType, or with kFetch, one fetch is enough. RecordThatNeverArrives has no
// TPXFreeBuf because no block ever came back.
const ProbeCase kProbeCases[] = {
    {.name = "PortThatDoesNotOpen",
     .organizer = std::nullopt,
     .check = vq3::RecordCheck::kFetchAndCheckModel,
     .mtype = false,
     .cancel_at = "",
     .answer = vq3::PortAnswer::kNotOpened,
     .model = "",
     .calls = {}},
    // Left open: an update goes on to the loader that may be waiting there.
    {.name = "SilenceLeavesThePortOpen",
     .organizer = Silent(),
     .check = vq3::RecordCheck::kFetchAndCheckModel,
     .mtype = false,
     .cancel_at = "",
     .answer = vq3::PortAnswer::kSilent,
     .model = "",
     .calls = {"TPXReceiveStart"}},
    {.name = "CancelWhileWaitingForTheOpeningCloses",
     .organizer = FakeOrganizer{},
     .check = vq3::RecordCheck::kFetchAndCheckModel,
     .mtype = false,
     .cancel_at = "TPXReceiveStart",
     .answer = vq3::PortAnswer::kCancelled,
     .model = "",
     .calls = {"TPXReceiveStart", "TPXUserCancel(1)", "TPXClose"}},
    {.name = "ServedModel",
     .organizer = FakeOrganizer{},
     .check = vq3::RecordCheck::kFetchAndCheckModel,
     .mtype = false,
     .cancel_at = "",
     .answer = vq3::PortAnswer::kServed,
     .model = "TR-150",
     .calls = {"TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXFreeBuf"}},
    {.name = "OtherFamily",
     .organizer = Running(kOtherFamily),
     .check = vq3::RecordCheck::kFetchAndCheckModel,
     .mtype = false,
     .cancel_at = "",
     .answer = vq3::PortAnswer::kNotServed,
     .model = "TQ-100M",
     .calls = {"TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXFreeBuf", "TPXWsysReceiveQimAll",
               "TPXFreeBuf"}},
    {.name = "OtherFamilyServedWithMType",
     .organizer = Running(kOtherFamily),
     .check = vq3::RecordCheck::kFetchAndCheckModel,
     .mtype = true,
     .cancel_at = "",
     .answer = vq3::PortAnswer::kServed,
     .model = "TQ-100M",
     .calls = {"TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXFreeBuf"}},
    {.name = "FetchTakesAnyModel",
     .organizer = Running(kOtherFamily),
     .check = vq3::RecordCheck::kFetch,
     .mtype = false,
     .cancel_at = "",
     .answer = vq3::PortAnswer::kServed,
     .model = "TQ-100M",
     .calls = {"TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXFreeBuf"}},
    // ForceDefault in an update: the record is not asked for at all.
    {.name = "SkipTakesTheAnswerAlone",
     .organizer = Running(kOtherFamily),
     .check = vq3::RecordCheck::kSkip,
     .mtype = false,
     .cancel_at = "",
     .answer = vq3::PortAnswer::kServed,
     .model = "",
     .calls = {"TPXReceiveStart"}},
    // A line fault, not the model's: told apart from a model not served.
    {.name = "RecordThatNeverArrives",
     .organizer = NoRecord(),
     .check = vq3::RecordCheck::kFetchAndCheckModel,
     .mtype = false,
     .cancel_at = "",
     .answer = vq3::PortAnswer::kNoRecord,
     .model = "",
     .calls = {"TPXReceiveStart", "TPXWsysReceiveQimAll"}},
    // A record cut short by Ctrl-C is neither of those: the link is quit.
    {.name = "CancelDuringTheRecordQuitsAndCloses",
     .organizer = FakeOrganizer{},
     .check = vq3::RecordCheck::kFetchAndCheckModel,
     .mtype = false,
     .cancel_at = "TPXWsysReceiveQimAll",
     .answer = vq3::PortAnswer::kCancelled,
     .model = "",
     .calls = {"TPXReceiveStart", "TPXWsysReceiveQimAll", "TPXUserCancel(1)", "TPXWsysQuit",
               "TPXClose"}},
};

INSTANTIATE_TEST_SUITE_P(Core, Probe, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C during an identification is a cancel wherever it comes, not the
// verdict of the step it cut short (no connection, wrong device).
TEST_F(CoreTest, IdentifyCancelledIsACancelWhereverItComes) {
  // Both waits are cut in turn, each on a cleared log and a fresh organizer.
  for (const char* at : {"TPXReceiveStart", "TPXWsysReceiveQimAll"}) {
    SCOPED_TRACE(at);
    log_.clear();
    library_.ports["COM2"] = {};
    bool cancelled = false;
    library_.on_call = [&](const std::string& call) {
      if (call == at) {
        cancelled = true;
        library_.TPXUserCancel(1);
      }
    };
    vq3::IdentifyRequest request;
    request.port = "COM2";
    request.settings_path = File("VQ3UPD.ini");
    // The same flag that the hook raises is handed to IdentifyOrganizer, so it can tell a cancel
    // from a failed wait.
    request.cancelled = [&] { return cancelled; };
    const vq3::Identification id = vq3::IdentifyOrganizer(library_, request);
    EXPECT_EQ(id.result, IdentifyResult::kCancelled);
    // A cancelled identification maps to the cancelled outcome that an update would end with.
    EXPECT_EQ(vq3::ForetoldOutcome(id.result), vq3::Outcome::kCancelled);
    EXPECT_EQ(id.model, "");
    // Whichever wait was cut, the last call logged is the close.
    EXPECT_EQ(log_.back(), "TPXClose");
    EXPECT_EQ(library_.outstanding(), 0u);
  }
}

// A search that finds nothing names the ports with a device that did not
// open, as the update's does.
TEST_F(CoreTest, IdentifyDetectNamesThePortsThatDidNotOpen) {
  // Only COM4 is refused, and no port is in `ports`, so nothing opens or answers anywhere.
  library_.refused["COM4"] = "COM4 (/dev/ttyUSB0): permission denied.";
  vq3::IdentifyRequest request;
  request.port = "Detect";
  request.settings_path = File("VQ3UPD.ini");
  const vq3::Identification id = vq3::IdentifyOrganizer(library_, request);
  EXPECT_EQ(id.result, IdentifyResult::kNoConnection);
  // The detail names the range searched and then appends the refusal text exactly as the library
  // gave it.
  EXPECT_EQ(id.detail,
            "no organizer answered on COM1 to COM9. COM4 (/dev/ttyUSB0): permission denied.");
}

TEST_F(CoreTest, IdentifyReportsTheThreeLinesAndTheWholeCallOrder) {
  library_.ports["COM2"] = {};
  vq3::IdentifyRequest request;
  request.port = "COM2";
  request.settings_path = File("VQ3UPD.ini");
  const vq3::Identification id = vq3::IdentifyOrganizer(library_, request);
  EXPECT_EQ(id.model, "TR-150");
  EXPECT_EQ(id.system1, "SYSTEM V1.00");
  EXPECT_EQ(id.system2, "1999/04/01");
  EXPECT_EQ(id.map, File("new.map"));
  // The whole sequence in order: any earlier cancel is cleared, the speed is set to 9600 before
  // opening, the record is fetched and given back, and then the link is quit before the port is
  // closed.
  EXPECT_EQ(log_, (Log{"TPXUserCancel(0)", "TPXSetSpeed(9600)", "TPXOpen(COM2)", "TPXReceiveStart",
                       "TPXWsysReceiveQimAll", "TPXFreeBuf", "TPXWsysQuit", "TPXClose"}));
}

}  // namespace
}  // namespace vq3test
