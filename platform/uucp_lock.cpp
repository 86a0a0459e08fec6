// UUCP lock files: a live one keeps us off the port, a stale one is removed,
// and ours is written aside and linked into place so no reader ever sees it
// half-written.
#include "platform/detail/uucp_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "platform/unique_fd.h"

namespace platform::detail {
namespace {

constexpr const char kDefaultLockFolder[] = "/var/lock";
constexpr const char kDevFolder[] = "/dev/";
constexpr size_t kMaxPidDigits = 10;
constexpr size_t kMaxLockBytes = 256;  // a lock file is 11 bytes; read no further
constexpr mode_t kLockMode = 0644;     // everyone may read who holds the port

// Lock files this process holds. A file with our own id that is not among
// them was left by an earlier process that had our id (a restarted
// container), so it is stale. Never destroyed: ports close from exit
// handlers, after static objects are gone.
std::set<std::string>& HeldHere() {
  static auto* held = new std::set<std::string>;
  return *held;
}

enum class LockState { kNone, kUnreadable, kNotRegular, kRead };

// Which file was read, so that only that file is removed as stale.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;  // who may remove it from a sticky folder
  bool Same(const struct stat& st) const { return st.st_dev == device && st.st_ino == inode; }
};

// Non-blocking, never through a symbolic link, and regular files only: a
// link planted in the shared folder must not make us open a serial device
// (which raises its DTR), and a FIFO must not hang the open.
LockState ReadLock(const std::string& file, std::string* bytes, FileIdentity* identity = nullptr) {
  const UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  struct stat st {};
  if (!fd && errno == ELOOP) return LockState::kNotRegular;
  // A file we may not read still counts; a folder we may not search shows none.
  if (!fd) return lstat(file.c_str(), &st) == 0 ? LockState::kUnreadable : LockState::kNone;
  bytes->clear();
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return LockState::kNotRegular;
  char buffer[kMaxLockBytes];
  const ssize_t n = read(fd.get(), buffer, sizeof buffer);
  if (n > 0) bytes->assign(buffer, static_cast<size_t>(n));
  if (identity != nullptr) *identity = {st.st_dev, st.st_ino, st.st_uid};
  return LockState::kRead;
}

enum class Removal { kRemoved, kReplaced, kKept };

// Removes `file` if it is still the one judged stale: another run that found
// the same stale lock may have removed it and put its own, live one there.
// kKept, with errno, when it may not be removed: another user's file in a
// sticky lock folder (as /run/lock is), or a folder we may not write.
Removal RemoveIfSame(const std::string& file, const FileIdentity& judged) {
  if (BeforeStaleLockRemoved()) BeforeStaleLockRemoved()();
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0 || !judged.Same(st)) return Removal::kReplaced;
  if (unlink(file.c_str()) == 0 || errno == ENOENT) return Removal::kRemoved;
  return Removal::kKept;
}

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "user " + std::to_string(uid);
}

bool Alive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

std::string ProgramName(pid_t pid) {
  std::string bytes;
  if (ReadLock("/proc/" + std::to_string(pid) + "/comm", &bytes) != LockState::kRead) return "";
  while (!bytes.empty() && std::isspace(static_cast<unsigned char>(bytes.back()))) bytes.pop_back();
  return bytes;
}

// True when a live process other than us holds `file`; a stale one is
// removed. Also true, with `kept` set, for a stale one that cannot be: a
// lock of our own beside it would not keep other programs off the port.
bool HeldByOther(const std::string& file, std::string* holder, bool* kept, int looks = 2) {
  std::string bytes;
  FileIdentity identity;
  const LockState state = ReadLock(file, &bytes, &identity);
  if (state == LockState::kNone) return false;
  if (state == LockState::kUnreadable) {
    *holder = "lock file " + file + ", which cannot be read";
    return true;
  }
  if (state == LockState::kNotRegular) {
    *holder = "lock file " + file + ", which is not a regular file";
    return true;
  }
  const pid_t pid = LockFilePid(bytes);
  if (pid == getpid() && HeldHere().count(file) != 0) {
    holder->clear();  // this process has the port open already
    return true;
  }
  if (pid != getpid() && Alive(pid)) {
    const std::string program = ProgramName(pid);
    *holder = (program.empty() ? "" : program + ", ") + "pid " + std::to_string(pid) +
              "; lock file " + file;
    return true;
  }
  const std::string what =
      pid > 0 ? "stale lock file of process " + std::to_string(pid) + ", which has ended"
              : "lock file without a process id";
  const Removal removal = RemoveIfSame(file, identity);
  if (removal == Removal::kRemoved) {
    Tracef("%s: %s; removed\n", file.c_str(), what.c_str());
    return false;
  }
  if (removal == Removal::kKept) {
    const std::string why = std::strerror(errno);
    Tracef("%s: %s; cannot be removed (%s)\n", file.c_str(), what.c_str(), why.c_str());
    const std::string owner = UserName(identity.owner);
    *holder = "the " + what + ", " + file + ", belongs to " + owner + " and cannot be removed (" +
              why + "); ask " + owner + " or the administrator to remove it, then try again";
    *kept = true;
    return true;
  }
  // Replaced since it was read: judge the new one.
  if (looks > 1) return HeldByOther(file, holder, kept, looks - 1);
  *holder = "lock file " + file + ", which keeps changing";
  return true;
}

}  // namespace

std::function<void()>& BeforeStaleLockRemoved() {
  static auto* hook = new std::function<void()>;
  return *hook;
}

std::string LockFolder() {
  const char* folder = std::getenv("VQ3_LOCK_DIR");
  return folder != nullptr && *folder != '\0' ? folder : kDefaultLockFolder;
}

std::string LockName(const std::string& device_path) {
  const std::string dev = kDevFolder;
  std::string name = device_path.compare(0, dev.size(), dev) == 0
                         ? device_path.substr(dev.size())
                         : device_path.substr(device_path.rfind('/') + 1);
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

pid_t LockFilePid(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size() && bytes[i] == ' ') ++i;
  const size_t first_digit = i;
  long long value = 0;
  while (i < bytes.size() && i - first_digit < kMaxPidDigits &&
         std::isdigit(static_cast<unsigned char>(bytes[i]))) {
    value = value * 10 + (bytes[i++] - '0');
  }
  const bool ends = i == bytes.size() || std::isspace(static_cast<unsigned char>(bytes[i]));
  if (i > first_digit && ends) return value > 0 && value <= INT_MAX ? static_cast<pid_t>(value) : 0;
  if (bytes.size() == sizeof(int)) {
    int binary = 0;
    std::memcpy(&binary, bytes.data(), sizeof binary);
    return binary > 0 ? binary : 0;
  }
  return 0;
}

UucpLock::UucpLock(UucpLock&& other) noexcept
    : file_(std::move(other.file_)), owner_(other.owner_) {
  other.file_.clear();
}

Status UucpLock::Take(const std::vector<std::string>& names) {
  Release();
  std::string holder;
  bool kept = false;
  const auto refused = [&] { return Failure{holder, kept ? kStaleKept : kHeld}; };
  if (names.empty()) return Succeeded();
  const std::string folder = LockFolder();
  for (const std::string& name : names) {
    if (HeldByOther(folder + "/LCK.." + name, &holder, &kept)) return refused();
  }
  const std::string file = folder + "/LCK.." + names.front();
  std::string temp = folder + "/.LCK.." + names.front() + ".XXXXXX";
  UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return Succeeded();  // a folder we may not write: go on without a lock
  char text[kMaxPidDigits + 2];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  const size_t length = std::strlen(text);
  const bool written = fchmod(fd.get(), kLockMode) == 0 &&
                       write(fd.get(), text, length) == static_cast<ssize_t>(length) &&
                       fd.Close() == 0;
  // A second try for a lock that another program took, or left stale, since we looked.
  for (int attempt = 0; written && attempt < 2; ++attempt) {
    if (link(temp.c_str(), file.c_str()) == 0) {
      file_ = file;
      owner_ = getpid();
      HeldHere().insert(file);
      break;
    }
    if (errno != EEXIST) break;
    if (HeldByOther(file, &holder, &kept)) {
      unlink(temp.c_str());
      return refused();
    }
  }
  unlink(temp.c_str());
  return Succeeded();
}

void UucpLock::Release() {
  if (file_.empty()) return;
  // A child that inherited the object (fork without exec) leaves the parent's lock alone.
  if (owner_ == getpid()) {
    std::string bytes;
    if (ReadLock(file_, &bytes) == LockState::kRead && LockFilePid(bytes) == owner_) {
      unlink(file_.c_str());
    }
    HeldHere().erase(file_);
  }
  file_.clear();
}

}  // namespace platform::detail
