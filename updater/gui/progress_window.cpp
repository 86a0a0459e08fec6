#include "updater/gui/progress_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "updater/core/workflow/progress_dialog.h"
#include "updater/gui/fonts.h"
#include "updater/gui/main_window.h"

namespace vq3gui {
namespace {

QLabel* MakeCentredLabel(QWidget* parent, const char* name, const QString& text, QRect where) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setFont(ArialFont());
  FitCentred(label, where);
  return label;
}

}  // namespace

ProgressWindow::ProgressWindow() {
  setObjectName("PatProgress");
  // A title bar only: no system menu, so no close box and no buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle("Updating...");
  setModal(false);
  setFixedSize(kProgressWidth, kProgressHeight);
  setFont(GothicFont());

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);  // lowered outer, raised inner bevel
  Panel1->setGeometry(8, 8, 217, 41);
  Label1 = MakeCentredLabel(Panel1, "Label1", "Now updating your organizer.", {37, 6, 144, 14});
  Label2 = MakeCentredLabel(Panel1, "Label2", vq3::kDurationShort, {16, 22, 184, 14});
  LblStatus = MakeCentredLabel(this, "LblStatus", "", {8, 56, 217, 16});
  LblStatus->setGeometry(8, 56, 217, 16);  // fixed size, whatever it says

  PBar = new QProgressBar(this);
  PBar->setObjectName("PBar");
  PBar->setGeometry(8, 72, 217, 16);
  PBar->setRange(0, 100);
  PBar->setValue(0);
  PBar->setTextVisible(false);  // a plain bar, no percentage

  BtnCancel = new QPushButton("Cancel", this);
  BtnCancel->setObjectName("BtnCancel");
  BtnCancel->setFont(ArialFont());
  BtnCancel->setGeometry(80, 96, 75, 25);
  BtnCancel->setVisible(false);
  BtnCancel->setEnabled(false);

  setTabOrder(BtnCancel, PBar);
  setTabOrder(PBar, Panel1);
}

void ProgressWindow::Draw(const vq3::TPatProgress& state) {
  PBar->setMaximum(state.maximum());
  // A position outside the range pins the bar at its end, where Qt would
  // keep the old position.
  PBar->setValue(
      std::clamp(state.position(), PBar->minimum(), std::max(PBar->minimum(), PBar->maximum())));
  LblStatus->setText(QString::fromStdString(state.status()));
  if (Label2->text() != QString::fromStdString(state.duration())) {
    Label2->setText(QString::fromStdString(state.duration()));
    FitCentred(Label2, QRect(16, 22, 184, 14));
  }
  BtnCancel->setEnabled(state.cancel_enabled());
  if (state.visible() && !isVisible()) {
    // At the centre of the screen, each time it appears.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
      QRect frame(QPoint(), size());
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
    show();
  } else if (!state.visible() && isVisible()) {
    hide();
  }
  PBar->repaint();
}

void ProgressWindow::reject() {
  if (cancelRequested) cancelRequested();
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (cancelRequested) cancelRequested();
}

}  // namespace vq3gui
