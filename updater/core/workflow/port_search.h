// The search of "Detect", alike for the window's list, an update and an
// identification: COM1 .. COM9 in order, up to the first organizer that
// answers.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "updater/core/workflow/port_probe.h"

namespace vq3 {

class CommandLibrary;

inline constexpr int kScannedPorts = 9;

// COM1 .. COM9.
inline std::vector<std::string> ScannedPorts() {
  std::vector<std::string> ports;
  for (int n = 1; n <= kScannedPorts; ++n) ports.push_back("COM" + std::to_string(n));
  return ports;
}

// Ports with a device that did not open, and why (one sentence each, with
// what to do), in the order they were tried.
using PortRefusals = std::vector<std::pair<std::string, std::string>>;

// What the search found: the port where an organizer answered, with its
// probe (served, not served, no record or cancelled; the port is left as
// the probe leaves it), or none; and every port whose device did not open.
struct PortSearch {
  std::string port;  // empty: nothing answered in normal link mode on any
  PortProbe probe;   // of `port`
  PortRefusals refused;
  bool found() const { return !port.empty(); }
};

// Silent ports are closed again; the search stops at the first answer.
PortSearch SearchPorts(CommandLibrary& library, RecordCheck check, bool MType,
                       const std::function<bool()>& cancelled);

// The refusals appended to a sentence, each after a blank.
std::string WithRefusals(std::string sentence, const PortRefusals& refused);

}  // namespace vq3
