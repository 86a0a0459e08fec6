#include "cmdlib/repro_engine.h"

#include "cmdlib/cmdlib_texts.h"
#include "cmdlib/library_state.h"
#include "cmdlib/progress.h"
#include "cmdlib/repro_files.h"
#include "cmdlib/repro_remote.h"
#include "cmdlib/repro_steps.h"
#include "cmdlib/system_commands.h"
#include "platform/trace.h"

namespace tpx {
namespace {

constexpr uint8_t kLoaderReady = 0x00;  // reply to the ready query

bool Cancelled() {
  return State().userCancel != 0;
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
  uint8_t tries = 0;  // the trace counts in 8 bits, as the loader's log did
  platform::Tracef(tpx_text::kReadyWaitFormat, tries);
  if (Cancelled()) return false;
  platform::Tick give_up = platform::TickCount() + kReadyWaitLimitMs;
  for (;;) {
    uint8_t reply = 0;
    if (!SendRequest({.op = kReproOpReady}) || !ReceiveByte(&reply)) return false;
    if (reply == kLoaderReady) break;
    ++tries;
    platform::Tracef(tpx_text::kReadyWaitFormat, tries);
    if (Cancelled()) return false;
    if (platform::DeadlinePassed(platform::TickCount(), give_up)) {
      TraceText("Remote terminal not ready.\n");
      return false;
    }
  }
  State().reproStatus = kReproUnderWay;
  return true;
}

bool RunReproSteps() {
  for (const ReproStep& step : kReproSteps) {
    TraceStatus(step.text);
    uint8_t code = step.operation();
    if (Cancelled() || code != 0) return false;
  }
  TraceStatus(kTextFinish);
  State().reproStatus = kReproEnded;
  return true;
}

uint8_t WsysPatchSendVQ3(const char* rom_path, const char* map_path, int32_t transfer_baud,
                         int32_t send_command) {
  if (rom_path == nullptr || map_path == nullptr) return 0;
  CommandConnection& c = *Connection();
  if (!LoadReproFiles(rom_path, map_path, c.portHandle, transfer_baud)) return 0;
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
    const Taken patch = SendPatchCommand();
    ok = patch == Taken::kYes;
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
