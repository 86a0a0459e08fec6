// The file dialog in which a user without a settings file chooses one.
#pragma once

#include <QFileDialog>

#include <functional>
#include <optional>
#include <string>

namespace vq3gui {

constexpr char kSettingsDialogTitle[] = "Choose the settings file (VQ3UPD.ini)";

// A seam for tests and pictures, as the message box has: when set, the
// dialog is built and shown as usual, then the hook answers it with a file
// (empty: the dialog was cancelled) instead of a person.
using FileDialogHook = std::function<QString(QFileDialog& dialog)>;
void SetFileDialogHook(FileDialogHook hook);

// Asks for an existing file, starting in `folder`; nothing when the user
// cancels. The path comes back absolute.
std::optional<std::string> ChooseSettingsFile(QWidget* parent, const QString& folder);

}  // namespace vq3gui
