// Why a port did not open, in words that say what to do about it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/detail/port_names.h"
#include "platform/serial.h"

namespace platform::detail {
namespace {

// "COM3 (/dev/ttyS2)" when a name was resolved, else just the name.
std::string PortLabel(const std::string& name, const std::string& path) {
  if (path.empty() || path == name) return name;
  return name + " (" + path + ")";
}

// The link path as the user would type it: ~ for the home folder.
std::string ShortHome(const std::string& path) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return path;
  const std::string prefix = std::string(home) + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return path;
  return "~/" + path.substr(prefix.size());
}

std::string NoSuchPort(const std::string& name) {
  std::string link = ShortHome(PortLinkPath(ComPortNumber(name)));
  if (link.empty()) link = "~/.config/vq3upd/ports/" + name;
  return name + ": no such serial port. Connect the docking module or link " + link +
         " to the device.";
}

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
  return "root";
}

// Names a group to join only when that group may open the device; otherwise
// says who may, and sends the user to whoever can change that.
std::string PermissionAdvice(const std::string& port, const NodeAccess& node) {
  if (!node.known) return port + ": permission denied; ask your administrator for access to it.";
  const bool group_may = (node.mode & kGroupReadWrite) == kGroupReadWrite;
  if (group_may && node.group != kRootGroup) {
    return port + ": permission denied. The device belongs to group " + node.group +
           "; add yourself with `sudo usermod -aG " + node.group + " $USER`, then log in again.";
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(node.mode & 07777));
  const std::string facts = "(" + node.owner + ":" + node.group + ", mode " + mode + ")";
  if ((node.mode & kOthersReadWrite) == kOthersReadWrite) {
    return port + ": permission denied although its mode lets everyone open it " + facts +
           "; ask your administrator what keeps you out.";
  }
  return port + ": permission denied. Only " + WhoMayOpen(node) + " may open it " + facts +
         "; ask your administrator for access, for example a udev rule that gives the device "
         "to a group you are in.";
}

}  // namespace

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
      text = port + " is in use by another program" + (detail.empty() ? "" : " (" + detail + ")") +
             "; close it and try again.";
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
  return detail::DescribeOpenFailure(name, "", detail::OpenFailure::kBadName);
}

}  // namespace platform
