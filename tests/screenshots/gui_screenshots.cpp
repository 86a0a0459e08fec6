// gui_screenshots DIR: pictures of vq3upd's windows, offscreen at scale 1,
// for a reviewer to hold against the window layouts. Each window is drawn by
// QWidget::grab at its own size (the offscreen platform draws no title bars,
// so DIR/index.txt names every picture's caption and size). Every box comes
// from a real run of the workflow: against simulated organizers on
// pseudo-terminals linked as COM7 in a private home, or with no organizer. A
// box with details is drawn twice: as it opens, and as "Show Details..."
// opens it (NAME_details.png).
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "orgsim/orgsim.h"
#include "platform/modules.h"
#include "tests/support/private_home.h"
#include "updater/core/settings/settings_choice.h"
#include "updater/core/workflow/command_library.h"
#include "updater/gui/desktop_program.h"
#include "updater/gui/message_box.h"
#include "updater/gui/settings_dialog.h"

namespace {

namespace fs = std::filesystem;

class Pictures {
 public:
  explicit Pictures(const QString& dir) : dir_(dir) {}

  void Save(const QPixmap& picture, const QString& name, const QString& caption) {
    const QString file = name + ".png";
    if (!picture.save(dir_.filePath(file))) {
      std::fprintf(stderr, "gui_screenshots: cannot write %s\n", qPrintable(dir_.filePath(file)));
      failed_ = true;
    }
    index_ += QString("%1  %2x%3  caption \"%4\"\n")
                  .arg(file)
                  .arg(picture.width())
                  .arg(picture.height())
                  .arg(caption);
  }
  void Save(QWidget& window, const QString& name) {
    Save(window.grab(), name, window.windowTitle());
  }

  // Windows as they lie on the screen: the later ones over the earlier ones.
  void SaveScene(const std::vector<std::pair<QPoint, QPixmap>>& windows, const QString& name,
                 const QString& caption) {
    QRect area;
    for (const auto& [at, picture] : windows) area |= QRect(at, picture.size());
    QPixmap scene(area.size());
    scene.fill(QColor(0x3a, 0x6e, 0xa5));  // a desktop behind them
    QPainter painter(&scene);
    for (const auto& [at, picture] : windows) painter.drawPixmap(at - area.topLeft(), picture);
    painter.end();
    Save(scene, name, caption);
  }

  bool WriteIndex() {
    std::ofstream(dir_.filePath("index.txt").toStdString()) << index_.toStdString();
    return !failed_;
  }

 private:
  QDir dir_;
  QString index_;
  bool failed_ = false;
};

using vq3test::PrivateHome;

struct Scenario {
  QString name;
  std::optional<orgsim::Config> organizer;  // on COM7; none: no organizer at all
  std::string settings;                     // empty: no settings file anywhere
  bool all_three_keys = false;
  bool click_update = true;
  // While the image is sent: the dialog with its bar part way, and Cancel
  // asked and answered No.
  bool picture_progress = false;
  std::string port = "Detect";  // chosen in the port list before Update
  // The file dialog of a run without settings: the file it is answered with
  // (empty: Cancel), and whether the user's config folder takes no choice.
  std::string choose = {};
  bool config_unwritable = false;
  // Escape as the organizer is searched for, and Yes to "Really quit?".
  bool escape_in_search = false;
};

class Photographer {
 public:
  Photographer(Pictures& pictures, const PrivateHome& home) : pictures_(pictures), home_(home) {}

  bool Run(const Scenario& s) {
    std::unique_ptr<orgsim::Simulator> sim;
    if (s.organizer) {
      sim = std::make_unique<orgsim::Simulator>(*s.organizer);
      platform::Status up = sim->Start();
      if (up) up = sim->LinkAs("COM7");
      if (!up) {
        std::fprintf(stderr, "gui_screenshots: simulator: %s\n", up.error().c_str());
        return false;
      }
    }
    vq3::LoadedCommandLibrary library({platform::ProgramDirectory()});
    vq3gui::DesktopProgram program(library);
    int box_number = 0;
    int dialogs = 0;
    std::vector<std::pair<QPoint, QPixmap>> startup_boxes;  // where each lay
    bool started = false;
    vq3gui::SetMessageBoxHook([&](QMessageBox& box) {
      const QPixmap picture = box.grab();
      const QString name = s.name + "_box" + QString::number(++box_number);
      pictures_.Save(picture, name, box.windowTitle());
      if (!started) startup_boxes.emplace_back(box.pos(), picture);
      const bool asks = box.standardButtons().testFlag(QMessageBox::Yes);
      if (asks && program.progress().isVisible()) {
        // The question over the middle of the dialog it came from.
        const QRect dialog = program.progress().geometry();
        const QPoint at = dialog.center() - QPoint(picture.width() / 2, picture.height() / 2);
        pictures_.SaveScene({{dialog.topLeft(), program.progress().grab()}, {at, picture}},
                            name + "_over_dialog", box.windowTitle());
      }
      SaveDetails(box, name);
      if (asks) return s.escape_in_search ? QMessageBox::Yes : QMessageBox::No;
      return QMessageBox::Ok;
    });
    vq3gui::SetFileDialogHook([&](QFileDialog& dialog) {
      if (!s.choose.empty()) dialog.selectFile(QString::fromStdString(s.choose));
      // The folder is listed by a thread of its own: let it fill the view.
      for (int i = 0; i < 25; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
      }
      pictures_.Save(dialog.grab(), s.name + "_settings_dialog" + QString::number(++dialogs),
                     dialog.windowTitle());
      return QString::fromStdString(s.choose);
    });
    std::optional<vq3test::ScopedEnv> config;
    if (s.config_unwritable) config.emplace("XDG_CONFIG_HOME", home_ / "config-is-a-file");
    if (s.all_three_keys) {
      program.ui().modifiers = [] {
        return Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
      };
    }
    bool progress_taken = false;
    program.form().progressChanged = [&] {
      vq3gui::ProgressWindow& dialog = program.progress();
      dialog.Draw(*program.form().ProgressDlg);
      if (!s.picture_progress || progress_taken || !dialog.isVisible() ||
          dialog.LblStatus->text() != "Sending..." ||
          dialog.PBar->value() * 2 < dialog.PBar->maximum()) {
        return;
      }
      progress_taken = true;
      pictures_.Save(dialog, s.name + "_progress");
      program.BtnCancelClick();  // "Really quit?", answered No
    };

    vq3::StartupOptions options;
    options.settings_path = s.settings;
    options.program_directory = home_ / "empty";
    program.Start(options);
    started = true;
    QCoreApplication::processEvents();
    pictures_.Save(program.window(), s.name + "_main_window");
    if (!startup_boxes.empty()) {
      // The report was made before the window opened; shown here over it.
      std::vector<std::pair<QPoint, QPixmap>> scene = {
          {program.window().pos(), program.window().grab()}};
      scene.insert(scene.end(), startup_boxes.begin(), startup_boxes.end());
      pictures_.SaveScene(scene, s.name + "_main_window_with_box", program.window().windowTitle());
    }
    if (program.window().CBPort->findText(QString::fromStdString(s.port)) < 0) {
      program.window().CBPort->addItem(QString::fromStdString(s.port));
    }
    program.ui().SelectPort(s.port);
    if (s.escape_in_search) {
      // At the first pump of the search, with the dialog on the screen.
      QTimer::singleShot(0, [&] {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&program.progress(), &escape);
      });
    }
    if (s.click_update) program.window().BtnUpdate->click();
    vq3gui::SetMessageBoxHook(nullptr);
    vq3gui::SetFileDialogHook(nullptr);
    if (s.picture_progress && !progress_taken) {
      std::fprintf(stderr, "gui_screenshots: %s: the bar never reached half way\n",
                   qPrintable(s.name));
      return false;
    }
    return true;
  }

 private:
  // A box with details once more, opened by its "Show Details..." button.
  void SaveDetails(QMessageBox& box, const QString& name) {
    if (box.detailedText().isEmpty()) return;
    for (QAbstractButton* button : box.buttons()) {
      if (box.buttonRole(button) == QMessageBox::ActionRole) button->click();
    }
    QCoreApplication::processEvents();
    pictures_.Save(box.grab(), name + "_details", box.windowTitle());
  }

  Pictures& pictures_;
  const PrivateHome& home_;
};

std::string WriteSettings(const PrivateHome& home, const std::string& name,
                          const std::string& text) {
  const std::string path = home / name;
  std::ofstream(path) << text;
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gui_screenshots DIR\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  setenv("QT_SCALE_FACTOR", "1", 1);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QDir().mkpath(argv[1]);

  PrivateHome home;
  std::filesystem::create_directories(home /
                                      "empty");  // the program's folder: no settings beside it
  const platform::Expected<orgsim::Kit> kit = orgsim::WriteKit(home / "kit", 72, false);
  if (!kit) {
    std::fprintf(stderr, "gui_screenshots: kit: %s\n", kit.error().c_str());
    return 1;
  }
  std::ifstream in(kit->ini_path);
  const std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The kit's settings and one more entry (its section is the file's last)
  // naming files that are not there; beside the kit, so its names still hold.
  const std::string missing =
      WriteSettings(home, "kit/missing.ini", ini + "C=TR-150,OLD,OLD,gone.rom,gone.map\n");

  orgsim::Config served;
  orgsim::Config other_family = served;
  other_family.model_name = "TQ-100M";
  orgsim::Config newest = served;
  newest.system_line1 = "SYSTEM V2.00";
  orgsim::Config refusing = served;
  refusing.faults.write_status_at = 3;

  const Scenario scenarios[] = {
      {"1_update", served, kit->ini_path, true, true, true},
      {"2_failed_startup", std::nullopt, "", false, true, false},
      {"3_no_connection", std::nullopt, kit->ini_path, false, true, false},
      {"4_wrong_device", other_family, kit->ini_path, false, true, false},
      {"5_newest", newest, kit->ini_path, false, true, false},
      {"6_missing_file", served, missing, false, true, false},
      {"7_interrupted", refusing, kit->ini_path, false, true, false},
      // A port with nothing behind it: the words say where to link it.
      {"8_no_such_port", std::nullopt, kit->ini_path, false, true, false, "COM12"},
      // A first run: the file dialog after start-up's box; the window with
      // the chosen file's settings.
      {"9_first_run", std::nullopt, "", false, false, false, "Detect", kit->ini_path},
      {"10_choice_not_remembered", std::nullopt, "", false, false, false, "Detect", kit->ini_path,
       true},
      // Escape while the organizer is searched for, and Yes.
      {"11_escape_in_search", served, kit->ini_path, false, true, false, "Detect", "", false, true},
  };
  Pictures pictures(QString::fromLocal8Bit(argv[1]));
  Photographer photographer(pictures, home);
  bool ok = true;
  // The file dialog opens in the home folder: the private one.
  setenv("HOME", home.path().c_str(), 1);
  std::ofstream(home / "config-is-a-file") << "not a folder\n";
  for (const Scenario& s : scenarios) {
    ok = photographer.Run(s) && ok;
    // Each run without settings starts as a first run.
    std::filesystem::remove(vq3::SettingsChoiceFile());
  }
  ok = pictures.WriteIndex() && ok;
  std::printf("pictures in %s (index.txt lists them)\n", argv[1]);
  return ok ? 0 : 1;
}
