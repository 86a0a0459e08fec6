// vq3upd-cli's own pieces: the command line and its usage errors, the output
// modes fed by the progress dialog and the trace texts, the progress line at
// every width, the time left, the identification report, what sysfs tells of
// a USB port, and every kind of run's JSON lines against their documented
// table.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/windows.h"
#include "tests/support/json_lines.h"
#include "tests/updater/core_fixture.h"
#include "updater/cli/cli_options.h"
#include "updater/cli/identify_report.h"
#include "updater/cli/json_events.h"
#include "updater/cli/port_list.h"
#include "updater/cli/progress_line.h"
#include "updater/cli/terminal_ui.h"
#include "updater/core/workflow/progress_dialog.h"

namespace vq3cli {
namespace {

// What the core tells with each text, from the library's account: a
// kilobyte's mark is a counter of the staging step.
constexpr vq3::TraceFacts kKilobyte{
    .phase = vq3::TransferPhase::kStaging, .step = 3, .counter = true};
// The facts of the first steps' texts, as the account gives them.
vq3::TraceFacts StepFacts(const std::string& text) {
  // Only two step texts get facts of their own; every other text falls back to the preparing phase
  // at step 0, so "Tune baud rate...", "Unlock...", "Waiting for remote  terminal..." and "Sending
  // program..." all count as preparing.
  if (text == "Init passed.\n") return {.phase = vq3::TransferPhase::kFiles};
  // The same phase and step as kKilobyte, so the kilobyte marks that follow belong to this step
  // rather than opening a new one.
  if (text == "Sending first 64KB data...\n")
    return {.phase = vq3::TransferPhase::kStaging, .step = 3};
  // The fallback for any text not named above, including texts that are no step at all.
  return {.phase = vq3::TransferPhase::kPreparing, .step = 0};
}

// Both no arguments and "DETECT" yield the port "Detect", so the detection word is accepted in any
// case and written back in one spelling. A missing or empty value, a value-less --settings and an
// unknown flag are each refused.
TEST(CliOptions, ParsesWhatTheHelpPromises) {
  // Each case gives the arguments, whether they parse, and the port the options must hold when
  // they do.
  const struct {
    std::vector<std::string> args;
    bool ok;
    std::string port;
  } cases[] = {
      {{}, true, "Detect"},
      {{"--port", "DETECT"}, true, "Detect"},
      {{"--port", "/dev/ttyUSB0", "--confirm", "--json"}, true, "/dev/ttyUSB0"},
      {{"--port"}, false, ""},
      {{"--port", ""}, false, ""},
      {{"--settings"}, false, ""},
      {{"--bogus"}, false, ""},
  };
  for (const auto& c : cases) {
    const auto options = ParseOptions(c.args);
    // The first argument labels a failing case; an empty argument list is labelled with an empty
    // string, since it has no first argument to index.
    ASSERT_EQ(options.has_value(), c.ok) << (c.args.empty() ? "" : c.args[0]);
    if (c.ok) {
      // Only an accepted case is checked for its port; a refused one has no options to read.
      EXPECT_EQ(options->port, c.port);
    } else {
      // A refusal must always carry a reason; the exact texts of those reasons are checked case by
      // case in the next test.
      EXPECT_FALSE(options.error().empty());
    }
  }
}

// Every wrong command line: one line naming the problem, and the option
// meant when one is near. "" = accepted, with `port` then.
TEST(CliOptions, UsageErrorsNameTheProblemAndTheOptionMeant) {
  // The tail shared by every refused port name; each message begins with the refused name in
  // quotes, so "COM0", "COM257" and "COM01" all end the same way.
  const char* const kNotAPort =
      ": not a port name. Use COM1 to COM256 or a device path such as /dev/ttyUSB0.";
  // An empty `error` means the arguments are accepted, and `port` is then the port they must
  // yield; a non-empty one is the whole message expected.
  const struct {
    std::vector<std::string> args;
    std::string error;
    std::string port;
  } cases[] = {
      // unknown and mistyped
      {{"--prot", "COM1"}, "unknown option --prot; did you mean --port?", ""},
      {{"--prot=COM1"}, "unknown option --prot; did you mean --port?", ""},
      {{"--Port", "COM1"}, "unknown option --Port; did you mean --port?", ""},
      {{"-port", "COM1"}, "unknown option -port; did you mean --port?", ""},
      {{"--jsno"}, "unknown option --jsno; did you mean --json?", ""},
      {{"--setings", "a.ini"}, "unknown option --setings; did you mean --settings?", ""},
      {{"--idnetfy"}, "unknown option --idnetfy; did you mean --identify?", ""},
      {{"--list"}, "unknown option --list; did you mean --list-ports?", ""},
      {{"-p", "COM1"}, "unknown option -p; did you mean --port?", ""},
      {{"-v"}, "unknown option -v; did you mean -V?", ""},
      {{"--frobnicate"}, "unknown option --frobnicate", ""},
      {{"--station"}, "unknown option --station", ""},  // the station's own flag is not offered
      {{"COM3"}, "unexpected argument \"COM3\"; did you mean --port COM3?", ""},
      {{"update"}, "unexpected argument \"update\"", ""},
      // missing and unwanted values
      {{"--port"}, "option --port needs a value", ""},
      {{"--port="}, "option --port needs a value", ""},
      {{"--port", ""}, "option --port needs a value", ""},
      {{"--port", "--json"}, "option --port needs a value", ""},
      {{"--settings"}, "option --settings needs a value", ""},
      {{"--trace", "--confirm"}, "option --trace needs a value", ""},
      {{"--json=yes"}, "option --json takes no value", ""},
      {{"--settings", "a.ini", "--settings=b.ini"}, "option --settings given twice", ""},
      // conflicting
      {{"--list-ports", "--identify"},
       "options --list-ports and --identify cannot go together",
       ""},
      {{"--identify", "--list-ports"},
       "options --list-ports and --identify cannot go together",
       ""},
      {{"--list-ports", "--port", "COM1"},
       "options --list-ports and --port cannot go together",
       ""},
      {{"--identify", "--confirm"}, "options --identify and --confirm cannot go together", ""},
      // port names that can never name a port
      {{"--port", "foo"}, std::string("\"foo\"") + kNotAPort, ""},
      {{"--port", "COM0"}, std::string("\"COM0\"") + kNotAPort, ""},
      {{"--port", "COM257"}, std::string("\"COM257\"") + kNotAPort, ""},
      {{"--port", "COM01"}, std::string("\"COM01\"") + kNotAPort, ""},
      {{"--port", "COM1", "--port", "ttyUSB0"}, std::string("\"ttyUSB0\"") + kNotAPort, ""},
      // accepted, in either spelling
      {{"--port=COM3"}, "", "COM3"},
      {{"--port", "com256"}, "", "com256"},
      {{"--port=detect"}, "", "Detect"},
      {{"--port", "/dev/ttyUSB0", "--settings=/k/VQ3UPD.ini", "--trace=-"}, "", "/dev/ttyUSB0"},
      {{"--trace", "-", "--json"}, "", "Detect"},
      {{"--json", "--json"}, "", "Detect"},
      // a trace file that would block or is no file
      {{"--trace", "/dev/null"},
       "--trace /dev/null: not a regular file; name a file, or - for stderr",
       ""},
      {{"--trace=/tmp"}, "--trace /tmp: not a regular file; name a file, or - for stderr", ""},
  };
  for (const auto& c : cases) {
    const auto options = ParseOptions(c.args);
    // Every case here has at least one argument, so front() always names something in the trace.
    SCOPED_TRACE(c.args.front());
    // The empty error text chooses between the two checks: acceptance with the expected port, or
    // refusal with the exact message.
    if (c.error.empty()) {
      ASSERT_TRUE(options.has_value()) << options.error();
      EXPECT_EQ(options->port, c.port);
    } else {
      ASSERT_FALSE(options.has_value());
      EXPECT_EQ(options.error(), c.error);
    }
  }
  // A value may itself hold '=': "--settings=/k/a=b.ini" is split at its first '=' only, so the
  // settings path keeps "a=b.ini" whole.
  const auto both = ParseOptions({"--port=/dev/x", "--settings=/k/a=b.ini", "--trace=-"});
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(both->settings, "/k/a=b.ini") << "only the first = divides";
  EXPECT_EQ(both->trace, "-");
  // "-V" is the one short option accepted; "-v" is refused above with a hint pointing here.
  const auto version = ParseOptions({"-V"});
  ASSERT_TRUE(version.has_value());
  EXPECT_TRUE(version->version);
  // The usage error is wrapped with the program's name in front and a second line pointing at
  // --help, each line ending in a line feed.
  EXPECT_EQ(UsageErrorText("unknown option --prot; did you mean --port?"),
            "vq3upd-cli: unknown option --prot; did you mean --port?\n"
            "Try 'vq3upd-cli --help'.\n");
}

// A terminal that shows escapes as they come (TERM=dumb) gets plain lines.
TEST(CliOutput, ModeFollowsTheOutputAndTheTerminalKind) {
  // --json wins over any terminal kind; without it, a terminal gets redrawn lines unless TERM is
  // "dumb", an unset TERM on a terminal still counts as a terminal, and anything that is not a
  // terminal gets plain lines.
  const struct {
    bool json, is_terminal;
    const char* term;
    OutputMode mode;
  } cases[] = {
      {false, true, "xterm-256color", OutputMode::kTerminal},
      {false, true, nullptr, OutputMode::kTerminal},
      {false, true, "dumb", OutputMode::kPlain},
      {false, false, "xterm", OutputMode::kPlain},
      {true, true, "xterm", OutputMode::kJson},
      {true, true, "dumb", OutputMode::kJson},
  };
  for (const auto& c : cases) {
    // The failure message prints the flags and "(unset)" for a null TERM, since streaming a null
    // char pointer is undefined.
    EXPECT_EQ(ChooseOutputMode(c.json, c.is_terminal, c.term), c.mode)
        << c.json << c.is_terminal << (c.term ? c.term : "(unset)");
  }
}

// The phase travels by its name in the step event, and back.
TEST(CliOutput, EveryPhaseNameReadsBackAsItsPhase) {
  // Every named phase is tried; kUnknown is left out because it is what a name that matches no
  // phase reads back as.
  for (const vq3::TransferPhase phase :
       {vq3::TransferPhase::kFiles, vq3::TransferPhase::kLoader, vq3::TransferPhase::kPreparing,
        vq3::TransferPhase::kStaging, vq3::TransferPhase::kFlashing, vq3::TransferPhase::kFinishing,
        vq3::TransferPhase::kEnded}) {
    // A phase with an empty name could not be told apart from a step event whose phase is "".
    EXPECT_NE(std::string(vq3::PhaseName(phase)), "");
    EXPECT_EQ(vq3::PhaseByName(vq3::PhaseName(phase)), phase) << vq3::PhaseName(phase);
  }
  // A step's own text is not a phase name, so it reads back as kUnknown rather than as the staging
  // phase it belongs to.
  EXPECT_EQ(vq3::PhaseByName("Sending first 64KB data..."), vq3::TransferPhase::kUnknown);
}

// The --confirm prompt: a line answers it; a read that ends without one
// (end of input, or Ctrl-C interrupting it) is Cancel, and the front end is
// asked whether a Ctrl-C ended it, which makes the Cancel a cancel of the
// update rather than a "no".
TEST(CliOutput, ConfirmationAsksWhetherCtrlCEndedAReadWithoutAnswer) {
  // One prompt: the text fed as standard input, the button the prompt must return, and how often
  // the interruption callback may be consulted.
  struct Case {
    const char* input;
    int button;
    int asked;  // times the front end was asked
  };
  // "y" and "n" are answered lines and never consult the callback; empty input ends the read with
  // no line, so the callback is asked exactly once.
  const Case cases[] = {
      {.input = "y\n", .button = vq3::kIdOk, .asked = 0},
      {.input = "n\n", .button = vq3::kIdCancel, .asked = 0},
      {.input = "", .button = vq3::kIdCancel, .asked = 1},  // end of input, or Ctrl-C
  };
  for (const Case& c : cases) {
    // A temporary file stands in for standard input: the answer is written, then rewound so the
    // prompt reads it from its start.
    FILE* in = std::tmpfile();
    std::fputs(c.input, in);
    std::rewind(in);
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    TerminalUi ui(OutputMode::kPlain, "COM7", true, out, err);
    ui.SetInput(in);
    int asked = 0;
    // The callback counts each call and, as ++asked > 0 is always true, always reports a Ctrl-C,
    // so an unanswered read is treated as interrupted; the count alone tells whether the prompt
    // consulted it.
    ui.interrupted = [&] { return ++asked > 0; };
    EXPECT_EQ(ui.ShowMessage("ROM File : a\nMAP File : b\nwill be sent.", "Current Information",
                             0x41, {}),
              c.button)
        << c.input;
    EXPECT_EQ(asked, c.asked) << c.input;
    // Input, output and error are all temporary files; each is closed once the case is checked.
    for (FILE* f : {in, out, err}) std::fclose(f);
  }
}

// What a stream holds, from its start.
std::string ReadAll(FILE* file) {
  // Rewinding first lets a stream still open for writing be read back from its beginning; reading
  // goes in 4096-byte chunks until fread returns zero.
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

// Drives a terminal UI the way an update does and returns what it printed.
std::string Drive(OutputMode mode) {
  // Output and error go to temporary files so the printed text can be compared byte for byte after
  // the run.
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  TerminalUi ui(mode, "COM7", false, out, err);
  // The start names the program and the settings path; in JSON mode it becomes the stream's first
  // "start" line.
  ui.Start(kProgramName, "/kit/VQ3UPD.ini");
  vq3::TPatProgress dialog;
  // Each change to the dialog is pushed to the UI at once, so every WndProc call below can produce
  // a progress line.
  dialog.changed = [&] { ui.ProgressChanged(dialog); };
  // Trace text with empty facts is no step: the expected plain output begins with "Init passed."
  // and never shows this port-search line.
  ui.TraceText("COM1: no such serial port.\n", {});  // the port search: not a step
  dialog.Show(true);
  dialog.SetStatusText("Sending...");
  ui.TraceText("Init passed.\n", {.phase = vq3::TransferPhase::kFiles});
  // The dialog's progress message: the call with 2 sets the total to 20 KB, and each call with 1
  // moves the position; after the call with kb the output shows kb + 1 kilobytes done, so twenty
  // calls end at 20 / 20.
  const uint32_t id = dialog.ProgressMsgId();
  dialog.WndProc(id, 2, 20);
  for (int kb = 0; kb < 20; ++kb) {
    // A counter text is never printed as a step; it only marks a kilobyte of the staging step.
    ui.TraceText("0000 k\n", kKilobyte);
    dialog.WndProc(id, 1, kb);
  }
  // The finishing step is printed as a line of its own in plain mode and replaces the bar's text
  // on a terminal.
  ui.TraceText("Finish.\n", {.phase = vq3::TransferPhase::kFinishing, .step = 7});
  dialog.Show(false);
  ui.ShowMessage("The update was successfully completed.", "System update", 0x40, {});
  // In plain mode the outcome adds nothing to stdout here: the expected text ends with the closing
  // message.
  ui.Outcome("updated", 0, "/logs/x.log");
  const std::string text = ReadAll(out);
  std::fclose(out);
  std::fclose(err);
  return text;
}

// Plain output prints the first kilobyte (1 of 20 is 5 %) and then one line at each further
// multiple of ten percent, with spaces around the slash.
TEST(CliOutput, PipeGetsPlainLinesEachStepAndEachTenPercent) {
  EXPECT_EQ(Drive(OutputMode::kPlain),
            "Init passed.\n"
            "progress   5 %  1 / 20 KB\n"
            "progress  10 %  2 / 20 KB\n"
            "progress  20 %  4 / 20 KB\n"
            "progress  30 %  6 / 20 KB\n"
            "progress  40 %  8 / 20 KB\n"
            "progress  50 %  10 / 20 KB\n"
            "progress  60 %  12 / 20 KB\n"
            "progress  70 %  14 / 20 KB\n"
            "progress  80 %  16 / 20 KB\n"
            "progress  90 %  18 / 20 KB\n"
            "progress 100 %  20 / 20 KB\n"
            "Finish.\n"
            "System update\nThe update was successfully completed.\n");
}

// The log is named once, on the outcome's last line; the box's own "Log:"
// line, which the window shows among its details, is left out here, also
// when it is the detail's only line (a box with no sentence of its own).
TEST(CliOutput, TheLogIsNamedOnce) {
  // A box's text, the detail the window would show beside it, and the exact text that must reach
  // stderr.
  struct Case {
    const char* text;
    vq3::BoxDetail detail;
    const char* printed;
  } cases[] = {
      {.text = "Communication with the organizer has been\ninterrupted.",
       .detail = {.sentence = "The organizer stopped answering.",
                  .facts = "Stopped: no answer",
                  .log = "/s/update-1.log (cut short: No space left on device)"},
       .printed = "Communication Error!\nCommunication with the organizer has been\ninterrupted.\n"
                  "The organizer stopped answering.\n(Stopped: no answer)\nlog: /s/update-1.log\n"},
      {.text = "Cancelled. The organizer's flash was not changed.",
       .detail = {.sentence = "", .facts = "", .log = "/s/update-1.log"},
       .printed = "Communication Error!\nCancelled. The organizer's flash was not changed.\n"
                  "log: /s/update-1.log\n"},
  };
  // Both cases use the same outcome with the same log path, so the only difference in output comes
  // from the box's detail.
  for (const Case& c : cases) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    TerminalUi ui(OutputMode::kPlain, "COM7", false, out, err);
    // The caption goes first, then the text; the detail's sentence follows, its facts go in
    // parentheses, and its own log line with the "(cut short: ...)" tail is dropped.
    ui.ShowMessage(c.text, "Communication Error!", vq3::kMbOk | vq3::kMbIconExclamation, c.detail);
    // The outcome's log path is the only one printed, as "log: ..." on the last line, and in plain
    // mode this box and its log go to stderr.
    ui.Outcome("interrupted", 8, "/s/update-1.log");
    EXPECT_EQ(ReadAll(err), c.printed);
    std::fclose(out);
    std::fclose(err);
  }
}

// Joins every problem the stream reader found, one per line, for a failure message.
std::string Problems(const vq3test::JsonStream& stream) {
  std::string text;
  for (const std::string& problem : stream.problems) text += problem + "\n";
  return text;
}

// Only lines ended by a line feed are kept; a trailing piece without one is dropped, so a
// well-formed JSON stream gives one entry per object.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The run driven by Drive in JSON mode must produce exactly the documented sequence of events, and
// its key objects byte for byte.
TEST(CliOutput, JsonKeepsToTheDocumentedTable) {
  const std::string text = Drive(OutputMode::kJson);
  const vq3test::JsonStream stream = vq3test::ReadJsonStream(text);
  EXPECT_TRUE(stream.problems.empty()) << Problems(stream) << text;
  // The start, the "Init passed." step, and the progress event that follows every step, before any
  // kilobyte is counted.
  std::vector<std::string> expected = {"start", "step", "progress"};
  // Twenty more progress events: with 20 KB, each kilobyte is 5 %, so every kilobyte reaches a new
  // whole percent and is told.
  expected.insert(expected.end(), 20, "progress");  // 20 KB: every kilobyte a new whole percent
  // The "Finish." step with its own progress event, then the closing message and the outcome; the
  // port-search text before the dialog makes no event at all.
  expected.insert(expected.end(), {"step", "progress", "message", "outcome"});
  EXPECT_EQ(vq3test::EventNames(stream), expected) << text;
  const std::vector<std::string> lines = LinesOf(text);
  // One object per line: the count of lines must equal the count of events, so no object spans
  // lines and no blank line slips in.
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_EQ(lines[0], R"({"event":"start","version":2,"program":"vq3upd-cli","port":"COM7",)"
                      R"("settings":"/kit/VQ3UPD.ini"})");
  // "Init passed." was traced with the files phase and no step number, so "step" is written as
  // null rather than 0.
  EXPECT_EQ(lines[1], R"({"event":"step","text":"Init passed.","phase":"files","step":null})");
  EXPECT_EQ(lines[lines.size() - 2],
            R"({"event":"message","severity":"information","caption":"System update",)"
            R"("text":"The update was successfully completed.","detail":""})")
      << "a severity by name, no box style";
  EXPECT_EQ(lines.back(),
            R"({"event":"outcome","outcome":"updated","exit_code":0,"log":"/logs/x.log"})");
  // The last progress event closes at the full size: 20 of 20 KB, 100 %.
  const vq3test::JsonObject last = vq3test::EventsOf(stream, "progress").back();
  EXPECT_EQ(last["done_kb"], 20);
  EXPECT_EQ(last["total_kb"], 20);
  EXPECT_EQ(last["percent"], 100);
}

TEST(CliOutput, TerminalRedrawsOneLineInPlace) {
  const std::string text = Drive(OutputMode::kTerminal);
  // On a terminal each update returns the cursor and erases the line before redrawing it, prefixed
  // with the port; the bar's text is the latest step.
  EXPECT_NE(text.find("\r\033[KCOM7  Finish.  [#"), std::string::npos);
  // The terminal bar writes kilobytes without spaces around the slash, unlike the plain line's "20
  // / 20 KB".
  EXPECT_NE(text.find("#] 100 %  20/20 KB"), std::string::npos);
  EXPECT_EQ(text.find("Init passed.\n"), std::string::npos) << "steps replace each other";
}

// The stdout and stderr text of one drawn update.
struct Drawn {
  std::string out, err;
};

// A whole 72 KB update on a terminal of `columns`, in virtual time: the
// first 64 KB staged at 0.5 s a kilobyte, the rest flashed at 0.62 s, a
// Ctrl-C notice on the way, and the closing message.
Drawn DrawUpdate(size_t columns, const std::string& port) {
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  // The virtual clock starts at 100, so elapsed figures are measured from the dialog's opening
  // rather than from zero.
  double now = 100;
  {
    TerminalUi ui(OutputMode::kTerminal, port, false, out, err);
    // The width is fixed here instead of being asked of a real terminal, so each case draws as on
    // a terminal of exactly `columns`.
    ui.SetColumns(columns);
    // The UI reads `now` through this lambda, so each advance of `now` below is a passing second
    // for its rate and time left.
    ui.SetClock([&] { return now; });
    vq3::TPatProgress dialog;
    dialog.changed = [&] { ui.ProgressChanged(dialog); };
    dialog.Show(true);
    dialog.SetStatusText("Sending...");
    const uint32_t id = dialog.ProgressMsgId();
    for (const char* step : {"Init passed.\n", "Tune baud rate...\n", "Unlock...\n",
                             "Waiting for remote  terminal...\n", "Sending program...\n",
                             "Sending first 64KB data...\n"}) {
      // Steps come one virtual second apart: the six of them end at now = 106.
      ui.TraceText(step, StepFacts(step));
      now += 1;
    }
    // The total arrives only after the steps, so their progress has no size yet.
    dialog.WndProc(id, 2, 72);
    for (int kb = 0; kb < 72; ++kb) {
      // After 64 staged kilobytes the flashing step is announced, and one more second passes
      // before the next kilobyte.
      if (kb == 64) {
        ui.TraceText("Program remote flash...\n",
                     {.phase = vq3::TransferPhase::kFlashing, .step = 4});
        now += 1;
      }
      // 0.5 s per staged kilobyte and 0.62 s per flashed one; at 36 KB, now is 106 + 36 × 0.5 =
      // 124.
      now += kb < 64 ? 0.5 : 0.62;
      ui.TraceText("0000 k\n", kKilobyte);
      dialog.WndProc(id, 1, kb);
      // The notice comes at kilobyte 30 and goes to stderr, where the width test looks for
      // "Stopping".
      if (kb == 30) ui.Notice("Stopping: the organizer is told to stop at its next step...");
    }
    for (const char* step : {"Verify checksum...\n", "Modify startup...\n", "Finish.\n"}) {
      // The three finishing steps share step 5, so each replaces the previous one on the line
      // without moving the phase on.
      ui.TraceText(step, {.phase = vq3::TransferPhase::kFinishing, .step = 5});
    }
    dialog.Show(false);
    ui.ShowMessage("The update was successfully completed.", "System update", 0x40, {});
    ui.Outcome("updated", 0, "/logs/x.log");
  }
  Drawn drawn{ReadAll(out), ReadAll(err)};
  std::fclose(out);
  std::fclose(err);
  return drawn;
}

// Every line a terminal shows: redraws split at "\r", the erase taken out.
std::vector<std::string> ScreenLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\033[K") == 0) {
      i += 2;
    } else if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += text[i];
    }
  }
  // A last piece with no line end is still a line the terminal shows.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(CliProgressLine, AWholeUpdateNeverDrawsALineWiderThanTheTerminal) {
  // The port holds two-byte and three-byte characters, so its size in bytes is larger than its
  // width in columns.
  const std::string kLongPort =
      "/dev/serial/by-id/usb-Prolific_Übertragungskabel_日本語-if00-port0";
  const struct {
    size_t columns;
    std::string port;
    bool redrawn;                    // else plain lines
    std::vector<std::string> shown;  // whole lines of stdout, the one at 36 KB first
  } cases[] = {
      // every part; left: 28 KB staged at 2 KB/s, 8 flashed at 2 / 1.25 (truly 20 s)
      {80,
       "COM7",
       true,
       {"COM7  Sending first 64KB data...  [###...]  50 %  36/72 KB  2.0 KB/s  0:19 left"}},
      {60, "COM7", true, {"COM7  Sending first 64KB data...  [###....]  50 %  36/72 KB"}},
      {40, "COM7", true, {"COM7  Sending first 64...  [##..]  50 %"}},
      {30,
       "COM7",
       false,
       {"progress  50 %  36 / 72 KB", "Sending first 64KB data...", "The update was successfully",
        "completed."}},
      {80,
       kLongPort,
       true,
       {"/dev/serial/by-id/usb-Prolific_Übertragungskabel_日本語-if00-p...  [##..]  50 %",
        "/dev/serial/by-id/usb-Prolific_Übertragungskabel_日本語-if00-port0  Unlock..."}},
      {40, kLongPort, true, {"/dev/serial/by-id/usb-...  [##..]  50 %"}},
  };
  // Each case draws a whole update; the 30-column case must fall back to plain lines, and each
  // listed line must appear whole on stdout.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns, " + c.port);
    const Drawn drawn = DrawUpdate(c.columns, c.port);
    size_t widest_in_bytes = 0;
    for (const std::string& text : {drawn.out, drawn.err}) {
      for (const std::string& line : ScreenLines(text)) {
        // No line on either stream may be wider than one column less than the terminal; widths are
        // columns as shown, not bytes.
        EXPECT_LE(DisplayWidth(line), c.columns - 1) << line;
        widest_in_bytes = std::max(widest_in_bytes, line.size());
      }
    }
    // For the long port the widest line in bytes passes the limit while its width in columns does
    // not, which only holds if columns are counted.
    if (c.port == kLongPort) {
      EXPECT_GT(widest_in_bytes, c.columns - 1)
          << "columns are counted, not bytes: the line is full";
    }
    // A carriage return on stdout marks redrawing; at 30 columns none may appear.
    EXPECT_EQ(drawn.out.find('\r') != std::string::npos, c.redrawn);
    const std::vector<std::string> lines = ScreenLines(drawn.out);
    for (const std::string& line : c.shown) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    // The closing message on stdout and the stop notice on stderr must survive at every width.
    EXPECT_NE(drawn.out.find("successfully"), std::string::npos);
    EXPECT_NE(drawn.err.find("Stopping"), std::string::npos);
  }
}

// As the width narrows the time left goes first, then the rate, then the kilobytes, then the step
// text is cut with "...", and at last the bar and percent go; the bar keeps at least four cells
// while it is shown.
TEST(CliProgressLine, PartsGoInTheirOrderAsTheTerminalNarrows) {
  ProgressParts parts;
  parts.text = "COM7  Program remote flash...";
  parts.percent = 93;
  parts.kilobytes = "67/72 KB";
  parts.rate = "1.6 KB/s";
  parts.left = "0:03 left";
  const struct {
    size_t width;
    std::string line;
  } cases[] = {
      {99,
       "COM7  Program remote flash...  [######################..]  93 %  67/72 KB  1.6 KB/s  0:03 "
       "left"},
      {79, "COM7  Program remote flash...  [########.]  93 %  67/72 KB  1.6 KB/s  0:03 left"},
      {74, "COM7  Program remote flash...  [###.]  93 %  67/72 KB  1.6 KB/s  0:03 left"},
      {73, "COM7  Program remote flash...  [#############.]  93 %  67/72 KB  1.6 KB/s"},
      {62, "COM7  Program remote flash...  [############.]  93 %  67/72 KB"},
      {52, "COM7  Program remote flash...  [############.]  93 %"},
      {43, "COM7  Program remote flash...  [###.]  93 %"},
      {41, "COM7  Program remote fla...  [###.]  93 %"},
      {30, "COM7  Program...  [###.]  93 %"},
      {10, "COM7  P..."},
  };
  // Widths checked: at 74 the line is exactly 29 + 8 + 6 + 10 + 10 + 11 = 74 with a four-cell bar;
  // at 73 the time left goes and the freed ten columns widen the bar to 14 cells. At 99 the bar
  // stops at 24 cells and the line is 94 wide.
  for (const auto& c : cases) {
    // The bar shows floor(percent × cells / 100) marks: 93 % of 14 cells is 13.02, drawn as 13 '#'
    // and one '.'.
    EXPECT_EQ(FitProgressLine(parts, c.width), c.line) << c.width;
    EXPECT_LE(DisplayWidth(FitProgressLine(parts, c.width)), c.width);
  }
  // A negative percent means no kilobyte has been counted yet: no bar or percent is drawn, and the
  // text alone is fitted to 12 columns.
  parts.percent = -1;
  EXPECT_EQ(FitProgressLine(parts, 12), "COM7  Pro...") << "no bar before the first kilobyte";
  // Control characters in the text are shown as escapes, ESC as "\x1B" and the line feed as
  // "\x0A", so a model name cannot move the cursor or clear the screen.
  parts.text = "COM7  TR\x1b[2J\n";
  EXPECT_EQ(FitProgressLine(parts, 80), "COM7  TR\\x1B[2J\\x0A") << "no escape from a model name";
}

TEST(CliProgressLine, ColumnsAreCountedAsTheTerminalShowsThem) {
  EXPECT_EQ(DisplayWidth("COM7"), 4u);
  // Ü is two bytes but one column; each CJK character is three bytes and two columns.
  EXPECT_EQ(DisplayWidth("Übertragung"), 11u);  // 12 bytes
  EXPECT_EQ(DisplayWidth("日本語"), 6u);        // 9 bytes, two columns each
  // A combining accent adds no column; each byte that is not UTF-8 shows as one replacement
  // character of one column.
  EXPECT_EQ(DisplayWidth("e\xcc\x81"), 1u);     // e and a combining accent
  EXPECT_EQ(DisplayWidth("\xff\xc3"), 2u);      // not UTF-8: one replacement each
  // Seven columns hold two wide characters (4) and "..." (3); a third would need two more.
  EXPECT_EQ(FitText("日本語日本語", 7), "日本...") << "a wide character is never cut in half";
  // Padding is counted in columns: Ü is one column, so two spaces bring it to three.
  EXPECT_EQ(PadText("Ü", 3), "Ü  ");
  // A model name with a right-to-left override and a zero-width space: the
  // line shows each as six columns, and pads for those.
  EXPECT_EQ(PadText("TR\xE2\x80\xAE"
                    "15\xE2\x80\x8B"
                    "0",
                    18),
            "TR\\u202E15\\u200B0 ");
  EXPECT_EQ(FitText("TR\xE2\x80\xAE"
                    "150",
                    8),
            "TR\\u2...");
  // Wrapping breaks at spaces: "Could not connect to" is exactly 20 columns.
  EXPECT_EQ(WrapText("Could not connect to the organizer.", 20),
            (std::vector<std::string>{"Could not connect to", "the organizer."}));
  // A word longer than the width is not broken: the path takes a line of its own, wider than 10.
  EXPECT_EQ(WrapText("see /a/very/long/path/name here", 10),
            (std::vector<std::string>{"see", "/a/very/long/path/name", "here"}))
      << "a path stays whole, so that it copies as one";
  // A line that already fits keeps its double space untouched.
  EXPECT_EQ(WrapText("Waiting for remote  terminal...", 40),
            (std::vector<std::string>{"Waiting for remote  terminal..."}))
      << "a line that fits stays as it is";
}

// The narrowest fields: below four columns "..." would leave no room for
// the text, so only its head shows.
TEST(CliProgressLine, FitTextAtTheNarrowestWidths) {
  // At four columns "..." leaves one column of text ("C..."); below four no dots are added and
  // only the head is kept.
  const struct {
    const char* text;
    size_t width;
    const char* fitted;
  } cases[] = {
      {"COM7", 4, "COM7"}, {"COM12", 4, "C..."},     {"COM12", 3, "COM"},      {"COM12", 2, "CO"},
      {"COM12", 1, "C"},   {"COM12", 0, ""},         {"日本語", 3, "日"},      {"日本語", 2, "日"},
      {"日本語", 1, ""},   {"TR\x1b[2J", 3, "TR\\"}, {"\xc2\x9b", 4, "\\x9B"},
  };
  // Every case also checks the result's width, so a wide character that would pass the limit is
  // dropped whole: "日本語" at one column is empty.
  for (const auto& c : cases) {
    EXPECT_EQ(FitText(c.text, c.width), c.fitted) << c.text << " in " << c.width;
    EXPECT_LE(DisplayWidth(FitText(c.text, c.width)), c.width) << c.text << " in " << c.width;
  }
}

// The time left as the line shows it: rounded to the nearest second.
TEST(CliProgressLine, DurationRoundsToTheNearestSecond) {
  // Halves round up (0.5 gives 0:01, 59.5 gives 1:00), and minutes are not carried into hours:
  // 3599.5 s is 60:00.
  const struct {
    double seconds;
    const char* shown;
  } cases[] = {
      {0, "0:00"},    {0.4, "0:00"},  {0.5, "0:01"}, {1.49, "0:01"},
      {59.4, "0:59"}, {59.5, "1:00"}, {65, "1:05"},  {3599.5, "60:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Duration(c.seconds), c.shown) << c.seconds;
}

// A phase told again (a retried step) does not move the clock back from the
// phase it reached.
TEST(CliProgressLine, ARepeatedPhaseTextDoesNotMoveThePhaseBack) {
  // 64 KB staged at 0.5 s each (2 KB/s), then 36 KB flashed at 2 s each (0.5 KB/s), of 136 KB in
  // all.
  TransferClock clock;
  clock.Step(vq3::TransferPhase::kStaging);
  double now = 0;
  for (int kb = 1; kb <= 64; ++kb) clock.Position(kb, 136, now += 0.5);
  clock.Step(vq3::TransferPhase::kFlashing);
  for (int kb = 65; kb <= 100; ++kb) clock.Position(kb, 136, now += 2);
  ASSERT_DOUBLE_EQ(clock.Rate(), 0.5);
  // A staging step told again after flashing has begun must not bring back the staging rate.
  clock.Step(vq3::TransferPhase::kStaging);
  // 101 of 136 KB leaves 35 KB at the flashing rate of 0.5 KB/s: 70 s.
  clock.Position(101, 136, now += 2);
  EXPECT_DOUBLE_EQ(clock.Rate(), 0.5) << "still the flashing rate";
  EXPECT_DOUBLE_EQ(clock.SecondsLeft(), 70) << "35 KB at 0.5 KB/s";
  // With every kilobyte done nothing is left: exactly zero, not a negative "unknown".
  clock.Position(136, 136, now += 70);
  EXPECT_EQ(clock.SecondsLeft(), 0);
}

// Staging and flashing at their own rates: at 0.5 s a staged and 2 s a
// flashed kilobyte, 64 + 72 KB take 32 s + 144 s.
TEST(CliProgressLine, TimeLeftCountsWhatRemainsOfEachPhaseAtItsOwnRate) {
  TransferClock clock;
  double now = 0;
  clock.Step(vq3::TransferPhase::kStaging);
  // A negative time left means unknown: no kilobyte has been timed yet.
  EXPECT_LT(clock.SecondsLeft(), 0) << "nothing measured yet";
  for (int kb = 1; kb <= 64; ++kb) {
    now += 0.5;
    clock.Position(kb, 136, now);
    // Ten kilobytes at 0.5 s each are 2 KB/s: 54 staged KB take 27 s, and the 72 still to flash
    // are counted at 2 / 1.25 = 1.6 KB/s, 45 s.
    if (kb == 10) {
      EXPECT_DOUBLE_EQ(clock.Rate(), 2.0);
      // 54 staged at 2 KB/s, 72 flashed at the assumed 1.6 KB/s
      EXPECT_DOUBLE_EQ(clock.SecondsLeft(), 27 + 45);
    }
  }
  clock.Step(vq3::TransferPhase::kFlashing);
  // A negative rate marks the new phase as not yet measured.
  EXPECT_LT(clock.Rate(), 0) << "the new phase is not timed yet";
  // With staging done, only the 72 flashing kilobytes remain, still at the 1.6 KB/s derived from
  // the staging rate: 45 s.
  EXPECT_DOUBLE_EQ(clock.SecondsLeft(), 45) << "until then, from the staging rate";
  // These three seconds pass before the first flashed kilobyte; the 0.5 KB/s found below shows
  // they do not count against the flashing rate.
  now += 3;  // loading the flash routine, once
  for (int kb = 65; kb <= 100; ++kb) {
    now += 2;
    clock.Position(kb, 136, now);
  }
  // 36 KB are flashed at 2 s each (0.5 KB/s); 136 − 100 = 36 KB remain, so 72 s.
  EXPECT_DOUBLE_EQ(clock.Rate(), 0.5);
  EXPECT_DOUBLE_EQ(clock.SecondsLeft(), 72) << "36 KB at its own 0.5 KB/s, not the run's average";

  // With no Step at all, positions 1 and 5 two seconds apart give 4 KB in 2 s: 2 KB/s, so the 15
  // KB left take 7.5 s.
  TransferClock unmarked;  // an engine without the step texts: one rate for all
  unmarked.Position(1, 20, 10);
  unmarked.Position(5, 20, 12);
  EXPECT_DOUBLE_EQ(unmarked.SecondsLeft(), 7.5);
}

// A whole update of `total_kb` with --json on a virtual clock: six steps a
// second apart, the first 64 KB staged at 0.5 s a kilobyte, the rest flashed
// at 0.62 s, a Ctrl-C notice on the way, the closing message.
std::string JsonUpdate(int total_kb) {
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  double now = 100;
  {
    // Same schedule as DrawUpdate, but in JSON mode and with a size chosen by the caller.
    TerminalUi ui(OutputMode::kJson, "COM7", false, out, err);
    ui.SetClock([&] { return now; });
    ui.Start(kProgramName, "");
    vq3::TPatProgress dialog;
    dialog.changed = [&] { ui.ProgressChanged(dialog); };
    dialog.Show(true);
    dialog.SetStatusText("Sending...");
    const uint32_t id = dialog.ProgressMsgId();
    for (const char* step : {"Init passed.\n", "Tune baud rate...\n", "Unlock...\n",
                             "Waiting for remote  terminal...\n", "Sending program...\n",
                             "Sending first 64KB data...\n"}) {
      ui.TraceText(step, StepFacts(step));
      now += 1;
    }
    // The size is known only after the six steps, so their progress events carry total_kb 0.
    dialog.WndProc(id, 2, static_cast<uint32_t>(total_kb));
    // With 64 KB or less the flashing step never comes; with 30 KB or less the notice never comes
    // either.
    for (int kb = 0; kb < total_kb; ++kb) {
      if (kb == 64) {
        ui.TraceText("Program remote flash...\n",
                     {.phase = vq3::TransferPhase::kFlashing, .step = 4});
        now += 1;
      }
      now += kb < 64 ? 0.5 : 0.62;
      ui.TraceText("0000 k\n", kKilobyte);
      dialog.WndProc(id, 1, static_cast<uint32_t>(kb));
      if (kb == 30) ui.Notice("Stopping: the organizer is told to stop at its next step...");
    }
    // Only one finishing step here, unlike the three of DrawUpdate.
    ui.TraceText("Verify checksum...\n", {.phase = vq3::TransferPhase::kFinishing, .step = 5});
    dialog.Show(false);
    ui.ShowMessage("The update was successfully completed.", "System update", 0x40, {});
    ui.Outcome("updated", 0, "/logs/x.log");
  }
  const std::string text = ReadAll(out);
  std::fclose(out);
  std::fclose(err);
  return text;
}

TEST(CliOutput, JsonProgressAtEveryWholePercentAndEveryStep) {
  // 1 KB is 100 % in one kilobyte, 20 KB is 5 % a kilobyte, 72 KB crosses into flashing, and 250
  // KB is 0.4 % a kilobyte.
  for (const int total_kb : {1, 20, 72, 250}) {
    SCOPED_TRACE(std::to_string(total_kb) + " KB");
    const std::string text = JsonUpdate(total_kb);
    const vq3test::JsonStream stream = vq3test::ReadJsonStream(text);
    EXPECT_TRUE(stream.problems.empty()) << Problems(stream);
    const std::vector<std::string> names = vq3test::EventNames(stream);
    for (size_t i = 0; i < names.size(); ++i) {
      // Every step must be followed by a progress event; at() fails the test rather than reading
      // past the end if a step comes last.
      if (names[i] == "step") {
        EXPECT_EQ(names.at(i + 1), "progress") << "after step " << i;
      }
    }
    const std::vector<vq3test::JsonObject> progress = vq3test::EventsOf(stream, "progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front()["total_kb"], 0) << "the size is not known at the first step";
    EXPECT_TRUE(progress.front()["rate_kbps"].is_null());
    EXPECT_TRUE(progress.front()["eta_s"].is_null());
    int told_percent = 0, told_kb = 0;
    for (const vq3test::JsonObject& p : progress) {
      // Progress told before the size is known has no percent to check and is skipped.
      if (p["total_kb"] == 0) continue;
      const int percent = p["percent"], kb = p["done_kb"];
      // Between two events either the percent rose by at most one or the kilobytes by at most one:
      // at 250 KB one kilobyte is 0.4 %, at 20 KB it is 5 %.
      EXPECT_TRUE(percent - told_percent <= 1 || kb - told_kb <= 1)
          << "a whole percent was skipped before " << p.dump();
      told_percent = percent;
      told_kb = kb;
    }
    EXPECT_EQ(told_percent, 100);
    EXPECT_EQ(told_kb, total_kb);
    EXPECT_EQ(progress.back()["eta_s"], 0)
        << "nothing is left after the last kilobyte: " << progress.back().dump();
    const std::vector<vq3test::JsonObject> messages = vq3test::EventsOf(stream, "message");
    // The notice comes at kilobyte 30, so only runs longer than 30 KB carry two messages, the
    // notice first as a warning with the program's own caption.
    ASSERT_EQ(messages.size(), total_kb > 30 ? 2u : 1u);
    EXPECT_EQ(messages.front()["severity"], total_kb > 30 ? "warning" : "information");
    EXPECT_EQ(messages.front()["caption"], total_kb > 30 ? "vq3upd-cli" : "System update")
        << "a Ctrl-C notice is the front end's own message";
  }
  // Staged at 2 KB/s: 28 KB of staging left (14 s) and 8 flashed at the
  // assumed 1.6 KB/s (5 s), 24 s after the dialog opened.
  const vq3test::JsonStream stream = vq3test::ReadJsonStream(JsonUpdate(72));
  // At 36 KB, elapsed is 100 + 6 + 36 × 0.5 = 124, 24 s after the dialog opened at 100; the time
  // left is 14 + 5 = 19 s.
  int halfway = 0;
  for (const vq3test::JsonObject& p : vq3test::EventsOf(stream, "progress")) {
    if (p["done_kb"] != 36) continue;
    ++halfway;
    EXPECT_EQ(p.dump(), R"({"event":"progress","done_kb":36,"total_kb":72,"percent":50,)"
                        R"("rate_kbps":2.0,"eta_s":19.0,"elapsed_s":24.0})");
  }
  // Exactly one progress event may stand at 36 KB: the same kilobyte is not told twice.
  EXPECT_EQ(halfway, 1);
}

// Texts travel whole whatever they hold: quotes, control bytes, and bytes
// that are not UTF-8 (an organizer's record holds what it holds) still make
// one valid line.
TEST(JsonEvents, AnyTextMakesOneValidLine) {
  const std::string line =
      vq3::EventLine(vq3::OrganizerEvent("COM3", "TR\xff\x01", "a\"b\\c\nd", "日本"));
  EXPECT_EQ(line,
            "{\"event\":\"organizer\",\"port\":\"COM3\",\"model\":\"TR\xef\xbf\xbd\\u0001\","
            "\"system\":\"a\\\"b\\\\c\\nd\",\"sub\":\"日本\"}\n");
  // A line without its final line feed still reads back; the escaped system text returns to its
  // original bytes.
  const std::optional<vq3::Event> read = vq3::ReadEventLine(line.substr(0, line.size() - 1));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(vq3::EventText(*read, "system"), "a\"b\\c\nd");
  EXPECT_EQ(vq3::EventText(*read, "sub"), "日本");
  // A missing key gives the default passed in.
  EXPECT_EQ(vq3::EventText(*read, "nothing", "-"), "-");
  // A value that is a lone quote, and one that ends in a backslash.
  const std::string quote = vq3::EventLine(vq3::OrganizerEvent("COM3", "\"", "\\", ""));
  EXPECT_EQ(quote,
            "{\"event\":\"organizer\",\"port\":\"COM3\",\"model\":\"\\\"\",\"system\":\"\\\\\","
            "\"sub\":\"\"}\n");
  const std::optional<vq3::Event> reread = vq3::ReadEventLine(quote);
  ASSERT_TRUE(reread.has_value()) << quote;
  EXPECT_EQ(vq3::EventText(*reread, "model"), "\"");
  EXPECT_EQ(vq3::EventText(*reread, "system"), "\\");
  // Asking for a number where the value is text gives the default, 9.
  EXPECT_EQ(vq3::EventInt(*read, "model", 9), 9) << "a text is no number";
  // A station's tag comes right after "event", or replaces the port there is.
  EXPECT_EQ(vq3::EventLine(vq3::TaggedWithPort(vq3::StepEvent("x"), "COM2")),
            "{\"event\":\"step\",\"port\":\"COM2\",\"text\":\"x\",\"phase\":\"\",\"step\":null}\n");
  // An event that already holds a port has it replaced in place: COM3 becomes COM4.
  EXPECT_EQ(vq3::EventLine(vq3::TaggedWithPort(*read, "COM4")).substr(0, 40),
            "{\"event\":\"organizer\",\"port\":\"COM4\",\"mode");
}

// DEL and the C1 controls are valid in a JSON text, but a terminal showing
// the stream may obey them: each goes as \u00XX. Characters next to them
// (U+00A0, U+0100, the bytes C2 A0 and C3 80) stay as they are.
TEST(JsonEvents, DelAndC1ControlsAreEscaped) {
  const struct {
    const char* model;
    const char* written;
  } cases[] = {
      {"TR\x7F", "TR\\u007f"},
      {"\xC2\x80-\xC2\x9B"
       "31m-\xC2\x9F",
       "\\u0080-\\u009b31m-\\u009f"},
      {"\xC2\xA0\xC3\x80\xC4\x80", "\xC2\xA0\xC3\x80\xC4\x80"},
      {"\xC2", "\xEF\xBF\xBD"},  // a lead byte alone is no C1 control
  };
  for (const auto& c : cases) {
    const std::string line = vq3::EventLine(vq3::OrganizerEvent("COM3", c.model, "", ""));
    EXPECT_EQ(line, std::string("{\"event\":\"organizer\",\"port\":\"COM3\",\"model\":\"") +
                        c.written + "\",\"system\":\"\",\"sub\":\"\"}\n")
        << c.model;
    const std::optional<vq3::Event> read = vq3::ReadEventLine(line);
    ASSERT_TRUE(read.has_value()) << line;
    // A lone lead byte was written as U+FFFD, so it cannot read back as the byte it was; that case
    // is not read back.
    if (std::string(c.model) != "\xC2") {
      EXPECT_EQ(vq3::EventText(*read, "model"), c.model);
    }
  }
}

// A path that is not UTF-8 arrives as U+FFFD in its text, which names no
// file; its bytes travel beside it in hex, and the station reads them back.
TEST(JsonEvents, APathThatIsNotUtf8CarriesItsBytes) {
  // 0xFC is no valid UTF-8 here, so the log text carries U+FFFD while log_hex carries every byte
  // of the path in lowercase hex.
  const std::string log = "/home/m\xFCller/update.log";
  const std::string line = vq3::EventLine(vq3::OutcomeEvent("updated", 0, log));
  EXPECT_EQ(line,
            "{\"event\":\"outcome\",\"outcome\":\"updated\",\"exit_code\":0,"
            "\"log\":\"/home/m\xEF\xBF\xBDller/update.log\","
            "\"log_hex\":\"2f686f6d652f6dfc6c6c65722f7570646174652e6c6f67\"}\n");
  const std::optional<vq3::Event> read = vq3::ReadEventLine(line);
  ASSERT_TRUE(read.has_value());
  // Reading the path prefers the hex bytes, giving back the exact original bytes.
  EXPECT_EQ(vq3::EventPath(*read, "log"), log);
  EXPECT_EQ(vq3test::EventProblem(*read, vq3test::StreamKind::kRun), "");

  // A station outcome carries its members' logs the same way: the member's non-UTF-8 log gets its
  // own log_hex.
  const std::string station =
      vq3::EventLine(vq3::StationOutcomeEvent("updated", 0, {{"COM2", "updated", 0, log}}, {}));
  EXPECT_NE(station.find("\"log_hex\":\"2f686f"), std::string::npos) << station;
  EXPECT_EQ(vq3test::EventProblem(*vq3::ReadEventLine(station), vq3test::StreamKind::kRun), "");

  // The settings path of the start event follows the same rule, as settings_hex.
  const std::string settings = vq3::EventLine(vq3::StartEvent("p", "COM2", "/k/\xE9.ini"));
  EXPECT_NE(settings.find("\"settings_hex\":\"2f6b2fe92e696e69\""), std::string::npos);
  // A UTF-8 path has no bytes beside it: the text names the file.
  const std::string plain =
      vq3::EventLine(vq3::OutcomeEvent("updated", 0, "/home/jos\xC3\xA9/a.log"));
  // A valid UTF-8 path gets no "_hex" key at all, and its text alone reads back as the path.
  EXPECT_EQ(plain.find("_hex"), std::string::npos) << plain;
  EXPECT_EQ(vq3::EventPath(*vq3::ReadEventLine(plain), "log"), "/home/jos\xC3\xA9/a.log");
}

TEST(JsonEvents, MessageBoxStylesBecomeSeverities) {
  const struct {
    uint32_t style;
    const char* severity;
  } cases[] = {
      {vq3::kMbOk, "information"},
      {vq3::kMbOk | vq3::kMbIconInformation, "information"},
      {vq3::kMbOk | vq3::kMbIconExclamation, "warning"},
      {vq3::kMbOk | vq3::kMbIconStop, "error"},
      {vq3::kMbOkCancel | vq3::kMbIconInformation, "question"},  // the confirmation
      {vq3::kMbYesNo | vq3::kMbIconStop, "question"},            // "Really quit?"
  };
  // Severity follows the icon; OK-Cancel and Yes-No boxes are questions whatever their icon.
  for (const auto& c : cases) EXPECT_STREQ(vq3::MessageSeverity(c.style), c.severity) << c.style;
  // A default ProgressFigures has no rate or time left: both are written as null, and elapsed is
  // written with one decimal, 1.04 as 1.0.
  vq3::ProgressFigures figures;
  figures.elapsed_s = 1.04;
  EXPECT_EQ(vq3::ProgressEvent(figures).dump(),
            R"({"event":"progress","done_kb":0,"total_kb":0,"percent":0,"rate_kbps":null,)"
            R"("eta_s":null,"elapsed_s":1.0})")
      << "figures not known yet are null";
}

// --identify --json after the start: what was found, the headline as a
// message of the update's own severity, the outcome; no "identify" object
// when no organizer answered.
TEST(CliIdentify, JsonTellsWhatWasFoundInTheTablesShape) {
  vq3test::TempDir dir;
  // 73730 bytes are reported as rom_bytes 73728, two bytes less, with "scrambled" true.
  dir.Write("new.rom", std::string(73730, 'x'));  // 72 KB and the scrambling trailer
  const struct {
    vq3::IdentifyResult result;
    std::string rom;
    int exit_code;
    const char* applies;  // nullptr: no "identify" object
    const char* severity;
    const char* outcome;
  } cases[] = {
      {.result = vq3::IdentifyResult::kUpdateApplies,
       .rom = dir / "new.rom",
       .exit_code = 0,
       .applies = "update",
       .severity = "information",
       .outcome = "update applies"},
      {.result = vq3::IdentifyResult::kNewest,
       .rom = "",
       .exit_code = 3,
       .applies = "newest",
       .severity = "information",
       .outcome = "already newest"},
      {.result = vq3::IdentifyResult::kWrongDevice,
       .rom = "",
       .exit_code = 6,
       .applies = "not served",
       .severity = "warning",
       .outcome = "wrong device"},
      {.result = vq3::IdentifyResult::kRomFileMissing,
       .rom = "",
       .exit_code = 5,
       .applies = "update",
       .severity = "error",
       .outcome = "ROM or map file missing"},
      {.result = vq3::IdentifyResult::kNoConnection,
       .rom = "",
       .exit_code = 7,
       .applies = nullptr,
       .severity = "warning",
       .outcome = "no connection"},
      {.result = vq3::IdentifyResult::kCancelled,
       .rom = "",
       .exit_code = 130,
       .applies = nullptr,
       .severity = "warning",
       .outcome = "cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    vq3::Identification id;
    id.result = c.result;
    // A port is set only when an "identify" object is expected; otherwise the identification names
    // none.
    id.port = c.applies != nullptr ? "COM3" : "";
    id.model = "TR-150";
    id.system1 = "SYSTEM V1.00";
    id.system2 = "1999/04/01";
    id.rom = c.rom;
    id.map = c.rom.empty() ? "" : dir / "new.map";
    // The detail is set only when no organizer answered, and the message's detail must repeat it.
    id.detail = c.applies == nullptr ? "no organizer answered on COM1 to COM9" : "";
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    // A temporary UI writes only the start line and is destroyed at the end of the statement;
    // PrintIdentification then appends to the same stream.
    TerminalUi(OutputMode::kJson, "Detect", false, out, err).Start(kProgramName, "/k/VQ3UPD.ini");
    PrintIdentification(out, err, true, id, c.exit_code);
    const std::string text = ReadAll(out);
    // In JSON mode even a failure writes nothing to stderr.
    EXPECT_EQ(ReadAll(err), "");
    std::fclose(out);
    std::fclose(err);
    const vq3test::JsonStream stream = vq3test::ReadJsonStream(text);
    EXPECT_TRUE(stream.problems.empty()) << Problems(stream) << text;
    const std::vector<vq3test::JsonObject> found = vq3test::EventsOf(stream, "identify");
    ASSERT_EQ(found.size(), c.applies != nullptr ? 1u : 0u) << text;
    if (c.applies != nullptr) {
      EXPECT_EQ(found[0]["applies"], c.applies);
      EXPECT_EQ(found[0]["system"], "SYSTEM V1.00");
      EXPECT_EQ(found[0]["sub"], "1999/04/01");
      EXPECT_EQ(found[0]["rom_bytes"], c.rom.empty() ? 0 : 73728) << "a number, not a sentence";
      EXPECT_EQ(found[0]["scrambled"], !c.rom.empty());
    }
    const vq3test::JsonObject message = vq3test::EventsOf(stream, "message").at(0);
    EXPECT_EQ(message["severity"], c.severity);
    EXPECT_EQ(message["detail"], id.detail);
    const vq3test::JsonObject& outcome = stream.objects.back();
    EXPECT_EQ(outcome["outcome"], c.outcome);
    EXPECT_EQ(outcome["exit_code"], c.exit_code);
  }
}

// A run through the core as vq3upd-cli makes it, over the recording fake of
// the command library: its start-up, the update, the outcome, with --json.
class CliJsonRun : public vq3test::CoreTest {
 protected:
  // Runs the core's start-up and update through a JSON-mode UI, in this order: Start, Follow,
  // FormCreate, then BtnUpdateClick, whose outcome closes the stream.
  std::string Run(const std::string& settings, int exit_code) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    {
      TerminalUi ui(OutputMode::kJson, "Detect", false, out, err);
      ui.Start(kProgramName, settings);
      vq3::TKW40Update form(ui, library_);
      ui.Follow(form);
      vq3::StartupOptions options;
      options.settings_path = settings;
      options.program_directory = dir_.path();
      options.program_name = kProgramName;
      form.FormCreate(options);
      // The exit code is the caller's, not derived from the outcome, so each case states the one
      // its outcome should carry.
      ui.Outcome(vq3::OutcomeName(form.BtnUpdateClick()), exit_code, form.log_path());
    }
    // The texts are kept in members so that failure messages can show them after Run returns.
    text_ = ReadAll(out);
    err_ = ReadAll(err);
    std::fclose(out);
    std::fclose(err);
    return text_;
  }

  std::string text_, err_;
};

TEST_F(CliJsonRun, EveryKindOfRunKeepsToTheTable) {
  const struct {
    const char* name;
    bool settings_found;
    bool organizer;
    int exit_code;
    std::vector<std::string> events;
  } cases[] = {
      {"refused start", false, true, 5, {"start", "message", "message", "outcome"}},
      {"no connection", true, false, 7, {"start", "message", "outcome"}},
      {"updated", true, true, 0, {"start", "organizer", "message", "outcome"}},
      // The box comes at once, before the progress dialog moves: README
      // promises the organizer first all the same.
      {"already newest", true, true, 3, {"start", "organizer", "message", "outcome"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake library's ports are cleared each case, so an organizer is present only where the
    // case asks for one.
    library_.ports.clear();
    if (c.organizer) library_.ports["COM2"] = vq3test::FakeOrganizer();
    // For the exit-code-3 case the organizer answers with a SYSTEM V2.00 block instead of its
    // default one.
    if (c.exit_code == 3) library_.ports["COM2"].block = "TR-150\r\nSYSTEM V2.00\r\n2000/01/15\r\n";
    // A settings file that does not exist gives the refused start.
    const std::string settings = c.settings_found ? File("VQ3UPD.ini") : File("missing.ini");
    const vq3test::JsonStream stream = vq3test::ReadJsonStream(Run(settings, c.exit_code));
    EXPECT_TRUE(stream.problems.empty()) << Problems(stream) << text_;
    EXPECT_EQ(vq3test::EventNames(stream), c.events) << text_;
    EXPECT_EQ(stream.objects.front()["settings"], settings);
    EXPECT_EQ(stream.objects.back()["exit_code"], c.exit_code);
    for (const vq3test::JsonObject& message : vq3test::EventsOf(stream, "message")) {
      EXPECT_FALSE(message.contains("style")) << "no numeric box style";
    }
  }
  // A refused start reports its message as an error and its outcome as "settings refused".
  const vq3test::JsonStream refused = vq3test::ReadJsonStream(Run(File("missing.ini"), 5));
  EXPECT_EQ(vq3test::EventsOf(refused, "message").at(0)["severity"], "error");
  EXPECT_EQ(refused.objects.back()["outcome"], "settings refused");
  // The organizer is put back after the loop's last case, so the final run updates it.
  library_.ports["COM2"] = vq3test::FakeOrganizer();
  const vq3test::JsonStream updated = vq3test::ReadJsonStream(Run(File("VQ3UPD.ini"), 0));
  EXPECT_TRUE(updated.problems.empty()) << Problems(updated);
  // The organizer event follows the start directly, before any message.
  EXPECT_EQ(LinesOf(text_).at(1),
            R"({"event":"organizer","port":"COM2","model":"TR-150","system":"SYSTEM V1.00",)"
            R"("sub":"1999/04/01"})");
}

TEST(PortList, JsonIsFramedAsEveryRun) {
  FILE* out = std::tmpfile();
  // Three ports: one that opens, one refused with a reason, and one marked as a link.
  WritePortListJson(out, {{"COM1", "/dev/ttyUSB0", true, "", false, "FTDI", "FT232R", "A1"},
                          {"COM2", "/dev/ttyS1", false, "permission denied", false, "", "", ""},
                          {"COM9", "/tmp/pty", true, "", true, "", "", ""}});
  const std::string text = ReadAll(out);
  std::fclose(out);
  const vq3test::JsonStream stream = vq3test::ReadJsonStream(text);
  EXPECT_TRUE(stream.problems.empty()) << Problems(stream) << text;
  // A port list is framed like every run: a start, one "port" object per entry, and an outcome.
  EXPECT_EQ(vq3test::EventNames(stream),
            (std::vector<std::string>{"start", "port", "port", "port", "outcome"}));
  EXPECT_EQ(LinesOf(text).at(2),
            R"({"event":"port","port":"COM2","device":"/dev/ttyS1","opens":false,)"
            R"("why":"permission denied","link":false,"manufacturer":"","product":"",)"
            R"("serial":""})");
  // A listing ends with the outcome "listed", exit code 0 and an empty log.
  EXPECT_EQ(LinesOf(text).back(),
            R"({"event":"outcome","outcome":"listed","exit_code":0,"log":""})");
}

// The checker itself: what the documentation does not allow is refused.
TEST(JsonLines, TheTableRefusesWhatItDoesNotDocument) {
  using vq3test::StreamKind;
  // Each object is checked alone against the table for the stream kind given; an empty problem
  // means it fits.
  const struct {
    const char* object;
    StreamKind kind;
    const char* problem;  // "" = fits
  } cases[] = {
      {R"({"event":"step","text":"Unlock...","phase":"preparing","step":1})", StreamKind::kRun, ""},
      {R"({"event":"step","text":"Unlock...","phase":"preparing","step":1})", StreamKind::kStation,
       "step: not tagged with a port"},
      {R"({"event":"step","port":"COM2","text":"Unlock...","phase":"preparing","step":1})",
       StreamKind::kStation, ""},
      {R"({"event":"step","text":"Unlock...","phase":"unlocking","step":1})", StreamKind::kRun,
       "step: \"phase\" is \"unlocking\""},
      {R"({"text":"Unlock..."})", StreamKind::kRun, "no text \"event\""},
      {R"({"event":"notice","text":"x"})", StreamKind::kRun, "unknown event \"notice\""},
      {R"({"event":"step"})", StreamKind::kRun, "step: no \"text\""},
      {R"({"event":"step","text":"x","phase":"","step":null,"style":64})", StreamKind::kRun,
       "step: \"style\" is not in the table"},
      {R"({"event":"message","severity":"fatal","caption":"","text":"","detail":""})",
       StreamKind::kRun, "message: \"severity\" is \"fatal\""},
      {R"({"event":"identify","port":"COM3","model":"","system":"","sub":"","applies":"update",)"
       R"("rom":"a","map":"b","rom_bytes":"72 KB","scrambled":false})",
       StreamKind::kRun, "identify: \"rom_bytes\" of the wrong type"},
      {R"({"event":"start","version":1,"program":"p","port":"","settings":""})", StreamKind::kRun,
       "start: version is not 2"},
      {R"({"event":"progress","done_kb":10,"total_kb":20,"percent":60,"rate_kbps":null,)"
       R"("eta_s":null,"elapsed_s":1})",
       StreamKind::kRun, "progress: percent is not done/total"},
      {R"({"event":"outcome","outcome":"updated","exit_code":0,"log":"",)"
       R"("members":[{"port":"COM2","outcome":"updated","exit_code":"0","log":""}]})",
       StreamKind::kRun, "outcome: \"members\" of the wrong type"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vq3test::EventProblem(vq3test::JsonObject::parse(c.object), c.kind), c.problem)
        << c.object;
  }
  // An empty stream, a stream without a start, and a start with no outcome must each yield at
  // least one problem.
  for (const char* stream : {"", "{\"event\":\"step\",\"text\":\"x\"}\n",
                             "{\"event\":\"start\",\"version\":2,\"program\":\"p\",\"port\":\"\","
                             "\"settings\":\"\"}\n"}) {
    EXPECT_FALSE(vq3test::ReadJsonStream(stream).problems.empty()) << "no start or no outcome";
  }
}

TEST(CliIdentify, FailuresGoToStderrAndStdoutCarriesOnlyTheReport) {
  vq3::Identification id;
  id.port = "COM3";
  id.model = "TR-150";
  id.system1 = "System 2.0";
  id.result = vq3::IdentifyResult::kWrongDevice;
  id.detail = "the organizer on COM3 is a TR-150";
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  // A wrong device prints its report on stdout, and its headline with the detail in parentheses on
  // stderr only.
  PrintIdentification(out, err, false, id, 6);
  const std::string printed = ReadAll(out), failed = ReadAll(err);
  EXPECT_NE(printed.find("model:         TR-150"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("not for your device"), std::string::npos) << printed;
  EXPECT_EQ(failed, "This utility is not for your device !\n(the organizer on COM3 is a TR-150)\n");
  // The newest system is no failure: its headline goes to stdout and stderr stays empty.
  id.result = vq3::IdentifyResult::kNewest;
  id.detail.clear();
  FILE* out2 = std::tmpfile();
  FILE* err2 = std::tmpfile();
  PrintIdentification(out2, err2, false, id, 3);
  EXPECT_NE(ReadAll(out2).find("This organizer is the newest system !"), std::string::npos);
  EXPECT_EQ(ReadAll(err2), "");
  for (FILE* f : {out, err, out2, err2}) std::fclose(f);
}

// Why a port did not open ends in the link's line feed: the bracket closes
// on the detail's own line, never on a line of its own.
TEST(CliIdentify, DetailEndingInALineFeedClosesItsBracketOnItsLine) {
  vq3::Identification id;
  id.result = vq3::IdentifyResult::kNoConnection;
  // The detail ends in a line feed; the closing bracket must sit before it, not on a line of its
  // own.
  id.detail = "/dev/ttyS0: cannot be opened (Input/output error).\n";
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  PrintIdentification(out, err, false, id, 7);
  const std::string failed = ReadAll(err);
  EXPECT_NE(failed.find("\n(/dev/ttyS0: cannot be opened (Input/output error).)\n"),
            std::string::npos)
      << failed;
  EXPECT_EQ(failed.find("\n)"), std::string::npos) << failed;
  std::fclose(out);
  std::fclose(err);
}

TEST(PortList, UsbAdapterIsDescribedFromSysfs) {
  vq3test::TempDir sys;
  // A fake sysfs tree: the USB device directory holds the vendor, manufacturer, product and serial
  // files, and its interface holds the tty.
  const std::string device = sys.path() + "/devices/pci0/usb1/1-2";
  std::filesystem::create_directories(device + "/1-2:1.0/ttyUSB0");
  std::filesystem::create_directories(sys.path() + "/class/tty");
  // The class/tty entry links to the tty directory inside the interface, and the tty's "device"
  // link points back at the interface.
  std::filesystem::create_directory_symlink(device + "/1-2:1.0/ttyUSB0",
                                            sys.path() + "/class/tty/ttyUSB0");
  std::filesystem::create_directory_symlink(device + "/1-2:1.0",
                                            device + "/1-2:1.0/ttyUSB0/device");
  std::ofstream(device + "/idVendor") << "0403\n";
  std::ofstream(device + "/manufacturer") << "FTDI\n";
  std::ofstream(device + "/product") << "FT232R USB UART\n";
  std::ofstream(device + "/serial") << "A1B2C3\n";
  // The device path is looked up by its name under the given sysfs root, not under the real /sys.
  const UsbInfo usb = DescribeUsbTty("/dev/ttyUSB0", sys.path());
  EXPECT_EQ(usb.manufacturer, "FTDI");
  EXPECT_EQ(usb.product, "FT232R USB UART");
  EXPECT_EQ(usb.serial, "A1B2C3");
  // ttyS0 has no class/tty entry in this tree, so nothing is described and the product is empty.
  EXPECT_EQ(DescribeUsbTty("/dev/ttyS0", sys.path()).product, "") << "not a USB port";
}

// A port with a device that did not open gets its line and, under it, why;
// a node with no port behind it is only counted.
TEST(PortList, APortThatDoesNotOpenIsListedWithWhy) {
  // Left at its defaults, this port does not open and has no device node, so it is not listed.
  ComPort legacy;
  legacy.name = "COM1";
  legacy.device = "/dev/ttyS0";
  ComPort usable;
  usable.name = "COM2";
  usable.device = "/dev/ttyS1";
  usable.opens = true;
  ComPort denied{.name = "COM33",
                 .device = "/dev/ttyUSB0",
                 .why =
                     "COM33 (/dev/ttyUSB0): permission denied. The device belongs to group "
                     "dialout; add yourself with `sudo usermod -aG dialout $USER`, then log "
                     "in again.",
                 .device_there = true,
                 .usb = {"FTDI", "FT232R USB UART", "A1"},
                 .user_link = false};
  FILE* out = std::tmpfile();
  // The port with no device node is passed twice, and both are counted in the closing line as "2
  // more"; COM2 and COM33 get lines of their own, and only the one that does not open gets a "does
  // not open:" line.
  WritePortListText(out, {legacy, usable, denied, legacy});
  EXPECT_EQ(ReadAll(out),
            "Detect\n"
            "COM2  /dev/ttyS1\n"
            "COM33  /dev/ttyUSB0  FTDI FT232R USB UART (serial A1)\n"
            "    does not open: " +
                denied.why +
                "\n"
                "(2 more COM names have a device node with no port behind it; --json tells why)\n");
  std::fclose(out);
}

}  // namespace
}  // namespace vq3cli
