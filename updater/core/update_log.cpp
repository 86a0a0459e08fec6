/*
 * Keeps one log file per update under LogDirectory(). Open builds the folder path, creates a new
 * file named by local time, removes older logs beyond kKeptLogs and writes a header. Write and
 * Finish then append entries timed from Open's steady-clock start, flushing each one, and Finish
 * closes the file. Every call before a successful Open or after Finish does nothing, because file_
 * is null then.
 */
#include "updater/core/update_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/user_state.h"

namespace vq3 {
namespace {

constexpr char kLogPrefix[] = "update-";
constexpr char kLogSuffix[] = ".log";

// Creates each prefix of the path in turn, so "/a/b" makes "/a" then "/a/b". Folders that already
// exist are accepted; the search starts at index 1 so a leading slash never yields an empty
// prefix.
bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return true;
}

// The size check keeps the suffix compare from starting before the name's first character.
bool IsLogName(const std::string& name) {
  return name.rfind(kLogPrefix, 0) == 0 && name.size() > std::strlen(kLogSuffix) &&
         name.compare(name.size() - std::strlen(kLogSuffix), std::string::npos, kLogSuffix) == 0;
}

// Names sort by time, so the oldest come first.
void Prune(const std::string& folder, size_t keep) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> logs;
  while (dirent* entry = readdir(dir)) {
    if (IsLogName(entry->d_name)) logs.emplace_back(entry->d_name);
  }
  closedir(dir);
  if (logs.size() <= keep) return;
  std::sort(logs.begin(), logs.end());
  // Removes the first size minus keep names, so with 32 logs and keep 30 the two oldest go. Unlink
  // failures are ignored.
  for (size_t i = 0; i + keep < logs.size(); ++i) unlink((folder + "/" + logs[i]).c_str());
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
  // An empty state directory yields an empty folder, which Open reports as failure.
  return state.empty() ? std::string() : state + "/logs";
}

UpdateLog::~UpdateLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool UpdateLog::Open(std::string* error) {
  const std::string folder = LogDirectory();
  if (folder.empty() || !MakeFolders(folder)) {
    if (error != nullptr) *error = "cannot make the log folder " + folder;
    return false;
  }
  // One more than kept is made, then the oldest go: the new log always stays.
  const std::string base = folder + "/" + kLogPrefix + Stamp("%Y%m%d-%H%M%S");
  // Tries base.log, then base-1.log up to base-99.log. O_EXCL moves an existing name on to the
  // next number, and any other open error stops the search.
  for (int n = 0; n < 100 && file_ == nullptr; ++n) {
    const std::string path =
        base + (n == 0 ? std::string() : std::string("-").append(std::to_string(n))) + kLogSuffix;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    file_ = fdopen(fd, "w");
    if (file_ == nullptr) {
      close(fd);
      break;
    }
    path_ = path;
  }
  if (file_ == nullptr) {
    if (error != nullptr) *error = "cannot write a log in " + folder + ": " + std::strerror(errno);
    return false;
  }
  Prune(folder, kKeptLogs);
  start_ = std::chrono::steady_clock::now();
  std::fprintf(file_, "vq3upd update log, started %s\n", Stamp("%Y-%m-%d %H:%M:%S %z").c_str());
  std::fflush(file_);
  return true;
}

void UpdateLog::Write(const std::string& text) {
  if (file_ == nullptr) return;
  std::string line = text;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Right-aligns the seconds to width 9 with three decimals, so 1.5 s prints as "    1.500".
  std::fprintf(file_, "%9.3f  %s\n", seconds, line.c_str());
  std::fflush(file_);
}

void UpdateLog::Finish(const std::string& outcome) {
  if (file_ == nullptr) return;
  Write("outcome: " + outcome);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::fprintf(file_, "duration: %.1f s\n", seconds);
  std::fclose(file_);
  // With file_ null, later Write calls and the destructor leave the closed file alone.
  file_ = nullptr;
}

}  // namespace vq3
