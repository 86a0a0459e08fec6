#include "cmdlib/progress.h"

#include "cmdlib/cmdlib_texts.h"
#include "cmdlib/library_state.h"
#include "platform/trace.h"
#include "platform/windows.h"

namespace tpx {

void PostProgress(uintptr_t kind, intptr_t value) {
  const LibraryState& state = State();
  if (state.useWindowMessages == 0 || state.currentConnection == nullptr) return;
  // A window that is gone or a full queue is no reason to stop the run.
  (void)platform::PostMessage(state.currentConnection->ownerWindow, state.progressMessage, kind,
                              value);
}

void TraceText(const char* text) {
  platform::Trace(text);
}

void TraceStatus(StatusText index) {
  TraceText(tpx_text::kStatusTexts[index]);
}

}  // namespace tpx
