#include "updater/gui/desktop_program.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QWindow>

#include <exception>

#include "platform/message_box.h"
#include "platform/windows.h"
#include "updater/core/settings/settings_choice.h"
#include "updater/core/workflow/command_library.h"
#include "updater/gui/message_box.h"
#include "updater/gui/program_icon.h"
#include "updater/gui/settings_dialog.h"

namespace vq3gui {

const char kUsage[] =
    "usage: vq3upd [--settings FILE]\n"
    "  --settings FILE  read FILE; without it the first found of, in this order:\n"
    "                     VQ3UPD.ini beside the program (not in an installed bin folder)\n"
    "                     the file last chosen in the window (kept in\n"
    "                       $XDG_CONFIG_HOME/vq3upd/chosen-settings)\n"
    "                     $XDG_CONFIG_HOME/vq3upd/VQ3UPD.ini (default ~/.config)\n"
    "                     /etc/vq3upd/VQ3UPD.ini\n"
    "                   With none, the window asks for the file and remembers it.\n"
    "  --help           this text\n"
    "  --version        the program's version\n";

DesktopProgram::DesktopProgram(vq3::CommandLibrary& library)
    : library_(library), ui_(window_), form_(ui_, library) {
  // Every window and box of the program shows its icon.
  QGuiApplication::setWindowIcon(ProgramIcon());
  // While a library waits on the line it pumps; then the windows repaint,
  // the progress dialog's bar moves and its handlers run.
  platform::SetPumpHook([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
  // The link library's own messages (a failed exchange) in the same box.
  platform::SetMessageBoxHook([](platform::WindowId, const std::string& text,
                                 const std::string& caption,
                                 uint32_t style) { return ShowMessageBox(text, caption, style); });
  // The dialog is a window of its own, so that the disabled main window does
  // not grey it out, but it stays above the main window as its owner's would.
  window_.winId();
  progress_.winId();
  if (progress_.windowHandle() != nullptr)
    progress_.windowHandle()->setTransientParent(window_.windowHandle());
  form_.progressChanged = [this] {
    if (form_.ProgressDlg) progress_.Draw(*form_.ProgressDlg);
  };
  QObject::connect(window_.BtnUpdate, &QPushButton::clicked, [this] {
    // Nothing may leave a handler through Qt's event loop: an exception
    // ends the loop with the status of a failed program instead; the form's
    // end then releases the library, which closes a port still open.
    try {
      BtnUpdateClick();
    } catch (const std::exception&) {
      QCoreApplication::exit(-1);
    }
  });
  QObject::connect(window_.BtnExit, &QPushButton::clicked, [this] { BtnExitClick(); });
  QObject::connect(progress_.BtnCancel, &QPushButton::clicked, [this] { BtnCancelClick(); });
  progress_.cancelRequested = [this] { CancelRequested(false); };
  window_.closeWhileDisabled = [this] { CancelRequested(true); };
}

DesktopProgram::~DesktopProgram() {
  form_.FormDestroy();
  platform::SetPumpHook(nullptr);
  platform::SetMessageBoxHook(nullptr);
}

void DesktopProgram::Start(const vq3::StartupOptions& options) {
  form_.FormCreate(options);
  window_.show();
  window_.Centre();
  if (form_.SettingsFileMissing()) OfferSettingsChoice();
}

vq3::Outcome DesktopProgram::BtnUpdateClick() {
  closeAfter_ = false;
  lastOutcome_ = form_.BtnUpdateClick();
  if (closeAfter_) {
    closeAfter_ = false;
    window_.close();
  } else if (*lastOutcome_ == vq3::Outcome::kSettingsRefused && form_.SettingsFileMissing()) {
    OfferSettingsChoice();
  }
  return *lastOutcome_;
}

void DesktopProgram::OfferSettingsChoice() {
  while (form_.SettingsFileMissing()) {
    const std::optional<std::string> chosen = ChooseSettingsFile(&window_, QDir::homePath());
    if (!chosen) return;  // the window stays as start-up left it; Update refuses
    // A file that fails is told in start-up's box, and the dialog comes again.
    if (!form_.UseChosenSettings(*chosen)) continue;
    if (const platform::Status kept = vq3::RememberSettingsChoice(*chosen); !kept) {
      ShowMessageBox("The settings file cannot be remembered.", form_.title(),
                     vq3::kMbOk | vq3::kMbIconExclamation,
                     "It is used until the program ends; the next start asks for it again.",
                     kept.error());
    }
  }
}

void DesktopProgram::CancelRequested(bool then_close) {
  if (!form_.BeforeLoader() || asking_ || !form_.ProgressDlg) return;
  if (!form_.ProgressDlg->GetCancelled()) {
    asking_ = true;
    BtnCancelClick();  // "Really quit?"
    asking_ = false;
  }
  // Yes, now or before: the run ends as cancelled, and a close request then
  // closes the program as the terminal's cancel ends it.
  if (form_.ProgressDlg->GetCancelled() && then_close) closeAfter_ = true;
}

void DesktopProgram::BtnExitClick() {
  window_.close();
}

void DesktopProgram::BtnCancelClick() {
  if (form_.ProgressDlg) form_.ProgressDlg->BtnCancelClick(ui_, library_);
}

platform::Expected<Arguments> ParseArguments(const std::vector<std::string>& arguments) {
  Arguments parsed;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      parsed.help = true;
    } else if (argument == "--version") {
      parsed.version = true;
    } else if (argument == "--settings") {
      if (i + 1 >= arguments.size()) {
        return platform::Failure{"--settings needs a file"};
      }
      parsed.settings = arguments[++i];
    } else if (argument.rfind("--settings=", 0) == 0) {
      parsed.settings = argument.substr(11);
      if (parsed.settings.empty()) {
        return platform::Failure{"--settings needs a file"};
      }
    } else {
      return platform::Failure{"unknown argument: " + argument};
    }
  }
  return parsed;
}

}  // namespace vq3gui
