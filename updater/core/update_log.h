// The log every update leaves under $XDG_STATE_HOME/vq3upd/logs/, for a user
// to send in when something went wrong: when and where, the organizer's
// three identification lines, the files sent, every traced step text, the
// outcome and the duration. Each line is flushed as it is written, so a log
// cut short by a crash still tells how far the update came.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace vq3 {

// Older logs beyond this many are removed when a new one starts.
constexpr size_t kKeptLogs = 30;

std::string LogDirectory();

class UpdateLog {
 public:
  UpdateLog() = default;
  ~UpdateLog();
  UpdateLog(const UpdateLog&) = delete;
  UpdateLog& operator=(const UpdateLog&) = delete;

  // Starts a new log file. False (and the update goes on without a log) when
  // the folder cannot be written; `error` says why.
  bool Open(std::string* error = nullptr);
  // One entry: the seconds since Open, then the text (a trailing line feed
  // is dropped; inner ones are kept).
  void Write(const std::string& text);
  // The last entries and the duration; closes the file.
  void Finish(const std::string& outcome);
  bool IsOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

 private:
  FILE* file_ = nullptr;
  std::string path_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vq3
