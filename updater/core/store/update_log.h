// The log every update leaves under $XDG_STATE_HOME/vq3upd/logs/, for a user
// to send in when something went wrong: when and where, the organizer's
// three identification lines, the files sent, every traced step text, the
// outcome and the duration. Each line is flushed as it is written, so a log
// cut short by a crash still tells how far the update came.
//
// While its update runs the log is locked (flock), so a later run tells a
// log whose program ended before its update did (killed, a power cut) from
// one still being written: the first has no outcome and no lock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/expected.h"

namespace vq3 {

// Older logs beyond this many are removed when a new one starts.
constexpr size_t kKeptLogs = 30;

std::string LogDirectory();

// The logs whose program ended before their update did: no outcome, no
// writer. Each found is marked with a last line ("outcome: none ..."), so
// it is told once; returns those marked.
std::vector<std::string> MarkUnfinishedLogs();
// The log that process `pid` began at or after `since` (seconds since
// 1970), the newest when several; "" when there is none.
std::string FindLogOfProcess(pid_t pid, int64_t since);

class UpdateLog {
 public:
  UpdateLog() = default;
  ~UpdateLog();
  UpdateLog(const UpdateLog&) = delete;
  UpdateLog& operator=(const UpdateLog&) = delete;

  // Starts a new log file and removes the oldest beyond kKeptLogs, but none
  // named in `spared` and none another run still writes. False (and the
  // update goes on without a log) when the folder or the file's first line
  // cannot be written: the failure says why, and no file is left behind.
  platform::Status Open(const std::vector<std::string>& spared = {});
  // One entry: the seconds since Open, then the text (a trailing line feed
  // is dropped; inner ones are kept).
  void Write(const std::string& text);
  // The last entries and the duration; closes the file.
  void Finish(const std::string& outcome);
  bool IsOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }
  // Why the log stopped being written (a full disk); empty while it is whole.
  // Nothing more is written to it after the first failure.
  const std::string& failure() const { return failure_; }

 private:
  // False once writing failed; failure() then says why.
  [[nodiscard]] bool Flushed();

  FILE* file_ = nullptr;
  std::string path_;
  std::string failure_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vq3
