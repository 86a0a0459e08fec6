// The main window of vq3upd as a widget: its controls at their fixed
// positions, nothing of the workflow. The program (desktop_program.h) connects
// its buttons to the core.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <functional>

namespace vq3gui {

// Client area of the main window.
constexpr int kMainWidth = 277;
constexpr int kMainHeight = 226;

// The instruction lines, blanks at their ends included.
extern const char* const kInstructionLines[5];
extern const char* const kModelLines[4];

class MainWindow : public QWidget {
 public:
  MainWindow();

  // Places the window at the centre of its screen; once shown, so that its
  // frame is known.
  void Centre();

  // Named as the controls of the original form (also their object names).
  QFrame* Panel1;
  QPushButton* BtnUpdate;
  QPushButton* BtnExit;
  QFrame* Panel2;
  QComboBox* CBPort;
  QLabel* Label1;
  QLabel* Label2;
  QPlainTextEdit* Memo1;
  QComboBox* CBSpeed;
  QLabel* Label3;
  QPlainTextEdit* Memo2;

  // A close request while the window is disabled (an update runs): the
  // program decides what it means; the window itself stays.
  std::function<void()> closeWhileDisabled;

 protected:
  // While an update runs the window is disabled, and its close box is
  // refused as the disabled window of the original cannot be closed.
  void closeEvent(QCloseEvent* event) override;
};

// A read-only text box without a border, in its parent's colour.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, const char* const* lines, int count);
// A label sized to its text at (left, top).
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int left, int top);
// Puts a centred label in its box, widened evenly about the box's centre when
// the face found here draws the caption wider than the box.
void FitCentred(QLabel* label, const QRect& box);

}  // namespace vq3gui
