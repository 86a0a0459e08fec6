#include "linklib/link_state.h"

namespace zep {

LinkState& State() {
  // Never destroyed: a client may close its port from its own exit handler
  // or unload hook, after the static objects of the process are gone.
  static LinkState* state = new LinkState;
  return *state;
}

void ResetState() {
  LinkState& s = State();
  s.error_status = kStatusOk;
  s.message_id = 0;
  s.cancel_flag = 0;
  s.format_text = "%d bytes.";
  s.open_event = false;
  s.unread_count = 0;
  s.read_position = 0;
  s.timer.ReleaseAll();
  EndDialogue();
}

void EndDialogue() {
  LinkState& s = State();
  s.loader_dialogue = false;
  s.enq_taken = false;
  s.routine_running = false;
  s.last_received.reset();
}

}  // namespace zep
