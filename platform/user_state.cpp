// Per-user state files, kept where the desktop keeps application state and
// replaced atomically, so a crash leaves either the old or the new content.
#include "platform/user_state.h"

#include "platform/file_read.h"
#include "platform/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace platform {
namespace {

constexpr mode_t kPrivateFolder = 0700;  // state is the user's own business
constexpr mode_t kPrivateFile = 0600;
// What ReadStateFile takes: our state files are a few lines each.
constexpr size_t kLargestStateFile = 1 << 20;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A plain file name: no folder part, nothing hidden (the temporary files start with '.').
bool PlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name[0] != '.' &&
         name.find('\0') == std::string::npos;
}

bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), kPrivateFolder) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SyncFolder(const std::string& folder) {
  const UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && fsync(fd.get()) == 0;
}

Failure FailureAt(const std::string& what) {
  return Failure{what + ": " + std::strerror(errno)};
}

}  // namespace

std::string XdgBaseDirectory(const char* variable, const char* home_default) {
  const std::string base = Env(variable);
  if (!base.empty() && base.front() == '/') return base;
  const std::string home = Env("HOME");
  if (home.empty() || home.front() != '/') return "";
  return home + "/" + home_default;
}

std::string StateDirectory() {
  const std::string base = XdgBaseDirectory("XDG_STATE_HOME", ".local/state");
  return base.empty() ? "" : base + "/vq3upd";
}

Status WriteStateFile(const std::string& name, const std::string& content) {
  const std::string folder = StateDirectory();
  if (!PlainName(name) || folder.empty()) {
    return Failure{folder.empty() ? "no home folder for the state file \"" + name + "\""
                                  : "\"" + name + "\" is not a plain file name"};
  }
  if (!MakeFolders(folder)) return FailureAt(folder);
  const std::string target = folder + "/" + name;
  std::string temp = folder + "/." + name + ".XXXXXX";
  UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return FailureAt(temp);
  fchmod(fd.get(), kPrivateFile);
  int failure = 0;
  if (!WriteAll(fd.get(), content.data(), content.size()) || fsync(fd.get()) != 0) failure = errno;
  if (const int closed = fd.Close(); closed != 0 && failure == 0) failure = closed;
  if (failure == 0 && rename(temp.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    unlink(temp.c_str());  // nothing half-written stays behind
    errno = failure;
    return FailureAt(target);
  }
  SyncFolder(folder);  // the rename itself reaches the disk
  return Succeeded();
}

std::optional<std::string> ReadStateFile(const std::string& name) {
  StateFileRead read = ReadStateFileChecked(name, kLargestStateFile);
  if (read.state != StateFileRead::kRead) return std::nullopt;
  return std::move(read.text);
}

bool RemoveStateFile(const std::string& name) {
  if (!PlainName(name)) return false;
  const std::string folder = StateDirectory();
  if (folder.empty()) return true;
  if (unlink((folder + "/" + name).c_str()) == 0) {
    SyncFolder(folder);
    return true;
  }
  return errno == ENOENT;
}

StateFileRead ReadStateFileChecked(const std::string& name, size_t limit) {
  StateFileRead result;
  const std::string folder = StateDirectory();
  if (!PlainName(name) || folder.empty()) return result;
  FileRead read = ReadRegularFile(folder + "/" + name, limit);
  switch (read.state) {
    case FileRead::kMissing:
      return result;
    case FileRead::kRead:
      result.state = StateFileRead::kRead;
      result.text = std::move(read.text);
      result.modified = read.modified;
      return result;
    default:
      result.state = StateFileRead::kUnusable;
      result.why = read.Why(limit);
      return result;
  }
}

Expected<std::string> SetAsideStateFile(const std::string& name) {
  const std::string folder = StateDirectory();
  if (!PlainName(name) || folder.empty()) return Failure{"\"" + name + "\" is not a state file"};
  const std::string path = folder + "/" + name;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path + ".bad-" + stamp;
  std::string target = base;
  struct stat st {};
  for (int n = 2; lstat(target.c_str(), &st) == 0 && n < 1000; ++n) {
    target = base + "-" + std::to_string(n);
  }
  if (rename(path.c_str(), target.c_str()) != 0) return FailureAt(path);
  SyncFolder(folder);
  return target;
}

void RemoveLeftoverTempFiles(const std::string& name) {
  const std::string folder = StateDirectory();
  if (!PlainName(name) || folder.empty()) return;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return;
  // mkostemp's pattern: "." NAME "." and six characters.
  const std::string prefix = "." + name + ".";
  while (const dirent* entry = readdir(listing)) {
    const std::string file = entry->d_name;
    if (file.size() == prefix.size() + 6 && file.compare(0, prefix.size(), prefix) == 0) {
      unlinkat(dirfd(listing), file.c_str(), 0);
    }
  }
  closedir(listing);
}

StateFileLock::StateFileLock(const std::string& name, int wait_ms) {
  const std::string folder = StateDirectory();
  if (!PlainName(name) || folder.empty() || !MakeFolders(folder)) {
    status_ = Failure{"no state folder for " + name + ".lock", errno};
    return;
  }
  // Why the lock is not held, with errno as the failed call left it.
  const auto failed = [this](const std::string& path) {
    const int code = errno;
    status_ = Failure{path + ": " + std::strerror(code), code};
  };
  const std::string path = folder + "/" + name + ".lock";
  const auto open_lock = [&] {
    fd_.reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                   kPrivateFile));
    struct stat st {};
    if (fd_ && (fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
      fd_.reset();
      errno = EINVAL;  // a device or a pipe: no lock of ours
    }
    return static_cast<bool>(fd_);
  };
  // A lock file that is a folder, a symbolic link, a device or a pipe locks
  // nothing for anyone (the open never follows a link): it is set aside as
  // an unusable state file is, and a new one made.
  if (!open_lock() && (errno == EISDIR || errno == ELOOP || errno == EINVAL)) {
    const int why = errno;
    Expected<std::string> moved = SetAsideStateFile(name + ".lock");
    if (!moved) {
      errno = why;
      failed(path);
      return;
    }
    set_aside_ = std::move(*moved);
    open_lock();
  }
  if (!fd_) {
    failed(path);
    return;
  }
  // The holders only read and rewrite a small file: a lock held longer
  // belongs to a stopped process, and the store is then used without it.
  // flock has no time limit of its own: try, and sleep between tries, from
  // 1 ms (a holder rewriting a small file is done in a few) doubling to 10 ms.
  // Longer sleeps starve a waiter while others, sleeping less, take turns.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
      status_ = Succeeded();
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= give_up) {
      busy_ = true;
      errno = EWOULDBLOCK;
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
  failed(path);
}

StateFileLock::~StateFileLock() = default;

}  // namespace platform
