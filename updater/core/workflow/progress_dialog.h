// The progress dialog's state and behaviour, without its widgets: the window
// that receives the command library's progress messages, the bar, the status
// line, the duration text and the cancel flag. A front end shows it and
// repaints whenever `changed` fires.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/windows.h"

namespace vq3 {

class CommandLibrary;
class UserInterface;

constexpr char kProgressMessageName[] = "WM_USER_TepixProgress";
constexpr uintptr_t kProgressPosition = 1;
constexpr uintptr_t kProgressTotal = 2;
constexpr char kDurationShort[] = "This will take approximately 6 minutes.";
constexpr char kDurationLong[] = "This will take approximately 8 minutes.";

class TPatProgress {
 public:
  // Registers the progress message and makes the platform window it arrives at.
  TPatProgress();
  ~TPatProgress();
  TPatProgress(const TPatProgress&) = delete;
  TPatProgress& operator=(const TPatProgress&) = delete;

  platform::WindowId Handle() const { return window_; }
  uint32_t ProgressMsgId() const { return progressMsgId_; }

  // The window procedure: true when the message was progress (handled here,
  // never passed on), false for anything else.
  bool WndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam);

  void SetStatusText(const std::string& text);
  bool GetCancelled() const { return cancelled_; }
  void SetCancelled(bool flag) { cancelled_ = flag; }
  // "Really quit?": Yes sets the flag and asks the command library to stop.
  void BtnCancelClick(UserInterface& ui, CommandLibrary& library);
  // The same without asking, for a front end whose user already confirmed.
  void ConfirmedCancel(CommandLibrary& library);

  void SetPosition(int position);
  void SetDurationText(const std::string& text);
  void DisableCancel();
  void Show(bool visible);

  int position() const { return position_; }
  // True once the command library reported a position since the workflow
  // last set one: kilobyte 0 then differs from the bar's reset to 0.
  bool position_reported() const { return positionReported_; }
  int maximum() const { return maximum_; }
  const std::string& status() const { return status_; }
  const std::string& duration() const { return duration_; }
  bool visible() const { return visible_; }
  bool cancel_enabled() const { return cancelEnabled_; }

  // Runs after every change, so the front end repaints at once.
  std::function<void()> changed;

 private:
  void Changed() {
    if (changed) changed();
  }

  platform::WindowId window_ = 0;
  uint32_t progressMsgId_ = 0;
  bool cancelled_ = false;
  int position_ = 0;
  bool positionReported_ = false;
  int maximum_ = 100;
  std::string status_;
  std::string duration_ = kDurationShort;
  bool visible_ = false;
  bool cancelEnabled_ = false;
};

}  // namespace vq3
