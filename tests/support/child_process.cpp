/*
 * Starts a program with posix_spawn, its three standard streams on close-on-exec pipes, and
 * gathers its stdout and stderr into strings kept on the Child. ReadLine hands out whole lines of
 * the gathered stdout while the child runs by moving line_start_, never removing text, so Finish
 * still returns stdout whole. Finish polls both pipes until each closes or the deadline passes,
 * calling the watcher after each poll, then reaps the child. The destructor kills and reaps a
 * child that Finish never reaped.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>

extern char** environ;

namespace vq3test {
namespace {

// Takes what is there on `fd` into `text`; false once the pipe is closed.
bool Drain(int fd, std::string* text) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) text->append(buffer, static_cast<size_t>(n));
  // EINTR and EAGAIN count as still open so the caller polls again; a read of 0 (end of file) or
  // any other error ends the pipe.
  return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const ChildOptions& options)
    : options_(options) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of the child; the dup2 actions below give it copies without
  // that flag on 0, 1 and 2.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  // A variable is dropped when it begins with "NAME=" for a name in unset_env: with {"HOME"},
  // "HOME=/x" goes but "HOMEDIR=/y" stays, since the '=' is part of the prefix.
  for (char** e = environ; *e != nullptr; ++e) {
    bool kept = true;
    for (const std::string& name : options_.unset_env)
      kept = kept && std::string(*e).rfind(name + "=", 0) != 0;
    if (kept) env.push_back(*e);
  }
  env.push_back(nullptr);
  const int spawned =
      posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends so that end of file on out and err comes once the child
  // exits; an open out[1] here would hold Finish until the deadline.
  for (int fd : {in[0], out[1], err[1]}) close(fd);
  out_ = out[0];
  err_ = err[0];
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    pid_ = -1;
    close(in[1]);
    return;
  }
  // The answers are a few bytes: the pipe takes them at once.
  if (!options_.input.empty() && write(in[1], options_.input.data(), options_.input.size()) < 0)
    ADD_FAILURE() << "stdin of " << program;
  // Closing the write end gives the child end of file on stdin right after the input.
  close(in[1]);
}

Child::~Child() {
  if (pid_ > 0 && !finished_) {
    kill(pid_, SIGKILL);
    // Reaping after SIGKILL leaves no zombie behind.
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {out_, err_})
    if (fd >= 0) close(fd);
}

std::string Child::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Lines are cut from out_text_ starting at line_start_; the text itself stays whole for
    // Finish.
    const size_t end = out_text_.find('\n', line_start_);
    if (end != std::string::npos) {
      std::string line = out_text_.substr(line_start_, end - line_start_);
      line_start_ = end + 1;
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // After stdout closes, a last fragment without a line feed is never returned here, only kept
    // in out_text_.
    if (out_ < 0 || left.count() <= 0) return "";
    pollfd p{out_, POLLIN, 0};
    // poll waits no longer than the time left; once Drain reports the pipe closed, the loop still
    // returns any whole lines already gathered before giving "".
    if (poll(&p, 1, static_cast<int>(left.count())) > 0 && !Drain(out_, &out_text_)) {
      close(out_);
      out_ = -1;
    }
  }
}

void Child::Signal(int signal) const {
  if (pid_ > 0 && !finished_) kill(pid_, signal);
}

ChildResult Child::Finish() {
  ChildResult result;
  // A child never started, or already finished, gives exit_code -1 and empty texts.
  if (pid_ <= 0 || finished_) return result;
  const auto deadline = std::chrono::steady_clock::now() + options_.deadline;
  while (out_ >= 0 || err_ >= 0) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // The 10 ms timeout lets the watcher run even when nothing arrives; a descriptor of -1 is
    // ignored by poll.
    poll(fds, 2, 10);
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_ : err_;
      if (fd >= 0 && fds[i].revents != 0 && !Drain(fd, i == 0 ? &out_text_ : &err_text_)) {
        close(fd);
        fd = -1;
      }
    }
    if (options_.watch) options_.watch(pid_, out_text_, err_text_);
    // The deadline counts from the call to Finish, not from the start; after the kill, waitpid
    // reaps the child and WIFEXITED is false, so exit_code stays -1.
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the child still runs after " << options_.deadline.count() << " s; killed";
      kill(pid_, SIGKILL);
      break;
    }
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  finished_ = true;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.out = out_text_;  // whole, the lines ReadLine took included
  result.err = err_text_;
  return result;
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
  Child child(program, args, options);
  return child.Finish();
}

std::string Shown(const ChildResult& r) {
  std::string shown = "exit " + std::to_string(r.exit_code);
  shown.append("\n--- stdout:\n").append(r.out).append("\n--- stderr:\n").append(r.err);
  return shown;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line feeds, and a final line feed makes no empty last line: "a\nb\n" gives
  // {"a", "b"}.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vq3test
