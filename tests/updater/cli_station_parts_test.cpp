// The pieces of a station run, in process: the worst exit code, the command
// lines it refuses, the display of a child.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"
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

TEST(StationOptions, RefusedCommandLines) {
  const std::vector<std::vector<std::string>> refused = {
      {"--port", "COM1", "--port", "com1"},      // one port twice
      {"--port", "COM1", "--port", "detect"},    // detect is one organizer's search
      {"--port", "all", "--port", "COM2"},       // all stands alone
      {"--port", "COM1", "--port", "COM2", "--confirm"},
      {"--port", "COM1", "--port", "COM2", "--identify"},
  };
  for (const auto& args : refused) {
    std::string error;
    EXPECT_FALSE(ParseOptions(args, &error).has_value()) << args[3];
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  const auto one = ParseOptions({"--port", "COM1"}, &error);
  ASSERT_TRUE(one.has_value());
  EXPECT_FALSE(IsStation(*one));
  const auto all = ParseOptions({"--port", "ALL"}, &error);
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(IsStation(*all));
}

TEST(StationDisplay, ChildLinesBecomeTheLineOfItsPort) {
  MemberState m;
  m.port = "COM3";
  TakeMemberLine(R"({"event":"organizer","port":"COM3","model":"TR-150","normal_mode":true})", 0, &m);
  TakeMemberLine(R"({"event":"step","text":"Program remote flash..."})", 0, &m);
  TakeMemberLine(R"({"event":"progress","kb":10,"total_kb":100,"percent":10})", 10, &m);
  TakeMemberLine(R"({"event":"progress","kb":20,"total_kb":100,"percent":20})", 20, &m);
  EXPECT_DOUBLE_EQ(m.seconds_left, 80.0);
  const std::string line = MemberLine(m, 200);
  for (const char* part : {"COM3", "TR-150", "Program remote flash...", "[##..........]",
                           " 20 %", "1:20 left"}) {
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
  TakeMemberLine(R"({"event":"outcome","outcome":"updated","exit_code":0,"log":"/l/u.log"})", 30, &m);
  EXPECT_TRUE(m.ended);
  EXPECT_EQ(m.exit_code, 0);
  EXPECT_EQ(m.log, "/l/u.log");
}

}  // namespace
