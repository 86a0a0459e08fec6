/*
 * Keeps the progress dialog's state. The constructor registers the progress message and makes a
 * window whose messages go to WndProc, where the command library reports position and total; every
 * setter stores its value and calls Changed so the front end repaints.
 */
#include "updater/core/workflow/progress_dialog.h"

#include "updater/core/user_interface.h"
#include "updater/core/workflow/command_library.h"

namespace vq3 {

TPatProgress::TPatProgress() {
  progressMsgId_ = platform::RegisterMessage(kProgressMessageName);
  window_ = platform::CreateWindow([this](platform::WindowId, uint32_t msg, uintptr_t wparam,
                                          intptr_t lparam) { WndProc(msg, wparam, lparam); });
}

TPatProgress::~TPatProgress() {
  platform::DestroyWindow(window_);
}

bool TPatProgress::WndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  // Without a registered id nothing is progress: message 0 is not ours.
  if (progressMsgId_ == 0 || msg != progressMsgId_) return false;
  if (wparam == kProgressPosition) {
    position_ = static_cast<int>(lparam);
    positionReported_ = true;
    // A position from the library turns Cancel off, and nothing in this class turns it on again.
    cancelEnabled_ = false;
  } else if (wparam == kProgressTotal) {
    // Any other wparam under the progress id changes nothing but still repaints below.
    maximum_ = static_cast<int>(lparam);
  }
  Changed();  // every kind repaints the bar at once
  return true;
}

void TPatProgress::SetStatusText(const std::string& text) {
  status_ = text;
  Changed();
}

void TPatProgress::BtnCancelClick(UserInterface& ui, CommandLibrary& library) {
  if (ui.ShowMessage("Really quit?", "CAUTION!", kMbYesNo | kMbIconStop, {}) == kIdYes) {
    ConfirmedCancel(library);
  }
}

void TPatProgress::ConfirmedCancel(CommandLibrary& library) {
  // Sets the flag the workflow polls, then passes 1 to TPXUserCancel; RunUpdate passes 0 to clear
  // it.
  cancelled_ = true;
  library.TPXUserCancel(1);
}

void TPatProgress::SetPosition(int position) {
  position_ = position;
  positionReported_ = false;
  Changed();
}

void TPatProgress::SetDurationText(const std::string& text) {
  duration_ = text;
  Changed();
}

void TPatProgress::DisableCancel() {
  cancelEnabled_ = false;
  Changed();
}

void TPatProgress::Show(bool visible) {
  visible_ = visible;
  Changed();
}

}  // namespace vq3
