// --list-ports: "Detect" and every COMn that names a device, with the device
// path, what sysfs tells of a USB adapter, and whether the name is a link of
// the user's own.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "updater/cli/json_events.h"

namespace vq3cli {

struct UsbInfo {
  std::string manufacturer, product, serial;
};

// What sysfs says of the USB device behind a tty node such as /dev/ttyUSB0;
// all empty for other devices. `sys_root` is "/sys" except in tests.
UsbInfo DescribeUsbTty(const std::string& device, const std::string& sys_root = "/sys");

// A COM name that names an existing device, as the scan found it.
struct ComPort {
  std::string name, device;
  bool opens = false;
  std::string why;            // when it does not open, without a newline
  bool device_there = false;  // ... although a device is there (see LastOpenFoundDevice)
  UsbInfo usb;
  bool user_link = false;  // the name is a link of the user's own
};

// Prints the list; returns how many ports open.
int ListPorts(FILE* out, bool json);
// The list as text: "Detect", a line for each port that opens or has a
// device that did not open (with why under it), and a count of the rest.
void WritePortListText(FILE* out, const std::vector<ComPort>& ports);
// The list as --json prints it: framed as every run is, between a "start"
// and an "outcome" ("listed"), one "port" object for each COM name that has
// a device, whether it opens or not.
void WritePortListJson(FILE* out, const std::vector<vq3::PortFacts>& ports);
// COM1 .. COM256 whose device opens now, in order: the ports of --port all.
std::vector<std::string> OpenablePorts();

}  // namespace vq3cli
