// --list-ports: "Detect" and every COMn that names a device, with the device
// path, what sysfs tells of a USB adapter, and whether the name is a link of
// the user's own.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "updater/core/json_events.h"

namespace vq3cli {

struct UsbInfo {
  std::string manufacturer, product, serial;
};

// What sysfs says of the USB device behind a tty node such as /dev/ttyUSB0;
// all empty for other devices. `sys_root` is "/sys" except in tests.
UsbInfo DescribeUsbTty(const std::string& device, const std::string& sys_root = "/sys");

// Prints the list; returns how many ports open.
int ListPorts(FILE* out, bool json);
// The list as --json prints it: framed as every run is, between a "start"
// and an "outcome" ("listed"), one "port" object for each COM name that has
// a device, whether it opens or not.
void WritePortListJson(FILE* out, const std::vector<vq3::PortFacts>& ports);
// COM1 .. COM256 whose device opens now, in order: the ports of --port all.
std::vector<std::string> OpenablePorts();

}  // namespace vq3cli
