// Trace output, the counterpart of the original's debugger output.
#include "platform/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/outside_text.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

constexpr size_t kTraceLimit = 1023;  // longest text Tracef produces

TraceHook& Hook() {
  static TraceHook* hook = new TraceHook;  // never destroyed: traces may come late in exit
  return *hook;
}

void CallHook(const char* text) {
  static thread_local bool inside = false;
  if (inside || !Hook()) return;
  inside = true;
  Hook()(text);
  inside = false;
}

void WriteToTarget(const char* raw) {
  // Read each time, so a test or a user can switch it while the program runs.
  const char* target = std::getenv("VQ3_TRACE");
  if (target == nullptr || *target == '\0') return;  // set but empty: also nowhere
  // Traces carry outside text (a port's path, the name of the process that
  // holds it), and "-" is often a terminal.
  const std::string shown = OutsideLines(raw);
  const char* text = shown.c_str();
  const size_t length = shown.size();
  if (std::strcmp(target, "-") == 0) {
    std::fwrite(text, 1, length, stderr);
    std::fflush(stderr);
    return;
  }
  // Opened and closed per text, so the file holds it when Trace returns.
  // Never blocking and regular files only: a FIFO with no reader must not
  // hold the program for good.
  const UniqueFd fd(
      open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  for (size_t done = 0; done < length;) {
    const ssize_t n = write(fd.get(), text + done, length - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void SetTraceHook(TraceHook hook) {
  Hook() = std::move(hook);
}

void Trace(const char* text) {
  if (text == nullptr) return;
  WriteToTarget(text);
  CallHook(text);
}

void Tracef(const char* format, ...) {
  char buffer[kTraceLimit + 1];
  buffer[0] = '\0';  // stays a text even when the format fails
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  Trace(buffer);
}

}  // namespace platform
