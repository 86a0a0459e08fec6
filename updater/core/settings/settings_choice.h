// The settings file a user chose in the window, remembered in the user's
// configuration so that both programs find it at their next starts.
#pragma once

#include <string>

#include "platform/expected.h"

namespace vq3 {

// $XDG_CONFIG_HOME/vq3upd/chosen-settings (default ~/.config/...); empty when
// neither XDG_CONFIG_HOME nor HOME names a folder.
std::string SettingsChoiceFile();

struct SettingsChoice {
  std::string path;     // the file chosen; empty when none is remembered
  std::string problem;  // why the remembered choice cannot be used; empty when it can
};

// The remembered choice. A chosen file that no longer exists (or is no longer
// a regular file) keeps its path and says so in `problem`, as does a choice
// file that holds no choice.
SettingsChoice ReadSettingsChoice();

// Remembers `settings`, an absolute path, in place of any earlier choice;
// nothing half-written is ever read. The failure names the folder or the
// file and why it cannot be written.
platform::Status RememberSettingsChoice(const std::string& settings);

}  // namespace vq3
