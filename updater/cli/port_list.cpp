#include "updater/cli/port_list.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/outside_text.h"
#include "platform/serial.h"
#include "updater/cli/cli_options.h"
#include "updater/cli/json_events.h"
#include "updater/cli/terminal_ui.h"
#include "updater/core/workflow/update_form.h"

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
  const std::string link = platform::PortLinkPath(name);
  struct stat st {};
  return !link.empty() && lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Every COMn that names an existing device, tried once.
std::vector<ComPort> ScanComPorts() {
  std::vector<ComPort> ports;
  for (int n = 1; n <= kLastComPort; ++n) {
    ComPort port;
    port.name = "COM" + std::to_string(n);
    port.device = platform::ResolvePortName(port.name);
    struct stat st {};
    if (port.device.empty() || stat(port.device.c_str(), &st) != 0) continue;
    const int32_t handle = platform::OpenSerial(port.name);
    port.opens = handle >= 0;
    if (port.opens) {
      (void)platform::CloseSerial(handle);  // open: it was opened just above
    } else {
      port.why = platform::LastOpenReason();
      port.device_there = platform::LastOpenFoundDevice();
    }
    port.usb = DescribeUsbTty(port.device);
    port.user_link = IsUserLink(port.name);
    ports.push_back(std::move(port));
  }
  return ports;
}

}  // namespace

UsbInfo DescribeUsbTty(const std::string& device, const std::string& sys_root) {
  UsbInfo info;
  char resolved[PATH_MAX];
  const std::string node = BaseName(realpath(device.c_str(), resolved) ? resolved : device);
  if (realpath((sys_root + "/class/tty/" + node + "/device").c_str(), resolved) == nullptr)
    return info;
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

void WritePortListJson(FILE* out, const std::vector<vq3::PortFacts>& ports) {
  std::string lines = vq3::EventLine(vq3::StartEvent(kProgramName, "", ""));
  for (const vq3::PortFacts& port : ports) lines += vq3::EventLine(vq3::PortEvent(port));
  lines += vq3::EventLine(vq3::OutcomeEvent("listed", kExitUpdated, ""));
  std::fputs(lines.c_str(), out);
  std::fflush(out);
}

int ListPorts(FILE* out, bool json) {
  const std::vector<ComPort> ports = ScanComPorts();
  if (json) {
    std::vector<vq3::PortFacts> facts;
    for (const ComPort& port : ports) {
      facts.push_back({port.name, port.device, port.opens, port.why, port.user_link,
                       port.usb.manufacturer, port.usb.product, port.usb.serial});
    }
    WritePortListJson(out, facts);
  } else {
    WritePortListText(out, ports);
  }
  return static_cast<int>(
      std::count_if(ports.begin(), ports.end(), [](const ComPort& port) { return port.opens; }));
}

void WritePortListText(FILE* out, const std::vector<ComPort>& ports) {
  int refused = 0;
  std::fprintf(out, "%s\n", vq3::kDetect);
  for (const ComPort& port : ports) {
    // Legacy ttyS nodes exist whether or not a port is behind them: they
    // are counted only. A device that is there and did not open gets its
    // line and, under it, why and what to do.
    if (!port.opens && !port.device_there) {
      ++refused;
      continue;
    }
    std::string line = port.name + "  " + port.device;
    const UsbInfo& usb = port.usb;
    if (!usb.product.empty() || !usb.manufacturer.empty()) {
      line += "  " + usb.manufacturer + (usb.manufacturer.empty() ? "" : " ") + usb.product;
      if (!usb.serial.empty()) line += " (serial " + usb.serial + ")";
    }
    if (port.user_link) line += "  [your link]";
    std::fprintf(out, "%s\n", platform::OutsideText(line).c_str());  // sysfs and link names
    if (!port.opens)
      std::fprintf(out, "    does not open: %s\n", platform::OutsideText(port.why).c_str());
  }
  if (refused > 0) {
    std::fprintf(out,
                 "(%d more COM names have a device node with no port behind it; --json tells "
                 "why)\n",
                 refused);
  }
}

std::vector<std::string> OpenablePorts() {
  std::vector<std::string> names;
  for (const ComPort& port : ScanComPorts()) {
    if (port.opens) names.push_back(port.name);
  }
  return names;
}

}  // namespace vq3cli
