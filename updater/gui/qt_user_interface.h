// What the update workflow needs of a front end, done with the main window's
// widgets and the application's message box.
#pragma once

#include <QGuiApplication>

#include <functional>

#include "updater/core/user_interface.h"

namespace vq3gui {

class MainWindow;

class QtUserInterface : public vq3::UserInterface {
 public:
  explicit QtUserInterface(MainWindow& window) : window_(window) {}

  int ShowMessage(const std::string& text, const std::string& caption, uint32_t style,
                  const vq3::BoxDetail& detail) override;
  void ReportStartupFailure(const std::string& text, const std::string& caption,
                            const vq3::BoxDetail& detail) override;
  bool KeyHeld(vq3::ModifierKey key) override;
  void AddPort(const std::string& name) override;
  std::string PortText() override;
  void SelectPort(const std::string& name) override;
  void SetCaption(const std::string& caption) override;
  void EnableMainWindow(bool enable) override;
  void CloseProgram() override;

  bool close_requested() const { return closeRequested_; }

  // Where the modifier keys are read: the keyboard's state at the moment of
  // the call, not as of the last input event. A seam for tests.
  std::function<Qt::KeyboardModifiers()> modifiers = [] {
    return QGuiApplication::queryKeyboardModifiers();
  };

 private:
  MainWindow& window_;
  bool closeRequested_ = false;
};

}  // namespace vq3gui
