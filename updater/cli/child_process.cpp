/*
 * Runs a program as a child with standard input from /dev/null and its output and error piped
 * back, in its own process group, with the stop signals blocked at start. Start spawns it and
 * keeps the two read ends. Drain is called per stream: it reads once, passes on whole lines and
 * keeps a partial line in pending_. Reap and the destructor share pid_, which is -1 whenever no
 * child is owed a wait.
 */
#include "updater/cli/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace vq3cli {

ChildProcess::~ChildProcess() {
  // The pipes close before the wait. A child blocked writing to a full pipe then gets an error
  // instead of hanging the wait.
  for (platform::UniqueFd& pipe : pipes_) pipe.reset();
  if (pid_ > 0) Reap();
}

// The source's pid_ becomes -1, so its destructor waits for nothing and the child is reaped once,
// by this object.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pipes_{std::move(other.pipes_[kOut]), std::move(other.pipes_[kErr])},
      pending_{std::move(other.pending_[kOut]), std::move(other.pending_[kErr])} {}

std::string ChildProcess::Start(const std::vector<std::string>& args) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::strerror(errno);
  platform::UniqueFd out_read(out[0]), out_write(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) return std::strerror(errno);
  platform::UniqueFd err_read(err[0]), err_write(err[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with the stop signals blocked and unblocks them once
  // its handlers are in place: a Ctrl-C forwarded in its first milliseconds
  // waits for them, and the child says it was cancelled, not killed.
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal);
  posix_spawnattr_setsigmask(&attributes, &blocked);
  // With SETPGROUP and a pgroup of 0, the child leads a new group whose id is its own pid, so a
  // terminal's Ctrl-C goes only to the parent's group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // posix_spawn takes argv[0] as the path itself, with no PATH search.
  const int spawned = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    pid_ = -1;
    return std::strerror(spawned);
  }
  // If this process kept the write ends open, Drain would never see end of file.
  pipes_[kOut] = std::move(out_read);
  pipes_[kErr] = std::move(err_read);
  return "";  // the write ends close here: the child holds its own copies
}

bool ChildProcess::Drain(Stream stream, const std::function<void(const std::string&)>& take) {
  std::string& pending = pending_[stream];
  char buffer[4096];
  const ssize_t n = read(pipes_[stream].get(), buffer, sizeof buffer);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
  } else if (n > 0) {
    pending.append(buffer, static_cast<size_t>(n));
    // Example: pending "ab\ncd" passes "ab" to take and keeps "cd" for the next read.
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      take(line);
    }
    return true;
  }
  // This is reached on end of file (n == 0) or on a read error other than EINTR or EAGAIN. The
  // leftover partial line is passed on and the fd closed, so fd() then gives -1.
  if (!pending.empty()) take(pending);
  pending.clear();
  pipes_[stream].reset();
  return false;
}

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0) kill(pid_, signal);
}

int ChildProcess::Reap() {
  int status = 0;
  // Only EINTR is retried. pid_ becomes -1 even when waitpid fails for another reason, so neither
  // a second Reap nor the destructor waits again.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

}  // namespace vq3cli
