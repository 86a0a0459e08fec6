// The pieces of a station run, in process: the worst exit code, the command
// lines it refuses, the display of a child.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "updater/cli/child_process.h"
#include "updater/cli/cli_options.h"
#include "updater/cli/station.h"

namespace {

using namespace vq3cli;

TEST(StationWorst, InterruptedOutranksEveryOtherOutcomeAndNewestOnlySuccess) {
  const int best_to_worst[] = {0, 3, 4, 130, 5, 6, 7, 1, 8};
  for (size_t i = 0; i + 1 < std::size(best_to_worst); ++i) {
    EXPECT_EQ(WorstExitCode(best_to_worst[i], best_to_worst[i + 1]), best_to_worst[i + 1]);
    EXPECT_EQ(WorstExitCode(best_to_worst[i + 1], best_to_worst[i]), best_to_worst[i + 1]);
  }
  EXPECT_EQ(WorstExitCode(0, -1), -1) << "an unknown code is a failure, never hidden by success";
  // A run mixing an interrupted member with a cancelled and a failed one,
  // folded as the station folds its members: 8, not the larger number 130.
  EXPECT_EQ(WorstExitCode(WorstExitCode(WorstExitCode(0, 130), 8), 1), 8);
}

// A member starts with the stop signals blocked: one forwarded before its
// handlers are in place waits for them instead of killing it.
TEST(StationMember, StartsWithTheStopSignalsBlocked) {
  ChildProcess child;
  ASSERT_EQ(child.Start({"/bin/cat", "/proc/self/status"}), "");
  std::string status;
  while (child.Drain(ChildProcess::kOut, [&](const std::string& line) { status += line + "\n"; })) {
  }
  while (child.Drain(ChildProcess::kErr, [](const std::string&) {})) {
  }
  child.Reap();
  const size_t at = status.find("SigBlk:");
  ASSERT_NE(at, std::string::npos) << status;
  unsigned long long blocked = 0;
  std::istringstream(status.substr(at + 7)) >> std::hex >> blocked;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_NE(blocked & (1ULL << (signal - 1)), 0u) << "signal " << signal;
  }
}

TEST(StationOptions, RefusedCommandLines) {
  const std::vector<std::vector<std::string>> refused = {
      {"--port", "COM1", "--port", "com1"},    // one port twice
      {"--port", "COM1", "--port", "detect"},  // detect is one organizer's search
      {"--port", "all", "--port", "COM2"},     // all stands alone
      {"--port", "COM1", "--port", "COM2", "--confirm"},
      {"--port", "COM1", "--port", "COM2", "--identify"},
  };
  for (const auto& args : refused) {
    const auto options = ParseOptions(args);
    ASSERT_FALSE(options.has_value()) << args[3];
    EXPECT_FALSE(options.error().empty());
  }
  const auto one = ParseOptions({"--port", "COM1"});
  ASSERT_TRUE(one.has_value());
  EXPECT_FALSE(IsStation(*one));
  const auto all = ParseOptions({"--port", "ALL"});
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(IsStation(*all));
}

TEST(StationDisplay, ChildLinesBecomeTheLineOfItsPort) {
  MemberState m;
  m.port = "COM3";
  const char* const kFigures = R"("rate_kbps":null,"eta_s":null,"elapsed_s":0})";
  EXPECT_TRUE(TakeMemberLine(
      R"({"event":"organizer","port":"COM3","model":"TR-150","system":"S","sub":"1999"})", 0, &m));
  EXPECT_TRUE(TakeMemberLine(R"({"event":"step","text":"Program remote flash..."})", 0, &m));
  EXPECT_TRUE(TakeMemberLine(
      R"({"event":"progress","done_kb":10,"total_kb":100,"percent":10,)" + std::string(kFigures),
      10, &m));
  EXPECT_TRUE(TakeMemberLine(
      R"({"event":"progress","done_kb":20,"total_kb":100,"percent":20,)" + std::string(kFigures),
      20, &m));
  // A step's progress before the image's size is known changes nothing.
  EXPECT_TRUE(TakeMemberLine(
      R"({"event":"progress","done_kb":0,"total_kb":0,"percent":0,)" + std::string(kFigures), 21,
      &m));
  EXPECT_DOUBLE_EQ(m.seconds_left, 80.0);
  EXPECT_EQ(m.percent, 20);
  // Lines that are no object of the stream are refused and change nothing.
  for (const char* bad : {"", "not json", "[1,2]", R"({"text":"no event"})", R"({"event":7})",
                          R"({"event":"outcome","outcome":"updated"} trailing)"}) {
    EXPECT_FALSE(TakeMemberLine(bad, 22, &m)) << bad;
  }
  EXPECT_FALSE(m.ended);
  const std::string line = MemberLine(m, 200);
  for (const char* part :
       {"COM3", "TR-150", "Program remote flash...", "[##..........]", " 20 %", "1:20 left"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
  // A line never wraps, or the redraw climbs wrong: at every width the
  // bar shortens first, then the time left goes, then the text is cut.
  const struct {
    size_t width;
    std::string line;
  } widths[] = {
      {79, "COM3    TR-150   Program remote flash...     [##..........]  20 %  1:20 left"},
      {70, "COM3    TR-150   Program remote flash...     [#.....]  20 %  1:20 left"},
      {60, "COM3    TR-150   Program remote flash...     [#......]  20 %"},
      {39, "COM3    TR-150   Progr...  [....]  20 %"},
  };
  for (const auto& w : widths) {
    EXPECT_EQ(MemberLine(m, w.width), w.line) << w.width;
    EXPECT_LE(DisplayWidth(MemberLine(m, w.width)), w.width);
  }
  m.model = "Überträger日本";
  EXPECT_EQ(MemberLine(m, 79).substr(0, 18), "COM3    Übert... ") << "columns, not bytes";
  // A message's lines and escapes read back whole, shown on the port's one line.
  EXPECT_TRUE(
      TakeMemberLine(R"({"event":"message","severity":"warning","caption":"Communication Error!",)"
                     R"("text":"has been\ninterrupted \"now\" \u00dcber \\ end","detail":""})",
                     30, &m));
  EXPECT_EQ(m.message, "has been interrupted \"now\" Über \\ end");
  EXPECT_TRUE(TakeMemberLine(
      R"({"event":"outcome","outcome":"updated","exit_code":0,"log":"/l/u.log"})", 30, &m));
  EXPECT_TRUE(m.ended);
  EXPECT_EQ(m.exit_code, 0);
  EXPECT_EQ(m.log, "/l/u.log");
  MemberState odd;
  EXPECT_TRUE(
      TakeMemberLine(R"({"event":"outcome","outcome":"x","exit_code":"0","log":7})", 0, &odd));
  EXPECT_EQ(odd.exit_code, kExitInternal) << "a code that is no number is no success";
  EXPECT_EQ(odd.log, "");
}

// A port that failed names why on its line, where its outcome alone would
// say "no connection" of a busy, a denied and an absent port alike.
TEST(StationDisplay, AFailedPortsLineNamesWhy) {
  MemberState m;
  m.port = "COM3";
  EXPECT_TRUE(TakeMemberLine(
      R"({"event":"message","severity":"warning","caption":"Communication Error!",)"
      R"("text":"Could not connect to the organizer.\nPlease check all connections",)"
      R"("detail":"COM3 (/dev/ttyUSB0): permission denied.\nLog: /l/u.log"})",
      1, &m));
  EXPECT_TRUE(TakeMemberLine(
      R"({"event":"outcome","outcome":"no connection","exit_code":7,"log":"/l/u.log"})", 1, &m));
  EXPECT_EQ(m.reason, "COM3 (/dev/ttyUSB0): permission denied.");
  EXPECT_EQ(MemberLine(m, 200),
            "COM3    -        no connection            COM3 (/dev/ttyUSB0): "
            "permission denied.");
}

}  // namespace

// A hub's ports on a redrawn line: COM names as they are, long paths by the
// end of their last part, where two adapters' names differ.
TEST(StationDisplay, LongPortPathsAreToldApartOnTheirLines) {
  const struct {
    const char* port;
    const char* label;
  } cases[] = {
      {"COM12", "COM12"},
      {"/dev/ttyUSB10", "/dev/ttyUSB10"},
      {"/home/me/dev/serial/ttyUSB3", "ttyUSB3"},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5028501-if00-port0",
       "...T_A5028501-if00-port0"},
      {"/dev/serial/by-id/usb-Prolific_\xc3\x9c"
       "berträger_1-if00",
       "...c_\xc3\x9c"
       "berträger_1-if00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PortLabel(c.port), c.label) << c.port;
    EXPECT_LE(DisplayWidth(PortLabel(c.port)), kPortLabelMax) << c.port;
  }
  MemberState a, b;
  a.port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5028501-if00-port0";
  b.port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5028502-if00-port0";
  EXPECT_NE(MemberLine(a, 79, kPortLabelMax), MemberLine(b, 79, kPortLabelMax));
  EXPECT_EQ(MemberLine(a, 79, kPortLabelMax).substr(0, 25), "...T_A5028501-if00-port0 ");
}
