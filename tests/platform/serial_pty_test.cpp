// The termios device against a real pseudo-terminal: the test holds the
// master side, the device under test opens the slave by its path.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/detail/serial_posix.h"
#include "platform/memory_line.h"
#include "platform/serial.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// This test program's name as the system shows it to others.
std::string ProcessName() {
  std::string name;
  std::getline(std::ifstream("/proc/self/comm"), name);
  return name;
}

using Bytes = std::vector<uint8_t>;
using vq3test::ScopedEnv;
using vq3test::TempDir;

constexpr uint32_t kPatienceMs = 2000;  // generous: the bytes are already on their way
constexpr uid_t kNobody = 65534;

// A lock file's text: ten right-aligned digits and a newline.
std::string AsciiLock(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}
// What old programs wrote: the id as a binary int.
std::string BinaryLock(pid_t pid) {
  const int value = pid;
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Another program, alive until the test ends: `sleep`, running by the time
// the constructor returns (the pipe closes at its exec).
class OtherProgram {
 public:
  OtherProgram() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    char byte;
    while (read(ready[0], &byte, 1) > 0) {
    }
    close(ready[0]);
  }
  ~OtherProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The id of a program that has ended.
pid_t DeadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// Root is exempt from TIOCEXCL and file modes: what an ordinary user meets is
// seen in a child that runs as nobody.
void BecomeNobody() {
  if (geteuid() == 0 &&
      (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)) {
    std::_Exit(2);
  }
}

class PtyTest : public ::testing::Test {
 protected:
  PtyTest() : lock_env_("VQ3_LOCK_DIR", lock_dir_.path()) {}
  void SetUp() override {
    termios raw{};
    cfmakeraw(&raw);
    int slave = -1;
    // Raw from the start, or the fresh pair echoes what the master writes.
    ASSERT_EQ(openpty(&master_, &slave, nullptr, &raw, nullptr), 0);
    char name[128] = {};
    ASSERT_EQ(ptsname_r(master_, name, sizeof name), 0);
    path_ = name;
    close(slave);
  }
  void TearDown() override {
    if (handle_ >= 0) (void)CloseSerial(handle_);  // a test may have closed it already
    if (master_ >= 0) close(master_);
  }

  int32_t Open(const std::string& name) {
    handle_ = OpenSerial(name);
    return handle_;
  }
  SerialDevice& Device() { return *FindSerial(handle_); }
  termios Settings() {
    termios t{};
    EXPECT_EQ(tcgetattr(handle_, &t), 0);
    return t;
  }
  void MasterWrite(const Bytes& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  Bytes MasterRead(size_t count) {
    Bytes got;
    while (got.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, kPatienceMs) <= 0) break;
      uint8_t buffer[256];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  Bytes DeviceRead(size_t count) {
    Bytes got;
    while (got.size() < count && Device().WaitReadable(kPatienceMs) == WaitResult::kReady) {
      uint8_t buffer[256];
      const int32_t n = Device().Read(buffer, sizeof buffer);
      if (n < 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // The lock file of our pseudo-terminal: /dev/pts/N locks as pts_N.
  std::string LockFile() const { return lock_dir_ / ("LCK..pts_" + path_.substr(9)); }

  TempDir lock_dir_;
  ScopedEnv lock_env_;
  int master_ = -1;
  int32_t handle_ = -1;
  std::string path_;
};

TEST_F(PtyTest, OpensRawAt9600WithEightDataBitsAndOneStopBit) {
  ASSERT_GE(Open(path_), 0) << LastOpenError();
  EXPECT_EQ(LastOpenError(), "");
  EXPECT_LT(handle_, 0x40000000) << "a real device's handle is its descriptor";
  EXPECT_EQ(fcntl(handle_, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_NE(fcntl(handle_, F_GETFL) & O_NONBLOCK, 0);
  const termios t = Settings();
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  // PARENB reads back cleared on a pseudo-terminal; the rest of the frame stays.
  EXPECT_EQ(t.c_cflag & (PARODD | CLOCAL | CREAD), static_cast<tcflag_t>(PARODD | CLOCAL | CREAD));
  EXPECT_EQ(t.c_iflag & INPCK, static_cast<tcflag_t>(INPCK));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  // A pseudo-terminal has no modem lines; raising them is still a success.
  EXPECT_TRUE(Device().SetDtr(true));
  EXPECT_TRUE(Device().SetRts(true));
  EXPECT_TRUE(Device().SetDtr(false));
}

TEST_F(PtyTest, SecondOpenIsRefusedAsInUse) {
  ASSERT_GE(Open(path_), 0) << LastOpenError();
  EXPECT_EQ(vq3test::ReadFile(LockFile()), AsciiLock(getpid())) << "held while open";
  EXPECT_EQ(OpenSerial(path_), -1);
  EXPECT_EQ(LastOpenError(), path_ + " is in use by another program (" + ProcessName() + ", pid " +
                                 std::to_string(getpid()) + "); close it and try again.\n");
  EXPECT_TRUE(CloseSerial(handle_));
  EXPECT_FALSE(std::filesystem::exists(LockFile())) << "the lock file goes at close";
  EXPECT_FALSE(CloseSerial(handle_)) << "a handle closes once";
  handle_ = -1;
  EXPECT_GE(Open(path_), 0) << "closing releases the port: " << LastOpenError();
}

// A terminal window's shell holds this pseudo-terminal at 115200 with echo,
// with a typed line not yet read; a port scan opens and closes it.
TEST_F(PtyTest, PortScanLeavesAPortHeldByAnotherProgramAsFound) {
  const int shell = open(path_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(shell, 0);
  termios found{};
  ASSERT_EQ(tcgetattr(shell, &found), 0);
  found.c_lflag |= ECHO | ECHOE | ICANON | ISIG | IEXTEN;
  found.c_iflag |= ICRNL | IXON;
  found.c_oflag |= OPOST | ONLCR;
  cfsetspeed(&found, B115200);
  ASSERT_EQ(tcsetattr(shell, TCSANOW, &found), 0);
  ASSERT_EQ(tcgetattr(shell, &found), 0);
  ASSERT_EQ(fchmod(shell, 0666), 0) << "so that nobody may open it";
  MasterWrite({'l', 's', '\r'});
  pollfd typed{shell, POLLIN, 0};
  ASSERT_EQ(poll(&typed, 1, kPatienceMs), 1) << "the line reached the shell's side";

  ASSERT_GE(Open(path_), 0) << LastOpenError();
  EXPECT_TRUE(CloseSerial(handle_));
  handle_ = -1;

  termios now{};
  ASSERT_EQ(tcgetattr(shell, &now), 0);
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetispeed(&now), static_cast<speed_t>(B115200));
  EXPECT_EQ(now.c_lflag, found.c_lflag) << "echo and line editing as they were";
  EXPECT_EQ(now.c_iflag, found.c_iflag);
  EXPECT_EQ(now.c_oflag, found.c_oflag);
  EXPECT_EQ(now.c_cflag, found.c_cflag);
  EXPECT_EQ(std::memcmp(now.c_cc, found.c_cc, sizeof now.c_cc), 0);
  // Bounded: a line the scan threw away must fail here, not block the read.
  char line[16] = {};
  ASSERT_EQ(poll(&typed, 1, kPatienceMs), 1) << "the typed line was thrown away";
  ASSERT_EQ(fcntl(shell, F_SETFL, fcntl(shell, F_GETFL) | O_NONBLOCK), 0);
  EXPECT_EQ(read(shell, line, sizeof line), 3);
  EXPECT_STREQ(line, "ls\n") << "the typed line is still there";

  // Exclusivity is released: an ordinary user's program opens it, through
  // the same code, with a lock folder it may not write.
  ASSERT_EQ(chmod(lock_dir_.path().c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        BecomeNobody();
        const int32_t handle = OpenSerial(path_);
        std::fputs(LastOpenError().c_str(), stderr);
        const bool opened = handle >= 0 && CloseSerial(handle);
        std::_Exit(opened ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  close(shell);
}

// A program that ends with the port still open (exit, not CloseSerial) puts
// it back as well: the handle table's own end closes it.
TEST_F(PtyTest, ExitWithThePortOpenLeavesItAsFound) {
  const int other = open(path_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  termios found{};
  ASSERT_EQ(tcgetattr(other, &found), 0);
  found.c_lflag |= ECHO | ICANON;
  cfsetspeed(&found, B115200);
  ASSERT_EQ(tcsetattr(other, TCSANOW, &found), 0);
  EXPECT_EXIT(
      {
        const bool opened = OpenSerial(path_) >= 0 && std::filesystem::exists(LockFile());
        std::exit(opened ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  termios now{};
  ASSERT_EQ(tcgetattr(other, &now), 0);
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B115200));
  EXPECT_EQ(now.c_lflag, found.c_lflag);
  int exclusive = 1;
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_FALSE(std::filesystem::exists(LockFile()));
  close(other);
}

TEST_F(PtyTest, LockFilesLeftBesideThePort) {
  const OtherProgram live;
  ASSERT_GT(live.pid(), 0);
  struct Case {
    const char* what;
    std::string bytes;
    bool in_use;
  };
  const Case cases[] = {
      {"a live program's id", AsciiLock(live.pid()), true},
      {"a live program's id as an old program's binary int", BinaryLock(live.pid()), true},
      {"an ended program's id", AsciiLock(DeadPid()), false},
      {"garbage", "not a pid\n", false},
      {"an empty file", "", false},
      {"our own id, left by an earlier program that had it", AsciiLock(getpid()), false},
  };
  // The other program set the line up; a refusal must leave it so.
  const int other = open(path_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  termios found{};
  ASSERT_EQ(tcgetattr(other, &found), 0);
  cfsetspeed(&found, B115200);
  ASSERT_EQ(tcsetattr(other, TCSANOW, &found), 0);
  for (const Case& c : cases) {
    WriteFile(LockFile(), c.bytes);
    const int32_t handle = OpenSerial(path_);
    if (c.in_use) {
      EXPECT_EQ(handle, -1) << c.what;
      EXPECT_EQ(LastOpenError(), path_ + " is in use by another program (sleep, pid " +
                                     std::to_string(live.pid()) + "; lock file " + LockFile() +
                                     "); close it and try again.\n")
          << c.what;
      EXPECT_EQ(vq3test::ReadFile(LockFile()), c.bytes) << "their lock stays: " << c.what;
      termios now{};
      ASSERT_EQ(tcgetattr(other, &now), 0);
      EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B115200)) << "untouched: " << c.what;
      int exclusive = 1;
      ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
      EXPECT_EQ(exclusive, 0) << "untouched: " << c.what;
    } else {
      EXPECT_GE(handle, 0) << c.what << ": " << LastOpenError();
      EXPECT_EQ(vq3test::ReadFile(LockFile()), AsciiLock(getpid()))
          << "ours replaces it: " << c.what;
      EXPECT_TRUE(CloseSerial(handle));
      EXPECT_FALSE(std::filesystem::exists(LockFile())) << "removed at close: " << c.what;
    }
  }
  close(other);
}

TEST_F(PtyTest, OpensWithoutALockWhereTheLockFolderCannotBeWritten) {
  ScopedEnv missing("VQ3_LOCK_DIR", lock_dir_ / "no/such/folder");
  ASSERT_GE(Open(path_), 0) << LastOpenError();
}

TEST_F(PtyTest, BytesBothWays) {
  ASSERT_GE(Open(path_), 0) << LastOpenError();
  const Bytes to_host = {0x05, 0x16, 0x00, 0xFF, 0x0A, 0x0D, 0x11, 0x13};  // no translation
  MasterWrite(to_host);
  EXPECT_EQ(DeviceRead(to_host.size()), to_host);
  const Bytes from_host = {0x06, 0x15, 0x0D, 0x0A, 0x7F, 0x80, 0x13};
  EXPECT_EQ(Device().WaitWritable(kPatienceMs), WaitResult::kReady);
  EXPECT_EQ(Device().Write(from_host.data(), from_host.size()), 7);
  EXPECT_EQ(Device().WaitDrained(kPatienceMs), WaitResult::kReady);
  EXPECT_EQ(MasterRead(from_host.size()), from_host);
}

TEST_F(PtyTest, ReadWithNothingWaitingIsZeroAndTimesOut) {
  ASSERT_GE(Open(path_), 0) << LastOpenError();
  uint8_t byte = 0;
  EXPECT_EQ(Device().Read(&byte, 1), 0);
  EXPECT_EQ(Device().InputQueued(), 0);
  EXPECT_EQ(Device().WaitReadable(10), WaitResult::kTimeout);
  EXPECT_FALSE(Device().Gone());
}

TEST_F(PtyTest, PurgeDiscardsWaitingInput) {
  ASSERT_GE(Open(path_), 0) << LastOpenError();
  MasterWrite({0x01, 0x02, 0x03});
  ASSERT_EQ(Device().WaitReadable(kPatienceMs), WaitResult::kReady);
  Device().Purge(true, true);
  EXPECT_EQ(Device().InputQueued(), 0);
  MasterWrite({0x04});
  EXPECT_EQ(DeviceRead(1), Bytes{0x04});
}

TEST_F(PtyTest, HangUpIsNoticedAtOnceAndIsFinal) {
  ASSERT_GE(Open(path_), 0) << LastOpenError();
  close(master_);
  master_ = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Device().WaitReadable(20000), WaitResult::kGone);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(Device().Gone());
  uint8_t byte = 0x05;
  EXPECT_EQ(Device().Read(&byte, 1), -1);
  EXPECT_EQ(Device().Write(&byte, 1), -1);
  EXPECT_EQ(Device().InputQueued(), -1);
  EXPECT_EQ(Device().OutputQueued(), -1);
  EXPECT_EQ(Device().WaitWritable(20000), WaitResult::kGone);
  EXPECT_EQ(Device().WaitDrained(20000), WaitResult::kGone);
  EXPECT_FALSE(Device().SetSpeed(9600));
}

TEST_F(PtyTest, ReadNoticesAHangUpWithoutAWait) {
  ASSERT_GE(Open(path_), 0) << LastOpenError();
  close(master_);
  master_ = -1;
  uint8_t byte = 0;
  EXPECT_EQ(Device().Read(&byte, 1), -1);
  EXPECT_TRUE(Device().Gone());
}

TEST_F(PtyTest, SpeedChangeKeepsTheFrame) {
  ASSERT_GE(Open(path_), 0) << LastOpenError();
  EXPECT_TRUE(Device().SetSpeed(115200));
  termios t = Settings();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_TRUE(Device().SetSpeed(38400));
  EXPECT_FALSE(Device().SetSpeed(12345)) << "termios has no such rate";
  EXPECT_FALSE(Device().SetSpeed(0));
  t = Settings();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400)) << "a refused rate changes nothing";
  EXPECT_TRUE(Device().ApplyLineSettings());
  t = Settings();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
}

// A pseudo-terminal has no serial driver flags: the request for low latency
// is refused, and the port opens and carries bytes as it did without it.
TEST_F(PtyTest, LowLatencyRefusedStillOpens) {
  const int probe = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  serial_struct serial{};
  errno = 0;
  EXPECT_NE(ioctl(probe, TIOCGSERIAL, &serial), 0);
  EXPECT_TRUE(errno == ENOTTY || errno == EINVAL) << std::strerror(errno);
  close(probe);
  ASSERT_GE(Open(path_), 0) << LastOpenError();
  EXPECT_EQ(LastOpenError(), "");
  MasterWrite({0x05});
  EXPECT_EQ(DeviceRead(1), Bytes{0x05});
}

// The driver as the device meets it at open and at close: the system's calls
// on the pseudo-terminal, but serial flags and an output queue of its own, and
// a log of what the device did to them, in order.
class ScriptedDriver : public detail::PortCalls {
 public:
  int flags = 0;             // the driver's serial flags
  int get_serial_error = 0;  // TIOCGSERIAL refused with this
  int set_serial_error = 0;  // TIOCSSERIAL refused with this
  int queued = 0;            // bytes yet to leave; each look finds one fewer
  std::vector<std::string> log;

  int SetAttributes(int fd, const termios& t) override {
    log.push_back("settings back with " + std::to_string(queued) + " queued");
    return PortCalls::SetAttributes(fd, t);
  }
  int OutputQueued(int /*fd*/, int* count) override {
    *count = queued;
    if (queued > 0) --queued;
    return 0;
  }
  int GetSerial(int /*fd*/, serial_struct* serial) override {
    if (get_serial_error != 0) return Refuse(get_serial_error);
    *serial = {};
    serial->flags = flags;
    return 0;
  }
  int SetSerial(int /*fd*/, const serial_struct& serial) override {
    if (set_serial_error != 0) return Refuse(set_serial_error);
    log.push_back((serial.flags & ASYNC_LOW_LATENCY) != 0 ? "low latency on" : "low latency off");
    flags = serial.flags;
    return 0;
  }

 private:
  static int Refuse(int error) {
    errno = error;
    return -1;
  }
};

class ScriptedDriverTest : public PtyTest {
 protected:
  // A device on the slave that uses `driver`, its line settings applied.
  std::unique_ptr<detail::PosixSerial> OpenWith(ScriptedDriver& driver) {
    platform::UniqueFd fd(open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_TRUE(fd);
    auto device = std::make_unique<detail::PosixSerial>(std::move(fd), detail::UucpLock{}, driver);
    EXPECT_TRUE(device->ApplyLineSettings()) << "the latency is never a reason to fail";
    return device;
  }
};

// What was sent leaves before the settings found at open come back: on a
// real port, at the speed it was sent at.
TEST_F(ScriptedDriverTest, OutputDrainsBeforeTheSettingsComeBack) {
  ScriptedDriver driver;
  driver.get_serial_error = ENOTTY;
  auto device = OpenWith(driver);
  driver.queued = 3;
  device.reset();
  EXPECT_EQ(driver.log, std::vector<std::string>{"settings back with 0 queued"});
}

TEST_F(ScriptedDriverTest, LowLatencyAskedWhereTakenAndPutBackAtClose) {
  constexpr int kOther = ASYNC_SKIP_TEST;  // a flag of the driver's that is not ours
  struct Case {
    const char* what;
    int flags;
    int get_serial_error, set_serial_error;
    std::vector<std::string> log;
    int flags_after;
  };
  const Case cases[] = {
      {"a USB adapter takes it",
       kOther,
       0,
       0,
       {"low latency on", "settings back with 0 queued", "low latency off"},
       kOther},
      {"already low latency: not ours to take back",
       kOther | ASYNC_LOW_LATENCY,
       0,
       0,
       {"settings back with 0 queued"},
       kOther | ASYNC_LOW_LATENCY},
      {"a pseudo-terminal: no serial flags", 0, ENOTTY, 0, {"settings back with 0 queued"}, 0},
      {"a driver without them", 0, EINVAL, 0, {"settings back with 0 queued"}, 0},
      {"a driver that refuses the change",
       kOther,
       0,
       EPERM,
       {"settings back with 0 queued"},
       kOther},
  };
  for (const Case& c : cases) {
    ScriptedDriver driver;
    driver.flags = c.flags;
    driver.get_serial_error = c.get_serial_error;
    driver.set_serial_error = c.set_serial_error;
    auto device = OpenWith(driver);
    // Applied again (a case's driver may refuse: the log is what is checked),
    // the flags found first are still the ones kept.
    (void)device->ApplyLineSettings();
    device.reset();
    EXPECT_EQ(driver.log, c.log) << c.what;
    EXPECT_EQ(driver.flags, c.flags_after) << c.what;
  }
}

TEST_F(PtyTest, ComNameThroughTheUsersLink) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  std::filesystem::create_directories(dir / "config/vq3upd/ports");
  std::filesystem::create_symlink(path_, dir / "config/vq3upd/ports/COM7");
  ASSERT_GE(Open("com7"), 0) << LastOpenError();
  MasterWrite({0x05});
  EXPECT_EQ(DeviceRead(1), Bytes{0x05});
}

// A search tells the ports that have a device it could not open, and only
// those: a name that resolves to nothing is not worth a line.
TEST_F(PtyTest, AFailedOpenTellsWhetherADeviceIsThere) {
  TempDir dir;
  const std::string file = dir / "not-a-tty";
  WriteFile(file, "x");
  ASSERT_GE(Open(path_), 0) << LastOpenError();
  struct Case {
    std::string name;
    bool device_there;
  } const cases[] = {
      {path_, true},                  // held by us: in use
      {file, true},                   // no serial port
      {dir / "nothing-here", false},  // no such device
      {"COM256", false},              // nothing resolves to it
      {"COM0", false},                // not a port name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenSerial(c.name), -1) << c.name;
    EXPECT_EQ(LastOpenFoundDevice(), c.device_there) << c.name << ": " << LastOpenError();
  }
  EXPECT_TRUE(CloseSerial(handle_));
  handle_ = -1;
  ASSERT_GE(Open(path_), 0);
  EXPECT_FALSE(LastOpenFoundDevice()) << "a success clears it";
}

TEST(InProcessLine, OpensByNameBeforeAnyDevice) {
  auto line = std::make_shared<MemoryLine>();
  RegisterInProcessLine("COM3", line);
  const int32_t handle = OpenSerial("com3");
  EXPECT_GE(handle, 0x40000000);
  EXPECT_EQ(FindSerial(handle), line.get());
  EXPECT_EQ(LastOpenError(), "");
  const int32_t second = OpenSerial("COM3");
  EXPECT_NE(second, handle);
  EXPECT_TRUE(CloseSerial(handle));
  EXPECT_TRUE(CloseSerial(second));
  EXPECT_EQ(FindSerial(handle), nullptr);
  EXPECT_EQ(line.use_count(), 2) << "the registry and the test hold it, no open handle";
  UnregisterInProcessLine("COM3");
  EXPECT_EQ(line.use_count(), 1);
}

TEST(InProcessLine, OtherNamesMatchExactly) {
  auto line = std::make_shared<MemoryLine>();
  RegisterInProcessLine("/virtual/Dock", line);
  EXPECT_EQ(OpenSerial("/virtual/dock"), -1);
  const int32_t handle = OpenSerial("/virtual/Dock");
  EXPECT_EQ(FindSerial(handle), line.get());
  EXPECT_TRUE(CloseSerial(handle));
  UnregisterInProcessLine("/virtual/Dock");
  EXPECT_EQ(OpenSerial("/virtual/Dock"), -1);
}

TEST(SerialHandles, UnknownHandles) {
  EXPECT_EQ(FindSerial(-1), nullptr);
  EXPECT_EQ(FindSerial(0x7FFFFFFF), nullptr);
  EXPECT_FALSE(CloseSerial(-1));
}

}  // namespace
// A pseudo-terminal that a killed run left exclusive refuses every opener
// but root, with nobody holding it: the words say so and how to free it.
// Root is exempt from the flag, so the open runs as nobody in a child.
TEST(PtyLeftExclusive, IsToldAsHeldByNoProgram) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string path = ttyname(slave);
  if (geteuid() == 0) {
    ASSERT_EQ(fchown(slave, 65534, 65534), 0);
  }
  ASSERT_EQ(ioctl(slave, TIOCEXCL), 0);
  close(slave);
  vq3test::TempDir locks;
  ASSERT_EQ(chmod(locks.path().c_str(), 0777), 0);
  vq3test::ScopedEnv folder("VQ3_LOCK_DIR", locks.path());
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        const bool refused = OpenSerial(path) == -1;
        const std::string words = LastOpenError();
        std::fprintf(stderr, "%s", words.c_str());
        _exit(refused && words == path +
                                      " is held for exclusive use, but no program that you "
                                      "may see has it open: a program that was killed may "
                                      "have left it so. Unplug the adapter and plug it in "
                                      "again (for a pseudo-terminal, restart the program "
                                      "that made it), then try again.\n"
                  ? 0
                  : 1);
      },
      ::testing::ExitedWithCode(0), "");
  close(master);
}

}  // namespace platform
