// Every point where a transfer can stop, and what the user is told there:
// the outcome and its plain sentence, checked against what the simulated
// organizer really holds at the end (its flash, its data bank). The program
// is the core with the real libraries, loaded by name, on an in-memory line
// in virtual time, against each reading of the data-bank formatter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orgsim/orgsim.h"
#include "orgsim/repro_request.h"
#include "orgsim/virtual_organizer.h"
#include "platform/clock.h"
#include "platform/memory_line.h"
#include "platform/modules.h"
#include "platform/serial.h"
#include "platform/user_state.h"
#include "platform/windows.h"
#include "tests/sweep/fault_line.h"
#include "tests/sweep/sweep.h"
#include "updater/cli/terminal_ui.h"
#include "updater/core/store/remembered_ports.h"
#include "updater/core/user_interface.h"
#include "updater/core/workflow/command_library.h"
#include "updater/core/workflow/update_form.h"

namespace sweep {
namespace {

constexpr char kPort[] = "COM3";
constexpr char kFarPort[] = "COM12";  // remembered, beyond the ports "Detect" asks in normal mode
constexpr uint32_t kFlashBanks = 16;

// Frames of a clean update that the points below name.
enum class At { kNone, kPatchCommand, kFirstReady, kFlashCall, kFormatCall };

// What the organizer's flash holds at the end.
enum class Flash { kOld, kImage, kChanged };

const char* FlashName(Flash f) {
  return f == Flash::kOld ? "old system" : f == Flash::kImage ? "image" : "changed, not the image";
}

struct Point {
  const char* name;
  // How the transfer is stopped: a fault on the line at a frame, a loader
  // that never gets ready, or a cancel as the library traces a text (or
  // once the organizer has taken the format call).
  FaultKind fault = FaultKind::kSilence;
  At at = At::kNone;
  int frames_after = 0;  // ... this many frames past it
  uint32_t busy = 0;
  const char* cancel_at_text = nullptr;
  bool cancel_once_formatting = false;
  // The organizer is silent / in its system, on a remembered port past COM9.
  bool remembered_far = false;
  bool silent_from_start = false;

  vq3::Outcome outcome;
  std::string sentence;  // the box's plain sentence
  Flash flash;
  bool formatted;
};

const std::string kNothingWritten = "; nothing of the new system was written.";
const std::string kMayHaveEntered =
    ": it may have entered its loader, and nothing of the new system was written.";
const std::string kVerifiedUnknown =
    " at the last step: the new system is written and verified, but whether the organizer "
    "formatted its data bank is not known. Store nothing in the organizer until you have checked "
    "its data bank; should it not be empty and usable, format it on the organizer. Press RESET on "
    "the organizer: it then starts its new system.";

std::vector<Point> Points() {
  using vq3::Outcome;
  return {
      {.name = "patch command garbled, never taken",
       .fault = FaultKind::kBadChecksum,
       .at = At::kPatchCommand,
       .outcome = Outcome::kInterrupted,
       .sentence = "The organizer did not confirm the command that sends it into its loader" +
                   kMayHaveEntered,
       .flash = Flash::kOld,
       .formatted = false},
      {.name = "patch command taken, its ACK lost",
       .fault = FaultKind::kAckLost,
       .at = At::kPatchCommand,
       .outcome = Outcome::kInterrupted,
       .sentence = "The organizer did not confirm the command that sends it into its loader" +
                   kMayHaveEntered,
       .flash = Flash::kOld,
       .formatted = false},
      {.name = "ready wait: the loader stays busy",
       .busy = 1000000,
       .outcome = Outcome::kInterrupted,
       .sentence = "The organizer's loader stayed busy for two minutes" + kNothingWritten,
       .flash = Flash::kOld,
       .formatted = false},
      {.name = "ready wait: the loader is silent",
       .fault = FaultKind::kSilence,
       .at = At::kFirstReady,
       .outcome = Outcome::kInterrupted,
       .sentence = "The organizer stopped answering" + kNothingWritten,
       .flash = Flash::kOld,
       .formatted = false},
      {.name = "ready wait: cancelled",
       .busy = 3,
       .cancel_at_text = "0001 = try",
       .outcome = Outcome::kInterrupted,
       .sentence = "The update was cancelled" + kNothingWritten,
       .flash = Flash::kOld,
       .formatted = false},
      {.name = "cancelled just after the port was remembered",
       .cancel_at_text = "Init passed.",
       .outcome = Outcome::kCancelled,
       .sentence = "",
       .flash = Flash::kOld,
       .formatted = false},
      {.name = "cancelled before the first write request",
       .cancel_at_text = "Tune baud rate...",
       .outcome = Outcome::kInterrupted,
       .sentence = "The update was cancelled" + kNothingWritten,
       .flash = Flash::kOld,
       .formatted = false},
      {.name = "cancelled as the first 64 KB are staged",
       .cancel_at_text = "0003 k",
       .outcome = Outcome::kInterrupted,
       .sentence = "The update was cancelled while the new system was being sent into the "
                   "organizer's memory; its flash was not changed yet.",
       .flash = Flash::kOld,
       .formatted = false},
      {.name = "cancelled at the start of the flash step",
       .cancel_at_text = "Program remote flash...",
       .outcome = Outcome::kInterrupted,
       .sentence = "The update was cancelled while the new system was being sent into the "
                   "organizer's memory; its flash was not changed yet.",
       .flash = Flash::kOld,
       .formatted = false},
      {.name = "silent while the flash is programmed",
       .fault = FaultKind::kSilence,
       .at = At::kFlashCall,
       .frames_after = 6,
       .outcome = Outcome::kInterrupted,
       .sentence = "The organizer stopped answering while the new system was being written.",
       .flash = Flash::kChanged,
       .formatted = false},
      {.name = "the port lost while the flash is programmed",
       .fault = FaultKind::kHangUp,
       .at = At::kFlashCall,
       .frames_after = 6,
       .outcome = Outcome::kInterrupted,
       .sentence = "The connection to the organizer was lost (its port or adapter went away) "
                   "while the new system was being written. Check the cable and the adapter, "
                   "press RESET on the organizer and update again.",
       .flash = Flash::kChanged,
       .formatted = false},
      {.name = "the port lost in the ready wait",
       .fault = FaultKind::kHangUp,
       .at = At::kFirstReady,
       .outcome = Outcome::kInterrupted,
       .sentence = "The connection to the organizer was lost (its port or adapter went away); "
                   "nothing of the new system was written. Check the cable and the adapter, "
                   "press RESET on the organizer and update again.",
       .flash = Flash::kOld,
       .formatted = false},
      {.name = "a block refused while the flash is programmed",
       .fault = FaultKind::kErrorStatus,
       .at = At::kFlashCall,
       .frames_after = 3,  // the data of the first block past the staged 64 KB
       .outcome = Outcome::kInterrupted,
       .sentence = "The organizer refused a request while the new system was being written.",
       .flash = Flash::kChanged,
       .formatted = false},
      // The start-up jump is gone, the read-back never arrives: after its
      // RESET the organizer starts its new system, its data bank unformatted.
      {.name = "silent as the start-up change is read back",
       .fault = FaultKind::kSilence,
       .at = At::kFormatCall,
       .frames_after = -2,
       .outcome = Outcome::kInterrupted,
       .sentence = "The organizer stopped answering while the organizer's start-up was being "
                   "changed: the new system is written and verified. Press RESET on the "
                   "organizer: if it then waits in its loader, update again; if it starts its "
                   "new system, its data bank was not formatted, so store nothing in it until you "
                   "have checked its data bank, and format it on the organizer should it not be "
                   "empty and usable.",
       .flash = Flash::kImage,
       .formatted = false},
      {.name = "format call garbled: sent again to the loader",
       .fault = FaultKind::kBadChecksum,
       .at = At::kFormatCall,
       .outcome = Outcome::kUpdated,
       .sentence = "",
       .flash = Flash::kImage,
       .formatted = true},
      // The loader says at once that it did not run the call; the formatter
      // itself answers nothing.
      {.name = "format call refused: sent again to the loader",
       .fault = FaultKind::kErrorStatus,
       .at = At::kFormatCall,
       .outcome = Outcome::kUpdated,
       .sentence = "",
       .flash = Flash::kImage,
       .formatted = true},
      {.name = "format call taken, its ACK lost",
       .fault = FaultKind::kAckLost,
       .at = At::kFormatCall,
       .outcome = Outcome::kUpdated,
       .sentence = "",
       .flash = Flash::kImage,
       .formatted = true},
      {.name = "silent from the format call on",
       .fault = FaultKind::kSilence,
       .at = At::kFormatCall,
       .outcome = Outcome::kInterrupted,
       .sentence = "The organizer stopped answering" + kVerifiedUnknown,
       .flash = Flash::kImage,
       .formatted = false},
      {.name = "cancelled as the format call is due",
       .cancel_at_text = "Format databank...",
       .outcome = Outcome::kInterrupted,
       .sentence = "The update was cancelled" + kVerifiedUnknown,
       .flash = Flash::kImage,
       .formatted = false},
      // The cancel comes while the link waits for the call's ACK, and is
      // noticed once the call was delivered.
      {.name = "cancelled just after the format call",
       .at = At::kFormatCall,
       .cancel_once_formatting = true,
       .outcome = Outcome::kInterrupted,
       .sentence = "The update was cancelled after its last step: the new system is written "
                   "and verified, and the organizer took the call to format its data bank. "
                   "Press RESET on the organizer: it then starts its new system.",
       .flash = Flash::kImage,
       .formatted = true},
      {.name = "a silent organizer on a remembered port",
       .remembered_far = true,
       .silent_from_start = true,
       .outcome = Outcome::kNoConnection,
       .sentence = "No organizer answered on COM12 in its loader. Put the organizer in its "
                   "docking module in PC-link mode and update again; after an interrupted "
                   "update, press RESET on the organizer first. The organizer's flash was not "
                   "changed.",
       .flash = Flash::kOld,
       .formatted = false},
      {.name = "an organizer in its system on a remembered port",
       .remembered_far = true,
       .outcome = Outcome::kNoConnection,
       .sentence = "No organizer answered on COM12 in its loader. Put the organizer in its "
                   "docking module in PC-link mode and update again; after an interrupted "
                   "update, press RESET on the organizer first. The organizer's flash was not "
                   "changed.",
       .flash = Flash::kOld,
       .formatted = false},
  };
}

// The ports of a run: COM1 to COM9 with nothing on them but the organizer's,
// and the organizer's on COM3 or on COM12.
class Bench {
 public:
  Bench(const orgsim::Variant& variant, uint32_t busy, const std::string& port,
        bool in_loader = false)
      : organizer_(Config(variant, busy, in_loader)), tap_(organizer_), port_(port) {
    for (int n = 1; n <= 9; ++n) {
      auto empty = std::make_shared<platform::MemoryLine>();
      empty->HangUp();
      platform::RegisterInProcessLine("COM" + std::to_string(n), empty);
    }
    line_ = std::make_shared<HostLine>(tap_);
    platform::RegisterInProcessLine(port_, line_);
    initial_ = organizer_.Flash();
  }
  ~Bench() {
    for (int n = 1; n <= 9; ++n) platform::UnregisterInProcessLine("COM" + std::to_string(n));
    platform::UnregisterInProcessLine(port_);
  }

  orgsim::VirtualOrganizer& organizer() { return organizer_; }
  // The organizer lives on after the program let go of the port: it acts
  // on what it took (the format call once its 50 ms pause is over).
  void LetTimePass() {
    platform::CurrentClock().Sleep(1000);
    line_->InputQueued();
  }
  FaultTap& tap() { return tap_; }
  Flash FlashState() const {
    const std::vector<uint8_t> flash = organizer_.Flash();
    const std::vector<uint8_t>& image = SweepWorld::Get().kit().image;
    if (flash == initial_) return Flash::kOld;
    if (flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin()))
      return Flash::kImage;
    return Flash::kChanged;
  }

 private:
  static orgsim::Config Config(const orgsim::Variant& variant, uint32_t busy, bool in_loader) {
    orgsim::Config config;
    config.start_in_loader = in_loader;
    config.variant = variant;
    config.flash_banks = kFlashBanks;
    config.startup_jump_at = SweepWorld::Get().kit().jreprog & 0xFFFF;
    config.busy_replies = busy;
    return config;
  }

  orgsim::VirtualOrganizer organizer_;
  FaultTap tap_;
  std::string port_;
  std::shared_ptr<HostLine> line_;
  std::vector<uint8_t> initial_;
};

struct Ending {
  vq3::Outcome outcome = vq3::Outcome::kUpdated;
  std::vector<std::string> boxes;
  vq3::BoxDetail detail;
  Flash flash = Flash::kOld;
  bool formatted = false;
  std::vector<FaultTap::SeenFrame> frames;
};

// One press of Update against the organizer, stopped as `point` says at the
// frame `frame` (0: none).
Ending RunPoint(const Point& point, const orgsim::Variant& variant, uint32_t frame) {
  platform::ScopedVirtualClock clock;
  if (!platform::RemoveStateFile(vq3::kRememberedPortsFile)) ADD_FAILURE() << "state not cleared";
  const std::string port = point.remembered_far ? kFarPort : kPort;
  Bench bench(variant, point.busy, port);
  if (point.silent_from_start) {
    bench.tap().Arm({FaultKind::kSilence, 1});
  } else if (point.cancel_once_formatting) {
    bench.tap().Arm({FaultKind::kSilence, 0});
  } else {
    bench.tap().Arm({point.fault, frame});
  }
  if (point.remembered_far) {
    // An update broke off there once; the organizer has since been reset.
    if (!vq3::RememberPort({port, 1700000000, ""})) ADD_FAILURE() << "not remembered";
  }
  vq3::LoadedCommandLibrary library(std::vector<std::string>{platform::ProgramDirectory()});
  RecordingUi ui(point.remembered_far ? vq3::kDetect : kPort);
  vq3::TKW40Update form(ui, library);
  vq3::StartupOptions options;
  options.settings_path = SweepWorld::Get().kit().ini_path;
  options.program_directory = SweepWorld::Get().kit_dir();
  form.FormCreate(options);
  bool cancelled = false;
  const auto cancel = [&] {
    if (cancelled) return;
    cancelled = true;
    form.ProgressDlg->ConfirmedCancel(library);
  };
  if (point.cancel_at_text != nullptr) {
    const std::string wanted = std::string(point.cancel_at_text) + "\n";
    ui.on_trace = [&cancel, wanted](const std::string& text) {
      if (text == wanted) cancel();
    };
  }
  if (point.cancel_once_formatting) {
    // As the format call's frame has gone out: the link is waiting for its ACK.
    platform::SetPumpHook([&] {
      if (bench.tap().frames().size() >= frame) cancel();
    });
  }
  Ending end;
  end.outcome = form.BtnUpdateClick();
  platform::SetPumpHook(nullptr);
  bench.LetTimePass();
  for (const RecordingUi::Box& box : ui.boxes) {
    end.boxes.push_back((box.startup ? "start-up: " : "") + box.caption + "|" + box.text);
    if (!box.startup) end.detail = box.detail;
  }
  end.flash = bench.FlashState();
  end.formatted = bench.organizer().GetSummary().databank_formatted;
  end.frames = bench.tap().frames();
  form.FormDestroy();
  return end;
}

// The frame (from 1) of each named request in a clean update.
std::map<At, uint32_t> FramesOfACleanUpdate(const orgsim::Variant& variant) {
  const Ending clean = RunPoint({.name = "clean",
                                 .outcome = vq3::Outcome::kUpdated,
                                 .sentence = "",
                                 .flash = Flash::kImage,
                                 .formatted = true},
                                variant, 0);
  std::map<At, uint32_t> at;
  const std::string patch = "WSYS PATCH SEND";
  for (uint32_t i = 0; i < clean.frames.size(); ++i) {
    const FaultTap::SeenFrame& f = clean.frames[i];
    if (!f.from_host) continue;
    const std::string text(f.payload.begin(), f.payload.end());
    if (!at.count(At::kPatchCommand) && text.rfind(patch, 0) == 0) {
      at[At::kPatchCommand] = i + 1;
      continue;
    }
    const auto request = orgsim::DecodeReproRequest(f.payload);
    if (!at.count(At::kPatchCommand) || !request) continue;
    if (!at.count(At::kFirstReady) && request->op == orgsim::kReproOpReady)
      at[At::kFirstReady] = i + 1;
    if (request->op == orgsim::kReproOpCall && request->entry == 0xE880) at[At::kFlashCall] = i + 1;
    if (request->op == orgsim::kReproOpCall) at[At::kFormatCall] = i + 1;  // the last call
  }
  EXPECT_EQ(clean.outcome, vq3::Outcome::kUpdated);
  EXPECT_TRUE(clean.formatted);
  EXPECT_EQ(at.size(), 4u) << "the clean update lacks a request the points name";
  return at;
}

class Verdicts : public ::testing::TestWithParam<orgsim::NamedVariant> {};

TEST_P(Verdicts, EachStopIsToldAsTheOrganizerReallyIs) {
  ASSERT_TRUE(SweepWorld::Get().ok()) << SweepWorld::Get().error();
  const orgsim::Variant variant = GetParam().variant;
  const std::map<At, uint32_t> frames = FramesOfACleanUpdate(variant);
  for (const Point& point : Points()) {
    SCOPED_TRACE(point.name);
    uint32_t frame = 0;
    if (point.at != At::kNone) {
      ASSERT_TRUE(frames.count(point.at));
      frame = frames.at(point.at) + static_cast<uint32_t>(point.frames_after);
    }
    const Ending end = RunPoint(point, variant, frame);
    std::string boxes;
    for (const std::string& b : end.boxes) boxes += b + "\n";
    EXPECT_EQ(vq3::OutcomeName(end.outcome), std::string(vq3::OutcomeName(point.outcome)))
        << boxes << end.detail.Lines();
    EXPECT_EQ(end.detail.sentence, point.sentence) << end.detail.Lines();
    // The fixed box of the outcome, as it is.
    const vq3::OutcomeRow& row = vq3::Describe(point.outcome);
    if (row.text != nullptr && !end.boxes.empty()) {
      EXPECT_EQ(end.boxes.back(), std::string(row.caption) + "|" + row.text);
    }
    // What the organizer really holds.
    EXPECT_EQ(FlashName(end.flash), std::string(FlashName(point.flash)));
    EXPECT_EQ(end.formatted, point.formatted);
  }
}

std::string ReadAll(FILE* f) {
  std::rewind(f);
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  std::fclose(f);
  return text;
}

// The lines of `text` that contain `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    if (line.find(part) != std::string::npos) found.push_back(line);
    begin = end + 1;
  }
  return found;
}

// vq3upd-cli names the organizer it updates (a line, or --json's
// "organizer" event) only once it answered: its device record in its
// system, or a ready query in its loader. A port that stayed silent, or
// whose organizer was asked only in its loader while it ran its system,
// names nobody.
TEST(OrganizerNamed, OnlyOnceItAnswered) {
  ASSERT_TRUE(SweepWorld::Get().ok()) << SweepWorld::Get().error();
  const std::string kNoLoader =
      "No organizer answered on COM12 in its loader. Put the organizer in its docking module in "
      "PC-link mode and update again; after an interrupted update, press RESET on the organizer "
      "first. The organizer's flash was not changed.";
  const struct {
    const char* name;
    const char* port;  // where the organizer is; COM12 is remembered, "Detect" is asked
    bool silent;
    bool in_loader;
    bool force_default;
    vq3::Outcome outcome;
    std::string sentence;  // in the closing message, "" = the outcome's own
    std::string line;      // the organizer's line, "" = none
    std::string event;     // --json's organizer event, "" = none
  } cases[] = {
      {"silent on a remembered port", kFarPort, true, false, false, vq3::Outcome::kNoConnection,
       kNoLoader, "", ""},
      {"in its system on a remembered port", kFarPort, false, false, false,
       vq3::Outcome::kNoConnection, kNoLoader, "", ""},
      {"in its system on a remembered port, ForceDefault", kFarPort, false, false, true,
       vq3::Outcome::kNoConnection, kNoLoader, "", ""},
      {"in its loader on a remembered port", kFarPort, false, true, false, vq3::Outcome::kUpdated,
       "", "Organizer on COM12: waiting in its loader.",
       R"({"event":"organizer","port":"COM12","model":"","system":"","sub":""})"},
      {"in its system on COM3, ForceDefault", kPort, false, false, true, vq3::Outcome::kUpdated, "",
       "Organizer on COM3: TR-150 (SYSTEM V1.00, 1999/04/01).",
       R"({"event":"organizer","port":"COM3","model":"TR-150","system":"SYSTEM V1.00",)"
       R"("sub":"1999/04/01"})"},
  };
  for (const auto& c : cases) {
    for (const vq3cli::OutputMode mode : {vq3cli::OutputMode::kPlain, vq3cli::OutputMode::kJson}) {
      const bool json = mode == vq3cli::OutputMode::kJson;
      SCOPED_TRACE(std::string(c.name) + (json ? ", --json" : ""));
      platform::ScopedVirtualClock clock;
      ASSERT_TRUE(platform::RemoveStateFile(vq3::kRememberedPortsFile));
      Bench bench(orgsim::Variant{}, 0, c.port, c.in_loader);
      if (c.silent) bench.tap().Arm({FaultKind::kSilence, 1});
      if (std::string(c.port) == kFarPort) {
        ASSERT_TRUE(vq3::RememberPort({kFarPort, 1700000000, ""}));
      }
      vq3::LoadedCommandLibrary library(std::vector<std::string>{platform::ProgramDirectory()});
      FILE* out = std::tmpfile();
      FILE* err = std::tmpfile();
      vq3::Outcome outcome;
      {
        const std::string asked = std::string(c.port) == kFarPort ? vq3::kDetect : kPort;
        vq3cli::TerminalUi ui(mode, asked, false, out, err);
        vq3::TKW40Update form(ui, library);
        ui.Follow(form);
        vq3::StartupOptions options;
        options.settings_path = SweepWorld::Get().kit().ini_path;
        options.program_directory = SweepWorld::Get().kit_dir();
        form.FormCreate(options);
        form.ForceDefault = c.force_default;
        outcome = form.BtnUpdateClick();
        form.FormDestroy();
      }
      bench.LetTimePass();
      const std::string text = ReadAll(out) + ReadAll(err);
      EXPECT_EQ(vq3::OutcomeName(outcome), std::string(vq3::OutcomeName(c.outcome))) << text;
      if (!c.sentence.empty()) {
        EXPECT_NE(text.find(c.sentence), std::string::npos) << text;
      }
      const std::string wanted = json ? c.event : c.line;
      const std::vector<std::string> named =
          LinesWith(text, json ? R"("event":"organizer")" : "Organizer on ");
      if (wanted.empty()) {
        EXPECT_TRUE(named.empty()) << text;
      } else {
        EXPECT_EQ(named, std::vector<std::string>{wanted}) << text;
      }
      // What the organizer did: only one in its loader was updated.
      EXPECT_EQ(FlashName(bench.FlashState()),
                std::string(
                    FlashName(c.outcome == vq3::Outcome::kUpdated ? Flash::kImage : Flash::kOld)));
    }
  }
}

// Why a port did not open comes from the libraries that opened it, in the
// words the port layer gives, not from whatever was opened last in this
// process (a port list, a station's other members).
TEST(OpenRefusal, IsTheLibrarysOwnOpen) {
  vq3::LoadedCommandLibrary library(std::vector<std::string>{platform::ProgramDirectory()});
  std::string why;
  ASSERT_TRUE(library.BindCommandLibrary(&why)) << why;
  ASSERT_TRUE(library.TPXInit(0));
  const struct {
    const char* name;
    const char* port;
    bool device_there;
  } cases[] = {
      {"a path that names nothing", "/nonexistent/vq3-port", false},
      {"not a port name", "vq3-port", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(library.TPXOpen(c.port));
    const std::string words = platform::LastOpenReason();
    ASSERT_FALSE(words.empty());
    // Another open in the process, after the library's.
    EXPECT_EQ(platform::OpenSerial("/nonexistent/another-port"), -1);
    const vq3::CommandLibrary::OpenRefusal refusal = library.WhyNotOpened();
    EXPECT_EQ(refusal.why, words);
    EXPECT_EQ(refusal.device_there, c.device_there);
  }
  library.FreeLibrary();
}

INSTANTIATE_TEST_SUITE_P(
    Formatter, Verdicts,
    ::testing::Values(
        *std::find_if(std::begin(orgsim::kNamedVariants), std::end(orgsim::kNamedVariants),
                      [](const auto& v) { return v.name == "specified"; }),
        *std::find_if(std::begin(orgsim::kNamedVariants), std::end(orgsim::kNamedVariants),
                      [](const auto& v) { return v.name == "format-returns-to-loader"; })),
    [](const ::testing::TestParamInfo<orgsim::NamedVariant>& info) {
      std::string name(info.param.name);
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace sweep
