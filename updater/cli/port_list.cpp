#include "updater/cli/port_list.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/serial.h"
#include "updater/cli/terminal_ui.h"

namespace vq3cli {
namespace {

constexpr int kLastComPort = 256;
constexpr int kUsbLevelsUp = 6;  // tty -> interface -> device, with room for hubs

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsUserLink(const std::string& name) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string base = xdg != nullptr && xdg[0] == '/' ? xdg
                     : home != nullptr               ? std::string(home) + "/.config"
                                                     : "";
  if (base.empty()) return false;
  struct stat st {};
  return lstat((base + "/vq3upd/ports/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

UsbInfo DescribeUsbTty(const std::string& device, const std::string& sys_root) {
  UsbInfo info;
  char resolved[PATH_MAX];
  const std::string node = BaseName(realpath(device.c_str(), resolved) ? resolved : device);
  if (realpath((sys_root + "/class/tty/" + node + "/device").c_str(), resolved) == nullptr) return info;
  std::string dir = resolved;
  for (int level = 0; level < kUsbLevelsUp && dir.size() > sys_root.size(); ++level) {
    struct stat st {};
    if (stat((dir + "/idVendor").c_str(), &st) == 0) {
      info.manufacturer = ReadLine(dir + "/manufacturer");
      info.product = ReadLine(dir + "/product");
      info.serial = ReadLine(dir + "/serial");
      return info;
    }
    dir = dir.substr(0, dir.rfind('/'));
  }
  return info;
}

int ListPorts(FILE* out, bool json) {
  int usable = 0;
  int refused = 0;
  if (!json) std::fprintf(out, "Detect\n");
  for (int n = 1; n <= kLastComPort; ++n) {
    const std::string name = "COM" + std::to_string(n);
    const std::string device = platform::ResolvePortName(name);
    struct stat st {};
    if (device.empty() || stat(device.c_str(), &st) != 0) continue;
    const int32_t handle = platform::OpenSerial(name);
    const std::string why = handle >= 0 ? "" : platform::LastOpenError();
    if (handle >= 0) {
      platform::CloseSerial(handle);
      ++usable;
    }
    const UsbInfo usb = DescribeUsbTty(device);
    const bool link = IsUserLink(name);
    if (json) {
      std::fprintf(out,
                   "{\"port\":%s,\"device\":%s,\"opens\":%s,\"why\":%s,\"link\":%s,"
                   "\"manufacturer\":%s,\"product\":%s,\"serial\":%s}\n",
                   JsonString(name).c_str(), JsonString(device).c_str(), handle >= 0 ? "true" : "false",
                   JsonString(why).c_str(), link ? "true" : "false",
                   JsonString(usb.manufacturer).c_str(), JsonString(usb.product).c_str(),
                   JsonString(usb.serial).c_str());
      continue;
    }
    std::string line = name + "  " + device;
    if (!usb.product.empty() || !usb.manufacturer.empty()) {
      line += "  " + usb.manufacturer + (usb.manufacturer.empty() ? "" : " ") + usb.product;
      if (!usb.serial.empty()) line += " (serial " + usb.serial + ")";
    }
    if (link) line += "  [your link]";
    // Legacy ttyS nodes exist whether or not a port is behind them: only
    // a name that opens is worth a line here; --json tells why the others fail.
    if (handle < 0) {
      ++refused;
      continue;
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
  if (!json && refused > 0) {
    std::fprintf(out, "(%d more COM names have a device that does not open; --json tells why)\n",
                 refused);
  }
  return usable;
}

std::vector<std::string> OpenablePorts() {
  std::vector<std::string> ports;
  for (int n = 1; n <= kLastComPort; ++n) {
    const std::string name = "COM" + std::to_string(n);
    const std::string device = platform::ResolvePortName(name);
    struct stat st {};
    if (device.empty() || stat(device.c_str(), &st) != 0) continue;
    const int32_t handle = platform::OpenSerial(name);
    if (handle < 0) continue;
    platform::CloseSerial(handle);
    ports.push_back(name);
  }
  return ports;
}

}  // namespace vq3cli
