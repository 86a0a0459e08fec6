// Outside text at every place vq3upd-cli prints one: the identification
// report, an update's messages, notices, progress line and log line, the
// station's rows, and the update log. Each hostile text must reach the
// terminal or the file as harmless, filtered text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/outside_text.h"
#include "tests/support/temp_dir.h"
#include "updater/cli/identify_report.h"
#include "updater/cli/json_events.h"
#include "updater/cli/station.h"
#include "updater/cli/terminal_ui.h"
#include "updater/core/store/update_log.h"
#include "updater/core/user_interface.h"
#include "updater/core/workflow/identify.h"
#include "updater/core/workflow/progress_dialog.h"

namespace vq3cli {
namespace {

// Each text here would, printed raw, move the cursor, recolour, retitle the window or forge a
// line; the literals are split after a hex escape because a \x escape takes every following hex
// digit, so "\x9B2J" would read the 2 as part of the escape.
const struct {
  const char* name;
  std::string text;
} kHostile[] = {
    {"colour escape in a model name", "TR-150\x1B[31mRED"},
    {"screen clear", "\x1B[2J"},
    {"window title (OSC) in a process name", "\x1B]0;owned\x07"},
    {"C1 CSI as UTF-8 (U+009B)",
     "TR\xC2\x9B"
     "2J"},
    {"C1 CSI as a lone byte",
     "TR\x9B"
     "2J"},
    {"ESC written overlong",
     "TR\xE0\x80\x9B"
     "2J"},
    {"carriage return over the line", "ok\rFAILED"},
    {"line feed forging a line", "x\nupdated"},
};

// Rewinds first because the writer left the position at the end; the file is closed here, so each
// FILE can be read only once.
std::string ReadAll(FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  // fread returning 0 ends the loop, at end of file or on a read error alike.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// What `print` wrote to its two streams.
std::string Printed(const std::function<void(FILE* out, FILE* err)>& print) {
  // Two temporary files keep the place's output and error streams apart while it writes; the
  // result is all of out followed by all of err, so their interleaving is not kept.
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  print(out, err);
  return ReadAll(out) + ReadAll(err);
}

// Nothing a terminal acts on: each line valid UTF-8 without a control
// character, once the redrawn line's own "\r\033[K" is taken out.
::testing::AssertionResult Harmless(std::string printed) {
  // Only this exact four-byte sequence is removed, since the terminal UI's progress redraw writes
  // it; any other carriage return or ESC stays and fails the check below.
  for (size_t at; (at = printed.find("\r\x1B[K")) != std::string::npos;) printed.erase(at, 4);
  size_t start = 0;
  // Splits on line feeds and checks each line alone, so a line feed between lines is allowed; for
  // "a\nb" this checks "a" here and "b" as the remainder.
  for (size_t end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = printed.substr(start, end - start);
    if (!platform::IsShownAsItIs(line)) {
      // The failing line is shown through OutsideText so the failure report does not itself send
      // raw controls to the terminal.
      return ::testing::AssertionFailure() << "raw in: " << platform::OutsideText(line);
    }
  }
  if (!platform::IsShownAsItIs(printed.substr(start))) {
    return ::testing::AssertionFailure() << "raw in: " << platform::OutsideText(printed);
  }
  return ::testing::AssertionSuccess();
}

TEST(CliOutsideText, EveryPlaceThatPrintsOneFiltersIt) {
  vq3test::TempDir state;
  // The state directory is pointed at a temporary folder for as long as `state_env` lives.
  vq3test::ScopedEnv state_env("XDG_STATE_HOME", state.path());
  struct Place {
    const char* name;
    // Where the width cuts the text, the test checks only that the output is harmless, not that
    // the filtered text appears whole.
    bool shows_whole;  // false where a fixed width cuts it
    std::function<std::string(const std::string& text)> print;
  };
  const Place places[] = {
      {"--identify report", true,
       [](const std::string& text) {
         // Every field that could come from an organizer or a kit carries the hostile text; only
         // the port is fixed.
         vq3::Identification id;
         id.port = "COM3";
         id.model = text;
         id.system1 = text;
         id.system2 = text;
         id.rom = "/kit/" + text + ".rom";
         id.map = "/kit/" + text + ".map";
         id.result = vq3::IdentifyResult::kWrongDevice;
         id.detail = "model " + text + " is not of the served family";
         return Printed([&](FILE* out, FILE* err) { PrintIdentification(out, err, false, id, 6); });
       }},
      {"an update's message on a pipe", true,
       [](const std::string& text) {
         return Printed([&](FILE* out, FILE* err) {
           // Plain mode writes lines with no redraw, unlike the terminal mode in the next place.
           TerminalUi ui(OutputMode::kPlain, "COM7", false, out, err);
           ui.ShowMessage("Not for " + text, "Caption " + text, vq3::kMbOk | vq3::kMbIconStop,
                          vq3::Told("held by " + text + " (pid 9)"));
         });
       }},
      {"an update's message on a terminal", true,
       [](const std::string& text) {
         return Printed([&](FILE* out, FILE* err) {
           TerminalUi ui(OutputMode::kTerminal, "COM7", false, out, err);
           // A fixed column count keeps the terminal output independent of the terminal the test
           // runs in.
           ui.SetColumns(80);
           ui.ShowMessage("Not for " + text, "Caption", vq3::kMbOk | vq3::kMbIconStop,
                          vq3::Told(text));
         });
       }},
      {"a notice", true,
       [](const std::string& text) {
         return Printed([&](FILE* out, FILE* err) {
           TerminalUi ui(OutputMode::kPlain, "COM7", false, out, err);
           ui.Notice("The port " + text + " stays remembered.");
         });
       }},
      {"the progress line: port and step", true,
       [](const std::string& text) {
         return Printed([&](FILE* out, FILE* err) {
           // Here the port name itself is hostile, and `changed` routes each Show and
           // SetStatusText call through the UI's redraw.
           TerminalUi ui(OutputMode::kTerminal, text, false, out, err);
           ui.SetColumns(120);
           vq3::TPatProgress dialog;
           dialog.changed = [&] { ui.ProgressChanged(dialog); };
           dialog.Show(true);
           dialog.SetStatusText("Sending...");
           ui.TraceText(text + "\n", {.phase = vq3::TransferPhase::kFiles});
           dialog.Show(false);
         });
       }},
      {"the log's line", true,
       [](const std::string& text) {
         return Printed([&](FILE* out, FILE* err) {
           TerminalUi ui(OutputMode::kPlain, "COM7", false, out, err);
           ui.Outcome("no connection", 1, "/home/ann/" + text + ".log");
         });
       }},
      {"a station's row", false,
       [](const std::string& text) {
         // The member's state is built as a station builds it, from the JSON lines a child prints;
         // rows are taken after the step at width 79 and after the message and outcome at width
         // 200.
         MemberState m;
         m.port = "COM2";
         EXPECT_TRUE(
             TakeMemberLine(vq3::EventLine(vq3::OrganizerEvent("COM2", text, text, text)), 0, &m));
         EXPECT_TRUE(TakeMemberLine(vq3::EventLine(vq3::StepEvent(text)), 0, &m));
         std::string rows = MemberLine(m, 79) + "\n";
         EXPECT_TRUE(
             TakeMemberLine(vq3::EventLine(vq3::MessageEvent("error", "c", text, text)), 0, &m));
         EXPECT_TRUE(TakeMemberLine(vq3::EventLine(vq3::OutcomeEvent(text, 1, text)), 0, &m));
         return rows + MemberLine(m, 200) + "\n";
       }},
      {"the update log", true,
       [](const std::string& text) {
         vq3::UpdateLog log;
         // "not opened" is harmless but lacks the filtered text, so a log that fails to open still
         // fails the readability check below.
         if (!log.Open()) return std::string("not opened");
         log.Write("model: " + text);
         log.Write("organizer: \"" + text + "\"\n");
         log.Finish(text);
         const std::string path = log.path();
         const std::string written = vq3test::ReadFile(path);
         std::filesystem::remove(path);
         return written;
       }},
  };
  // Every place meets every hostile text: 8 places times 8 texts gives 64 printings.
  for (const Place& place : places) {
    for (const auto& hostile : kHostile) {
      const std::string printed = place.print(hostile.text);
      EXPECT_TRUE(Harmless(printed)) << place.name << ", " << hostile.name;
      if (!place.shows_whole) continue;
      // The text stays readable, each control as its code; a message's
      // own lines may keep a line feed.
      const std::string one_line = platform::OutsideText(hostile.text);
      const std::string lines = platform::OutsideLines(hostile.text);
      EXPECT_TRUE(printed.find(one_line) != std::string::npos ||
                  printed.find(lines) != std::string::npos)
          << place.name << ", " << hostile.name << ": " << platform::OutsideText(printed);
    }
  }
}

}  // namespace
}  // namespace vq3cli
