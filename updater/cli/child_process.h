// A program started with its standard output and standard error piped to this
// process and its standard input from /dev/null, in a process group of its
// own, so that a Ctrl-C on the terminal reaches it once, through the parent.
// It owns both read ends and the child: a child it started is waited for
// when it ends, on every way out, so none is left a zombie.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace vq3cli {

class ChildProcess {
 public:
  enum Stream { kOut = 0, kErr = 1 };

  ChildProcess() = default;
  // Waits for a child not yet reaped: it is an update, which must not be cut
  // off in the middle of the organizer's flash; it ends by itself.
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `args` (the first the program's path): "" when it runs, else why not.
  std::string Start(const std::vector<std::string>& args);
  bool Running() const { return pid_ > 0; }
  // The read end of `stream`; -1 once that stream ended.
  int fd(Stream stream) const { return pipes_[stream].get(); }
  // Takes what `stream` holds; each whole line goes to `take`, a last line
  // without its line feed at the end too. False once the stream ended (it
  // is closed then).
  bool Drain(Stream stream, const std::function<void(const std::string& line)>& take);
  // Both streams ended: the child closed them, and ends or has ended.
  bool Drained() const { return !pipes_[kOut] && !pipes_[kErr]; }
  void Signal(int signal) const;
  // Waits for the child: its wait status.
  int Reap();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd pipes_[2];
  std::string pending_[2];
};

}  // namespace vq3cli
