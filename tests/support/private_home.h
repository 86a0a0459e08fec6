// A private home for a test: its own settings and per-user state folders
// ($XDG_CONFIG_HOME and $XDG_STATE_HOME in a temporary folder), and every COM
// name the program may try (COM1 .. COM9) a link that leads nowhere until a
// simulated organizer takes one, so no device of the machine is ever opened.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace vq3test {

class PrivateHome {
 public:
  PrivateHome() {
    namespace fs = std::filesystem;
    fs::create_directories(root_ / "config/vq3upd/ports");
    for (int n = 1; n <= 9; ++n) {
      std::string link = root_ / "config/vq3upd/ports/COM";
      link.append(std::to_string(n));  // not "COM" + ...: GCC 12 -O3 misreads it
      fs::create_symlink(root_ / "absent", link);
    }
  }

  const std::string& path() const { return root_.path(); }
  std::string operator/(const std::string& name) const { return root_ / name; }
  // A file of the per-user state folder ($XDG_STATE_HOME/vq3upd/NAME).
  std::string StateFile(const std::string& name) const { return root_ / ("state/vq3upd/" + name); }

 private:
  TempDir root_;
  ScopedEnv config_home_{"XDG_CONFIG_HOME", root_ / "config"};
  ScopedEnv state_home_{"XDG_STATE_HOME", root_ / "state"};
};

}  // namespace vq3test
