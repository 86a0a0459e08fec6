#include "updater/core/remembered_ports.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "platform/user_state.h"

namespace vq3 {
namespace {

constexpr char kHeader[] = "vq3upd remembered ports 1";
constexpr size_t kPortLimit = 255;          // what the original's 256-byte buffer held
constexpr size_t kLogPathLimit = 4096;      // PATH_MAX
constexpr size_t kStoreLimit = 256 * 1024;  // far beyond one entry for each of 256 COM ports
constexpr size_t kPrevPortLimit = 1024;     // one name and what a hand-edit may add
constexpr size_t kStationPortsLimit = 64 * 1024;
constexpr int kLockWaitMs = 5000;

// Valid UTF-8 without control characters (C0, DEL, C1): a log path that is
// safe to show on a terminal as it stands.
bool SafeText(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || c > 0xF4 || i + length > text.size()) return false;
    uint32_t code = c & (0x3F >> (length - 1));
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        (code >= 0x80 && code <= 0x9F)) {
      return false;
    }
    i += length;
  }
  return true;
}

bool Digits(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Entries in the order of the file: the oldest first, one per port.
using Entries = std::vector<RememberedPort>;

void Put(Entries* entries, const RememberedPort& entry) {
  entries->erase(std::remove_if(entries->begin(), entries->end(),
                                [&](const RememberedPort& e) { return e.port == entry.port; }),
                 entries->end());
  entries->push_back(entry);
}

// Parses the store; the entries it could read go to `entries`. False when
// anything in it is not an entry.
bool ParseStore(const std::string& text, Entries* entries) {
  const std::vector<std::string> lines = SplitLines(text);
  if (lines.empty() || lines[0] != kHeader) return false;
  bool whole = true;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const std::string& line = lines[i];
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) {
      whole = false;
      continue;
    }
    RememberedPort entry;
    entry.port = line.substr(0, tab1);
    const std::string when = line.substr(tab1 + 1, tab2 - tab1 - 1);
    entry.log = line.substr(tab2 + 1);
    if (!StorablePort(entry.port) || !Digits(when) || entry.log.size() > kLogPathLimit ||
        !SafeText(entry.log) || entry.log.find('\t') != std::string::npos) {
      whole = false;
      continue;
    }
    entry.when = std::strtoll(when.c_str(), nullptr, 10);
    Put(entries, entry);
  }
  return whole;
}

// "PrevPort": the name up to its first zero byte or line break (the
// original wrote it with its zero), nothing but those after it.
std::optional<std::string> ParsePrevPort(const std::string& text) {
  const size_t end = text.find_first_of(std::string("\0\r\n", 3));
  const std::string port = text.substr(0, end);
  if (end != std::string::npos &&
      text.find_first_not_of(std::string("\0\r\n", 3), end) != std::string::npos) {
    return std::nullopt;
  }
  if (!StorablePort(port)) return std::nullopt;
  return port;
}

std::optional<std::vector<std::string>> ParseStationPorts(const std::string& text) {
  std::vector<std::string> ports;
  for (const std::string& line : SplitLines(text)) {
    if (line.empty()) continue;
    if (!StorablePort(line)) return std::nullopt;
    ports.push_back(line);
  }
  return ports;
}

std::string FullPath(const std::string& name) {
  return platform::StateDirectory() + "/" + name;
}

// Sets an unusable file aside and says so.
void SetAside(const std::string& name, const std::string& why, StoreWarnings* warnings) {
  std::string error;
  const std::optional<std::string> moved = platform::SetAsideStateFile(name, &error);
  std::string text = "The state file " + FullPath(name) + " is " + why;
  text += moved ? "; it was set aside as " + *moved + " and is not used."
                : "; it is not used, and it could not be set aside (" + error + ").";
  if (warnings != nullptr) warnings->push_back(text);
}

// The store as the disk holds it, with the files of earlier versions taken
// in. `changed`: what was read differs from the file, which is rewritten.
struct Loaded {
  Entries entries;
  bool changed = false;
  std::vector<std::string> taken_over;  // old files to remove once the store is written
};

void TakeOver(const std::string& name, int64_t when, const std::vector<std::string>& ports,
              Loaded* loaded) {
  for (const std::string& port : ports) {
    const bool known = std::any_of(loaded->entries.begin(), loaded->entries.end(),
                                   [&](const RememberedPort& e) { return e.port == port; });
    if (!known) loaded->entries.push_back({port, when, ""});
  }
  loaded->taken_over.push_back(name);
  loaded->changed = true;
}

Loaded Load(StoreWarnings* warnings) {
  Loaded loaded;
  const platform::StateFileRead store =
      platform::ReadStateFileChecked(kRememberedPortsFile, kStoreLimit);
  if (store.state == platform::StateFileRead::kUnusable) {
    SetAside(kRememberedPortsFile, store.why, warnings);
  } else if (store.state == platform::StateFileRead::kRead &&
             !ParseStore(store.text, &loaded.entries)) {
    // What could be read is kept; the file itself goes aside as it was.
    SetAside(kRememberedPortsFile,
             loaded.entries.empty()
                 ? "not a list of remembered ports"
                 : "partly not a list of remembered ports (" +
                       std::to_string(loaded.entries.size()) + " entries were read from it)",
             warnings);
    loaded.changed = !loaded.entries.empty();
  }

  const platform::StateFileRead prev =
      platform::ReadStateFileChecked(kPrevPortFile, kPrevPortLimit);
  if (prev.state == platform::StateFileRead::kUnusable) {
    SetAside(kPrevPortFile, prev.why, warnings);
  } else if (prev.state == platform::StateFileRead::kRead) {
    const std::optional<std::string> port = ParsePrevPort(prev.text);
    if (port) {
      TakeOver(kPrevPortFile, prev.modified, {*port}, &loaded);
    } else if (prev.text.empty()) {
      TakeOver(kPrevPortFile, prev.modified, {}, &loaded);  // nothing was remembered
    } else {
      SetAside(kPrevPortFile, "not a port name", warnings);
    }
  }

  const platform::StateFileRead station =
      platform::ReadStateFileChecked(kStationPortsFile, kStationPortsLimit);
  if (station.state == platform::StateFileRead::kUnusable) {
    SetAside(kStationPortsFile, station.why, warnings);
  } else if (station.state == platform::StateFileRead::kRead) {
    const std::optional<std::vector<std::string>> ports = ParseStationPorts(station.text);
    if (ports) {
      TakeOver(kStationPortsFile, station.modified, *ports, &loaded);
    } else {
      SetAside(kStationPortsFile, "not a list of port names", warnings);
    }
  }
  std::stable_sort(
      loaded.entries.begin(), loaded.entries.end(),
      [](const RememberedPort& a, const RememberedPort& b) { return a.when < b.when; });
  return loaded;
}

bool Save(const Loaded& loaded, std::string* error, StoreWarnings* warnings) {
  bool saved = false;
  if (loaded.entries.empty()) {
    saved = platform::RemoveStateFile(kRememberedPortsFile);
    if (!saved && error != nullptr) *error = "cannot remove " + FullPath(kRememberedPortsFile);
  } else {
    std::string text = std::string(kHeader) + "\n";
    for (const RememberedPort& e : loaded.entries) {
      text += e.port + "\t" + std::to_string(e.when) + "\t" + e.log + "\n";
    }
    saved = platform::WriteStateFile(kRememberedPortsFile, text, error);
  }
  // An old file goes only once its ports are safe in the store.
  for (const std::string& name : saved ? loaded.taken_over : std::vector<std::string>{}) {
    if (!platform::RemoveStateFile(name) && warnings != nullptr) {
      warnings->push_back("The state file " + FullPath(name) + " was taken over into " +
                          kRememberedPortsFile + " but could not be removed.");
    }
  }
  return saved;
}

std::vector<RememberedPort> NewestFirst(Entries entries) {
  std::reverse(entries.begin(), entries.end());  // the file holds the newest last
  return entries;
}

}  // namespace

bool StorablePort(const std::string& port) {
  return !port.empty() && port.size() <= kPortLimit &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::vector<RememberedPort> ReadRememberedPorts(StoreWarnings* warnings) {
  // Without the lock the store is read all the same: it is replaced
  // atomically, and a lock held by a stopped process must not stop Detect.
  platform::StateFileLock lock(kRememberedPortsFile, kLockWaitMs);
  const Loaded loaded = Load(warnings);
  if (loaded.changed) Save(loaded, nullptr, warnings);
  return NewestFirst(loaded.entries);
}

std::optional<RememberedPort> FindRememberedPort(const std::string& port, StoreWarnings* warnings) {
  for (const RememberedPort& entry : ReadRememberedPorts(warnings)) {
    if (entry.port == port) return entry;
  }
  return std::nullopt;
}

bool RememberPort(const RememberedPort& entry, std::string* error, StoreWarnings* warnings) {
  if (!StorablePort(entry.port) || entry.log.size() > kLogPathLimit || !SafeText(entry.log) ||
      entry.log.find('\t') != std::string::npos) {
    if (error != nullptr) *error = "the port's name or its log's path cannot be stored";
    return false;
  }
  platform::StateFileLock lock(kRememberedPortsFile, kLockWaitMs);
  Loaded loaded = Load(warnings);
  Put(&loaded.entries, entry);
  return Save(loaded, error, warnings);
}

bool ForgetPort(const std::string& port, StoreWarnings* warnings) {
  platform::StateFileLock lock(kRememberedPortsFile, kLockWaitMs);
  Loaded loaded = Load(warnings);
  const size_t before = loaded.entries.size();
  loaded.entries.erase(std::remove_if(loaded.entries.begin(), loaded.entries.end(),
                                      [&](const RememberedPort& e) { return e.port == port; }),
                       loaded.entries.end());
  if (loaded.entries.size() == before && !loaded.changed) return true;
  return Save(loaded, nullptr, warnings);
}

std::string WhenText(int64_t when) {
  const auto time = static_cast<std::time_t>(when);
  std::tm local{};
  localtime_r(&time, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

}  // namespace vq3
