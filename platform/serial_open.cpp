// The handle table shared by termios devices and in-process lines, and
// opening a port by name with the reason for a failure kept in words.
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/detail/port_names.h"
#include "platform/detail/serial_posix.h"
#include "platform/detail/uucp_lock.h"
#include "platform/serial.h"
#include "platform/trace.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

using detail::OpenFailure;
// OpenRefusal's kinds are OpenFailure's, counted from 1.
static_assert(static_cast<int32_t>(OpenFailure::kBadName) + 1 == OpenRefusal::kBadName);
static_assert(static_cast<int32_t>(OpenFailure::kOther) + 1 == OpenRefusal::kOther);

constexpr int32_t kFirstInProcessHandle = 0x40000000;  // above any descriptor

struct Registry {
  std::map<int32_t, std::shared_ptr<SerialDevice>> open;
  std::map<std::string, std::shared_ptr<SerialDevice>> in_process;
  int32_t next_in_process = kFirstInProcessHandle;
  std::string last_error;
  bool last_found_device = false;
  OpenRefusal last_refusal;
};

Registry& R() {
  static Registry registry;
  return registry;
}

// The registered line for `name`: the same name, or the same COMn in any case.
std::shared_ptr<SerialDevice> FindInProcess(const std::string& name) {
  const auto& lines = R().in_process;
  auto it = lines.find(name);
  if (it != lines.end()) return it->second;
  const int number = ComPortNumber(name);
  if (number == 0) return nullptr;
  for (const auto& [registered, device] : lines) {
    if (ComPortNumber(registered) == number) return device;
  }
  return nullptr;
}

int32_t Fail(const std::string& name, const std::string& path, OpenFailure failure,
             const std::string& why = "", const detail::NodeAccess& node = {}) {
  OpenRefusal& r = R().last_refusal;
  r = {};
  r.kind = static_cast<int32_t>(failure) + 1;
  r.name = name;
  r.path = path;
  r.detail = why;
  r.node_known = node.known;
  r.node_mode = node.mode;
  r.node_owner = node.owner;
  r.node_group = node.group;
  R().last_error = detail::DescribeOpenFailure(name, path, failure, why, node);
  R().last_found_device = RefusalFoundDevice(r);
  Trace(R().last_error.c_str());
  return -1;
}

// Who may open the node, for the permission advice; unknown when it cannot be looked at.
detail::NodeAccess AccessOf(const std::string& path) {
  detail::NodeAccess node;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return node;
  node.known = true;
  node.mode = st.st_mode & 07777;
  const passwd* user = getpwuid(st.st_uid);
  node.owner = user != nullptr ? user->pw_name : std::to_string(st.st_uid);
  const group* g = getgrgid(st.st_gid);
  node.group = g != nullptr ? g->gr_name : std::to_string(st.st_gid);
  return node;
}

OpenFailure FailureOfErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return OpenFailure::kPermission;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO:  // a legacy node with no port behind it, or an adapter pulled out
      return OpenFailure::kNoSuchDevice;
    case EBUSY:  // TIOCEXCL held by another program
    case EWOULDBLOCK:
      return OpenFailure::kInUse;
    case ENOTTY:
      return OpenFailure::kNotSerialDevice;
    default:
      return OpenFailure::kOther;
  }
}

// The names a lock file of the node may carry: its real path first (ours),
// then the /dev path it was named by (a by-id link another program may have
// locked it under). None when the node cannot be found.
std::vector<std::string> LockNames(const std::string& path) {
  std::vector<std::string> names;
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) return names;
  names.push_back(detail::LockName(real));
  const std::string named = detail::LockName(path);
  if (path.rfind("/dev/", 0) == 0 && named != names.front()) names.push_back(named);
  return names;
}

// Opens the node and takes its flock; on failure owns nothing, errno set.
// Nothing on the port changes here: a port in use is refused untouched.
UniqueFd OpenLocked(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fd;
  termios probe{};
  int error = 0;
  if (tcgetattr(fd.get(), &probe) != 0) {
    error = errno == EIO ? EIO : ENOTTY;
  } else if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // flock catches root too, and programs that lock the port themselves.
    error = errno;
  }
  if (error == 0) return fd;
  fd.reset();
  errno = error;
  return fd;
}

// The lock file first, then the node and its flock, and only then anything
// that changes the port (exclusivity, line settings).
int32_t OpenDevice(const std::string& name, const std::string& path) {
  detail::UucpLock lock;
  if (const Status locked = lock.Take(LockNames(path)); !locked) {
    // A lock this process holds names nobody: say who has the device open.
    const std::string holder =
        locked.error().empty() ? detail::ProcessesHolding(path) : locked.error();
    return Fail(name, path,
                locked.code() == detail::UucpLock::kStaleKept ? OpenFailure::kCannotLock
                                                              : OpenFailure::kInUse,
                holder);
  }
  UniqueFd fd = OpenLocked(path);
  if (!fd) {
    const int error = errno;
    const OpenFailure failure = FailureOfErrno(error);
    if (failure == OpenFailure::kPermission) return Fail(name, path, failure, "", AccessOf(path));
    if (failure == OpenFailure::kInUse) {
      return Fail(name, path, failure, detail::ProcessesHolding(path));
    }
    return Fail(name, path, failure, failure == OpenFailure::kOther ? std::strerror(error) : "");
  }
  // The descriptor is the port's handle; the device owns it from here on.
  const int32_t handle = fd.get();
  auto device = std::make_shared<detail::PosixSerial>(std::move(fd), std::move(lock));
  if (!device->ApplyLineSettings()) {
    const int error = errno;
    return Fail(name, path, OpenFailure::kOther, std::strerror(error));
  }
  R().open[handle] = std::move(device);
  return handle;
}

}  // namespace

void RegisterInProcessLine(const std::string& name, std::shared_ptr<SerialDevice> device) {
  R().in_process[name] = std::move(device);
}

void UnregisterInProcessLine(const std::string& name) {
  R().in_process.erase(name);
}

int32_t OpenSerial(const std::string& name) {
  Registry& r = R();
  r.last_error.clear();
  r.last_found_device = false;
  r.last_refusal = {};
  if (auto line = FindInProcess(name)) {
    // The line settings are ours to apply, for every kind of device; a test
    // line that refuses them (hung up) still opens, to fail at its first use.
    (void)line->ApplyLineSettings();
    const int32_t handle = r.next_in_process++;
    r.open.emplace(handle, std::move(line));
    return handle;
  }
  const std::string path = ResolvePortName(name);
  if (path.empty()) {
    const bool com = ComPortNumber(name) != 0;
    return Fail(name, "", com ? OpenFailure::kNoSuchPort : OpenFailure::kBadName);
  }
  return OpenDevice(name, path);
}

SerialDevice* FindSerial(int32_t handle) {
  auto it = R().open.find(handle);
  return it == R().open.end() ? nullptr : it->second.get();
}

bool CloseSerial(int32_t handle) {
  return R().open.erase(handle) > 0;
}

std::string LastOpenError() {
  return R().last_error;
}

std::string LastOpenReason() {
  std::string reason = R().last_error;
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  return reason;
}

bool LastOpenFoundDevice() {
  return R().last_found_device;
}

OpenRefusal LastOpenRefusal() {
  return R().last_refusal;
}

std::string DescribeOpenRefusal(const OpenRefusal& refusal) {
  if (refusal.kind <= OpenRefusal::kOpened || refusal.kind > OpenRefusal::kOther) return "";
  detail::NodeAccess node;
  node.known = refusal.node_known;
  node.mode = refusal.node_mode;
  node.owner = refusal.node_owner;
  node.group = refusal.node_group;
  std::string reason = detail::DescribeOpenFailure(
      refusal.name, refusal.path, static_cast<OpenFailure>(refusal.kind - 1), refusal.detail, node);
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  return reason;
}

bool RefusalFoundDevice(const OpenRefusal& refusal) {
  switch (refusal.kind) {
    case OpenRefusal::kPermission:
    case OpenRefusal::kInUse:
    case OpenRefusal::kCannotLock:
    case OpenRefusal::kNotSerialDevice:
    case OpenRefusal::kOther:
      return true;
    default:
      return false;
  }
}

}  // namespace platform
