// The progress dialog "Updating..." as a widget. Its state lives in the
// core's TPatProgress; Draw() draws that state, and draws the bar at once so
// it moves while the command library holds the thread.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <functional>

namespace vq3 {
class TPatProgress;
}

namespace vq3gui {

constexpr int kProgressWidth = 234;
constexpr int kProgressHeight = 101;

class ProgressWindow : public QDialog {
 public:
  ProgressWindow();

  // Takes position, maximum, status line, duration text, the Cancel button's
  // state and visibility from the dialog's state; repaints the bar at once.
  void Draw(const vq3::TPatProgress& state);

  QFrame* Panel1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* LblStatus;
  QProgressBar* PBar;
  QPushButton* BtnCancel;

  // Escape or the window manager's close: the program decides (asks
  // "Really quit?" while the organizer is searched for, else nothing).
  std::function<void()> cancelRequested;

 protected:
  // Neither Escape nor the window manager closes it: it has no close box,
  // and only the workflow hides it.
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace vq3gui
