#include "cmdlib/repro_engine.h"

#include <cassert>

#include "cmdlib/cmdlib_texts.h"
#include "cmdlib/library_state.h"
#include "cmdlib/progress.h"
#include "cmdlib/repro_files.h"
#include "cmdlib/repro_remote.h"
#include "cmdlib/repro_steps.h"
#include "cmdlib/system_commands.h"
#include "cmdlib/transfer_account.h"
#include "platform/trace.h"

namespace tpx {
namespace {

constexpr uint8_t kLoaderReady = 0x00;  // reply to the ready query

bool Cancelled() {
  return State().userCancel != 0;
}

// A run's phases only move forward, from the files read to the steps ended:
// the account tells a client how far the run got, never a step back.
void EnterPhase(int32_t phase) {
  assert(phase > Account().phase && "a run's phases only move forward");
  Account().phase = phase;
}

}  // namespace

EngineState& Engine() {
  // Process-wide, like the connection; nothing uses it after the exit handlers.
  static EngineState state;
  return state;
}

// The loader answers "busy" while it gets ready, a matter of a few queries.
// One that stays busy for two minutes is stuck; the run then gives up before
// anything was changed, as the progress window may offer no way to cancel.
// A cancel request ends the loop at its next reply as well.
bool WaitForRemote() {
  EnterPhase(TPX_PHASE_READY_WAIT);
  TPXTransferAccount& account = Account();
  const auto stopped = [&account](int32_t cause) {
    account.cause = Cancelled() ? TPX_CAUSE_CANCELLED : cause;
    return false;
  };
  uint8_t tries = 0;  // the trace counts in 8 bits, as the loader's log did
  ++account.counters_traced;
  platform::Tracef(tpx_text::kReadyWaitFormat, tries);
  if (Cancelled()) return stopped(TPX_CAUSE_CANCELLED);
  platform::Tick give_up = platform::TickCount() + kReadyWaitLimitMs;
  for (;;) {
    uint8_t reply = 0;
    if (!SendRequest({.op = kReproOpReady}) || !ReceiveByte(&reply)) {
      return stopped(SilenceCause());
    }
    ++account.ready_answers;
    account.loader_entered = TPX_TAKEN_SURELY;
    if (reply == kLoaderReady) break;
    ++tries;
    ++account.counters_traced;
    platform::Tracef(tpx_text::kReadyWaitFormat, tries);
    if (Cancelled()) return stopped(TPX_CAUSE_CANCELLED);
    if (platform::DeadlinePassed(platform::TickCount(), give_up)) {
      TraceText("Remote terminal not ready.\n");
      return stopped(TPX_CAUSE_BUSY);
    }
  }
  State().reproStatus = kReproUnderWay;
  return true;
}

bool RunReproSteps() {
  EnterPhase(TPX_PHASE_STEPS);
  for (const ReproStep& step : kReproSteps) {
    Account().step = static_cast<int32_t>(&step - kReproSteps);  // its text belongs to it
    TraceStatus(step.text);
    uint8_t code = step.operation();
    if (code == 0 && Cancelled()) Account().cause = TPX_CAUSE_CANCELLED;  // noticed after the step
    if (Cancelled() || code != 0) return false;
  }
  TraceStatus(kTextFinish);
  EnterPhase(TPX_PHASE_ENDED);
  State().reproStatus = kReproEnded;
  return true;
}

uint8_t WsysPatchSendVQ3(const char* rom_path, const char* map_path, int32_t transfer_baud,
                         int32_t send_command) {
  StartAccount();
  if (rom_path == nullptr || map_path == nullptr) {
    Account().cause = TPX_CAUSE_FILES;
    return 0;
  }
  CommandConnection& c = *Connection();
  if (!LoadReproFiles(rom_path, map_path, c.portHandle, transfer_baud)) {
    Account().cause = TPX_CAUSE_FILES;
    return 0;
  }
  Account().files_loaded = 1;
  // Released on every way out, an exception included.
  // The loader's dialogue ends with the run, on every way out: the organizer
  // is back in its system or the port is closed next.
  struct Release {
    bool loader_dialogue = false;
    ~Release() {
      ReleaseReproFiles();
      if (!loader_dialogue) return;
      CommandConnection& c = *Connection();
      c.ZEPSetDialogue(c.portHandle, ZEP_DIALOGUE_NORMAL);
    }
  } release;
  bool ok = true;
  if ((send_command & 0xFF) != 0) {
    EnterPhase(TPX_PHASE_PATCH_COMMAND);
    Account().request = TPX_REQUEST_PATCH_COMMAND;
    const Taken patch = SendPatchCommand();
    ok = patch == Taken::kYes;
    Account().request_taken = Account().loader_entered = AsAccountTaken(patch);
    if (!ok) Account().cause = Cancelled() ? TPX_CAUSE_CANCELLED : SilenceCause();
    // Once "WSYS PATCH SEND" was delivered, or may have been, the organizer
    // has left its system for its loader, where only a new run can recover
    // it. A run that ends before the loader answered (busy too long,
    // cancelled, silent, the command unacknowledged) therefore reports the
    // reprogramming as begun, so that the application remembers the port for
    // its next "Detect" instead of telling "no connection".
    if (patch != Taken::kNo) State().reproStatus = kReproUnderWay;
  }
  // From the first ready query on, every packet is a request to the loader.
  if (ok) release.loader_dialogue = c.ZEPSetDialogue(c.portHandle, ZEP_DIALOGUE_LOADER) != 0;
  ok = ok && WaitForRemote() && RunReproSteps();
  return ok ? 1 : 0;
}

}  // namespace tpx
