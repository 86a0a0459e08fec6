// A program of the build as a child process of a test: its stdin fed from a
// string, its stdout and stderr taken on pipes, its environment the test's
// own less the variables named. Either run to its end (RunChild), or started
// and talked to while it runs (Child), as a program that serves until
// interrupted is.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vq3test {

struct ChildResult {
  int exit_code = -1;  // -1: ended by a signal or killed at the deadline
  std::string out, err;
};

// Called while the child runs, after any new output and at least every 10 ms.
using Watcher = std::function<void(pid_t pid, const std::string& out, const std::string& err)>;

struct ChildOptions {
  std::string input;                   // on stdin, then end of file
  std::vector<std::string> unset_env;  // left out of the child's environment
  std::chrono::seconds deadline{150};  // a child still running then is killed
  Watcher watch;
};

class Child {
 public:
  // Starts `program` with `args`; a failure to start is a test failure.
  Child(const std::string& program, const std::vector<std::string>& args,
        const ChildOptions& options = {});
  ~Child();  // kills a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of stdout (without its line feed); "" at its end or after
  // `timeout` with no whole line.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Signal(int signal) const;
  // Takes the rest of the output until the child ends (or the deadline), and
  // its exit status.
  ChildResult Finish();

 private:
  ChildOptions options_;
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string out_text_, err_text_;
  size_t line_start_ = 0;
  bool finished_ = false;
};

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {});

// Output of a child, for failure messages.
std::string Shown(const ChildResult& r);
std::vector<std::string> Lines(const std::string& text);

}  // namespace vq3test
