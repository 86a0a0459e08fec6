// Why a port did not open, in words that say what to do about it.
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/detail/port_names.h"
#include "platform/serial.h"

namespace platform::detail {
namespace {

// "COM3 (/dev/ttyS2)" when a name was resolved, else just the name.
std::string PortLabel(const std::string& name, const std::string& path) {
  // The path is empty when nothing resolved, or equals the name when the name was already a path;
  // either way only the name is shown.
  if (path.empty() || path == name) return name;
  return name + " (" + path + ")";
}

// The link path as the user would type it: ~ for the home folder.
std::string ShortHome(const std::string& path) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return path;
  // The prefix ends in '/' so that HOME=/home/a does not shorten "/home/ab/x".
  const std::string prefix = std::string(home) + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return path;
  return "~/" + path.substr(prefix.size());
}

std::string NoSuchPort(const std::string& name) {
  // When no config or home folder can be found the link path is empty, and the default location is
  // named so the advice still shows a path.
  std::string link = ShortHome(PortLinkPath(ComPortNumber(name)));
  if (link.empty()) link = "~/.config/vq3upd/ports/" + name;
  return name + ": no such serial port. Connect the docking module or link " + link +
         " to the device.";
}

// Each mask needs both the read and the write bit: mode 0640 gives the owner only.
constexpr uint32_t kOwnerReadWrite = 0600;
constexpr uint32_t kGroupReadWrite = 0060;
constexpr uint32_t kOthersReadWrite = 0006;
// Joining root's group is never the advice, even where that group may open the device.
constexpr const char kRootGroup[] = "root";

std::string WhoMayOpen(const NodeAccess& node) {
  const bool owner = (node.mode & kOwnerReadWrite) == kOwnerReadWrite;
  const bool group = (node.mode & kGroupReadWrite) == kGroupReadWrite;
  if (owner && group) return node.owner + " and group " + node.group;
  if (owner) return node.owner;
  if (group) return "group " + node.group;
  // Neither the owner nor the group may both read and write, which leaves root.
  return "root";
}

// Names a group to join only when that group may open the device; otherwise
// says who may, and sends the user to whoever can change that.
std::string PermissionAdvice(const std::string& port, const NodeAccess& node) {
  if (!node.known) return port + ": permission denied; ask your administrator for access to it.";
  const bool group_may = (node.mode & kGroupReadWrite) == kGroupReadWrite;
  // A group that lacks write, or the root group, leads to the factual message below instead.
  if (group_may && node.group != kRootGroup) {
    return port + ": permission denied. The device belongs to group " + node.group +
           "; add yourself with `sudo usermod -aG " + node.group + " $USER`, then log in again.";
  }
  char mode[8];
  // Four octal digits of the permission bits, for example 0660; the buffer holds them and the
  // terminator.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(node.mode & 07777));
  const std::string facts = "(" + node.owner + ":" + node.group + ", mode " + mode + ")";
  // Everyone may read and write, yet the open was refused, so something other than the mode keeps
  // the user out.
  if ((node.mode & kOthersReadWrite) == kOthersReadWrite) {
    return port + ": permission denied although its mode lets everyone open it " + facts +
           "; ask your administrator what keeps you out.";
  }
  // Mode 0660 on root:root skips the group advice and gives "Only root and group root may open it
  // (root:root, mode 0660)".
  return port + ": permission denied. Only " + WhoMayOpen(node) + " may open it " + facts +
         "; ask your administrator for access, for example a udev rule that gives the device "
         "to a group you are in.";
}

std::string CommandName(const std::string& pid) {
  std::string name;
  // The first line of /proc/<pid>/comm; empty when that file cannot be opened.
  std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
  return name;
}

}  // namespace

std::string ProcessesHolding(const std::string& path) {
  char resolved[PATH_MAX];
  // Descriptor links in /proc hold resolved paths, so the port path is resolved the same way
  // before comparing.
  if (realpath(path.c_str(), resolved) == nullptr) return "";
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return "";
  std::string found;
  int count = 0;
  while (const dirent* process = readdir(proc)) {
    const std::string pid = process->d_name;
    // Only numeric entries under /proc are processes.
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* listing = opendir(fds.c_str());  // another user's is closed to us
    if (listing == nullptr) continue;
    bool holds = false;
    while (const dirent* fd = readdir(listing)) {
      char target[PATH_MAX];
      const std::string link = fds + "/" + fd->d_name;
      // One byte is left spare, and n is used as the length because readlink adds no terminator.
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == resolved) {
        holds = true;
        break;
      }
    }
    closedir(listing);
    if (!holds) continue;
    // At most three holders are named. With five holders the text reads "a, pid 10; b, pid 11; c,
    // pid 12; and others".
    if (++count > 3) {
      found.append("; and others");
      break;
    }
    found.append(found.empty() ? "" : "; ").append(CommandName(pid)).append(", pid ").append(pid);
  }
  closedir(proc);
  return found;
}

// Every text ends in "\n"; LastOpenReason and DescribeOpenRefusal strip it to get a sentence.
std::string DescribeOpenFailure(const std::string& name, const std::string& path,
                                OpenFailure failure, const std::string& detail,
                                const NodeAccess& node) {
  const std::string port = PortLabel(name, path);
  std::string text;
  switch (failure) {
    case OpenFailure::kBadName:
      text = "\"" + name +
             "\": not a port name. Use COM1 to COM256 or a device path such as /dev/ttyUSB0.";
      break;
    case OpenFailure::kNoSuchPort:
      text = NoSuchPort(name);
      break;
    case OpenFailure::kNoSuchDevice:
      text = port + ": no such device; check the cable and the device name.";
      break;
    case OpenFailure::kPermission:
      text = PermissionAdvice(port, node);
      break;
    case OpenFailure::kInUse:
      // Refused as exclusive with no holder in sight: a run that was killed
      // can leave a device so, and only its driver forgets it.
      text = detail.empty()
                 ? port +
                       " is held for exclusive use, but no program that you may see has it "
                       "open: a program that was killed may have left it so. Unplug the "
                       "adapter and plug it in again (for a pseudo-terminal, restart the "
                       "program that made it), then try again."
                 : port + " is in use by another program (" + detail + "); close it and try again.";
      break;
    case OpenFailure::kCannotLock:
      text = port + " cannot be locked: " + detail + ".";
      break;
    case OpenFailure::kNotSerialDevice:
      text = port + ": not a serial device; name a serial port such as /dev/ttyUSB0.";
      break;
    case OpenFailure::kOther:
      text = port + ": cannot be opened (" + detail + ").";
      break;
  }
  return text + "\n";
}

}  // namespace platform::detail

namespace platform {

std::string DescribeBadPortName(const std::string& name) {
  // With no path, the label is just the name.
  return detail::DescribeOpenFailure(name, "", detail::OpenFailure::kBadName);
}

}  // namespace platform
