/*
 * Finds the settings file in two places and resolves the names it holds. LocateSettings tries
 * beside the program, then the user's config folder, and records each place tried. ResolveBeside
 * makes relative names start from the settings file's folder, and FileExists and FileProblem judge
 * a file before it is sent.
 */
#include "updater/core/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/user_state.h"

namespace vq3 {
namespace {

bool RegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

SettingsLocation LocateSettings(const std::string& explicit_path,
                                const std::string& program_directory) {
  // Only path and tried are set; both hold the explicit name.
  if (!explicit_path.empty()) return {explicit_path, explicit_path};
  SettingsLocation location;
  const std::string beside = program_directory + "/" + kSettingsFileName;
  location.tried = beside;
  if (RegularFile(beside)) {
    location.path = beside;
    return location;
  }
  const std::string config = platform::XdgBaseDirectory("XDG_CONFIG_HOME", ".config");
  if (!config.empty()) {
    const std::string user = config + "/vq3upd/" + kSettingsFileName;
    location.tried += " and " + user;
    // When neither place holds a regular file, path stays empty and tried reads "beside and user".
    if (RegularFile(user)) location.path = user;
  }
  return location;
}

std::string ResolveBeside(const std::string& settings_path, const std::string& name) {
  if (name.empty() || name.front() == '/') return name;
  const size_t slash = settings_path.rfind('/');
  if (slash == std::string::npos) return name;  // settings in the current folder
  // The slash is kept: "/home/u/kit/VQ3UPD.ini" and "rom.bin" give "/home/u/kit/rom.bin".
  return settings_path.substr(0, slash + 1) + name;
}

bool FileExists(const std::string& path) { return RegularFile(path); }

std::string FileProblem(const std::string& path) {
  // O_NONBLOCK: a FIFO is not waited for; O_NOCTTY: a terminal is not taken.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The descriptor is closed here after fstat, whether or not the file is regular.
  close(fd);
  return regular ? std::string() : "not a regular file";
}

}  // namespace vq3
