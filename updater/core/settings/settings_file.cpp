/*
 * Finds the settings file to read and checks the ROM and map files it names. LocateSettings walks
 * the places SettingsCandidates lists and consults the user's remembered choice at one slot among
 * them. It asks FindLastPart about each place, and it stops at the first regular file, at a place
 * FindLastPart reports a problem for, or at any remembered path. RunsFromInstalledPrefix decides
 * both whether the program's own folder is a candidate and where that choice slot falls.
 * FileExists and FileProblem judge a file before it is sent.
 */
#include "updater/core/settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"
#include "platform/user_state.h"
#include "updater/core/settings/kit_path.h"
#include "updater/core/settings/settings_choice.h"

namespace vq3 {
namespace {

bool RegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool RunsFromInstalledPrefix(const std::string& program_directory) {
  std::string folder = program_directory;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.rfind('/');
  // Only a last component of exactly "bin" qualifies: "/opt/vq3/bin" counts only if
  // "/opt/vq3/lib/vq3upd" is a folder.
  if (slash == std::string::npos || folder.substr(slash + 1) != "bin") return false;
  struct stat st {};
  const std::string libraries = folder.substr(0, slash) + "/lib/vq3upd";
  return stat(libraries.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> SettingsCandidates(const std::string& program_directory) {
  std::vector<std::string> places;
  if (!RunsFromInstalledPrefix(program_directory)) {
    // Leaving this place out shifts every later place down by one, which LocateSettings relies on
    // for its choice slot.
    places.push_back(program_directory + "/" + kSettingsFileName);
  }
  const std::string config = platform::XdgBaseDirectory("XDG_CONFIG_HOME", ".config");
  // With no usable config folder this place is dropped, so the list holds one to three places.
  if (!config.empty()) places.push_back(config + "/vq3upd/" + kSettingsFileName);
  places.push_back(kSystemSettingsFile);
  return places;
}

std::string PlacesText(const std::vector<std::string>& places) {
  std::string text;
  // The separator goes only between places: {"A", "B"} gives "A, then B", and an empty list gives
  // "".
  for (const std::string& place : places) text += (text.empty() ? "" : ", then ") + place;
  return text;
}

SettingsLocation LocateSettings(const std::string& explicit_path,
                                const std::string& program_directory) {
  // The explicit name fills both path and tried, and no existence check is made.
  if (!explicit_path.empty()) return {explicit_path, explicit_path, {}};
  const std::vector<std::string> places = SettingsCandidates(program_directory);
  SettingsLocation location;
  location.tried = PlacesText(places);
  // The choice is consulted at the first place after the program's folder: index 0 when that
  // folder is left out, 1 otherwise.
  const size_t choice_at = RunsFromInstalledPrefix(program_directory) ? 0 : 1;
  for (size_t i = 0; i < places.size(); ++i) {
    const std::string& place = places[i];
    if (i == choice_at) {
      const SettingsChoice choice = ReadSettingsChoice();
      // A remembered path ends the search even when its problem is set, so the problem is reported
      // rather than another file read.
      if (!choice.path.empty()) {
        location.path = choice.path;
        location.choice_problem = choice.problem;
        break;
      }
    }
    // A kit made on Windows may call it VQ3UPD.INI or vq3upd.ini. Two such
    // files in one place stop the search there: reading it tells which.
    const KitFile found = FindLastPart(place);
    if (!found.problem.empty()) {
      location.path = place;
      // The place itself is returned, not a file in it.
      break;
    }
    if (RegularFile(found.path)) {
      location.path = found.path;
      break;
    }
  }
  // When no place held a file, path stays empty and tried lists every place looked at.
  return location;
}

bool FileExists(const std::string& path) {
  return RegularFile(path);
}

std::string FileProblem(const std::string& path) {
  // O_NONBLOCK: a FIFO is not waited for; O_NOCTTY: a terminal is not taken.
  const platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // A failed open returns the system's text for errno, e.g. "No such file or directory".
  if (!fd) return std::strerror(errno);
  struct stat st {};
  const bool regular = fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  return regular ? std::string() : "not a regular file";
}

}  // namespace vq3
