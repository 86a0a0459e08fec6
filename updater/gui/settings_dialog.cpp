#include "updater/gui/settings_dialog.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

namespace vq3gui {
namespace {

FileDialogHook& Hook() {
  static FileDialogHook hook;
  return hook;
}

}  // namespace

void SetFileDialogHook(FileDialogHook hook) {
  Hook() = std::move(hook);
}

std::optional<std::string> ChooseSettingsFile(QWidget* parent, const QString& folder) {
  QFileDialog dialog(parent, kSettingsDialogTitle, folder,
                     "Settings files (*.ini *.INI);;All files (*)");
  dialog.setObjectName("SettingsDialog");
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Qt's own dialog, not the desktop's: it is the same on every desktop, and
  // the one the pictures and the tests show.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setWindowModality(Qt::ApplicationModal);

  QString chosen;
  FileDialogHook hook = Hook();  // a copy: the hook may replace itself
  if (hook) {
    dialog.show();
    chosen = hook(dialog);
    dialog.hide();
  } else if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    chosen = dialog.selectedFiles().constFirst();
  }
  if (chosen.isEmpty()) return std::nullopt;
  // The file system's bytes, as the rest of the program names files.
  return QFile::encodeName(QFileInfo(chosen).absoluteFilePath()).toStdString();
}

}  // namespace vq3gui
