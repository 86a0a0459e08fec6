// Small per-user state files under $XDG_STATE_HOME/vq3upd/ (default
// ~/.local/state/vq3upd/), written atomically: temporary file, fsync, rename.
#pragma once

#include <optional>
#include <string>

namespace platform {

// A per-user base folder as the XDG rules give it: `variable` when it holds
// an absolute path (a relative one is ignored), else $HOME/`home_default`
// when HOME is absolute, else nothing. Port links, state files and the
// settings file all find their folders this way.
std::string XdgBaseDirectory(const char* variable, const char* home_default);

std::string StateDirectory();
// `name` is a plain file name. False (with `error` set) when it could not be written.
bool WriteStateFile(const std::string& name, const std::string& content, std::string* error = nullptr);
std::optional<std::string> ReadStateFile(const std::string& name);
// True when the file is gone afterwards (also when it never existed).
bool RemoveStateFile(const std::string& name);

}  // namespace platform
