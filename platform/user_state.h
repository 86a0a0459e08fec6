// Small per-user state files under $XDG_STATE_HOME/vq3upd/ (default
// ~/.local/state/vq3upd/), written atomically: temporary file, fsync, rename.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/expected.h"
#include "platform/unique_fd.h"

namespace platform {

// A per-user base folder as the XDG rules give it: `variable` when it holds
// an absolute path (a relative one is ignored), else $HOME/`home_default`
// when HOME is absolute, else nothing. Port links, state files and the
// settings file all find their folders this way.
std::string XdgBaseDirectory(const char* variable, const char* home_default);

std::string StateDirectory();
// `name` is a plain file name; written whole or not at all, and synced.
Status WriteStateFile(const std::string& name, const std::string& content);
std::optional<std::string> ReadStateFile(const std::string& name);
// True when the file is gone afterwards (also when it never existed).
[[nodiscard]] bool RemoveStateFile(const std::string& name);

// A state file read with care: never more than `limit` bytes, never a
// folder, a device or a pipe, never blocking.
struct StateFileRead {
  enum State { kMissing, kRead, kUnusable } state = kMissing;
  std::string text;      // kRead: the whole content
  std::string why;       // kUnusable: what is wrong, in words ("a folder", ...)
  int64_t modified = 0;  // kRead: the file's change time, seconds since 1970
};
StateFileRead ReadStateFileChecked(const std::string& name, size_t limit);

// Renames an unusable state file aside, to NAME.bad-YYYYMMDD-HHMMSS (-2, -3
// ... when taken), so that its bytes stay for whoever wants to look and the
// program goes on without it. Returns the new full path, or why it could
// not be moved.
Expected<std::string> SetAsideStateFile(const std::string& name);

// Removes the temporary files (.NAME.XXXXXX) that a writer of NAME killed
// between writing and renaming left behind. Only for a file whose writers all
// hold its StateFileLock, and only while holding it: then no temporary file
// of NAME belongs to a live writer.
void RemoveLeftoverTempFiles(const std::string& name);

// An exclusive lock on NAME.lock in the state folder for as long as the
// object lives, for a read, change and rewrite of NAME by several processes
// at once. The kernel releases it when the process ends, however it ends.
// Waits at most `wait_ms` for another holder; status() says whether it got
// it, and why not.
class StateFileLock {
 public:
  StateFileLock(const std::string& name, int wait_ms);
  ~StateFileLock();
  StateFileLock(const StateFileLock&) = delete;
  StateFileLock& operator=(const StateFileLock&) = delete;
  bool held() const { return status_.has_value(); }
  // Held, or why not: the words name the lock file (or say there is no state
  // folder), the code is errno as the failed call left it.
  const Status& status() const { return status_; }
  // Not held because another process held it all the wait.
  bool busy() const { return busy_; }
  // Where a lock file that was no regular file (a folder, a link) was set
  // aside before a new one was made; "" when none was.
  const std::string& set_aside() const { return set_aside_; }

 private:
  UniqueFd fd_;
  std::string set_aside_;
  Status status_ = Failure{"not taken"};
  bool busy_ = false;
};

}  // namespace platform
