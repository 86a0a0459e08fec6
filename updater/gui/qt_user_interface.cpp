/*
 * Carries out the core's requests on the main window and through the application's message box.
 * Each box's detail is split: its sentence shows beside the fixed text, and the rest goes behind
 * "Show Details...". The port calls all act on the CBPort list, while the caption, enabling and
 * closing act on the window itself.
 */
#include "updater/gui/qt_user_interface.h"

#include "updater/gui/main_window.h"
#include "updater/gui/message_box.h"

namespace vq3gui {
namespace {

// Clears the sentence on a copy, so the details do not repeat what the box already shows; the
// caller's detail is left as it was.
std::string BehindDetails(const vq3::BoxDetail& detail) {
  vq3::BoxDetail rest = detail;
  rest.sentence.clear();
  return rest.Lines();
}

}  // namespace

// The sentence beside the text; the facts and the log behind the details.
int QtUserInterface::ShowMessage(const std::string& text, const std::string& caption,
                                 uint32_t style, const vq3::BoxDetail& detail) {
  return ShowMessageBox(text, caption, style, detail.sentence, BehindDetails(detail));
}

// The framework's report of a failed creation: stop icon and OK.
void QtUserInterface::ReportStartupFailure(const std::string& text, const std::string& caption,
                                           const vq3::BoxDetail& detail) {
  // OK is the only button here, so the box's answer is not used.
  ShowMessageBox(text, caption, vq3::kMbOk | vq3::kMbIconStop, detail.sentence,
                 BehindDetails(detail));
}

// The menu key is read as Alt; a value outside the three cases gives false.
bool QtUserInterface::KeyHeld(vq3::ModifierKey key) {
  const Qt::KeyboardModifiers held = modifiers();
  switch (key) {
    case vq3::ModifierKey::kShift:
      return held.testFlag(Qt::ShiftModifier);
    case vq3::ModifierKey::kControl:
      return held.testFlag(Qt::ControlModifier);
    case vq3::ModifierKey::kMenu:
      return held.testFlag(Qt::AltModifier);
  }
  return false;
}

void QtUserInterface::AddPort(const std::string& name) {
  window_.CBPort->addItem(QString::fromStdString(name));
}

std::string QtUserInterface::PortText() {
  return window_.CBPort->currentText().toStdString();
}

void QtUserInterface::SelectPort(const std::string& name) {
  // Exact and case-sensitive; no item equal: no selection.
  window_.CBPort->setCurrentIndex(window_.CBPort->findText(
      QString::fromStdString(name), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void QtUserInterface::SetCaption(const std::string& caption) {
  window_.setWindowTitle(QString::fromStdString(caption));
}

void QtUserInterface::EnableMainWindow(bool enable) {
  window_.setEnabled(enable);
}

// The flag is set before close(), so it is already true while the window handles the close, even
// when a disabled window refuses it.
void QtUserInterface::CloseProgram() {
  closeRequested_ = true;
  window_.close();
}

}  // namespace vq3gui
