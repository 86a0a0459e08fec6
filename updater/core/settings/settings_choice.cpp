#include "updater/core/settings/settings_choice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_read.h"
#include "platform/unique_fd.h"
#include "platform/user_state.h"

namespace vq3 {
namespace {

// The choice file holds the chosen path and one line feed, nothing else: the
// path's bytes as the file system has them (never re-encoded), absolute, at
// most PATH_MAX bytes. A path holding a line feed is not remembered. Any
// other content (empty, relative, a second line, no line feed) is no choice:
// it is reported, and the next choice replaces it. A plain line keeps the
// file readable and editable by hand, and `rm` forgets the choice.
constexpr char kChoiceName[] = "chosen-settings";
constexpr size_t kLongestPath = 4096;

std::string ConfigFolder() {
  const std::string config = platform::XdgBaseDirectory("XDG_CONFIG_HOME", ".config");
  return config.empty() ? std::string() : config + "/vq3upd";
}

// mkdir -p, each missing folder with the user's default mode.
bool MakeFolders(const std::string& folder, std::string* failed) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      *failed = part;
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  const bool folder_there = stat(folder.c_str(), &st) == 0;
  if (folder_there && S_ISDIR(st.st_mode)) return true;
  if (folder_there) errno = ENOTDIR;
  *failed = folder;
  return false;
}

platform::Failure Refuse(const std::string& text) {
  return platform::Failure{text};
}

}  // namespace

std::string SettingsChoiceFile() {
  const std::string folder = ConfigFolder();
  return folder.empty() ? std::string() : folder + "/" + kChoiceName;
}

SettingsChoice ReadSettingsChoice() {
  SettingsChoice choice;
  const std::string file = SettingsChoiceFile();
  if (file.empty()) return choice;
  const platform::FileRead read = platform::ReadRegularFile(file, kLongestPath + 1);
  if (read.state == platform::FileRead::kMissing) return choice;
  const std::string& text = read.text;
  const size_t feed = text.find('\n');
  const bool one_line = read.read() && text.size() >= 2 && feed == text.size() - 1 &&
                        text[0] == '/' && text.find('\0') == std::string::npos;
  if (!one_line) {
    choice.path = file;
    choice.problem = file + " holds no settings file's path" +
                     (read.read() ? std::string() : ": it is " + read.Why(kLongestPath + 1)) +
                     "; choose a settings file in the window, or delete it";
    return choice;
  }
  choice.path = text.substr(0, feed);
  struct stat st {};
  if (stat(choice.path.c_str(), &st) != 0) {
    const int why = errno;
    choice.problem = "the settings file chosen earlier, " + choice.path + ", " +
                     (why == ENOENT ? std::string("no longer exists")
                                    : std::string("cannot be found: ") + std::strerror(why));
  } else if (!S_ISREG(st.st_mode)) {
    choice.problem =
        "the settings file chosen earlier, " + choice.path + ", is no longer a regular file";
  }
  if (!choice.problem.empty()) {
    choice.problem += "; choose another in the window, or delete " + file + " to forget the choice";
  }
  return choice;
}

platform::Status RememberSettingsChoice(const std::string& settings) {
  if (settings.empty() || settings[0] != '/' || settings.size() > kLongestPath ||
      settings.find('\n') != std::string::npos) {
    return Refuse("\"" + settings + "\" cannot be remembered as a settings file's path");
  }
  const std::string folder = ConfigFolder();
  if (folder.empty()) {
    return Refuse(
        "no folder for the user's configuration: neither XDG_CONFIG_HOME nor HOME "
        "names one");
  }
  std::string failed;
  if (!MakeFolders(folder, &failed)) {
    return Refuse("the folder " + failed + " cannot be made: " + std::strerror(errno));
  }
  // A temporary file beside the choice, renamed over it once it is whole and
  // on the disk: a reader sees the old choice or the new one, never a part.
  std::string temp = folder + "/." + kChoiceName + ".XXXXXX";
  platform::UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) {
    return Refuse("the folder " + folder + " cannot be written: " + std::strerror(errno));
  }
  fchmod(fd.get(), 0644);
  const std::string line = settings + "\n";
  int failure = 0;
  if (!platform::WriteAll(fd.get(), line.data(), line.size()) || fsync(fd.get()) != 0)
    failure = errno;
  if (const int closed = fd.Close(); closed != 0 && failure == 0) failure = closed;
  const std::string target = folder + "/" + kChoiceName;
  if (failure == 0 && rename(temp.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    unlink(temp.c_str());
    return Refuse(target + " cannot be written: " + std::strerror(failure));
  }
  // The rename itself reaches the disk.
  if (const platform::UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
    fsync(dir.get());
  return platform::Succeeded();
}

}  // namespace vq3
