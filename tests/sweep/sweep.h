// One run of the sweep: the application's whole workflow (its core, the real
// libTPXCmd.so and libZEPComm.so loaded by name) against the virtual organizer
// on COM3, with one fault on the line, in virtual time; then the RESET and one
// more Update with "Detect".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "orgsim/orgsim.h"
#include "tests/support/temp_dir.h"
#include "tests/sweep/fault_line.h"
#include "updater/core/workflow/update_form.h"

namespace sweep {

// No single update may take longer than this in virtual time. The slowest
// path is a loader that stays busy: the ready loop gives up after 2 minutes.
// Any other fault costs at most a few of the link's waits (two 10-second ENQ
// phases, a 10-second status wait, or the 75 s a call's answer may take) on
// top of the 15 s a whole update takes, and a slow organizer's routines.
constexpr uint32_t kBoundMs = 3 * 60 * 1000;
// A run still going after this is hung: the line is pulled to end it.
constexpr uint32_t kWatchdogMs = 60 * 60 * 1000;

// Answers every box with OK and keeps each as it was shown, for the sweep
// and the verdict table alike.
class RecordingUi : public vq3::UserInterface {
 public:
  struct Box {
    std::string caption, text;
    vq3::BoxDetail detail;
    bool startup = false;  // the start-up failure's report, not a box of the run
  };

  explicit RecordingUi(std::string port) : selected(std::move(port)) {}

  int ShowMessage(const std::string& text, const std::string& caption, uint32_t /*style*/,
                  const vq3::BoxDetail& detail) override {
    boxes.push_back({caption, text, detail});
    return vq3::kIdOk;
  }
  void ReportStartupFailure(const std::string& text, const std::string& caption,
                            const vq3::BoxDetail& detail) override {
    boxes.push_back({caption, text, detail, true});
  }
  bool KeyHeld(vq3::ModifierKey /*key*/) override { return false; }
  void AddPort(const std::string& /*name*/) override {}
  std::string PortText() override { return selected; }
  void SelectPort(const std::string& name) override { selected = name; }
  void SetCaption(const std::string& /*caption*/) override {}
  void EnableMainWindow(bool /*enable*/) override {}
  void CloseProgram() override {}
  void TraceText(const std::string& text, const vq3::TraceFacts& /*facts*/) override {
    if (on_trace) on_trace(text);
  }

  std::string selected;
  std::vector<Box> boxes;
  std::function<void(const std::string&)> on_trace;
};

struct RunResult {
  bool applicable = true;  // frame N carried what the fault needs
  bool fired = false;
  vq3::Outcome outcome = vq3::Outcome::kUpdated;
  uint32_t virtual_ms = 0;  // the faulted Update
  // Rule 3: the flash ends as the image and the data bank formatted, or the
  // user was told it may not be.
  bool recovered = false;
  bool bank_formatted = false;   // the organizer's data bank, at the end
  bool told_may_not_be = false;  // the faulted run said the format is not known
  // The data bank is not formatted, nobody said so, and no host can tell:
  // the loader took the format call and did not run it, or a power dip took
  // it and restarted the organizer into its new system, as its formatter
  // would have.
  bool cannot_tell = false;
  vq3::Outcome recovery_outcome = vq3::Outcome::kUpdated;
  uint32_t recovery_ms = 0;
  std::vector<std::string> violations;  // rules 1 to 3, in words
  // The faulted update ended interrupted with the organizer's loader alive
  // and only the line out of step; `why` names the reason it may (empty: it
  // should have been healed).
  bool loader_alive = false;
  std::string why;
  std::string said;               // what the user was shown then
  uint32_t taken_twice = 0;       // host packets, in the organizer's summary and on the line
  uint32_t programmed_twice = 0;  // flash programmed twice since its erase
  uint32_t calls_run_twice = 0;   // routines the organizer ran twice
  // A line fault on a request answered at once or by its routine (a call, a
  // ready query, a read) while the organizer was in its loader.
  bool on_answered_request = false;
};

// The kit, the folders and the user's state, made once per process.
class SweepWorld {
 public:
  static SweepWorld& Get();
  const orgsim::Kit& kit() const { return kit_; }
  const std::string& kit_dir() const { return kit_dir_; }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The kit's settings with another transfer speed, written beside them;
  // empty when the kit's settings name no speed to change.
  std::string SettingsAtSpeed(uint32_t baud);

 private:
  SweepWorld();
  // The process's one world goes at its exit, with every file it wrote.
  vq3test::TempDir root_;
  std::string kit_dir_, error_;
  orgsim::Kit kit_;
};

// The data frames a fault-free update puts on the line, and its virtual time.
struct CleanRun {
  RunResult result;
  uint32_t data_frames = 0;
  std::map<uint32_t, std::vector<uint8_t>> calls;  // the host's calls by data frame
};
CleanRun RunClean(const orgsim::Variant& variant = {});
// `settings`: another settings file for the run (default: the kit's own);
// `variant`: the organizer's reading of what its protocol leaves open.
RunResult RunWithFault(Fault fault, const std::string& settings = {},
                       const orgsim::Variant& variant = {});

// The table of the issue: per fault kind, the runs, their outcomes and
// recoveries, the largest virtual time.
struct KindTally {
  uint32_t runs = 0, not_applicable = 0, successes = 0, recoveries = 0;
  // Of the recoveries: the data bank formatted, or the user told it may not be.
  uint32_t recovered_formatted = 0, recovered_told = 0, recovered_cannot_tell = 0;
  // Runs that ended with the flash the image and the bank unformatted, untold.
  uint32_t unformatted_untold = 0;
  std::map<std::string, uint32_t> failures;  // outcome name -> runs
  uint32_t largest_ms = 0, largest_recovery_ms = 0;
  uint32_t largest_at = 0;                  // N of the slowest faulted update
  uint32_t loader_alive = 0;                // interrupted runs the line alone stopped
  std::map<std::string, uint32_t> reasons;  // ... by the reason each may stop
  uint32_t taken_twice = 0, programmed_twice = 0, calls_run_twice = 0;
  // Runs with a fault on a call, a ready query or a read; those that ended
  // in success anyway, and those that did not but were explained.
  uint32_t answered_runs = 0, answered_healed = 0, answered_explained = 0;
  std::vector<uint32_t> interrupted_ms;  // virtual time of each interrupted run
  std::vector<std::string> unexplained;  // "N=12: what the user was shown"

  std::vector<std::string> violations;  // "N=12: ..."
  void Add(uint32_t packet, const RunResult& r);
};
std::string TableHeader();
std::string TableRow(FaultKind kind, const KindTally& tally);
// One organizer variant's totals: interrupted runs, those the line alone
// stopped by reason, their median virtual time.
std::string VariantSummary(const std::string& variant, const std::vector<KindTally>& tallies);

}  // namespace sweep
