#include "updater/core/store/remembered_ports.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include <unistd.h>

#include "platform/outside_text.h"
#include "platform/serial.h"
#include "platform/user_state.h"

namespace vq3 {
namespace {

constexpr char kHeader[] = "vq3upd remembered ports 1";
// The same, with each field escaped (see Escaped); written only when a field
// needs it, so that a store of plain names stays what earlier versions read.
constexpr char kEscapedHeader[] = "vq3upd remembered ports 2";
constexpr size_t kPortLimit = 4095;         // PATH_MAX less its zero: any path the system opens
constexpr size_t kLogPathLimit = 4096;      // PATH_MAX
constexpr size_t kStoreLimit = 256 * 1024;  // far beyond one entry for each of 256 COM ports
constexpr size_t kPrevPortLimit = 1024;     // one name and what a hand-edit may add
constexpr size_t kStationPortsLimit = 64 * 1024;
// The store's lock is held for one read and rewrite (an fsync of a few
// hundred bytes, milliseconds; seconds only on a disk that is struggling).
// A change waits this long for it and is refused after: a holder past that
// is a stopped process. A read does not wait at all (see below).
int g_lock_wait_ms = 5000;

// Valid UTF-8 without control characters: a field a store of the first
// kind holds as it stands.
bool SafeText(const std::string& text) {
  return platform::IsShownAsItIs(text);
}

// A field the first kind of store is written with; a backslash would read
// as an escape in the second.
bool PlainField(const std::string& text) {
  return SafeText(text) && text.find('\\') == std::string::npos;
}

// A field of the escaped store: a backslash, and every byte of what the
// outside-text filter would not show as it is (controls, tab and line feed
// among them, bytes that are not UTF-8), as \xNN. A port or a log named by
// a path in a folder whose name is not UTF-8 is kept byte for byte.
std::string Escaped(const std::string& field) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < field.size();) {
    const platform::Utf8Char c = platform::DecodeUtf8(field, i);
    const bool plain = c.code_point >= 0 && c.code_point != '\\' &&
                       platform::IsShownAsItIs(std::string_view(field).substr(i, c.length));
    for (size_t k = i; k < i + c.length; ++k) {
      const auto byte = static_cast<unsigned char>(field[k]);
      if (plain) {
        out.push_back(field[k]);
      } else {
        out.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0x0F]);
      }
    }
    i += c.length;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> Unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out.push_back(field[i]);
      continue;
    }
    if (i + 3 >= field.size() || field[i + 1] != 'x') return std::nullopt;
    const int high = HexDigit(field[i + 2]), low = HexDigit(field[i + 3]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 3;
  }
  return out;
}

// A COM name in its one spelling, "COM12" for "com12": the same port is one
// entry however it was typed. Paths keep their case: the system's names do.
std::string ComSpelling(const std::string& port) {
  const int number = platform::ComPortNumber(port);
  return number != 0 ? "COM" + std::to_string(number) : port;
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
  if (lines.empty() || (lines[0] != kHeader && lines[0] != kEscapedHeader)) return false;
  const bool escaped = lines[0] == kEscapedHeader;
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
    const std::string port = line.substr(0, tab1);
    const std::string when = line.substr(tab1 + 1, tab2 - tab1 - 1);
    const std::string log = line.substr(tab2 + 1);
    const std::optional<std::string> port_read = escaped          ? Unescaped(port)
                                                 : SafeText(port) ? std::optional(port)
                                                                  : std::nullopt;
    const std::optional<std::string> log_read = escaped         ? Unescaped(log)
                                                : SafeText(log) ? std::optional(log)
                                                                : std::nullopt;
    if (!port_read || !log_read || !StorablePort(*port_read) || !Digits(when) ||
        log_read->size() > kLogPathLimit || log_read->find('\0') != std::string::npos ||
        log.find('\t') != std::string::npos) {
      whole = false;
      continue;
    }
    entry.port = ComSpelling(*port_read);
    entry.log = *log_read;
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
  if (!StorablePort(port) || !SafeText(port)) return std::nullopt;
  return ComSpelling(port);
}

std::optional<std::vector<std::string>> ParseStationPorts(const std::string& text) {
  std::vector<std::string> ports;
  for (const std::string& line : SplitLines(text)) {
    if (line.empty()) continue;
    if (!StorablePort(line) || !SafeText(line)) return std::nullopt;
    ports.push_back(ComSpelling(line));
  }
  return ports;
}

std::string FullPath(const std::string& name) {
  return platform::StateDirectory() + "/" + name;
}

// What the user can do when the state folder refused a change with `error`.
std::string Advice(int error) {
  const std::string folder = platform::StateDirectory();
  if (folder.empty()) return "set XDG_STATE_HOME or HOME to a folder you can write";
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return "free space in " + folder + ", then update again";
    case EFBIG:
      return "lift the limit on the size of files this program may write (ulimit -f), then "
             "update again";
    case ENOTDIR:
    case EEXIST:
      return "a file stands where the folder " + folder +
             " should be: move it away, or set XDG_STATE_HOME to a folder you can write";
    case EACCES:
    case EPERM:
    case EROFS:
      return "make " + folder +
             " writable, or set XDG_STATE_HOME to a folder you can write, then update again";
    default:
      return "check " + folder + ", or set XDG_STATE_HOME to a folder you can write";
  }
}

// Sets an unusable file aside and says so.
void SetAside(const std::string& name, const std::string& why, StoreWarnings* warnings) {
  const platform::Expected<std::string> moved = platform::SetAsideStateFile(name);
  std::string text = "The state file " + FullPath(name) + " is " + why;
  text += moved ? "; it was set aside as " + *moved + " and is not used."
                : "; it is not used, and it could not be set aside (" + moved.error() + ").";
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

// `may_change`: the lock is held, so an unusable file may be set aside.
// Without it such a file is only passed over.
Loaded Load(StoreWarnings* warnings, bool may_change) {
  Loaded loaded;
  const auto set_aside = [&](const std::string& name, const std::string& why) {
    if (may_change) SetAside(name, why, warnings);
  };
  const platform::StateFileRead store =
      platform::ReadStateFileChecked(kRememberedPortsFile, kStoreLimit);
  if (store.state == platform::StateFileRead::kUnusable) {
    set_aside(kRememberedPortsFile, store.why);
  } else if (store.state == platform::StateFileRead::kRead &&
             !ParseStore(store.text, &loaded.entries)) {
    // What could be read is kept; the file itself goes aside as it was.
    set_aside(kRememberedPortsFile, loaded.entries.empty()
                                        ? "not a list of remembered ports"
                                        : "partly not a list of remembered ports (" +
                                              std::to_string(loaded.entries.size()) +
                                              " entries were read from it)");
    loaded.changed = !loaded.entries.empty();
  }

  const platform::StateFileRead prev =
      platform::ReadStateFileChecked(kPrevPortFile, kPrevPortLimit);
  if (prev.state == platform::StateFileRead::kUnusable) {
    set_aside(kPrevPortFile, prev.why);
  } else if (prev.state == platform::StateFileRead::kRead) {
    const std::optional<std::string> port = ParsePrevPort(prev.text);
    if (port) {
      TakeOver(kPrevPortFile, prev.modified, {*port}, &loaded);
    } else if (prev.text.empty()) {
      TakeOver(kPrevPortFile, prev.modified, {}, &loaded);  // nothing was remembered
    } else {
      set_aside(kPrevPortFile, "not a port name");
    }
  }

  const platform::StateFileRead station =
      platform::ReadStateFileChecked(kStationPortsFile, kStationPortsLimit);
  if (station.state == platform::StateFileRead::kUnusable) {
    set_aside(kStationPortsFile, station.why);
  } else if (station.state == platform::StateFileRead::kRead) {
    const std::optional<std::vector<std::string>> ports = ParseStationPorts(station.text);
    if (ports) {
      TakeOver(kStationPortsFile, station.modified, *ports, &loaded);
    } else {
      set_aside(kStationPortsFile, "not a list of port names");
    }
  }
  std::stable_sort(
      loaded.entries.begin(), loaded.entries.end(),
      [](const RememberedPort& a, const RememberedPort& b) { return a.when < b.when; });
  return loaded;
}

[[nodiscard]] platform::Status Save(const Loaded& loaded, StoreWarnings* warnings) {
  bool saved = false;
  std::string error;
  if (loaded.entries.empty()) {
    saved = platform::RemoveStateFile(kRememberedPortsFile);
    if (!saved) {
      const int why = errno;
      error = "cannot remove " + FullPath(kRememberedPortsFile) + " (" + std::strerror(why) +
              "); " + Advice(why);
    }
  } else {
    const bool plain = std::all_of(
        loaded.entries.begin(), loaded.entries.end(),
        [](const RememberedPort& e) { return PlainField(e.port) && PlainField(e.log); });
    const auto field = [&](const std::string& text) { return plain ? text : Escaped(text); };
    std::string text = std::string(plain ? kHeader : kEscapedHeader) + "\n";
    for (const RememberedPort& e : loaded.entries) {
      text.append(field(e.port)).append("\t").append(std::to_string(e.when)).append("\t");
      text.append(field(e.log)).append("\n");
    }
    const platform::Status written = platform::WriteStateFile(kRememberedPortsFile, text);
    const int why = errno;  // as the failed write left it
    saved = written.has_value();
    if (!saved) error = written.error() + "; " + Advice(why);
  }
  // An old file goes only once its ports are safe in the store.
  for (const std::string& name : saved ? loaded.taken_over : std::vector<std::string>{}) {
    if (!platform::RemoveStateFile(name) && warnings != nullptr) {
      warnings->push_back("The state file " + FullPath(name) + " was taken over into " +
                          kRememberedPortsFile + " but could not be removed.");
    }
  }
  if (!saved) return platform::Failure{error};
  return platform::Succeeded();
}

// A lock file that was a folder or a link is told as a broken store file is.
void TellLockSetAside(const platform::StateFileLock& lock, StoreWarnings* warnings) {
  if (lock.set_aside().empty() || warnings == nullptr) return;
  warnings->push_back("The state file " + FullPath(kRememberedPortsFile) +
                      ".lock is not a regular file; it was set aside as " + lock.set_aside() +
                      " and a new one made.");
}

// The store's lock, for a change: held, or the reason there is none and
// what to do.
platform::Status LockForChange(const platform::StateFileLock& lock, StoreWarnings* warnings) {
  TellLockSetAside(lock, warnings);
  if (lock.held()) return platform::Succeeded();
  if (lock.busy()) {
    return platform::Failure{"another run has held " + FullPath(kRememberedPortsFile) +
                             ".lock for over " +
                             std::to_string(std::max(1, g_lock_wait_ms / 1000)) +
                             " seconds (a stopped vq3upd? end it, or wait for it)"};
  }
  const std::string& lock_error = lock.status().error();
  return platform::Failure{lock_error.empty() ? "no state folder (set XDG_STATE_HOME or HOME)"
                                              : lock_error + "; " + Advice(lock.status().code())};
}

std::vector<RememberedPort> NewestFirst(Entries entries) {
  std::reverse(entries.begin(), entries.end());  // the file holds the newest last
  return entries;
}

}  // namespace

bool StorablePort(const std::string& port) {
  return !port.empty() && port.size() <= kPortLimit && port.find('\0') == std::string::npos;
}

std::vector<RememberedPort> ReadRememberedPorts(StoreWarnings* warnings) {
  // A read takes the lock only if it is free at once: the store is replaced
  // atomically, so it reads whole without it, and a lock held by a stopped
  // process must not hold up Detect or the start of every run. Without the
  // lock, what needs rewriting (an old file taken over) waits for a change.
  platform::StateFileLock lock(kRememberedPortsFile, 0);
  TellLockSetAside(lock, warnings);
  if (lock.held()) platform::RemoveLeftoverTempFiles(kRememberedPortsFile);
  const Loaded loaded = Load(warnings, lock.held());
  if (loaded.changed && lock.held()) {
    if (const platform::Status saved = Save(loaded, warnings); !saved && warnings != nullptr) {
      warnings->push_back("The list of remembered ports could not be rewritten (" + saved.error() +
                          ").");
    }
  }
  return NewestFirst(loaded.entries);
}

std::optional<RememberedPort> FindRememberedPort(const std::string& port, StoreWarnings* warnings) {
  const std::string name = RememberedName(port);
  for (const RememberedPort& entry : ReadRememberedPorts(warnings)) {
    if (entry.port == name) return entry;
  }
  return std::nullopt;
}

platform::Status RememberPort(const RememberedPort& given, StoreWarnings* warnings) {
  RememberedPort entry = given;
  entry.port = RememberedName(given.port);
  if (entry.port.empty()) {
    return platform::Failure{"no port was named; name one (COM1 to COM256, or a device's path)"};
  }
  if (!StorablePort(entry.port)) {
    return platform::Failure{
        "the port's name cannot be stored: it is " + std::to_string(entry.port.size()) +
        " bytes long, and no path the system opens is longer than " + std::to_string(kPortLimit) +
        "; name the port by a shorter path, such as a link ~/.config/vq3upd/ports/COMn to it"};
  }
  if (entry.log.size() > kLogPathLimit || entry.log.find('\0') != std::string::npos) {
    return platform::Failure{"the path of the update's log is too long to be stored (" +
                             std::to_string(entry.log.size()) +
                             " bytes); set XDG_STATE_HOME to a folder with a shorter path"};
  }
  platform::StateFileLock lock(kRememberedPortsFile, g_lock_wait_ms);
  if (platform::Status locked = LockForChange(lock, warnings); !locked) {
    return locked;
  }
  platform::RemoveLeftoverTempFiles(kRememberedPortsFile);
  Loaded loaded = Load(warnings, true);
  Put(&loaded.entries, entry);
  return Save(loaded, warnings);
}

platform::Status ForgetPort(const std::string& port, StoreWarnings* warnings) {
  const std::string name = RememberedName(port);
  platform::StateFileLock lock(kRememberedPortsFile, g_lock_wait_ms);
  if (platform::Status locked = LockForChange(lock, warnings); !locked) {
    return locked;
  }
  platform::RemoveLeftoverTempFiles(kRememberedPortsFile);
  Loaded loaded = Load(warnings, true);
  const size_t before = loaded.entries.size();
  loaded.entries.erase(std::remove_if(loaded.entries.begin(), loaded.entries.end(),
                                      [&](const RememberedPort& e) { return e.port == name; }),
                       loaded.entries.end());
  if (loaded.entries.size() == before && !loaded.changed) return platform::Succeeded();
  return Save(loaded, warnings);
}

void SetStoreLockWaitMs(int wait_ms) {
  g_lock_wait_ms = wait_ms;
}

std::string RememberedName(const std::string& port) {
  if (platform::ComPortNumber(port) != 0) return ComSpelling(port);
  if (port.empty() || port.front() == '/' || port.find('/') == std::string::npos) return port;
  std::string relative = port;
  while (relative.compare(0, 2, "./") == 0) relative.erase(0, 2);
  char folder[4096];
  if (getcwd(folder, sizeof folder) == nullptr) return port;  // kept as given
  std::string absolute(folder);
  if (absolute.back() != '/') absolute.push_back('/');
  return absolute.append(relative);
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
