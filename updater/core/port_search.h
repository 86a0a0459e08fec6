// The ports "Detect" searches, in order, for the window's list, the update's
// search and an identification alike.
#pragma once

#include <string>
#include <vector>

namespace vq3 {

inline constexpr int kScannedPorts = 9;

// COM1 .. COM9.
inline std::vector<std::string> ScannedPorts() {
  std::vector<std::string> ports;
  for (int n = 1; n <= kScannedPorts; ++n) ports.push_back("COM" + std::to_string(n));
  return ports;
}

}  // namespace vq3
