// vq3upd: the core's main window logic (TKW40Update) joined to the widgets.
// It installs the platform's pump and message-box hooks for its lifetime, so
// the windows repaint and the link library's messages show while the
// libraries hold the thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QStringList>

#include "platform/expected.h"
#include "updater/core/workflow/update_form.h"
#include "updater/gui/main_window.h"
#include "updater/gui/progress_window.h"
#include "updater/gui/qt_user_interface.h"

namespace vq3 {
class CommandLibrary;
}

namespace vq3gui {

class DesktopProgram {
 public:
  explicit DesktopProgram(vq3::CommandLibrary& library);
  ~DesktopProgram();
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  // The whole start-up (a failure is reported in its box first), then the
  // main window at the centre of the screen.
  void Start(const vq3::StartupOptions& options);

  // The handlers of "&Update", "E&xit" and the progress dialog's Cancel.
  vq3::Outcome BtnUpdateClick();
  void BtnExitClick();
  void BtnCancelClick();

  // Where no settings file was found, or the one chosen before is gone:
  // the file dialog, until a file is read or the user cancels. Only a file
  // that reads is remembered for the next starts; where the choice cannot be
  // written, a box names the folder and the file serves until the program
  // ends, since refusing a file that reads would help nobody.
  void OfferSettingsChoice();
  // Escape or a close request while an update runs. Until the organizer is
  // sent into its loader they ask "Really quit?" as Cancel does, and Yes
  // ends the run as cancelled; `then_close`: the program closes after it.
  // From the loader on they do nothing.
  void CancelRequested(bool then_close);

  MainWindow& window() { return window_; }
  ProgressWindow& progress() { return progress_; }
  QtUserInterface& ui() { return ui_; }
  vq3::TKW40Update& form() { return form_; }
  // How the last press of Update ended; nothing before the first.
  std::optional<vq3::Outcome> last_outcome() const { return lastOutcome_; }

 private:
  vq3::CommandLibrary& library_;
  MainWindow window_;
  ProgressWindow progress_;
  QtUserInterface ui_;
  vq3::TKW40Update form_;
  std::optional<vq3::Outcome> lastOutcome_;
  bool asking_ = false;      // "Really quit?" is open
  bool closeAfter_ = false;  // the run was cancelled by a close request
};

// The command line: --settings FILE (or --settings=FILE), --help, --version.
// Qt's own options are taken out by QApplication before this sees them. The
// arguments are argv's bytes: a file's name is kept as the system gives it.
struct Arguments {
  std::string settings;
  bool help = false;
  bool version = false;
};
// The arguments, or what is wrong with them.
platform::Expected<Arguments> ParseArguments(const std::vector<std::string>& arguments);
extern const char kUsage[];

}  // namespace vq3gui
