#include "updater/core/store/update_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "platform/outside_text.h"
#include "platform/unique_fd.h"
#include "platform/user_state.h"

namespace vq3 {
namespace {

constexpr char kLogPrefix[] = "update-";
constexpr char kLogSuffix[] = ".log";
constexpr char kFirstLine[] = "vq3upd update log, started ";

bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return true;
}

bool IsLogName(const std::string& name) {
  return name.rfind(kLogPrefix, 0) == 0 && name.size() > std::strlen(kLogSuffix) &&
         name.compare(name.size() - std::strlen(kLogSuffix), std::string::npos, kLogSuffix) == 0;
}

// A log's place in time: its stamp, then the counter of a log begun in the
// same second ("update-20261213-094228-2.log"; none: 0). The names' own
// order would put "-1" before the stamp alone ('-' sorts before '.') and
// "-10" before "-2".
std::pair<std::string, unsigned long> Age(const std::string& name) {
  constexpr size_t kStampLength = sizeof "20261213-094228" - 1;
  const size_t prefix = std::strlen(kLogPrefix);
  const std::string stem = name.substr(prefix, name.size() - prefix - std::strlen(kLogSuffix));
  const std::string counter = stem.size() > kStampLength + 1 && stem[kStampLength] == '-'
                                  ? stem.substr(kStampLength + 1)
                                  : std::string();
  if (!counter.empty() && counter.size() <= 9 &&
      std::all_of(counter.begin(), counter.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    return {stem.substr(0, kStampLength), std::stoul(counter)};
  }
  return {stem, 0};
}

// The names of the logs in `folder`; they sort by time, the oldest first.
std::vector<std::string> LogNames(const std::string& folder) {
  std::vector<std::string> logs;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return logs;
  while (dirent* entry = readdir(dir)) {
    if (IsLogName(entry->d_name)) logs.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(logs.begin(), logs.end(), [](const std::string& a, const std::string& b) {
    return std::make_pair(Age(a), a) < std::make_pair(Age(b), b);
  });
  return logs;
}

// Another run still writes it: its program holds the lock.
bool BeingWritten(const std::string& path) {
  const platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  return fd && flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The oldest logs beyond `keep` go, but not those in `spared` (the logs of
// interrupted updates whose organizers may still wait in their loaders) nor
// those another run still writes; the folder then holds more than `keep`.
// A spared log is known by its file name: the folder may be spelt otherwise.
void Prune(const std::string& folder, size_t keep, const std::vector<std::string>& spared) {
  std::set<std::string> spared_names;
  for (const std::string& path : spared) {
    spared_names.insert(std::filesystem::path(path).filename().string());
  }
  const std::vector<std::string> logs = LogNames(folder);
  for (size_t i = 0; i + keep < logs.size(); ++i) {
    const std::string path = folder + "/" + logs[i];
    if (spared_names.count(logs[i]) != 0 || BeingWritten(path)) continue;
    unlink(path.c_str());
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Finish writes "   12.345  outcome: ..." and "duration: ..."; a mark of
// MarkUnfinishedLogs begins its line with "outcome: ".
bool HasOutcome(const std::string& text) {
  return text.find("  outcome: ") != std::string::npos ||
         text.find("\noutcome: ") != std::string::npos ||
         text.find("\nduration: ") != std::string::npos;
}

std::string Stamp(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

std::string LogDirectory() {
  const std::string state = platform::StateDirectory();
  return state.empty() ? std::string() : state + "/logs";
}

std::vector<std::string> MarkUnfinishedLogs() {
  std::vector<std::string> marked;
  const std::string folder = LogDirectory();
  if (folder.empty()) return marked;
  for (const std::string& name : LogNames(folder)) {
    const std::string path = folder + "/" + name;
    const platform::UniqueFd file(
        open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file) continue;
    const int fd = file.get();
    // A log still locked is being written; one without its first line is
    // being made (the writer locks it before that line).
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const std::string text = ReadAll(fd);
      if (text.rfind(kFirstLine, 0) == 0 && !HasOutcome(text)) {
        const std::string mark = std::string(text.back() == '\n' ? "" : "\n") +
                                 "outcome: none (the program ended before the update did; "
                                 "found by a later run at " +
                                 Stamp("%Y-%m-%d %H:%M:%S %z") + ")\n";
        if (write(fd, mark.data(), mark.size()) == static_cast<ssize_t>(mark.size())) {
          marked.push_back(path);
        }
      }
    }
  }
  return marked;
}

std::string FindLogOfProcess(pid_t pid, int64_t since) {
  const std::string folder = LogDirectory();
  if (folder.empty()) return {};
  const std::string process = ", process " + std::to_string(pid) + "\n";
  std::vector<std::string> names = LogNames(folder);
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    const std::string path = folder + "/" + *name;
    const platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) continue;
    struct stat st {};
    char head[256] = {};
    const bool recent = fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime >= since;
    const ssize_t n = recent ? read(fd.get(), head, sizeof head - 1) : 0;
    const std::string first(head, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t end = first.find('\n');
    if (first.rfind(kFirstLine, 0) == 0 && end != std::string::npos &&
        first.substr(0, end + 1).find(process) != std::string::npos) {
      return path;
    }
  }
  return {};
}

UpdateLog::~UpdateLog() {
  if (file_ != nullptr) std::fclose(file_);
}

platform::Status UpdateLog::Open(const std::vector<std::string>& spared) {
  const std::string folder = LogDirectory();
  if (folder.empty()) {
    return platform::Failure{
        "no folder for update logs: set XDG_STATE_HOME or HOME to an absolute folder"};
  }
  if (!MakeFolders(folder)) {
    return platform::Failure{"cannot make the log folder " + folder + ": " + std::strerror(errno)};
  }
  // One more than kept is made, then the oldest go: the new log always stays.
  const std::string base = folder + "/" + kLogPrefix + Stamp("%Y%m%d-%H%M%S");
  for (int n = 0; n < 100 && file_ == nullptr; ++n) {
    const std::string path =
        base + (n == 0 ? std::string() : std::string("-").append(std::to_string(n))) + kLogSuffix;
    platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd && errno == EEXIST) continue;
    if (!fd) break;
    // Locked before its first line, which tells a later run that a log
    // without a lock and without an outcome was left by a program that died.
    while (flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    file_ = fdopen(fd.get(), "w");
    if (file_ == nullptr) {
      fd.reset();
      unlink(path.c_str());
      break;
    }
    (void)fd.release();  // the stream owns it now
    path_ = path;
  }
  if (file_ == nullptr) {
    return platform::Failure{"cannot write a log in " + folder + ": " + std::strerror(errno)};
  }
  start_ = std::chrono::steady_clock::now();
  std::fprintf(file_, "%s%s, process %d\n", kFirstLine, Stamp("%Y-%m-%d %H:%M:%S %z").c_str(),
               static_cast<int>(getpid()));
  if (!Flushed()) {
    // A log with nothing in it would only mislead: none is kept.
    platform::Failure refused{"cannot write the log " + path_ + ": " + failure_};
    std::fclose(file_);
    file_ = nullptr;
    unlink(path_.c_str());
    path_.clear();
    failure_.clear();
    return refused;
  }
  Prune(folder, kKeptLogs, spared);
  return platform::Succeeded();
}

bool UpdateLog::Flushed() {
  if (std::fflush(file_) == 0 && std::ferror(file_) == 0) return true;
  if (failure_.empty()) failure_ = std::strerror(errno != 0 ? errno : EIO);
  return false;
}

void UpdateLog::Write(const std::string& text) {
  if (file_ == nullptr || !failure_.empty()) return;
  // An entry carries outside text (the organizer's lines, file names).
  std::string line = platform::OutsideLines(text);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::fprintf(file_, "%9.3f  %s\n", seconds, line.c_str());
  (void)Flushed();  // a failure stays in failure_, which the run reports
}

void UpdateLog::Finish(const std::string& outcome) {
  if (file_ == nullptr) return;
  Write("outcome: " + outcome);
  if (failure_.empty()) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(file_, "duration: %.1f s\n", seconds);
    (void)Flushed();  // a failure stays in failure_, which the run reports
  }
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace vq3
