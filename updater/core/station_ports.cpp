/*
 * Keeps the station's list of ports in a state file, one name a line. ReadStationPorts parses the
 * file without locking. AddStationPort and RemoveStationPort each hold ListLock while they read
 * the list, change it and Store the whole of it again, so that members writing at once take turns.
 * Store writes the list, or removes the file when the list is empty.
 */
#include "updater/core/station_ports.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/user_state.h"

namespace vq3 {
namespace {

// Held while a member reads, changes and rewrites the list; released by
// the kernel when the process ends, however it ends.
class ListLock {
 public:
  ListLock() {
    const std::string folder = platform::StateDirectory();
    // Without a state folder fd_ stays -1 and the members go on without the lock.
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    fd_ = open((folder + "/StationPorts.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The wait is retried when a signal interrupts it; the lock goes with the descriptor closed in
    // the destructor.
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~ListLock() {
    if (fd_ >= 0) close(fd_);
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  int fd_ = -1;
};

bool Store(const std::vector<std::string>& ports, std::string* error) {
  // This branch leaves `error` untouched.
  if (ports.empty()) return platform::RemoveStateFile(kStationPortsFile);
  std::string text;
  for (const std::string& port : ports) text += port + "\n";
  return platform::WriteStateFile(kStationPortsFile, text, error);
}

}  // namespace

std::vector<std::string> ReadStationPorts() {
  std::vector<std::string> ports;
  const std::optional<std::string> text = platform::ReadStateFile(kStationPortsFile);
  if (!text) return ports;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    // A carriage return is stripped so that lines ending in CR LF give the same names; blank lines
    // and repeats are dropped, and the first order is kept.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && std::find(ports.begin(), ports.end(), line) == ports.end()) {
      ports.push_back(line);
    }
  }
  return ports;
}

bool AddStationPort(const std::string& port, std::string* error) {
  ListLock lock;
  std::vector<std::string> ports = ReadStationPorts();
  // A port already listed returns true without rewriting the file.
  if (std::find(ports.begin(), ports.end(), port) != ports.end()) return true;
  ports.push_back(port);
  return Store(ports, error);
}

bool RemoveStationPort(const std::string& port) {
  ListLock lock;
  std::vector<std::string> ports = ReadStationPorts();
  ports.erase(std::remove(ports.begin(), ports.end(), port), ports.end());
  // The list is stored again even when `port` was not in it.
  return Store(ports, nullptr);
}

}  // namespace vq3
