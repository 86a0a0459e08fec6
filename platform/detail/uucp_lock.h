// The UUCP lock files that terminal programs (picocom, minicom, screen, cu)
// leave beside a port they use: LCK..NAME in the lock folder, holding the
// process id as ten right-aligned digits and a newline.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/expected.h"

namespace platform::detail {

// For tests: runs between judging a lock file stale and removing it.
std::function<void()>& BeforeStaleLockRemoved();

// The lock folder: /var/lock, or the folder named by the environment
// variable VQ3_LOCK_DIR, so tests never touch the real one.
std::string LockFolder();

// NAME for a device path, as picocom and lockdev spell it: the path after
// "/dev/" with each '/' made '_' ("/dev/ttyUSB0" -> "ttyUSB0", "/dev/pts/3"
// -> "pts_3"); the last part of a path outside /dev.
std::string LockName(const std::string& device_path);

// The process id a lock file holds: ASCII digits with blanks around them, or
// the binary int of old programs (a file of exactly that size). 0 for
// anything else, which counts as stale.
pid_t LockFilePid(const std::string& bytes);

// One port's lock file, held from Take until the object goes. Only the
// process that took it removes it, and only while it still holds our id.
class UucpLock {
 public:
  UucpLock() = default;
  ~UucpLock() { Release(); }
  UucpLock(UucpLock&& other) noexcept;
  UucpLock& operator=(UucpLock&&) = delete;
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Why Take refused, as the failure's code. kHeld: a live process holds a
  // lock, and the words say who and which file (none when it is this
  // process, which has the port open already). kStaleKept: a stale lock
  // could not be removed, and the words say whose it is and what to do.
  enum Refusal { kHeld = 1, kStaleKept = 2 };
  // `names` are the device's paths: the real one first (whose lock we take),
  // then others that programs may have locked it by. Refused when a live
  // process holds a lock of any of them. Stale locks are removed; one that
  // cannot be refuses the lock too. Done when the lock is ours, and also when
  // the folder does not let us take it: an open never fails for want of one.
  Status Take(const std::vector<std::string>& names);
  void Release();
  // The lock file we hold, or "".
  const std::string& file() const { return file_; }

 private:
  std::string file_;
  pid_t owner_ = 0;
};

}  // namespace platform::detail
