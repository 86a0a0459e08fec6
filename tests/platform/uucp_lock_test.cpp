// The names and contents of UUCP lock files, as other terminal programs write them.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/detail/uucp_lock.h"
#include "tests/support/temp_dir.h"

namespace platform::detail {
namespace {

TEST(UucpLock, NamesFollowPicocomAndLockdev) {
  const struct {
    const char* device;
    const char* name;
  } cases[] = {
      {"/dev/ttyUSB0", "ttyUSB0"},
      {"/dev/ttyS2", "ttyS2"},
      {"/dev/pts/3", "pts_3"},
      {"/dev/serial/by-id/usb-FTDI_Dock-if00", "serial_by-id_usb-FTDI_Dock-if00"},
      {"/tmp/bench/ttyFake", "ttyFake"},  // outside /dev: its last part
  };
  for (const auto& c : cases) EXPECT_EQ(LockName(c.device), c.name) << c.device;
}

TEST(UucpLock, ProcessIdInEveryFormOtherProgramsWrite) {
  const int binary = 4660;
  const struct {
    std::string bytes;
    pid_t pid;
  } cases[] = {
      {"      1234\n", 1234},  // ten right-aligned digits and a newline
      {"1234\n", 1234},
      {"  77 picocom\n", 77},  // text after the id is ignored
      {"1234", 1234},          // four ASCII bytes are digits, not a binary int
      {std::string(reinterpret_cast<const char*>(&binary), sizeof binary), 4660},
      {"", 0},
      {"not a pid\n", 0},
      {"0000000000\n", 0},
      {"-5\n", 0},
      {"12ab\n", 0},
      {"99999999999\n", 0},  // more digits than a pid has
      {"4294967295\n", 0},   // beyond any pid
      {std::string("\xff\xff\xff\xff", 4), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LockFilePid(c.bytes), c.pid) << '"' << c.bytes << '"';
}

// Lock files in a folder of the test's own.
class LockFolderTest : public ::testing::Test {
 protected:
  void TearDown() override { BeforeStaleLockRemoved() = nullptr; }
  static std::string Ascii(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
  }
  static void Write(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The id of a process that has ended: a lock holding it is stale.
  static pid_t EndedPid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
  }

  vq3test::TempDir dir_;
  vq3test::ScopedEnv folder_{"VQ3_LOCK_DIR", dir_.path()};
  std::string lock_ = dir_ / "LCK..ttyFake";
};

// A link planted in the lock folder is never followed (it could name a
// serial device, whose open raises DTR) and nothing that is not a regular
// file is taken for stale and removed.
TEST_F(LockFolderTest, ALockThatIsNotARegularFileIsNeitherFollowedNorRemoved) {
  const std::string target = dir_ / "elsewhere";
  Write(target, Ascii(EndedPid()));
  const std::string before = Read(target);
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a symbolic link", [&] { std::filesystem::create_symlink(target, lock_); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(lock_.c_str(), 0644), 0); }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(lock_);
    c.plant();
    UucpLock lock;
    const platform::Status taken = lock.Take({"ttyFake"});
    ASSERT_FALSE(taken) << c.what;
    EXPECT_EQ(taken.error(), "lock file " + lock_ + ", which is not a regular file") << c.what;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(lock_))) << c.what;
  }
  EXPECT_EQ(Read(target), before) << "the link's target is left alone";
}

// Two runs that find the same stale lock: the one that removes it and takes
// the port must not lose its lock to the other, which judged the old file.
TEST_F(LockFolderTest, AStaleLockReplacedBeforeItsRemovalIsJudgedAgain) {
  Write(lock_, Ascii(EndedPid()));
  const pid_t other = getppid();  // alive, and not us
  BeforeStaleLockRemoved() = [&] {
    const std::string fresh = dir_ / "fresh";
    Write(fresh, Ascii(other));
    std::filesystem::rename(fresh, lock_);
  };
  UucpLock lock;
  const platform::Status taken = lock.Take({"ttyFake"});
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("pid " + std::to_string(other)), std::string::npos) << taken.error();
  EXPECT_EQ(Read(lock_), Ascii(other)) << "the other run's lock stays";
}

// Another user's process answers kill(pid, 0) with EPERM, which only an
// ordinary user sees: as root the test runs as nobody in a child. The lock
// of a live process that is not ours is never taken for stale.
TEST_F(LockFolderTest, AnotherUsersLiveLockIsNotTakenForStale) {
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  Write(lock_, Ascii(1));  // init: alive, and root's
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        UucpLock lock;
        const platform::Status taken = lock.Take({"ttyFake"});
        _exit(!taken && taken.error().find("pid 1") != std::string::npos ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Read(lock_), Ascii(1));
}

// A stale lock the user may not remove: root's in a sticky lock folder (as
// /run/lock is), met by an ordinary user (as root the check runs as nobody),
// or one in a folder the user may not write (root writes any folder, so
// only an ordinary user meets it). The trace says it stayed, and the port is
// refused with the file's owner and what to do: a lock of our own beside
// the stale one would keep nobody off the port.
TEST_F(LockFolderTest, AStaleLockThatCannotBeRemovedRefusesThePortAndSaysWhose) {
  const bool root = geteuid() == 0;
  const std::string trace = dir_ / "trace.log";
  vq3test::ScopedEnv tracing("VQ3_TRACE", trace);
  Write(lock_, Ascii(EndedPid()));
  ASSERT_EQ(chmod(lock_.c_str(), 0644), 0);
  Write(trace, "");
  ASSERT_EQ(chmod(trace.c_str(), 0666), 0);
  // Sticky and open to all for root's file; shut for the user's own.
  ASSERT_EQ(chmod(dir_.path().c_str(), root ? 01777 : 0555), 0);
  const std::string owner = root ? "root" : std::string(getpwuid(geteuid())->pw_name);
  EXPECT_EXIT(
      {
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        UucpLock lock;
        const platform::Status taken = lock.Take({"ttyFake"});
        if (taken) _exit(1);
        const std::string& holder = taken.error();
        std::fprintf(stderr, "%s\n", holder.c_str());
        const bool told =
            holder.find(lock_ + ", belongs to " + owner + " and cannot be removed (") !=
                std::string::npos &&
            holder.find("ask " + owner + " or the administrator to remove it") != std::string::npos;
        _exit(told && taken.code() == UucpLock::kStaleKept && lock.file().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  EXPECT_TRUE(std::filesystem::exists(lock_));
  const std::string traced = Read(trace);
  EXPECT_NE(traced.find("which has ended; cannot be removed ("), std::string::npos) << traced;
  EXPECT_EQ(traced.find("; removed"), std::string::npos) << traced;
}

// A lock file that another program put in place of ours while the port was
// open (it judged ours stale by mistake) is its lock now: ours goes at
// close only while it still holds our id.
TEST_F(LockFolderTest, ALockReplacedWhileThePortWasOpenStaysAtClose) {
  const pid_t other = getppid();
  {
    UucpLock lock;
    const platform::Status taken = lock.Take({"ttyFake"});
    ASSERT_TRUE(taken) << taken.error();
    ASSERT_EQ(lock.file(), lock_);
    const std::string fresh = dir_ / "fresh";
    Write(fresh, Ascii(other));
    std::filesystem::rename(fresh, lock_);
  }
  EXPECT_EQ(Read(lock_), Ascii(other));
}

}  // namespace
}  // namespace platform::detail
