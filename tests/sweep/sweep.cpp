#include "tests/sweep/sweep.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/clock.h"
#include "platform/modules.h"
#include "platform/serial.h"
#include "platform/user_state.h"
#include "tests/support/temp_dir.h"
#include "updater/core/report/outcome_detail.h"
#include "updater/core/store/remembered_ports.h"
#include "updater/core/user_interface.h"
#include "updater/core/workflow/command_library.h"

namespace sweep {
namespace {

constexpr char kOrganizerPort[] = "COM3";  // Detect first passes two empty ports
constexpr int kScannedPorts = 9;
constexpr uint32_t kKitKb = 72;
constexpr uint32_t kFlashBanks = 16;  // 128 KB: the 72 KB image and flash it leaves alone
// Calls of that update that erase or sum flash (RemoteProg64k, bank 8's first
// block, the checksum): each runs as long as a slow organizer's routines.
constexpr uint32_t kSlowCalls = 3;

// The ports COM1 to COM9: the organizer's, and lines with nothing on them
// (unplugged: they open and fail at once, as a port without a device would).
class Ports {
 public:
  explicit Ports(FaultTap& tap) : tap_(tap) {
    for (int n = 1; n <= kScannedPorts; ++n) {
      const std::string name = "COM" + std::to_string(n);
      if (name == kOrganizerPort) continue;
      auto empty = std::make_shared<platform::MemoryLine>();
      empty->HangUp();
      platform::RegisterInProcessLine(name, empty);
    }
    PlugIn();
  }
  ~Ports() {
    for (int n = 1; n <= kScannedPorts; ++n)
      platform::UnregisterInProcessLine("COM" + std::to_string(n));
  }
  // A new device on the organizer's port, as after plugging the cable in again.
  void PlugIn() {
    line_ = std::make_shared<HostLine>(tap_);
    platform::RegisterInProcessLine(kOrganizerPort, line_);
  }
  // The organizer lives on after the program let go of the port: it acts
  // on what it took (the format call once its 50 ms pause is over).
  void LetTimePass() {
    platform::CurrentClock().Sleep(1000);
    line_->InputQueued();
  }
  bool gone() const { return line_->Gone(); }

 private:
  FaultTap& tap_;
  std::shared_ptr<HostLine> line_;
};

bool FlashHoldsImage(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& image) {
  return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

// The program as a user runs it: start, Update, and after a failure the
// RESET switch and one more Update with "Detect".
class Session {
 public:
  explicit Session(const orgsim::Variant& variant = {})
      : world_(SweepWorld::Get()),
        variant_(variant),
        organizer_(OrganizerConfig(world_.kit(), variant)),
        tap_(organizer_),
        ports_(tap_),
        initial_flash_(organizer_.Flash()),
        library_(std::vector<std::string>{platform::ProgramDirectory()}) {
    // Each run starts with nothing remembered.
    if (!platform::RemoveStateFile(vq3::kRememberedPortsFile)) {
      std::fprintf(stderr, "sweep: the remembered ports could not be cleared\n");
      std::abort();
    }
  }

  RunResult Run(Fault fault, const std::string& settings = {}) {
    RunResult r;
    tap_.Arm(fault);
    vq3::TKW40Update form(ui_, library_);
    vq3::StartupOptions options;
    options.settings_path = settings.empty() ? world_.kit().ini_path : settings;
    options.program_directory = world_.kit_dir();
    form.FormCreate(options);
    if (form.SettingsError) {
      r.violations.push_back("start-up failed: " + Messages());
      return r;
    }
    r.outcome = TimedUpdate(form, &r.virtual_ms, &r.violations);
    ports_.LetTimePass();
    r.told_may_not_be = FormatNotKnownTold(r.outcome);
    r.fired = tap_.fired();
    r.applicable = tap_.applicable();
    if (!r.applicable) return r;
    CheckTruthful(r);
    Classify(fault.kind, r);
    const Request at = tap_.request_at_fault();
    r.on_answered_request = LineOnly(fault.kind) && tap_.fault_in_loader() &&
                            (at == Request::kCall || at == Request::kReady || at == Request::kRead);
    r.taken_twice = tap_.taken_twice();
    if (r.outcome == vq3::Outcome::kUpdated) {
      r.bank_formatted = organizer_.GetSummary().databank_formatted;
      r.cannot_tell = !r.bank_formatted && FormatCallLostUnseen(fault.kind);
      r.recovered = r.bank_formatted || r.cannot_tell;
      if (!r.recovered) r.violations.push_back("updated, but the data bank is not formatted");
      CheckTakenOnce(r);
      return r;
    }
    // The user plugs the cable in again if it came out, presses RESET and
    // then Update with "Detect".
    if (ports_.gone()) ports_.PlugIn();
    tap_.Arm({fault.kind, 0});
    tap_.Revive();
    organizer_.Reset(/*port_open=*/false);
    ui_.selected = vq3::kDetect;
    r.recovery_outcome = TimedUpdate(form, &r.recovery_ms, &r.violations);
    ports_.LetTimePass();
    const bool whole = FlashHoldsImage(organizer_.Flash(), world_.kit().image);
    r.bank_formatted = organizer_.GetSummary().databank_formatted;
    r.taken_twice += tap_.taken_twice();
    CheckTakenOnce(r);
    const bool ended = whole && (r.recovery_outcome == vq3::Outcome::kUpdated ||
                                 r.recovery_outcome == vq3::Outcome::kNewest);
    r.recovered = ended && (r.bank_formatted || r.told_may_not_be);
    if (!r.recovered) {
      std::string why = std::string("not recovered: ") + vq3::OutcomeName(r.recovery_outcome);
      if (!whole) why.append(", flash is not the image");
      if (ended) why.append(", the data bank is not formatted and the user was not told");
      r.violations.push_back(why.append("; ").append(Messages()));
    }
    return r;
  }

  uint32_t data_frames() const { return tap_.data_frames(); }
  const std::map<uint32_t, std::vector<uint8_t>>& calls() const { return tap_.calls(); }

 private:
  static orgsim::Config OrganizerConfig(const orgsim::Kit& kit, const orgsim::Variant& variant) {
    orgsim::Config config;
    config.variant = variant;
    config.flash_banks = kFlashBanks;
    config.startup_jump_at = kit.jreprog & 0xFFFF;
    return config;
  }

  vq3::Outcome TimedUpdate(vq3::TKW40Update& form, uint32_t* ms,
                           std::vector<std::string>* violations) {
    ui_.boxes.clear();
    const platform::Tick start = platform::TickCount();
    tap_.ArmWatchdog(start + kWatchdogMs);
    const vq3::Outcome outcome = form.BtnUpdateClick();
    tap_.DisarmWatchdog();
    *ms = platform::TickCount() - start;
    if (tap_.watchdog_fired()) {
      violations->push_back("hung: the line was pulled after " +
                            std::to_string(kWatchdogMs / 60000) + " min");
    } else if (*ms > kBoundMs + kSlowCalls * variant_.slow_routine_ms) {
      violations->push_back("took " + std::to_string(*ms / 1000) + " s of virtual time");
    }
    return outcome;
  }

  // Rule 2: the outcome the organizer's state bears out.
  void CheckTruthful(RunResult& r) {
    const std::vector<uint8_t> flash = organizer_.Flash();
    const orgsim::Summary summary = organizer_.GetSummary();
    // The organizer is no longer where a plain "Detect" finds it once it left its system.
    const bool touched = flash != initial_flash_ || organizer_.InLoader();
    const bool remembered = vq3::FindRememberedPort(kOrganizerPort).has_value();
    switch (r.outcome) {
      case vq3::Outcome::kUpdated:
        if (!FlashHoldsImage(flash, world_.kit().image) || summary.checksum_result != "pass") {
          r.violations.push_back("success reported, but the flash is not the confirmed image");
        }
        if (remembered) r.violations.push_back("success, but the port is still remembered");
        return;
      case vq3::Outcome::kNoConnection:
        if (touched)
          r.violations.push_back("no connection reported, but the organizer was touched");
        if (remembered) {
          r.violations.push_back(
              "the organizer never left its system, but its port stays remembered");
        }
        return;
      case vq3::Outcome::kInterrupted:
        if (touched && !remembered)
          r.violations.push_back("interrupted, but the port was not remembered");
        return;
      default:
        r.violations.push_back(std::string("outcome \"") + vq3::OutcomeName(r.outcome) +
                               "\": " + Messages());
        return;
    }
  }

  // The format call was taken by a loader stuck busy, which answers it with
  // nothing, or lost in a power dip that restarted the organizer into its new
  // system: the host sees what a formatter shows, the one after an ACK, the
  // other after a missing ACK, and nothing on the line tells them apart. (A
  // loader that refuses the call says so, and is heard.)
  bool FormatCallLostUnseen(FaultKind kind) {
    const std::optional<TPXTransferAccount> account = library_.TransferAccount();
    const bool unseen = kind == FaultKind::kBusy || kind == FaultKind::kReset;
    return unseen && account && account->step == 7 && tap_.request_at_fault() == Request::kCall;
  }

  // The run ended interrupted past the checksum with the format call
  // unconfirmed: its sentence says the data bank may not be formatted.
  bool FormatNotKnownTold(vq3::Outcome outcome) {
    const std::optional<TPXTransferAccount> account = library_.TransferAccount();
    return outcome == vq3::Outcome::kInterrupted && account && vq3::FormatMayBeMissing(*account);
  }

  // Rule 4: no packet reaches the organizer twice, on the line or in its own count.
  void CheckTakenOnce(RunResult& r) {
    const orgsim::Summary summary = organizer_.GetSummary();
    r.taken_twice = std::max(r.taken_twice, summary.loader_requests_taken_twice);
    r.programmed_twice = summary.blocks_programmed_twice;
    r.calls_run_twice = summary.routine_calls_run_twice;
    if (r.taken_twice != 0) {
      std::string what = std::to_string(r.taken_twice) + " loader request(s) taken twice";
      for (const std::string& t : summary.taken_twice) what.append("; ").append(t);
      r.violations.push_back(what);
    }
    if (r.programmed_twice != 0)
      r.violations.push_back(std::to_string(r.programmed_twice) +
                             " flash block(s) programmed twice");
    if (r.calls_run_twice != 0)
      r.violations.push_back(std::to_string(r.calls_run_twice) + " routine(s) run twice");
  }

  // A fault on the line alone leaves the organizer's loader alive: such a run
  // may end interrupted only where no one can tell whether a packet was taken.
  void Classify(FaultKind kind, RunResult& r) {
    if (r.outcome != vq3::Outcome::kInterrupted || !LineOnly(kind)) return;
    r.loader_alive = true;
    r.said = Messages();
    const std::optional<TPXTransferAccount> account = library_.TransferAccount();
    const int32_t step = account && account->phase == TPX_PHASE_STEPS ? account->step : -1;
    if (!tap_.fault_in_loader()) {
      r.why = "normal-mode exchange";
    } else if (step == 7) {
      r.why = "format call unacknowledged";
    } else if (step == 0) {
      r.why = "tuning call, answered at the new speed";
    } else if (tap_.request_at_fault() == Request::kWriteRequest) {
      r.why = "write request unacknowledged";
    } else if (kind == FaultKind::kTruncated && variant_.holds_cut_frame) {
      // Only more bytes end a frame held open, and only a request may follow.
      r.why = "a frame cut short, held open by the organizer";
    }
  }
  static bool LineOnly(FaultKind kind) {
    switch (kind) {
      case FaultKind::kBadChecksum:
      case FaultKind::kTruncated:
      case FaultKind::kGarbageBefore:
      case FaultKind::kSynLost:
      case FaultKind::kSynDoubled:
      case FaultKind::kAckLost:
      case FaultKind::kAckDoubled:
      case FaultKind::kNoise:
        return true;
      default:
        return false;
    }
  }

  std::string Messages() const {
    std::string all;
    for (const RecordingUi::Box& box : ui_.boxes) {
      if (!all.empty()) all.append(" | ");
      if (box.startup) all.append("start-up: ");
      all.append(box.caption).append(": ").append(box.text);
      if (box.startup || !box.detail.empty())
        all.append(" [").append(box.detail.Lines()).append("]");
    }
    return all;
  }

  SweepWorld& world_;
  orgsim::Variant variant_;
  orgsim::VirtualOrganizer organizer_;
  FaultTap tap_;
  Ports ports_;
  std::vector<uint8_t> initial_flash_;
  vq3::LoadedCommandLibrary library_;
  RecordingUi ui_{vq3::kDetect};
};

}  // namespace

SweepWorld& SweepWorld::Get() {
  static SweepWorld world;
  return world;
}

SweepWorld::SweepWorld() : kit_dir_(root_ / "kit") {
  // The user's state and port links in the test's own folders: no real port is looked at.
  setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  unsetenv("VQ3_TRACE");
  auto kit = orgsim::WriteKit(kit_dir_, kKitKb, /*scrambled=*/false);
  if (kit) {
    kit_ = *kit;
  } else {
    error_ = kit.error();
  }
}

CleanRun RunClean(const orgsim::Variant& variant) {
  platform::ScopedVirtualClock clock;
  Session session(variant);
  CleanRun clean;
  clean.result = session.Run({FaultKind::kSilence, 0});
  clean.data_frames = session.data_frames();
  clean.calls = session.calls();
  return clean;
}

RunResult RunWithFault(Fault fault, const std::string& settings, const orgsim::Variant& variant) {
  platform::ScopedVirtualClock clock;
  Session session(variant);
  return session.Run(fault, settings);
}

std::string SweepWorld::SettingsAtSpeed(uint32_t baud) {
  const std::string path = kit_dir_ + "/VQ3UPD-" + std::to_string(baud) + ".ini";
  std::string text = vq3test::ReadFile(kit_.ini_path);
  const std::string from = "BaudRate=38400";
  const size_t at = text.find(from);
  if (at == std::string::npos) return {};
  text.replace(at, from.size(), "BaudRate=" + std::to_string(baud));
  std::ofstream(path, std::ios::trunc) << text;
  return path;
}

void KindTally::Add(uint32_t packet, const RunResult& r) {
  if (!r.applicable) {
    ++not_applicable;
    return;
  }
  ++runs;
  if (r.outcome == vq3::Outcome::kUpdated) {
    ++successes;
  } else {
    ++failures[vq3::OutcomeName(r.outcome)];
  }
  if (r.recovered) {
    ++recoveries;
    if (r.bank_formatted) {
      ++recovered_formatted;
    } else if (r.told_may_not_be) {
      ++recovered_told;
    } else {
      ++recovered_cannot_tell;
    }
  }
  if (!r.bank_formatted && !r.told_may_not_be && !r.cannot_tell &&
      (r.outcome == vq3::Outcome::kUpdated || r.recovery_outcome == vq3::Outcome::kUpdated ||
       r.recovery_outcome == vq3::Outcome::kNewest)) {
    ++unformatted_untold;
  }
  if (r.outcome == vq3::Outcome::kInterrupted) interrupted_ms.push_back(r.virtual_ms);
  if (r.loader_alive) {
    ++loader_alive;
    ++reasons[r.why.empty() ? "unexplained" : r.why];
    if (r.why.empty()) unexplained.push_back("N=" + std::to_string(packet) + ": " + r.said);
  }
  taken_twice += r.taken_twice;
  programmed_twice += r.programmed_twice;
  calls_run_twice += r.calls_run_twice;
  if (r.on_answered_request) {
    ++answered_runs;
    if (r.outcome == vq3::Outcome::kUpdated) {
      ++answered_healed;
    } else if (!r.why.empty()) {
      ++answered_explained;
    }
  }
  if (r.virtual_ms > largest_ms) largest_at = packet;
  largest_ms = std::max(largest_ms, r.virtual_ms);
  largest_recovery_ms = std::max(largest_recovery_ms, r.recovery_ms);
  for (const std::string& v : r.violations)
    violations.push_back("N=" + std::to_string(packet) + ": " + v);
}

std::string TableHeader() {
  char line[256];
  std::snprintf(line, sizeof line, "%-24s %5s %4s %7s %-34s %9s %7s %8s %6s %6s %5s %5s %9s %9s\n",
                "fault kind", "runs", "n/a", "success", "failures (message: runs)", "recovered",
                "rec fmt", "rec told", "unseen", "silent", "alive", "twice", "max vt s",
                "max rec s");
  return line;
}

std::string TableRow(FaultKind kind, const KindTally& t) {
  std::string failures;
  for (const auto& [name, count] : t.failures) {
    if (!failures.empty()) failures.append(", ");
    failures.append(name).append(": ").append(std::to_string(count));
  }
  if (failures.empty()) failures.push_back('-');
  char line[512];
  std::snprintf(line, sizeof line,
                "%-24s %5u %4u %7u %-34s %9u %7u %8u %6u %6u %5u %5u %9.1f %9.1f\n", KindName(kind),
                t.runs, t.not_applicable, t.successes, failures.c_str(), t.recoveries,
                t.recovered_formatted, t.recovered_told, t.recovered_cannot_tell,
                t.unformatted_untold, t.loader_alive, t.taken_twice + t.programmed_twice,
                t.largest_ms / 1000.0, t.largest_recovery_ms / 1000.0);
  return line;
}

std::string VariantSummary(const std::string& variant, const std::vector<KindTally>& tallies) {
  uint32_t runs = 0, interrupted = 0, alive = 0, twice = 0;
  uint32_t requests_twice = 0, blocks_twice = 0, calls_twice = 0;
  uint32_t answered = 0, healed = 0, explained = 0;
  uint32_t formatted = 0, told = 0, unseen = 0, untold = 0;
  std::map<std::string, uint32_t> reasons;
  std::vector<uint32_t> times;
  for (const KindTally& t : tallies) {
    runs += t.runs;
    alive += t.loader_alive;
    twice += t.taken_twice + t.programmed_twice;
    requests_twice += t.taken_twice;
    blocks_twice += t.programmed_twice;
    calls_twice += t.calls_run_twice;
    answered += t.answered_runs;
    healed += t.answered_healed;
    explained += t.answered_explained;
    formatted += t.recovered_formatted;
    told += t.recovered_told;
    unseen += t.recovered_cannot_tell;
    untold += t.unformatted_untold;
    for (const auto& [why, n] : t.reasons) reasons[why] += n;
    times.insert(times.end(), t.interrupted_ms.begin(), t.interrupted_ms.end());
  }
  interrupted = static_cast<uint32_t>(times.size());
  std::sort(times.begin(), times.end());
  const double median = times.empty() ? 0 : times[times.size() / 2] / 1000.0;
  char line[256];
  std::snprintf(line, sizeof line,
                "organizer \"%s\": %u runs, %u interrupted (median %.1f s virtual), %u with the "
                "loader alive, %u taken or programmed twice\n",
                variant.c_str(), runs, interrupted, median, alive, twice);
  std::string out = line;
  std::snprintf(line, sizeof line,
                "  taken twice: %u loader requests, %u flash blocks programmed, %u routines run\n"
                "  line faults on a call, ready query or read: %u runs, %u healed, %u explained\n",
                requests_twice, blocks_twice, calls_twice, answered, healed, explained);
  out += line;
  std::snprintf(line, sizeof line,
                "  recovered with the data bank formatted: %u; told it may not be: %u; format "
                "call lost where no host can tell: %u; left unformatted without saying: %u\n",
                formatted, told, unseen, untold);
  out += line;
  for (const auto& [why, n] : reasons)
    out += "  line stopped: " + why + ": " + std::to_string(n) + "\n";
  return out;
}

}  // namespace sweep
