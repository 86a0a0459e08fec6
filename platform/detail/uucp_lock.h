// The UUCP lock files that terminal programs (picocom, minicom, screen, cu)
// leave beside a port they use: LCK..NAME in the lock folder, holding the
// process id as ten right-aligned digits and a newline.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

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

  // `names` are the device's paths: the real one first (whose lock we take),
  // then others that programs may have locked it by. False when a live
  // process holds a lock of any of them; `holder` then says who, and which
  // file. Stale locks are removed; one that cannot be refuses the lock too. True when the lock is
  // ours, and also when the folder does not let us take it: an open never fails for want of one.
  bool Take(const std::vector<std::string>& names, std::string* holder);
  void Release();
  // The lock file we hold, or "".
  const std::string& file() const { return file_; }
  // Take refused because a stale lock could not be removed; `holder` then
  // says whose it is and what to do.
  bool stale_lock_kept() const { return stale_kept_; }

 private:
  std::string file_;
  bool stale_kept_ = false;
  pid_t owner_ = 0;
};

}  // namespace platform::detail
