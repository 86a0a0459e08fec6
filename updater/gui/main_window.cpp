#include "updater/gui/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStringList>

#include <algorithm>

#include "updater/core/workflow/update_form.h"
#include "updater/gui/fonts.h"

namespace vq3gui {

const char* const kInstructionLines[5] = {
    "1) Connect the organizer to your PC ",
    "  with Docking Module.",
    "2) Put the organizer into PC Sync mode ",
    "  by pressing \"2nd\" and then press \"MENU\".",
    "3) Click \"Update\" ",
};
const char* const kModelLines[4] = {"TR-130PC", "TR-150PC", "TQ-100PC", "TQ-150PC"};

namespace {

// A drop-down list's height for the form's 12-pixel face: item height 14
// and the box's edges, as the original draws it.
constexpr int kComboHeight = 20;

QFrame* MakePanel(QWidget* parent, const char* name, QFrame::Shape shape) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  // Box + Sunken is a groove: a lowered outer and a raised inner bevel.
  panel->setFrameStyle(shape | QFrame::Sunken);
  panel->setLineWidth(1);
  panel->setMidLineWidth(0);
  return panel;
}

// Enter and Return press the focused button, as Space does (with Shift,
// Ctrl and Alt held too, which ask for the confirmation). A button in a
// dialog does so by itself (it is an "auto default" button there); one in a
// plain window, as the main window is, does not, and making it auto default
// would draw it a pixel smaller each side in some styles. A held key's
// repeats press nothing, so holding Enter cannot run a second update.
class EnterPresses : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if (!key->isAutoRepeat()) static_cast<QAbstractButton*>(watched)->click();
    return true;
  }
};

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, const char* hint,
                        int left, int top) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setToolTip(hint);
  button->setGeometry(left, top, 75, 25);
  return button;
}

QComboBox* MakeList(QWidget* parent, const char* name, int left, int top) {
  auto* list = new QComboBox(parent);
  list->setObjectName(name);
  list->setEditable(false);  // choice only, no typing
  list->setGeometry(left, top, 73, kComboHeight);
  return list;
}

}  // namespace

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, const char* const* lines, int count) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(name);
  memo->setReadOnly(true);
  memo->setFrameShape(QFrame::NoFrame);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setFocusPolicy(Qt::ClickFocus);
  // The parent's colour instead of the text boxes' white.
  memo->setBackgroundRole(QPalette::Window);
  memo->viewport()->setBackgroundRole(QPalette::Window);
  memo->document()->setDocumentMargin(1);
  QStringList text;
  for (int i = 0; i < count; ++i) text << QString::fromLatin1(lines[i]);
  memo->setPlainText(text.join('\n'));
  return memo;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int left, int top) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->move(left, top);
  label->adjustSize();  // the original's labels size themselves to the caption
  return label;
}

// The original's labels size themselves to their captions, and the boxes of
// the layout are those sizes in the faces it was drawn with. A face found
// here may be a few pixels wider (IPAPGothic for MS PGothic, Liberation Sans
// drawn unhinted for Arial): the label then grows about its centre rather
// than cut its caption at both ends.
void FitCentred(QLabel* label, const QRect& box) {
  const int extra = std::max(0, label->sizeHint().width() - box.width());
  label->setGeometry(box.adjusted(-(extra / 2), 0, extra - extra / 2, 0));
}

MainWindow::MainWindow() {
  setObjectName("KW40Update");
  // A fixed single border with the system menu (and so its close box) and
  // the minimise button; no maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(vq3::kDefaultTitle);
  setFixedSize(kMainWidth, kMainHeight);
  setFont(GothicFont());

  Panel1 = MakePanel(this, "Panel1", QFrame::Panel);
  Panel1->setGeometry(0, 0, kMainWidth, kMainHeight);

  Label3 = MakeLabel(Panel1, "Label3", "Applicable Models", 8, 16);
  Memo2 = MakeMemo(Panel1, "Memo2", kModelLines, 4);
  Memo2->setGeometry(24, 32, 73, 65);

  Label1 = MakeLabel(Panel1, "Label1", "COM Port", 112, 24);
  CBPort = MakeList(Panel1, "CBPort", 112, 40);
  CBPort->addItem(vq3::kDetect);
  CBSpeed = MakeList(Panel1, "CBSpeed", 112, 64);
  CBSpeed->addItems({"9600", "19200", "38400", "57600", "115200"});
  CBSpeed->setCurrentIndex(0);
  CBSpeed->setVisible(false);
  CBSpeed->setEnabled(false);

  BtnUpdate = MakeButton(Panel1, "BtnUpdate", "&Update", "Start system update.", 192, 24);
  BtnExit = MakeButton(Panel1, "BtnExit", "E&xit", "Exit program.", 192, 64);
  auto* enter = new EnterPresses(this);
  BtnUpdate->installEventFilter(enter);
  BtnExit->installEventFilter(enter);

  // Aligned to the bottom inside Panel1's one-pixel bevel.
  Panel2 = MakePanel(Panel1, "Panel2", QFrame::Box);
  Panel2->setGeometry(1, kMainHeight - 1 - 121, 275, 121);
  Label2 = MakeLabel(Panel2, "Label2", "=== System Update Instructions ===", 44, 8);
  Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  FitCentred(Label2, QRect(44, 8, 186, Label2->height()));
  Memo1 = MakeMemo(Panel2, "Memo1", kInstructionLines, 5);
  Memo1->setFont(ArialFont());
  Memo1->setGeometry(8, 24, 257, 89);
}

void MainWindow::Centre() {
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The frame (title bar and border included) is what is centred.
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!isEnabled()) {
    event->ignore();
    if (closeWhileDisabled) closeWhileDisabled();
    return;
  }
  QWidget::closeEvent(event);
}

}  // namespace vq3gui
