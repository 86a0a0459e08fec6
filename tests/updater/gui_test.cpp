// vq3upd's windows, offscreen: every control as laid out, the progress
// dialog's messages, Cancel, the start-up failure and refusal boxes, each
// outcome's box through the real window, and a whole update against a
// simulated organizer driven by a click on Update. Message boxes are answered
// by the program's message-box hook, which also records what each showed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontInfo>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orgsim/orgsim.h"
#include "platform/clock.h"
#include "platform/modules.h"
#include "platform/trace.h"
#include "platform/user_state.h"
#include "platform/windows.h"
#include "tests/support/private_home.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_port.h"
#include "tests/updater/core_fakes.h"
#include "updater/core/settings/settings_choice.h"
#include "updater/core/settings/settings_file.h"
#include "updater/core/workflow/command_library.h"
#include "updater/gui/desktop_program.h"
#include "updater/gui/message_box.h"
#include "updater/gui/settings_dialog.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vq3test::ScopedEnv;
using vq3test::TempDir;

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The third argument 0 leaves QT_QPA_PLATFORM alone when the environment already names a
    // platform, so only an unset variable falls back to offscreen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps the argc and argv it is given, so both live in members that outlast app_;
    // one application serves every test in the binary.
    app_ = std::make_unique<QApplication>(argc_, argv_);
    // Programs close and open again here, test after test.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  // Destroys the application once, after the last test, so every window and program built by a
  // test must be gone before this runs.
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  // A writable buffer, because QApplication takes char** rather than const char**.
  char name_[24] = "test_updater_gui";
  // argv_ is null-terminated with argc_ = 1: just the program name and no options for Qt to parse.
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
// gtest owns the environment it is given; the constant only forces the registration to run during
// static initialisation.
[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// What one message box showed, and the state of the windows behind it.
struct Box {
  std::string caption, text;
  std::string detail;     // the plain sentence under the text
  std::string technical;  // behind "Show Details..."
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  bool application_modal;  // modal to the application and the modal window now
  // True when no program is watched, so boxes shown outside a program do not read as shown over a
  // disabled window.
  bool main_enabled;
  // False when no program is watched.
  bool progress_visible;
};

std::string Std(const QString& text) {
  return text.toStdString();
}

// Answers boxes from a queue (OK, or Yes, when it runs dry) and records them.
class BoxRecorder {
 public:
  // The hook captures this, so the recorder must stay where it was built; it copies what each box
  // shows into boxes and returns the answer without the box being shown. A null program is allowed
  // and only affects main_enabled and progress_visible.
  explicit BoxRecorder(vq3gui::DesktopProgram* program = nullptr) : program_(program) {
    vq3gui::SetMessageBoxHook([this](QMessageBox& box) {
      boxes.push_back({Std(box.windowTitle()), Std(box.text()), Std(box.informativeText()),
                       Std(box.detailedText()), box.icon(), box.standardButtons(),
                       box.windowModality() == Qt::ApplicationModal &&
                           QApplication::activeModalWidget() == &box,
                       program_ == nullptr || program_->window().isEnabled(),
                       program_ != nullptr && program_->progress().isVisible()});
      // With the queue empty a Yes/No box such as "Really quit?" gets Yes, and every other box
      // gets OK.
      QMessageBox::StandardButton answer =
          box.standardButtons().testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
      // Queued answers go to the boxes in the order they appear, one answer per box; once the
      // queue is used up the default above applies again.
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
      return answer;
    });
  }
  // Clearing the hook keeps a later box from calling into a recorder that no longer exists.
  ~BoxRecorder() { vq3gui::SetMessageBoxHook(nullptr); }
  // Called after each program is built and before it starts, so boxes shown during start-up
  // already see that program's windows.
  void Watch(vq3gui::DesktopProgram* program) { program_ = program; }

  std::vector<Box> boxes;
  std::deque<QMessageBox::StandardButton> answers;

 private:
  // Not owned; it must be rebound or cleared before the program it points to is destroyed.
  vq3gui::DesktopProgram* program_;
};

// One line per box, "[caption] text", e.g. "[Error!] Check the Setting!!\n"; used in failure
// messages and compared whole by a few tests.
std::string Captions(const std::vector<Box>& boxes) {
  std::string all;
  for (const Box& box : boxes) all += "[" + box.caption + "] " + box.text + "\n";
  return all;
}

// The window title, and the caption of settings boxes, when no settings file supplies a Caption.
constexpr char kTitle[] = "System Update Utility V1.XX";

// A settings file with existing default files, beside which the fake
// library plays organizers.
class GuiTest : public ::testing::Test {
 protected:
  // Creates the default pair that the [Default] section names, and new.rom and new.map, which
  // kEntry names, all in the temporary folder beside the settings file.
  GuiTest() {
    rom_ = dir_.Touch("default.rom");
    map_ = dir_.Touch("default.map");
    dir_.Touch("new.rom");
    dir_.Touch("new.map");
    // A start without settings offers the file dialog: cancelled here, so
    // that no test waits on a dialog nobody answers.
    vq3gui::SetFileDialogHook([this](QFileDialog&) {
      // Counts each time the dialog is offered; the empty string it returns stands for Cancel.
      ++file_dialogs_;
      return QString();
    });
  }
  // Clears the hook so a later test's dialog cannot call into this destroyed fixture.
  ~GuiTest() override { vq3gui::SetFileDialogHook(nullptr); }

 public:
  void WriteSettings(const std::string& extra) {
    // The ofstream truncates the file, so each call rewrites it: the [Default] section comes
    // first, followed by any sections the caller passes in extra.
    std::ofstream(dir_ / "VQ3UPD.ini") << "[Default]\nROM=default.rom\nMAP=default.map\n" << extra;
  }

  std::string Folder(const std::string& name) {
    // create_directories does nothing if the folder already exists, so calling this twice with the
    // same name is harmless.
    fs::create_directories(dir_ / name);
    return dir_ / name;
  }

 protected:
  // The order matters: settings are written first, then the program is built and watched, and only
  // then started, so start-up reads the new file and its boxes are recorded against this program.
  // Assigning program_ destroys any program a previous call built.
  vq3gui::DesktopProgram& Start(const std::string& settings = "") {
    WriteSettings(settings);
    program_ = std::make_unique<vq3gui::DesktopProgram>(library_);
    recorder_.Watch(program_.get());
    vq3::StartupOptions options;
    options.settings_path = dir_ / "VQ3UPD.ini";
    options.program_directory = dir_.path();
    program_->Start(options);
    return *program_;
  }

  // Each call the fake library receives, in order, as text such as "TPXUserCancel(1)"; tests
  // compare its size before and after an action to show that no entry point ran.
  std::vector<std::string> log_;
  // Declared after log_ because it holds a reference to it, and members are built in declaration
  // order.
  vq3test::FakeLibrary library_{log_};
  // Declared before the two ScopedEnv members, which build their paths from it.
  TempDir dir_;
  // Points state and config files, such as remembered ports and the chosen settings file, into the
  // temporary folder so that tests never touch the user's own.
  ScopedEnv state_home_{"XDG_STATE_HOME", dir_ / "state"};
  ScopedEnv config_home_{"XDG_CONFIG_HOME", dir_ / "config"};
  std::string rom_, map_;
  // Declared before program_, so program_ is destroyed first and the hook is cleared only after
  // the program has gone.
  BoxRecorder recorder_;
  std::unique_ptr<vq3gui::DesktopProgram> program_;
  int file_dialogs_ = 0;
};

// ---------------------------------------------------------------------------
// Layout.

struct Control {
  const char* name;
  // Otherwise the full rectangle is compared, except for labels marked grows.
  QRect geometry;  // width and height 0: the control sizes itself to its text
  const char* text;
  // Compared with isVisibleTo, which ignores whether the window itself is shown.
  bool visible;
  // A centred label that sizes itself to its caption: the box is the least
  // it takes, widened evenly about its centre where this face is wider.
  bool grows = false;
};

// Each segment is looked up with findChild, which searches at any depth, so "Panel2/Memo1" finds
// Panel2 inside Panel1 without naming Panel1. A segment that matches nothing yields null, and the
// rest of the path is never searched.
QWidget* Find(QWidget& window, const char* path) {
  // "Panel2/Memo1": a control on a panel, found beneath the panel.
  QWidget* at = &window;
  std::string rest = path;
  while (at != nullptr && !rest.empty()) {
    // For the last segment slash is npos, and substr(0, npos) takes the whole remainder.
    const size_t slash = rest.find('/');
    at = at->findChild<QWidget*>(QString::fromStdString(rest.substr(0, slash)));
    // An empty remainder ends the loop at the widget just found.
    rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
  }
  return at;
}

// Widgets of any other kind, such as panels and the progress bar, give "", which is why their
// expected text is empty.
std::string TextOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return Std(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return Std(button->text());
  if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) return Std(memo->toPlainText());
  if (auto* list = qobject_cast<QComboBox*>(widget)) return Std(list->currentText());
  return "";
}

// Geometry is checked in one of three ways (position only, centred growth, or an exact rectangle),
// then the text and the visibility relative to the window; SCOPED_TRACE names the control in each
// failure.
void ExpectControls(QWidget& window, const std::vector<Control>& controls) {
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    QWidget* widget = Find(window, c.name);
    ASSERT_NE(widget, nullptr);
    if (c.geometry.width() == 0) {
      EXPECT_EQ(widget->pos(), c.geometry.topLeft());
    } else if (c.grows) {
      const QRect g = widget->geometry();
      EXPECT_LE(std::abs(g.center().x() - c.geometry.center().x()), 1) << g.x() << "," << g.width();
      EXPECT_EQ(g.top(), c.geometry.top());
      EXPECT_EQ(g.height(), c.geometry.height());
      // The label may grow but never shrink below the form's box.
      EXPECT_GE(g.width(), c.geometry.width());
      // A size hint no wider than the geometry means the whole caption fits.
      EXPECT_LE(widget->sizeHint().width(), g.width());  // the caption is not cut
    } else {
      EXPECT_EQ(widget->geometry(), c.geometry);
    }
    EXPECT_EQ(TextOf(widget), c.text);
    // isVisibleTo judges against the window, so a control hidden on purpose, such as CBSpeed,
    // reads false even when the window is shown.
    EXPECT_EQ(widget->isVisibleTo(&window), c.visible);
  }
}

TEST_F(GuiTest, MainWindowControlsStandWhereTheFormPutsThem) {
  // Each key of ports becomes a list entry after "Detect", in the order checked below.
  library_.ports["COM2"] = {};
  library_.ports["COM5"] = {};
  vq3gui::DesktopProgram& program = Start();
  vq3gui::MainWindow& w = program.window();
  // Valid settings and working fake libraries: start-up shows no box.
  ASSERT_TRUE(recorder_.boxes.empty()) << Captions(recorder_.boxes);

  EXPECT_EQ(Std(w.windowTitle()), kTitle);
  EXPECT_EQ(w.size(), QSize(277, 226));
  // Equal minimum and maximum sizes mean the user cannot resize the window.
  EXPECT_EQ(w.minimumSize(), w.maximumSize());  // fixed border
  const Qt::WindowFlags flags = w.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  // The frame, not only the client area, is centred on the screen's available geometry.
  EXPECT_EQ(w.frameGeometry().center(), w.screen()->availableGeometry().center());
  EXPECT_TRUE(w.isVisible());

  // Label2's height is read from the widget itself, so for that label only its top, centre and
  // least width are fixed.
  const std::vector<Control> controls = {
      {"Panel1", {0, 0, 277, 226}, "", true},
      {"Panel1/Label3", {8, 16, 0, 0}, "Applicable Models", true},
      {"Panel1/Memo2", {24, 32, 73, 65}, "TR-130PC\nTR-150PC\nTQ-100PC\nTQ-150PC", true},
      {"Panel1/Label1", {112, 24, 0, 0}, "COM Port", true},
      {"Panel1/CBPort", {112, 40, 73, 20}, "Detect", true},
      {"Panel1/CBSpeed", {112, 64, 73, 20}, "9600", false},
      {"Panel1/BtnUpdate", {192, 24, 75, 25}, "&Update", true},
      {"Panel1/BtnExit", {192, 64, 75, 25}, "E&xit", true},
      {"Panel1/Panel2", {1, 104, 275, 121}, "", true},
      {"Panel2/Label2",
       {44, 8, 186, w.Label2->height()},
       "=== System Update Instructions ===",
       true,
       true},
      {"Panel2/Memo1",
       {8, 24, 257, 89},
       "1) Connect the organizer to your PC \n  with Docking Module.\n2) Put the organizer into PC "
       "Sync mode \n  by pressing \"2nd\" and then press \"MENU\".\n3) Click \"Update\" ",
       true},
  };
  ExpectControls(w, controls);

  EXPECT_EQ(Std(w.BtnUpdate->toolTip()), "Start system update.");
  EXPECT_EQ(Std(w.BtnExit->toolTip()), "Exit program.");
  EXPECT_EQ(w.Label2->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  // Both memos are read-only, frameless and painted with the window's background, so they look
  // like labels.
  for (QPlainTextEdit* memo : {w.Memo1, w.Memo2}) {
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(memo->viewport()->backgroundRole(), QPalette::Window);
  }
  // The port list: choice only, "Detect" then the ports that opened.
  EXPECT_FALSE(w.CBPort->isEditable());
  // Collects every entry, not just the current one, so the order after "Detect" can be checked.
  std::vector<std::string> ports;
  for (int i = 0; i < w.CBPort->count(); ++i) ports.push_back(Std(w.CBPort->itemText(i)));
  EXPECT_THAT(ports, ElementsAre("Detect", "COM2", "COM5"));
  // The speed list is disabled as well as hidden, and still holds five rates, the last being
  // 115200.
  EXPECT_FALSE(w.CBSpeed->isEnabled());
  EXPECT_EQ(w.CBSpeed->count(), 5);
  EXPECT_EQ(Std(w.CBSpeed->itemText(4)), "115200");

  // Fonts as asked for: the Gothic face at 12 px, Arial at 11 px for Memo1.
  EXPECT_EQ(w.font().pixelSize(), 12);
  // The first family is the one asked for; the contains checks cover the fallback family listed
  // after it.
  EXPECT_EQ(w.font().families().value(0), "MS PGothic");
  EXPECT_TRUE(w.font().families().contains("IPAPGothic"));
  EXPECT_EQ(w.Label3->font().pixelSize(), 12);
  EXPECT_EQ(w.Memo1->font().pixelSize(), 11);
  EXPECT_EQ(w.Memo1->font().families().value(0), "Arial");
  EXPECT_TRUE(w.Memo1->font().families().contains("Liberation Sans"));
  // Which face actually resolves depends on the fonts installed, so it is printed rather than
  // asserted.
  std::printf("fonts resolved here: %s / %s\n", Std(QFontInfo(w.font()).family()).c_str(),
              Std(QFontInfo(w.Memo1->font()).family()).c_str());
}

TEST_F(GuiTest, ProgressDialogIsLaidOutHiddenWithTheBarAtZeroOfHundred) {
  vq3gui::DesktopProgram& program = Start();
  vq3gui::ProgressWindow& d = program.progress();
  // The dialog is built at start-up but stays hidden until an update shows it.
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(Std(d.windowTitle()), "Updating...");
  EXPECT_EQ(d.size(), QSize(234, 101));
  EXPECT_EQ(d.minimumSize(), d.maximumSize());
  // No system menu and no close button, so the window frame offers no way to close the dialog.
  EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowSystemMenuHint));
  EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  const std::vector<Control> controls = {
      {"Panel1", {8, 8, 217, 41}, "", true},
      {"Panel1/Label1", {37, 6, 144, 14}, "Now updating your organizer.", true, true},
      {"Panel1/Label2", {16, 22, 184, 14}, "This will take approximately 6 minutes.", true, true},
      {"LblStatus", {8, 56, 217, 16}, "", true},
      {"PBar", {8, 72, 217, 16}, "", true},
      {"BtnCancel", {80, 96, 75, 25}, "Cancel", false},
  };
  ExpectControls(d, controls);
  // Before any total arrives, the bar runs from 0 to 100 and stands at 0.
  EXPECT_EQ(d.PBar->minimum(), 0);
  EXPECT_EQ(d.PBar->maximum(), 100);
  EXPECT_EQ(d.PBar->value(), 0);
  // Cancel is hidden (see its row above) and disabled as well.
  EXPECT_FALSE(d.BtnCancel->isEnabled());
  for (QLabel* label : {d.Label1, d.Label2, d.LblStatus}) {
    EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(label->font().pixelSize(), 11);
    EXPECT_EQ(label->font().families().value(0), "Arial");
  }
  // The dialog keeps the 12 px face while its three labels are set to 11 px.
  EXPECT_EQ(d.font().pixelSize(), 12);
}

TEST_F(GuiTest, LargeDefaultImageAnnouncesEightMinutes) {
  // The default ROM is rewritten before Start, so the estimate in Label2 is made from this larger
  // file and reads eight minutes instead of the six shown for the file the fixture leaves.
  std::ofstream(rom_) << std::string(614401, '\xFF');
  EXPECT_EQ(Std(Start().progress().Label2->text()), "This will take approximately 8 minutes.");
}

// ---------------------------------------------------------------------------
// The progress dialog's window procedure.

class PaintCounter : public QObject {
 public:
  int paints = 0;
  // Returning false only counts the paint; the bar still draws.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST_F(GuiTest, ProgressMessagesMoveTheBarAndRepaintItAtOnce) {
  vq3gui::DesktopProgram& program = Start();
  // dlg is the engine's progress object, reached through its platform handle, and d is the Qt
  // window that draws it.
  vq3::TPatProgress& dlg = *program.form().ProgressDlg;
  vq3gui::ProgressWindow& d = program.progress();
  // The window must be exposed before any paint can happen; otherwise every count below would be
  // zero.
  dlg.Show(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  PaintCounter counter;
  d.PBar->installEventFilter(&counter);
  // Posts one platform message to the dialog's handle, turns the platform queue once, and returns
  // the number of paints the bar received meanwhile.
  auto send = [&](uint32_t msg, uintptr_t kind, intptr_t value) {
    const int before = counter.paints;
    EXPECT_TRUE(platform::PostMessage(dlg.Handle(), msg, kind, value));
    // Only the platform's queue turns, not Qt's: a paint now is the one
    // drawn at once by the message itself.
    platform::SetPumpHook(nullptr);
    platform::Pump();
    return counter.paints - before;
  };

  // A total of 512 becomes the bar's maximum and repaints once.
  EXPECT_EQ(send(dlg.ProgressMsgId(), vq3::kProgressTotal, 512), 1);
  // Positions 0 to 511 are sent, one per kilobyte.
  for (int kb = 0; kb < 512; ++kb) send(dlg.ProgressMsgId(), vq3::kProgressPosition, kb);
  EXPECT_EQ(d.PBar->maximum(), 512);
  EXPECT_EQ(d.PBar->value(), 511);  // one step short of full
  EXPECT_FALSE(d.BtnCancel->isEnabled());

  // Any other kind repaints only.
  EXPECT_EQ(send(dlg.ProgressMsgId(), 3, 100), 1);
  EXPECT_EQ(d.PBar->value(), 511);
  EXPECT_EQ(d.PBar->maximum(), 512);

  // Message 0 is never progress.
  EXPECT_EQ(send(0, vq3::kProgressPosition, 7), 0);
  EXPECT_EQ(d.PBar->value(), 511);

  // A position past the total pins the bar at full.
  send(dlg.ProgressMsgId(), vq3::kProgressPosition, 600);
  EXPECT_EQ(d.PBar->value(), 512);
}

TEST_F(GuiTest, CancelAsksAndOnlyYesStopsTheTransfer) {
  vq3gui::DesktopProgram& program = Start();
  // The log's length before the clicks; only entries added after it are compared.
  const size_t calls = log_.size();

  // No: the box is shown, but neither the cancelled flag nor the library changes.
  recorder_.answers = {QMessageBox::No};
  program.BtnCancelClick();
  ASSERT_EQ(recorder_.boxes.size(), 1u);
  const Box& box = recorder_.boxes[0];
  EXPECT_EQ(box.text, "Really quit?");
  EXPECT_EQ(box.caption, "CAUTION!");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_TRUE(box.application_modal);
  EXPECT_FALSE(program.form().ProgressDlg->GetCancelled());
  // No library call follows a No.
  EXPECT_EQ(log_.size(), calls);

  // Yes sets the dialog's cancelled flag and tells the library exactly once.
  recorder_.answers = {QMessageBox::Yes};
  program.BtnCancelClick();
  EXPECT_TRUE(program.form().ProgressDlg->GetCancelled());
  // The slice of the log after the baseline; the cast turns the size_t into the signed type that
  // iterator arithmetic takes.
  EXPECT_THAT(std::vector<std::string>(log_.begin() + static_cast<long>(calls), log_.end()),
              ElementsAre("TPXUserCancel(1)"));
}

// ---------------------------------------------------------------------------
// Start-up failures: the framework's box with its caption, the window opens
// all the same, and Update refuses.

struct StartupCase {
  const char* name;
  // Runs after the default settings and options are set and before the program is built; it may
  // change the options, the library, or rewrite the settings file.
  std::function<void(GuiTest*, vq3test::FakeLibrary&, vq3::StartupOptions&)> arrange;
  const char* text;
  // Expected caption: either the program's own name or the window title that applies.
  const char* caption;
};

class StartupFailureTest : public GuiTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupFailureTest, ReportsOnceThenUpdateRefuses) {
  // Written before arrange, so a case can overwrite the file with its own content.
  WriteSettings("");
  vq3::StartupOptions options;
  options.settings_path = dir_ / "VQ3UPD.ini";
  options.program_directory = dir_.path();
  GetParam().arrange(this, library_, options);
  program_ = std::make_unique<vq3gui::DesktopProgram>(library_);
  recorder_.Watch(program_.get());
  program_->Start(options);

  // Exactly one box: a failure is reported once, not again as a later step runs.
  ASSERT_EQ(recorder_.boxes.size(), 1u) << Captions(recorder_.boxes);
  const Box& failure = recorder_.boxes[0];
  EXPECT_EQ(failure.text, GetParam().text);
  EXPECT_EQ(failure.caption, GetParam().caption);
  EXPECT_EQ(failure.icon, QMessageBox::Critical);
  EXPECT_EQ(failure.buttons, QMessageBox::Ok);
  EXPECT_TRUE(failure.application_modal);
  // What this platform adds: a plain sentence, and behind it the facts.
  EXPECT_THAT(failure.detail, ::testing::EndsWith("."));
  EXPECT_THAT(failure.detail, ::testing::Not(HasSubstr("/")));
  EXPECT_FALSE(failure.technical.empty());
  // The window opens even after a failure, so the user can still read it and exit.
  EXPECT_TRUE(program_->window().isVisible());

  const size_t calls = log_.size();
  // Update after a failed start shows its refusal box before any dialog or library call.
  QTest::mouseClick(program_->window().BtnUpdate, Qt::LeftButton);
  ASSERT_EQ(recorder_.boxes.size(), 2u);
  EXPECT_EQ(recorder_.boxes[1].text, "Check the Setting!!");
  EXPECT_EQ(recorder_.boxes[1].caption, "Error!");
  EXPECT_EQ(recorder_.boxes[1].icon, QMessageBox::Critical);
  EXPECT_EQ(recorder_.boxes[1].buttons, QMessageBox::Ok);
  // The refusal comes before the progress dialog is shown.
  EXPECT_FALSE(recorder_.boxes[1].progress_visible);
  EXPECT_EQ(log_.size(), calls);  // no entry point called
  EXPECT_TRUE(program_->window().isVisible());
}

// Five rows; each row's name becomes the test's name suffix.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartupFailureTest,
    ::testing::Values(StartupCase{"NoProgramDirectory",
                                  [](GuiTest*, vq3test::FakeLibrary&, vq3::StartupOptions& o) {
                                    // An empty program directory cannot be made current, and the
                                    // box takes the program's name as its caption.
                                    o.program_directory = "";
                                  },
                                  "SetCurrentDirectory() failed.", "vq3upd"},
                      StartupCase{"LibraryNotBound",
                                  [](GuiTest*, vq3test::FakeLibrary& l, vq3::StartupOptions&) {
                                    // Binding and initialising the library fail separately but
                                    // share one message.
                                    l.bind_ok = false;
                                  },
                                  "Failed to initialize DLLs.", "vq3upd"},
                      StartupCase{"InitFails",
                                  [](GuiTest*, vq3test::FakeLibrary& l, vq3::StartupOptions&) {
                                    l.init_ok = false;
                                  },
                                  "Failed to initialize DLLs.", "vq3upd"},
                      StartupCase{"NoSettingsFile",
                                  [](GuiTest* t, vq3test::FakeLibrary&, vq3::StartupOptions& o) {
                                    // With no path given and an empty program folder, no settings
                                    // file is found; the fixture's dialog hook cancels, so this
                                    // box is the only one shown.
                                    o.settings_path = "";
                                    o.program_directory = t->Folder("empty");
                                  },
                                  "Invalid file setting!", kTitle},
                      StartupCase{
                          "BaudRate57600UnderOwnCaption",
                          [](GuiTest* t, vq3test::FakeLibrary&, vq3::StartupOptions&) {
                            // The file names its own caption and an unsupported rate: the rate is
                            // refused, yet the box uses the caption the file gave.
                            t->WriteSettings(
                                "[Settings]\nCaption=Organizer Update 2.0\nBaudRate=57600\n");
                          },
                          "Invalid baud rate setting!", "Organizer Update 2.0"}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Each outcome through the real window: its box, and what stays open.

struct OutcomeCase {
  const char* name;
  // Arranges the fake library's ports before start-up lists them.
  std::function<void(vq3test::FakeLibrary&)> organizer;
  // Extra sections appended after [Default]; "" means no [ROM FILE] entry at all.
  const char* settings;
  // Makes the program read Shift, Ctrl and Alt as held when Update is clicked, which brings up the
  // confirmation box.
  bool all_three_keys;
  // Answers queued for the boxes in order; any box beyond them gets the recorder's default.
  std::vector<QMessageBox::StandardButton> answers;
  // caption|text of each box, in order
  std::vector<std::string> boxes;
  // Whether the outcome ends with the program's window closed.
  bool program_closed;
};

class OutcomeTest : public GuiTest, public ::testing::WithParamInterface<OutcomeCase> {};

constexpr char kNoConnection[] =
    "Communication Error!|Could not connect to the organizer.\nPlease check all connections and be "
    "sure\nyou have selected the proper serial port.";
constexpr char kInterrupted[] =
    "Communication Error!|Communication with the organizer has been\ninterrupted.\nPlease press "
    "the "
    "RESET switch at the bottom of\nthe unit and try update again.";
constexpr char kSuccess[] = "System update|The update was successfully completed.";
constexpr char kNewest[] = "System update|This organizer is the newest system !";
// One [ROM FILE] line for the TR-150 family, naming new.rom and new.map, which the fixture
// creates.
constexpr char kEntry[] = "[ROM FILE]\nA=TR-150,SYSTEM V1.00,1999/04/01,new.rom,new.map\n";

TEST_P(OutcomeTest, EndsWithItsBox) {
  const OutcomeCase& c = GetParam();
  c.organizer(library_);
  vq3gui::DesktopProgram& program = Start(c.settings);
  ASSERT_TRUE(recorder_.boxes.empty()) << Captions(recorder_.boxes);
  // The modifiers function replaces the program's own reading of the keyboard.
  if (c.all_three_keys) {
    program.ui().modifiers = [] {
      return Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    };
  }
  recorder_.answers.assign(c.answers.begin(), c.answers.end());

  QTest::mouseClick(program.window().BtnUpdate, Qt::LeftButton);

  std::vector<std::string> shown;
  for (const Box& box : recorder_.boxes) {
    // Relative file names are taken from the settings file's folder.
    QString text =
        QString::fromStdString(box.text).replace(QString::fromStdString(dir_.path()), "DIR");
    shown.push_back(box.caption + "|" + Std(text));
    EXPECT_TRUE(box.application_modal) << box.text;
  }
  EXPECT_EQ(shown, c.boxes);
  // Whatever the outcome, the dialog is gone and the window is enabled again; only the rows marked
  // closed hide the window.
  EXPECT_FALSE(program.progress().isVisible());
  EXPECT_TRUE(program.window().isEnabled());
  EXPECT_EQ(program.window().isVisible(), !c.program_closed);
  EXPECT_EQ(program.ui().close_requested(), c.program_closed);
}

// An organizer of the served family on COM3 with the lines of kEntry.
void ServedOnCom3(vq3test::FakeLibrary& l) {
  // A default port entry: it opens and answers as a working organizer of the family in kEntry.
  l.ports["COM3"] = {};
}

// Updated and Newest close the program, as does a declined confirmation; every failure leaves the
// window open.
INSTANTIATE_TEST_SUITE_P(
    Rows, OutcomeTest,
    ::testing::Values(
        OutcomeCase{.name = "Updated",
                    .organizer = ServedOnCom3,
                    .settings = kEntry,
                    .all_three_keys = false,
                    .answers = {},
                    .boxes = {kSuccess},
                    .program_closed = true},
        OutcomeCase{.name = "NoOrganizer",
                    .organizer = [](vq3test::FakeLibrary&) {},
                    .settings = kEntry,
                    .all_three_keys = false,
                    .answers = {},
                    .boxes = {kNoConnection},
                    .program_closed = false},
        OutcomeCase{
            .name = "WrongDevice",
            .organizer =
                [](vq3test::FakeLibrary& l) { l.ports["COM2"].block = "TQ-100M\r\nX\r\nY\r\n"; },
            .settings = kEntry,
            .all_three_keys = false,
            .answers = {},
            .boxes = {"Communication Error!|This utility is not for your device !"},
            .program_closed = false},
        OutcomeCase{.name = "Newest",
                    .organizer = ServedOnCom3,
                    .settings = "",
                    .all_three_keys = false,
                    .answers = {},
                    .boxes = {kNewest},
                    .program_closed = true},
        OutcomeCase{
            .name = "MissingRomFile",
            .organizer = ServedOnCom3,
            .settings = "[ROM FILE]\nA=TR-150,SYSTEM V1.00,1999/04/01,gone.rom,new.map\n",
            .all_three_keys = false,
            .answers = {},
            .boxes =
                {"Internal problem|File \"gone.rom\" or \"new.map\" not exists\nCheck .INI file!"},
            .program_closed = false},
        OutcomeCase{.name = "ConfirmationDeclined",
                    .organizer = ServedOnCom3,
                    .settings = kEntry,
                    .all_three_keys = true,
                    .answers = {QMessageBox::Cancel},
                    .boxes = {"Current Information|ROM File : DIR/new.rom\nMAP File : "
                              "DIR/new.map\nwill be sent."},
                    .program_closed = true},
        OutcomeCase{.name = "FailedBeforeFlash",
                    .organizer =
                        [](vq3test::FakeLibrary& l) {
                          // The transfer fails with the organizer's status after the failure set
                          // to 0, and the box is the one for no connection.
                          l.ports["COM3"].transfer_ok = false;
                          // Without this line (the Interrupted row) the same failure is reported
                          // as an interrupted update.
                          l.ports["COM3"].repro_status_after_failure = 0;
                        },
                    .settings = kEntry,
                    .all_three_keys = false,
                    .answers = {},
                    .boxes = {kNoConnection},
                    .program_closed = false},
        OutcomeCase{
            .name = "Interrupted",
            .organizer = [](vq3test::FakeLibrary& l) { l.ports["COM3"].transfer_ok = false; },
            .settings = kEntry,
            .all_three_keys = false,
            .answers = {},
            .boxes = {kInterrupted},
            .program_closed = false}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// kEntry but no ports: the search fails while the update still holds the window.
TEST_F(GuiTest, BoxesOfAnUpdateShowOverTheDisabledWindowAndTheDialog) {
  vq3gui::DesktopProgram& program = Start(kEntry);  // no organizer anywhere
  QTest::mouseClick(program.window().BtnUpdate, Qt::LeftButton);
  ASSERT_EQ(recorder_.boxes.size(), 1u);
  // The box appears while the main window is still disabled and the dialog still shown, so it sits
  // above both.
  EXPECT_FALSE(recorder_.boxes[0].main_enabled);
  EXPECT_TRUE(recorder_.boxes[0].progress_visible);
  EXPECT_EQ(recorder_.boxes[0].icon, QMessageBox::Warning);
  EXPECT_THAT(recorder_.boxes[0].detail, HasSubstr("no interrupted update is remembered"));
}

// The organizer's model is outside text: markup and a link in it are shown
// as the characters they are, in every label of the box, never as rich text.
TEST_F(GuiTest, AModelNameWithMarkupIsShownAsPlainTextInEveryLabel) {
  const std::string model = "<b>TQ</b><a href=\"https://example.invalid/\">100M</a>";
  // The block begins with the model line followed by three more lines, the same shape as the
  // WrongDevice row, so the program refuses the device and quotes the model.
  library_.ports["COM2"].block = model + "\r\nX\r\nY\r\n";
  vq3gui::DesktopProgram& program = Start(kEntry);
  int boxes = 0;
  bool quoted = false;
  // This hook replaces the fixture recorder's for the rest of the test; the recorder clears it on
  // destruction.
  vq3gui::SetMessageBoxHook([&](QMessageBox& box) {
    ++boxes;
    for (QLabel* label : box.findChildren<QLabel*>()) {
      // Labels with no text, such as the icon's, are skipped.
      if (label->text().isEmpty()) continue;
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
      EXPECT_FALSE(label->openExternalLinks()) << label->objectName().toStdString();
      // Records whether any label carries the model exactly as received, markup characters
      // included.
      quoted = quoted || Std(label->text()).find(model) != std::string::npos;
    }
    return QMessageBox::Ok;
  });
  QTest::mouseClick(program.window().BtnUpdate, Qt::LeftButton);
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(quoted) << "the model is quoted as it came";
}

// ---------------------------------------------------------------------------
// What a box adds under its fixed text: one plain sentence, and behind
// "Show Details..." the library's step text, the remembered port and the log.

// Traces what the command library would before a transfer fails.
class TracingLibrary : public vq3test::FakeLibrary {
 public:
  using FakeLibrary::FakeLibrary;
  // Each text is passed through platform::Trace just before the transfer, so the box's details can
  // quote it as the library's step text.
  std::vector<std::string> traces;
  bool TPXWsysPatchSendVQ3(const std::string& rom, const std::string& map, int32_t baud,
                           bool normal_mode) override {
    for (const std::string& text : traces) platform::Trace(text.c_str());
    return FakeLibrary::TPXWsysPatchSendVQ3(rom, map, baud, normal_mode);
  }
};

struct StopCase {
  const char* name;
  std::vector<std::string> traces;
  int32_t repro_status;  // 0: the organizer never entered its loader
  TPXTransferAccount account;
  const char* box;  // caption|text
  const char* sentence;
  const char* technical_begins;
};

// The library's account of a transfer stopped as the case says.
TPXTransferAccount Account(int32_t phase, int32_t step, int32_t cause, bool sent, bool flashing) {
  // Starts from the fake's stopped account and sets the two progress flags as integers. For
  // example, Account(TPX_PHASE_STEPS, 3, TPX_CAUSE_STATUS, true, false) gives system_write_sent 1,
  // flash_begun 0 and status 7, matching the "status 07" trace of its case.
  TPXTransferAccount a = vq3test::StoppedAccount(phase, step, cause);
  a.system_write_sent = sent ? 1 : 0;
  a.flash_begun = flashing ? 1 : 0;
  if (cause == TPX_CAUSE_STATUS) a.status = 7;
  if (cause == TPX_CAUSE_FILES) a.files_loaded = 0;
  return a;
}

TEST_F(GuiTest, AFailedTransferLeadsWithAPlainSentenceAndKeepsTheFactsBehindDetails) {
  // Shared by two cases that differ only in their cause.
  const char* const kStep4 = "Step 4 ProgramRemoteFlash failed at block 0012, write B400";
  // Cases whose organizer reports a status of 1 after the failure end in kInterrupted; those with
  // 0 end in kNoConnection, as in the FailedBeforeFlash and Interrupted rows.
  const StopCase cases[] = {
      {"silent while writing",
       {"Init passed.\n", std::string(kStep4) + ": no answer.\n"},
       1,
       Account(TPX_PHASE_STEPS, 4, TPX_CAUSE_NO_ANSWER, true, true),
       kInterrupted,
       "The organizer stopped answering while the new system was being written.",
       "Stopped: Step 4 ProgramRemoteFlash failed at block 0012, write B400: no answer.\n"
       "The port COM3 is remembered"},
      // In its loader, but the image was only being staged in its RAM: the
      // flash holds the old system still.
      {"a block refused while staging",
       {"Init passed.\n", "Step 3 SendFirst64KB failed at block 0005, write B400: status 07.\n"},
       1,
       Account(TPX_PHASE_STEPS, 3, TPX_CAUSE_STATUS, true, false),
       kInterrupted,
       "The organizer refused a request while the new system was being sent into the "
       "organizer's memory; its flash was not changed yet.",
       "Stopped: Step 3 SendFirst64KB failed at block 0005"},
      {"a block refused while flashing",
       {"Init passed.\n", std::string(kStep4) + ": status 07.\n"},
       1,
       Account(TPX_PHASE_STEPS, 4, TPX_CAUSE_STATUS, true, true),
       kInterrupted,
       "The organizer refused a request while the new system was being written.",
       "Stopped: Step 4 ProgramRemoteFlash failed at block 0012"},
      // The checksum passed and the start-up jump is gone: only the format
      // call went unconfirmed, and neither the loader nor the new system
      // answered afterwards.
      {"the format call unconfirmed",
       {"Init passed.\n", "Step 7 FormatDatabank failed at call 2000: no answer.\n"},
       1,
       Account(TPX_PHASE_STEPS, 7, TPX_CAUSE_NO_ANSWER, true, true),
       kInterrupted,
       "The organizer stopped answering at the last step: the new system is written and "
       "verified, but whether the organizer formatted its data bank is not known. Store nothing "
       "in the organizer until you have checked its data bank; should it not be empty and "
       "usable, format it on the organizer. Press RESET on the organizer: it then starts its new "
       "system.",
       "Stopped: Step 7 FormatDatabank failed at call 2000: no answer.\n"
       "The port COM3 stays remembered"},
      {"cancelled while its loader gets ready",
       {"Init passed.\n", "0001 = try\n"},
       0,
       Account(TPX_PHASE_READY_WAIT, -1, TPX_CAUSE_CANCELLED, false, false),
       kNoConnection,
       "The update was cancelled; nothing of the new system was written.",
       "Stopped: 0001 = try\nLog: "},
      {"files the library refused",
       {"ROM file shorter than 64KB.\n"},
       0,
       Account(TPX_PHASE_FILES, -1, TPX_CAUSE_FILES, false, false),
       kNoConnection,
       "The ROM or map file cannot be sent. The organizer's flash was not changed.",
       "The ROM file \""},
  };
  // Each case builds its own library and program on the stack, so nothing carries over except the
  // shared log.
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.boxes.clear();
    TracingLibrary library(log_);
    library.ports["COM3"].transfer_ok = false;
    library.ports["COM3"].repro_status_after_failure = c.repro_status;
    library.traces = c.traces;
    library.account = c.account;
    WriteSettings(kEntry);
    vq3gui::DesktopProgram program(library);
    recorder_.Watch(&program);
    vq3::StartupOptions options;
    options.settings_path = dir_ / "VQ3UPD.ini";
    options.program_directory = dir_.path();
    program.Start(options);
    // Return on the button starts the update, just as a click does.
    QTest::keyClick(program.window().BtnUpdate, Qt::Key_Return);
    // Unwatched before the program leaves scope at the end of the iteration, so no later box reads
    // a destroyed program.
    recorder_.Watch(nullptr);

    ASSERT_EQ(recorder_.boxes.size(), 1u) << Captions(recorder_.boxes);
    const Box& box = recorder_.boxes[0];
    EXPECT_EQ(box.caption + "|" + box.text, c.box);  // the system's own, byte for byte
    EXPECT_EQ(box.detail, c.sentence);
    EXPECT_THAT(box.technical, ::testing::StartsWith(c.technical_begins));
    // The details end with a Log line naming a file under vq3upd/logs, with no slash after the
    // file name.
    EXPECT_THAT(box.technical, ::testing::ContainsRegex("\nLog: /.*/vq3upd/logs/[^/]+$"));
  }
}

// A path longer than the box is wide breaks after its slashes (or a name's
// hyphen), all of it shown; nothing is inserted to make it break, so the
// details hold the facts exactly as written, to be copied.
TEST(GuiMessageBox, ALongPathWrapsAfterItsSlashesAndTheDetailsAreTheTextAsGiven) {
  // The hyphens and slashes give the layout places to break.
  const std::string link = "/home/a-rather-long-user-name/.config/vq3upd/ports/COM3";
  const std::string summary =
      "COM3: no such serial port. Connect the docking module or link " + link + " to the device.";
  const std::string technical =
      "Stopped: Step 4 ProgramRemoteFlash failed at block 0012, write B400: no answer.\n"
      "Log: /home/a-rather-long-user-name/.local/state/vq3upd/logs/update-20240501-102233.log";
  bool looked = false;
  vq3gui::SetMessageBoxHook([&](QMessageBox& box) {
    looked = true;
    // The object name Qt gives the label that holds the informative text.
    auto* label = box.findChild<QLabel*>("qt_msgbox_informativelabel");
    if (label == nullptr) {
      ADD_FAILURE() << "no informative label";
      return QMessageBox::Ok;
    }
    EXPECT_EQ(Std(label->text()), summary);
    EXPECT_TRUE(label->wordWrap());
    // The label's right edge stays inside the box.
    EXPECT_GE(box.width(), 380) << "a box with details is wide enough to read them";
    EXPECT_LE(label->geometry().right(), box.width());
    // The label's own face and width, laid out as a label lays out its text.
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    std::vector<std::string> lines;
    qreal height = 0;
    layout.beginLayout();
    // Each line is given the label's width, and its text and height are accumulated.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(label->contentsRect().width());
      height += line.height();
      lines.push_back(Std(label->text().mid(line.textStart(), line.textLength())));
    }
    layout.endLayout();
    // The summary is long enough to need at least three lines at this width.
    EXPECT_GE(lines.size(), 3u);
    // After a slash, a blank or a hyphen, never inside a name.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      // The last character of each line except the final one must be a slash, a blank or a hyphen.
      EXPECT_THAT(std::string("/ -"), HasSubstr(lines[i].substr(lines[i].size() - 1))) << lines[i];
    }
    // The label is at least as tall as all the laid-out lines together.
    EXPECT_GE(label->height(), static_cast<int>(height)) << "the last lines are cut off";

    auto* details = box.findChild<QTextEdit*>();
    if (details != nullptr) {
      // The details are exactly the technical text, and they wrap at the widget's width.
      EXPECT_EQ(Std(details->toPlainText()), technical);
      EXPECT_EQ(details->lineWrapMode(), QTextEdit::WidgetWidth);
    } else {
      ADD_FAILURE() << "no details";
    }
    return QMessageBox::Ok;
  });
  // Shown directly, without a program, with OK and the exclamation style, plus a summary and
  // details.
  vq3gui::ShowMessageBox("Could not connect to the organizer.", "Communication Error!",
                         vq3::kMbOk | vq3::kMbIconExclamation, summary, technical);
  vq3gui::SetMessageBoxHook(nullptr);
  EXPECT_TRUE(looked);
}

// ---------------------------------------------------------------------------
// The keyboard: Enter and Return press the focused button, as Space does.

TEST_F(GuiTest, EnterOnAFocusedMainWindowButtonPressesIt) {
  const struct {
    const char* name;
    const char* button;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // Sent as one auto-repeat key press instead of a full click.
    bool repeat;  // a held key's repeat
    bool pressed;
  } cases[] = {
      {"Return on Update", "BtnUpdate", Qt::Key_Return, Qt::NoModifier, false, true},
      {"keypad Enter on Update", "BtnUpdate", Qt::Key_Enter, Qt::KeypadModifier, false, true},
      {"Return with Shift+Ctrl+Alt", "BtnUpdate", Qt::Key_Return,
       Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, false, true},
      {"Space on Update, as ever", "BtnUpdate", Qt::Key_Space, Qt::NoModifier, false, true},
      {"a held Return's repeat", "BtnUpdate", Qt::Key_Return, Qt::NoModifier, true, false},
      {"Return on Exit", "BtnExit", Qt::Key_Return, Qt::NoModifier, false, true},
      {"keypad Enter on Exit", "BtnExit", Qt::Key_Enter, Qt::KeypadModifier, false, true},
  };
  // Start replaces the previous case's program each time, so every case begins with a fresh
  // window.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.boxes.clear();
    vq3gui::DesktopProgram& program = Start(kEntry);  // no organizer anywhere
    auto* button = program.window().findChild<QPushButton*>(c.button);
    ASSERT_NE(button, nullptr);
    int clicks = 0;
    // The connection ends with the button when the next Start replaces the program.
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    button->setFocus();
    if (c.repeat) {
      // The event's auto-repeat flag is set, with "\r" as its text.
      QKeyEvent held(QEvent::KeyPress, c.key, c.modifiers, "\r", true);
      QApplication::sendEvent(button, &held);
    } else {
      QTest::keyClick(button, c.key, c.modifiers);
    }
    EXPECT_EQ(clicks, c.pressed ? 1 : 0);
    if (button == program.window().BtnUpdate) {
      // An outcome exists only when the update ran; with no organizer present, it shows exactly
      // one box.
      EXPECT_EQ(program.last_outcome().has_value(), c.pressed);
      EXPECT_EQ(recorder_.boxes.size(), c.pressed ? 1u : 0u) << Captions(recorder_.boxes);
    } else {
      // Exit hides the window, and a suppressed press leaves it shown.
      EXPECT_EQ(program.window().isVisible(), !c.pressed);
    }
  }
}

// The progress dialog's one button, where it is shown: Enter asks "Really
// quit?"; Enter elsewhere in the dialog does not close it.
TEST_F(GuiTest, EnterOnTheProgressDialogsCancelAsksAndNeverClosesTheDialog) {
  vq3gui::DesktopProgram& program = Start();
  vq3gui::ProgressWindow& d = program.progress();
  // Cancel is hidden and disabled at rest, so it is made usable here before the dialog is shown
  // without an update.
  d.BtnCancel->setVisible(true);
  d.BtnCancel->setEnabled(true);
  d.show();
  // No keeps the dialog open and the run not cancelled.
  recorder_.answers = {QMessageBox::No};
  QTest::keyClick(d.BtnCancel, Qt::Key_Return);
  ASSERT_EQ(recorder_.boxes.size(), 1u);
  EXPECT_EQ(recorder_.boxes[0].text, "Really quit?");
  EXPECT_TRUE(d.isVisible());
  // Return on the bar and Escape on the dialog are tried as well; after all three the dialog is
  // still shown.
  QTest::keyClick(d.PBar, Qt::Key_Return);
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_TRUE(d.isVisible());
}

// A box as a person answers it, through its own event loop: Enter on the
// focused button answers with that button; on "Show Details..." it opens the
// details and the box stays.
TEST(GuiMessageBox, EnterOnAFocusedButtonAnswersWithIt) {
  const struct {
    const char* name;
    uint32_t style;
    QMessageBox::StandardButton focused;  // NoButton: "Show Details...", then OK
    Qt::Key key;
    // The program's answer id, as ShowMessageBox returns it.
    int answer;
  } cases[] = {
      {"No of Yes/No", vq3::kMbYesNo | vq3::kMbIconStop, QMessageBox::No, Qt::Key_Return,
       vq3::kIdNo},
      {"Yes of Yes/No", vq3::kMbYesNo | vq3::kMbIconStop, QMessageBox::Yes, Qt::Key_Enter,
       vq3::kIdYes},
      {"Cancel of OK/Cancel", vq3::kMbOkCancel | vq3::kMbIconInformation, QMessageBox::Cancel,
       Qt::Key_Return, vq3::kIdCancel},
      {"OK", vq3::kMbOk | vq3::kMbIconExclamation, QMessageBox::Ok, Qt::Key_Return, vq3::kIdOk},
      {"Show Details, then OK", vq3::kMbOk | vq3::kMbIconExclamation, QMessageBox::NoButton,
       Qt::Key_Return, vq3::kIdOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed_by_key = false, details_opened = false;
    // A zero-delay timer fires inside ShowMessageBox's own modal loop, by which time the box is
    // the active modal widget.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // With no box found, the rescue timer ends the loop and closed_by_key stays false.
      if (box == nullptr) return;
      if (c.focused == QMessageBox::NoButton) {
        // The only ActionRole button is "Show Details..."; Enter on it opens the details without
        // answering.
        for (QAbstractButton* button : box->buttons()) {
          if (box->buttonRole(button) != QMessageBox::ActionRole) continue;
          button->setFocus();
          QTest::keyClick(button, c.key);
        }
        auto* details = box->findChild<QTextEdit*>();
        // True only if the details became visible while the box stayed open.
        details_opened = details != nullptr && details->isVisible() && box->isVisible();
        box->button(QMessageBox::Ok)->setFocus();
        QTest::keyClick(box->button(QMessageBox::Ok), c.key);
      } else {
        box->button(c.focused)->setFocus();
        QTest::keyClick(box->button(c.focused), c.key);
      }
      // Read after the key: a box the key answered is already hidden.
      closed_by_key = !box->isVisible();
    });
    // A box that Enter left open is closed here, so the test ends.
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [] {
      if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    rescue.start(3000);
    // ShowMessageBox returns only when the box's loop ends.
    EXPECT_EQ(vq3gui::ShowMessageBox("Really quit?", "CAUTION!", c.style, "Plain.", "Facts."),
              c.answer);
    EXPECT_TRUE(closed_by_key);
    EXPECT_EQ(details_opened, c.focused == QMessageBox::NoButton);
  }
}

TEST_F(GuiTest, TwoOfTheThreeKeysShowNoConfirmation) {
  library_.ports["COM3"] = {};
  vq3gui::DesktopProgram& program = Start(kEntry);
  // Shift and Ctrl without Alt: the update runs without the confirmation box, straight to its
  // result.
  program.ui().modifiers = [] { return Qt::ShiftModifier | Qt::ControlModifier; };
  QTest::mouseClick(program.window().BtnUpdate, Qt::LeftButton);
  ASSERT_EQ(recorder_.boxes.size(), 1u);
  EXPECT_EQ(recorder_.boxes[0].text, "The update was successfully completed.");
}

TEST_F(GuiTest, ExitClosesAndTheCloseBoxIsRefusedWhileAnUpdateRuns) {
  vq3gui::DesktopProgram& program = Start();
  // While the window is disabled, as it is during an update, close() returns false and the window
  // stays.
  program.window().setEnabled(false);
  EXPECT_FALSE(program.window().close());
  EXPECT_TRUE(program.window().isVisible());
  program.window().setEnabled(true);
  // Once enabled again, Exit closes it.
  QTest::mouseClick(program.window().BtnExit, Qt::LeftButton);
  EXPECT_FALSE(program.window().isVisible());
}

// An exception inside the click handler ends the event loop with -1.
class ThrowingLibrary : public vq3test::FakeLibrary {
 public:
  using FakeLibrary::FakeLibrary;
  // Throws from a call the update makes, on the way into the event loop.
  void TPXSetReproStatus(int32_t) override { throw std::runtime_error("broken"); }
};

// Runs the click inside QApplication::exec so the exception escapes from a handler called by the
// loop.
TEST_F(GuiTest, AnExceptionInTheLoopEndsItWithMinusOne) {
  ThrowingLibrary library(log_);
  WriteSettings("");
  vq3gui::DesktopProgram program(library);
  vq3::StartupOptions options;
  options.settings_path = dir_ / "VQ3UPD.ini";
  options.program_directory = dir_.path();
  program.Start(options);
  // Posted so that the click happens once exec is running.
  QTimer::singleShot(0, [&] { program.window().BtnUpdate->click(); });
  // A second timer ends the loop with 99 if the exception does not, so a fault fails the check
  // instead of hanging the test.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });  // never reached
  EXPECT_EQ(QApplication::exec(), -1);
}

TEST(GuiArguments, SettingsHelpVersionAndRefusals) {
  // Prepends the program name, as argv[0] would be.
  auto parse = [](std::vector<std::string> args) {
    args.insert(args.begin(), "vq3upd");
    return vq3gui::ParseArguments(args);
  };
  // Both the separate-value and "=" forms are accepted.
  EXPECT_EQ(parse({"--settings", "/tmp/a.ini"})->settings, "/tmp/a.ini");
  EXPECT_EQ(parse({"--settings=b.ini"})->settings, "b.ini");
  // A name that is not UTF-8 is the file's own: the window opens what the
  // terminal front end opens.
  EXPECT_EQ(parse({"--settings", "/tmp/M\xFCller/VQ3UPD.ini"})->settings,
            "/tmp/M\xFCller/VQ3UPD.ini");
  // Bytes are kept as given, not converted.
  EXPECT_EQ(parse({"--settings=\xE6\x97\xA5\xFF.ini"})->settings, "\xE6\x97\xA5\xFF.ini");
  EXPECT_TRUE(parse({"--version"})->version);
  EXPECT_TRUE(parse({"--help"})->help);
  // --settings with no following value is an error, not an empty path.
  const auto no_file = parse({"--settings"});
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error(), "--settings needs a file");
  // Any option not recognised is refused, and the message names it.
  const auto unknown = parse({"--port", "COM1"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown argument: --port");
}

// Where VQ3UPD.ini is looked for, in the order LocateSettings searches.
TEST(GuiArguments, HelpListsTheSettingsPlacesInTheOrderSearched) {
  const std::string help = vq3gui::kUsage;
  size_t at = 0;
  for (const char* place :
       {"--settings FILE", "VQ3UPD.ini beside the program", "the file last chosen in the window",
        "$XDG_CONFIG_HOME/vq3upd/VQ3UPD.ini", "/etc/vq3upd/VQ3UPD.ini"}) {
    // Each place is searched from where the previous one was found, so a place listed out of order
    // is not found.
    const size_t found = help.find(place, at);
    EXPECT_NE(found, std::string::npos) << place << " after offset " << at << " in\n" << help;
    if (found != std::string::npos) at = found;
  }
}

// ---------------------------------------------------------------------------
// A whole update of a simulated organizer on COM7, found by "Detect".

// The simulated organizer formats its data bank only after its pause behind
// the last ACK, and takes a hang-up in that pause as the session's end; a
// real organizer has the request at the ACK. So the port closes after a
// successful transfer only once the simulator has formatted.
class ClosesAfterFormat : public vq3::LoadedCommandLibrary {
 public:
  // The library is loaded from the program's directory; sim_ must outlive this object.
  explicit ClosesAfterFormat(const orgsim::Simulator& sim)
      : LoadedCommandLibrary({platform::ProgramDirectory()}), sim_(sim) {}
  // Records whether the transfer returned success, which TPXClose waits on.
  bool TPXWsysPatchSendVQ3(const std::string& rom, const std::string& map, int32_t baud,
                           bool normal_mode) override {
    sent_ = LoadedCommandLibrary::TPXWsysPatchSendVQ3(rom, map, baud, normal_mode);
    return sent_;
  }
  void TPXClose() override {
    // After a successful send, waits up to 200 × 10 ms, two seconds in all, for the simulator to
    // report its data bank formatted; after a failed send it closes at once.
    for (int i = 0; sent_ && i < 200 && !sim_.GetSummary().databank_formatted; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Cleared so that a later close does not wait again.
    sent_ = false;
    LoadedCommandLibrary::TPXClose();
  }

 private:
  const orgsim::Simulator& sim_;
  bool sent_ = false;
};

TEST(GuiEndToEnd, ClickOnUpdateReflashesTheOrganizerAndCloses) {
  // COM names the program may try lead nowhere, except the simulator's.
  vq3test::PrivateHome root;
  // A kit whose image the bar counts as 72 steps; maximum is checked against 72 below.
  const platform::Expected<orgsim::Kit> kit = orgsim::WriteKit(root / "kit", 72, false);
  ASSERT_TRUE(kit) << kit.error();
  orgsim::Simulator sim;
  const platform::Status started = sim.Start();
  ASSERT_TRUE(started) << started.error();
  // The simulator answers on COM7, the only name among those tried that reaches anything.
  const platform::Status linked = sim.LinkAs("COM7");
  ASSERT_TRUE(linked) << linked.error();

  ClosesAfterFormat library(sim);
  vq3gui::DesktopProgram program(library);
  // Watches the program from the start, so start-up boxes are recorded too.
  BoxRecorder recorder(&program);
  // What the dialog showed while the engine ran.
  int highest = 0, maximum = 0;
  bool sending_seen = false;
  // Called whenever the engine changes progress: draws the dialog at once, then samples its status
  // text and the bar's maximum and highest value.
  program.form().progressChanged = [&] {
    program.progress().Draw(*program.form().ProgressDlg);
    const vq3gui::ProgressWindow& d = program.progress();
    if (d.isVisible() && d.LblStatus->text() == "Sending...") sending_seen = true;
    highest = std::max(highest, d.PBar->value());
    maximum = d.PBar->maximum();
  };
  vq3::StartupOptions options;
  options.settings_path = kit->ini_path;
  program.Start(options);
  ASSERT_TRUE(recorder.boxes.empty()) << Captions(recorder.boxes);
  // Two entries: "Detect" followed by COM7.
  ASSERT_EQ(program.window().CBPort->count(), 2);
  EXPECT_EQ(Std(program.window().CBPort->itemText(1)), "COM7");

  QTest::mouseClick(program.window().BtnUpdate, Qt::LeftButton);

  ASSERT_EQ(recorder.boxes.size(), 1u) << Captions(recorder.boxes);
  EXPECT_EQ(recorder.boxes[0].text, "The update was successfully completed.");
  EXPECT_EQ(recorder.boxes[0].caption, "System update");
  EXPECT_EQ(recorder.boxes[0].icon, QMessageBox::Information);
  EXPECT_TRUE(recorder.boxes[0].main_enabled);  // enabled before the message
  EXPECT_FALSE(recorder.boxes[0].progress_visible);
  EXPECT_EQ(program.last_outcome(), vq3::Outcome::kUpdated);
  EXPECT_FALSE(program.window().isVisible());
  EXPECT_TRUE(program.ui().close_requested());
  EXPECT_TRUE(sending_seen);
  EXPECT_EQ(maximum, 72);
  EXPECT_EQ(highest, 71);  // the last kilobyte's index
  // "Detect" found the organizer, and the list now shows COM7.
  EXPECT_EQ(Std(program.window().CBPort->currentText()), "COM7");

  const orgsim::Summary summary = sim.GetSummary();
  EXPECT_EQ(summary.checksum_result, "pass");
  EXPECT_TRUE(summary.databank_formatted);
  // The simulator's flash starts with the kit's whole image, byte for byte.
  const std::vector<uint8_t> flash = sim.Flash();
  ASSERT_GE(flash.size(), kit->image.size());
  EXPECT_TRUE(std::equal(kit->image.begin(), kit->image.end(), flash.begin()));
  // After a completed update no port is remembered.
  EXPECT_FALSE(platform::ReadStateFile("RememberedPorts"));
}

// ---------------------------------------------------------------------------
// A first run without a settings file: after start-up's box, the file
// dialog; the file that reads is remembered for the next starts.

struct DialogSeen {
  std::string title;
  bool application_modal;
  bool over_main_window;  // the main window open behind it, as its parent
  // Read from the choice file's existence at the moment the dialog opens.
  bool choice_kept;       // a choice is remembered as it opens
};

// Its constructor runs after GuiTest's, so this hook replaces the one that always cancels.
class FirstRunTest : public GuiTest {
 protected:
  FirstRunTest() {
    vq3gui::SetFileDialogHook([this](QFileDialog& dialog) {
      // Records each dialog as it opens, then answers with the next queued file.
      dialogs_.push_back({Std(dialog.windowTitle()),
                          dialog.isVisible() && dialog.windowModality() == Qt::ApplicationModal,
                          program_ != nullptr && dialog.parentWidget() == &program_->window() &&
                              program_->window().isVisible(),
                          fs::exists(ChoiceFile())});
      if (files_.empty()) return QString();  // Cancel
      const QString file = QString::fromStdString(files_.front());
      files_.pop_front();
      return file;
    });
  }
  ~FirstRunTest() override { vq3gui::SetFileDialogHook(nullptr); }

  void SetUp() override {
    // A system-wide settings file would be found before the dialog is offered, so the test cannot
    // run on such a machine.
    if (fs::exists(vq3::kSystemSettingsFile)) GTEST_SKIP() << "this machine has settings";
  }

  // As a first run starts: no --settings and nothing beside the program.
  vq3gui::DesktopProgram& StartBare() {
    // The previous program goes first, and its boxes are cleared, so each start is counted on its
    // own.
    program_.reset();
    recorder_.boxes.clear();
    program_ = std::make_unique<vq3gui::DesktopProgram>(library_);
    recorder_.Watch(program_.get());
    vq3::StartupOptions options;
    // An empty bin folder means nothing is found beside the program.
    options.program_directory = Folder("bin");
    program_->Start(options);
    return *program_;
  }
  std::string Kit(const std::string& name, const std::string& settings) {
    // The ROM and map names are relative, so they resolve to the fixture's files only for a kit
    // written directly in the temporary folder.
    return dir_.Write(name, "[Default]\nROM=default.rom\nMAP=default.map\n" + settings);
  }
  // Under the fixture's XDG_CONFIG_HOME.
  std::string ChoiceFile() { return dir_ / "config/vq3upd/chosen-settings"; }

  std::deque<std::string> files_;  // the dialog's answers; none left: Cancel
  std::vector<DialogSeen> dialogs_;
};

TEST_F(FirstRunTest, TheFileChosenAfterTheBoxIsReadRememberedAndUsedAtTheNextStart) {
  const std::string kit = Kit("VQ3UPD.ini", std::string("[Settings]\nCaption=Kit\n") + kEntry);
  files_ = {kit};
  vq3gui::DesktopProgram& program = StartBare();
  ASSERT_EQ(recorder_.boxes.size(), 1u) << Captions(recorder_.boxes);
  EXPECT_EQ(recorder_.boxes[0].text, "Invalid file setting!");
  EXPECT_EQ(recorder_.boxes[0].detail, "No settings file was found.");
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].title, "Choose the settings file (VQ3UPD.ini)");
  EXPECT_TRUE(dialogs_[0].application_modal);
  EXPECT_TRUE(dialogs_[0].over_main_window);
  EXPECT_FALSE(program.form().SettingsError);
  EXPECT_EQ(Std(program.window().windowTitle()), "Kit");
  // The choice file holds the chosen path and one newline.
  EXPECT_EQ(vq3test::ReadFile(ChoiceFile()), kit + "\n");

  // The next start reads it without a box or a dialog, and updates with it.
  vq3gui::DesktopProgram& next = StartBare();
  EXPECT_TRUE(recorder_.boxes.empty()) << Captions(recorder_.boxes);
  EXPECT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(next.form().settings_path(), kit);
  // The port is added after start-up, before Update searches.
  library_.ports["COM3"] = {};
  QTest::mouseClick(next.window().BtnUpdate, Qt::LeftButton);
  ASSERT_EQ(recorder_.boxes.size(), 1u) << Captions(recorder_.boxes);
  EXPECT_EQ(recorder_.boxes[0].text, "The update was successfully completed.");
}

TEST_F(FirstRunTest, AChosenFileThatIsGoneIsReportedAndTheDialogComesAgain) {
  const std::string gone = Kit("old/VQ3UPD.ini", "");
  // Remembered, then deleted, so the next start finds a choice that points nowhere.
  ASSERT_TRUE(vq3::RememberSettingsChoice(gone).has_value());
  fs::remove(gone);
  const std::string kit = Kit("VQ3UPD.ini", "");
  files_ = {kit};
  vq3gui::DesktopProgram& program = StartBare();
  ASSERT_EQ(recorder_.boxes.size(), 1u) << Captions(recorder_.boxes);
  EXPECT_EQ(recorder_.boxes[0].text, "Invalid file setting!");
  EXPECT_EQ(recorder_.boxes[0].detail, "The settings file chosen earlier cannot be found.");
  EXPECT_THAT(recorder_.boxes[0].technical, HasSubstr(gone + ", no longer exists"));
  EXPECT_EQ(dialogs_.size(), 1u);
  EXPECT_FALSE(program.form().SettingsError);
  // The new choice overwrites the one that was gone.
  EXPECT_EQ(vq3test::ReadFile(ChoiceFile()), kit + "\n");
}

// Cancel leaves the window as start-up left it; Update refuses, then offers
// the dialog once more. A file that fails is told, not remembered, and the
// dialog comes again.
TEST_F(FirstRunTest, CancelLeavesUpdateRefusingAndAFileThatFailsIsNotRemembered) {
  vq3gui::DesktopProgram& program = StartBare();
  EXPECT_EQ(dialogs_.size(), 1u);
  // The dialog was cancelled, so the settings error from start-up remains.
  EXPECT_TRUE(program.form().SettingsError);
  EXPECT_TRUE(program.window().isVisible());

  const std::string bad = Kit("bad.ini", "[Settings]\nBaudRate=57600\n");
  const std::string good = Kit("good.ini", "");
  // The Update click's dialog gets bad.ini; its baud-rate failure offers the dialog again, which
  // gets good.ini.
  files_ = {bad, good};
  const size_t calls = log_.size();
  QTest::mouseClick(program.window().BtnUpdate, Qt::LeftButton);
  // Refusing and choosing a file make no library call.
  EXPECT_EQ(log_.size(), calls) << "no entry point called";
  EXPECT_EQ(Captions(recorder_.boxes),
            "[System Update Utility V1.XX] Invalid file setting!\n"
            "[Error!] Check the Setting!!\n"
            "[System Update Utility V1.XX] Invalid baud rate setting!\n");
  // One dialog at start-up, one after the refusal, and one after bad.ini failed.
  ASSERT_EQ(dialogs_.size(), 3u);
  EXPECT_FALSE(dialogs_[2].choice_kept) << "the file that failed was not remembered";
  EXPECT_FALSE(program.form().SettingsError);
  EXPECT_EQ(program.form().settings_path(), good);
  EXPECT_EQ(vq3test::ReadFile(ChoiceFile()), good + "\n");
}

// The file is used for this run all the same; the box names the folder.
TEST_F(FirstRunTest, AConfigFolderThatCannotBeWrittenIsNamedAndTheFileStillUsed) {
  // Each row pairs a config home with the refusal expected in the details.
  std::vector<std::pair<std::string, std::string>> rows;
  // A file where the folder should be refuses root too.
  rows.push_back({dir_ / "file-config",
                  dir_ / "file-config/vq3upd" + std::string(" cannot be made: Not a directory")});
  // A folder the user may not write; root writes it (the ordinary user's pass sees it).
  if (geteuid() != 0) {
    fs::create_directories(dir_ / "locked-config/vq3upd");
    // Read and search only: the folder exists but cannot be written.
    fs::permissions(dir_ / "locked-config/vq3upd", fs::perms::owner_read | fs::perms::owner_exec);
    rows.push_back(
        {dir_ / "locked-config",
         dir_ / "locked-config/vq3upd" + std::string(" cannot be written: Permission denied")});
  }
  // Written after the rows are built: a plain file standing where the config folder should be.
  dir_.Write("file-config", "not a folder");
  const std::string kit = Kit("VQ3UPD.ini", "");
  for (const auto& [config, refusal] : rows) {
    SCOPED_TRACE(config);
    // Overrides the fixture's config home for this iteration only.
    vq3test::ScopedEnv config_home("XDG_CONFIG_HOME", config);
    files_ = {kit};
    vq3gui::DesktopProgram& program = StartBare();
    // First the box about the missing settings, then the warning that the choice cannot be
    // remembered.
    ASSERT_EQ(recorder_.boxes.size(), 2u) << Captions(recorder_.boxes);
    const Box& box = recorder_.boxes[1];
    EXPECT_EQ(box.text, "The settings file cannot be remembered.");
    EXPECT_EQ(box.caption, kTitle);
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.detail, "It is used until the program ends; the next start asks for it again.");
    EXPECT_EQ(box.technical, "the folder " + refusal);
    EXPECT_FALSE(program.form().SettingsError);
    EXPECT_EQ(program.form().settings_path(), kit);
  }
  // Write permission is restored so the temporary folder can be removed.
  if (geteuid() != 0) fs::permissions(dir_ / "locked-config/vq3upd", fs::perms::owner_all);
}

// ---------------------------------------------------------------------------
// Escape and close requests during an update: while the organizer is
// searched for they ask "Really quit?" as Cancel does; from its loader on
// they do nothing, as before.

enum class Request { kEscape, kCloseDialog, kCloseWindow };

void Make(vq3gui::DesktopProgram& program, Request request) {
  switch (request) {
    case Request::kEscape:
      // Escape is delivered to the dialog as a keystroke.
      QTest::keyClick(&program.progress(), Qt::Key_Escape);
      break;
    // As the window manager asks: a close event to the platform window.
    case Request::kCloseDialog: {
      // Sent to the QWindow, not through QWidget::close(), so it arrives as a window manager's
      // request does.
      QCloseEvent close;
      QCoreApplication::sendEvent(program.progress().windowHandle(), &close);
      break;
    }
    case Request::kCloseWindow: {
      QCloseEvent close;
      QCoreApplication::sendEvent(program.window().windowHandle(), &close);
      break;
    }
  }
}

struct SearchCancelCase {
  const char* name;
  Request request;
  QMessageBox::StandardButton answer;
  // What the run ends as: Yes cancels it, while No lets it finish as updated.
  vq3::Outcome outcome;
  bool program_closed;
};

class SearchCancelTest : public GuiTest, public ::testing::WithParamInterface<SearchCancelCase> {};

TEST_P(SearchCancelTest, AsksReallyQuitAndYesEndsTheRunUntouched) {
  const SearchCancelCase& c = GetParam();
  library_.ports["COM3"] = {};
  vq3gui::DesktopProgram& program = Start(kEntry);
  bool asked = false;
  // on_call sees every library call; the first TPXReceiveStart, while the organizer is still being
  // searched for, triggers the request once.
  library_.on_call = [&](const std::string& call) {
    if (call != "TPXReceiveStart" || asked) return;
    asked = true;
    EXPECT_TRUE(program.form().BeforeLoader());
    // Queued just before the request, so the answer goes to "Really quit?".
    recorder_.answers = {c.answer};
    Make(program, c.request);
    // Even after Yes the dialog stays, since the run ends only when control returns from the
    // library.
    EXPECT_TRUE(program.progress().isVisible()) << "the dialog stays until the run ends";
  };
  QTest::mouseClick(program.window().BtnUpdate, Qt::LeftButton);
  ASSERT_TRUE(asked);
  ASSERT_GE(recorder_.boxes.size(), 2u) << Captions(recorder_.boxes);
  EXPECT_EQ(recorder_.boxes[0].text, "Really quit?");
  EXPECT_EQ(recorder_.boxes[0].caption, "CAUTION!");
  EXPECT_EQ(recorder_.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_TRUE(recorder_.boxes[0].application_modal);
  // Exactly two boxes: the question, then the outcome's box.
  EXPECT_EQ(recorder_.boxes.size(), 2u) << Captions(recorder_.boxes);
  EXPECT_EQ(recorder_.boxes.back().text, vq3::Describe(c.outcome).text);
  EXPECT_EQ(program.last_outcome(), c.outcome);
  // rfind with position 0 checks whether the call's name begins with the entry point.
  const bool sent = std::any_of(log_.begin(), log_.end(), [](const std::string& call) {
    return call.rfind("TPXWsysPatchSendVQ3", 0) == 0;
  });
  // Only a run that was not cancelled reaches the transfer.
  EXPECT_EQ(sent, c.outcome == vq3::Outcome::kUpdated);
  EXPECT_FALSE(platform::ReadStateFile("RememberedPorts")) << "nothing remembered";
  EXPECT_FALSE(program.progress().isVisible());
  EXPECT_EQ(program.window().isVisible(), !c.program_closed);
  EXPECT_TRUE(program.window().isEnabled());
}

// Escape and the dialog's close leave the window open after Yes; with No the update completes, and
// success closes the program.
INSTANTIATE_TEST_SUITE_P(
    Rows, SearchCancelTest,
    ::testing::Values(SearchCancelCase{"EscapeYes", Request::kEscape, QMessageBox::Yes,
                                       vq3::Outcome::kCancelled, false},
                      SearchCancelCase{"EscapeNo", Request::kEscape, QMessageBox::No,
                                       vq3::Outcome::kUpdated, true},
                      SearchCancelCase{"DialogCloseYes", Request::kCloseDialog, QMessageBox::Yes,
                                       vq3::Outcome::kCancelled, false},
                      SearchCancelCase{"DialogCloseNo", Request::kCloseDialog, QMessageBox::No,
                                       vq3::Outcome::kUpdated, true},
                      // The window's close box: Yes ends the run, then the program, as the
                      // terminal's cancel ends its program.
                      SearchCancelCase{"WindowCloseYes", Request::kCloseWindow, QMessageBox::Yes,
                                       vq3::Outcome::kCancelled, true},
                      SearchCancelCase{"WindowCloseNo", Request::kCloseWindow, QMessageBox::No,
                                       vq3::Outcome::kUpdated, true}),
    [](const ::testing::TestParamInfo<SearchCancelCase>& info) { return info.param.name; });

// The real libraries on a port where nothing answers, in virtual time: Escape
// arrives through the pump of the link's wait, as a person's key does, and
// the search stops at once instead of after the waits for an answer.
TEST(GuiEndToEnd, EscapeWhileASilentPortIsSearchedStopsAtOnce) {
  vq3test::PrivateHome root;
  const platform::Expected<orgsim::Kit> kit = orgsim::WriteKit(root / "kit", 72, false);
  ASSERT_TRUE(kit) << kit.error();
  // Virtual time: the link's waits for an answer pass without real delay, and the elapsed ticks
  // measured below are virtual.
  platform::ScopedVirtualClock clock;
  orgsim::Config silent;
  // The port is silent from the first packet onwards, so the search only waits.
  silent.faults.silence_from_packet = 1;
  vq3test::VirtualPort port("COM7", silent);
  vq3::LoadedCommandLibrary library({platform::ProgramDirectory()});
  vq3gui::DesktopProgram program(library);
  // The recorder's default answers Yes.
  BoxRecorder recorder(&program);  // Yes to "Really quit?"
  vq3::StartupOptions options;
  options.settings_path = kit->ini_path;
  options.program_directory = root / "kit";
  program.Start(options);
  ASSERT_TRUE(recorder.boxes.empty()) << Captions(recorder.boxes);
  // Queued, so Escape arrives while the click's search pumps events.
  QTimer::singleShot(0, [&] { QTest::keyClick(&program.progress(), Qt::Key_Escape); });
  // Virtual ticks before the click, against which the search's length is measured.
  const platform::Tick start = platform::TickCount();
  QTest::mouseClick(program.window().BtnUpdate, Qt::LeftButton);
  EXPECT_EQ(Captions(recorder.boxes),
            "[CAUTION!] Really quit?\n[System update] Cancelled. The organizer's flash was "
            "not changed.\n");
  EXPECT_EQ(program.last_outcome(), vq3::Outcome::kCancelled);
  EXPECT_LT(platform::TickCount() - start, 1000u) << "virtual ms until the search stopped";
  EXPECT_TRUE(program.window().isVisible());
  EXPECT_FALSE(platform::ReadStateFile("RememberedPorts"));
  // The port was closed: it opens again.
  EXPECT_TRUE(library.TPXOpen("COM7"));
  library.TPXClose();
}

TEST_F(GuiTest, FromTheLoaderOnEscapeAndCloseRequestsDoNothing) {
  library_.ports["COM3"] = {};
  vq3gui::DesktopProgram& program = Start(kEntry);
  bool made = false;
  // during_transfer runs inside the transfer, after the organizer has entered its loader.
  library_.during_transfer = [&] {
    made = true;
    EXPECT_FALSE(program.form().BeforeLoader());
    // All three requests are made in turn; none of them asks a question or closes anything.
    for (Request request : {Request::kEscape, Request::kCloseDialog, Request::kCloseWindow}) {
      Make(program, request);
    }
    EXPECT_TRUE(program.progress().isVisible());
    EXPECT_TRUE(program.window().isVisible());
  };
  QTest::mouseClick(program.window().BtnUpdate, Qt::LeftButton);
  ASSERT_TRUE(made);
  // Only the success box: none of the requests produced a box.
  ASSERT_EQ(recorder_.boxes.size(), 1u) << Captions(recorder_.boxes);
  EXPECT_EQ(recorder_.boxes[0].text, "The update was successfully completed.");
  EXPECT_FALSE(program.form().ProgressDlg->GetCancelled());
}

// A second request while the first's "Yes" is waiting for the run to end
// asks nothing more; a close request then still closes the program.
TEST_F(GuiTest, ARequestAfterYesAsksNoMoreAndACloseStillCloses) {
  library_.ports["COM3"] = {};
  vq3gui::DesktopProgram& program = Start(kEntry);
  library_.on_call = [&](const std::string& call) {
    if (call != "TPXReceiveStart") return;
    // The recorder answers Yes, and the run keeps going until the library returns.
    Make(program, Request::kEscape);  // "Really quit?": Yes
    // Asks nothing more, yet is kept: the window closes once the run ends.
    Make(program, Request::kCloseWindow);
  };
  QTest::mouseClick(program.window().BtnUpdate, Qt::LeftButton);
  EXPECT_EQ(Captions(recorder_.boxes),
            "[CAUTION!] Really quit?\n[System update] Cancelled. The organizer's flash was not "
            "changed.\n");
  // The cancelled run leaves the window open by itself, so it is the close request that hid it.
  EXPECT_FALSE(program.window().isVisible());
}

}  // namespace

// The icon is drawn from the PNGs built into the program: an installed
// program without Qt's SVG plugin, and a build tree without an icon theme,
// both show it in the title bar and the task bar.
TEST_F(GuiTest, WindowsShowTheProgramIconAtEverySizeADesktopAsks) {
  vq3gui::DesktopProgram& program = Start();
  for (QWidget* window :
       {static_cast<QWidget*>(&program.window()), static_cast<QWidget*>(&program.progress())}) {
    const QIcon icon = window->windowIcon();
    ASSERT_FALSE(icon.isNull());
    // Each size a desktop may ask for returns a pixmap of exactly that size, and its centre pixel
    // must not be fully transparent.
    for (const int size : {16, 32, 48, 256}) {
      const QPixmap pixmap = icon.pixmap(QSize(size, size));
      EXPECT_EQ(pixmap.size(), QSize(size, size)) << size;
      EXPECT_GT(qAlpha(pixmap.toImage().pixel(size / 2, size / 2)), 0) << size << ": blank";
    }
  }
}
