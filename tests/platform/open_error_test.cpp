/*
 * Checks the words given when a serial port cannot be opened, first by calling DescribeOpenFailure
 * with each kind of failure, then through OpenSerial with real missing paths, dangling links,
 * plain files and device nodes. The words say what is wrong and what to do, and permission advice
 * depends on the node's mode, owner and group. The fixture points the config folder, the trace
 * file and the lock folder into a temporary folder through the environment.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/detail/port_names.h"
#include "platform/serial.h"
#include "platform/trace.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using detail::DescribeOpenFailure;
using detail::OpenFailure;
using vq3test::ScopedEnv;
using vq3test::TempDir;

struct WordsCase {
  const char* name;
  const char* path;
  OpenFailure failure;
  // Extra words for the message: for kInUse an empty detail gives the advice about a holder no one
  // can see, a filled one is quoted in parentheses; for kCannotLock it is the whole reason after
  // the colon.
  const char* detail;
  const char* words;
};

TEST(OpenFailureWords, SayWhatIsWrongAndWhatToDo) {
  // HOME is set and XDG_CONFIG_HOME unset so the no-such-port advice names the default config
  // folder, which the expected text writes starting with ~ rather than /home/ann.
  ScopedEnv home("HOME", "/home/ann");
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const WordsCase cases[] = {
      {"COM3", "/dev/ttyS2", OpenFailure::kInUse, "",
       "COM3 (/dev/ttyS2) is held for exclusive use, but no program that you may see has it "
       "open: a program that was killed may have left it so. Unplug the adapter and plug it "
       "in again (for a pseudo-terminal, restart the program that made it), then try "
       "again.\n"},
      {"COM3", "/dev/ttyS2", OpenFailure::kInUse,
       "picocom, pid 812; lock file /var/lock/LCK..ttyS2",
       "COM3 (/dev/ttyS2) is in use by another program (picocom, pid 812; lock file "
       "/var/lock/LCK..ttyS2); close it and try again.\n"},
      {"COM3", "/dev/ttyS2", OpenFailure::kCannotLock,
       "the stale lock file of process 812, which has ended, /run/lock/LCK..ttyS2, belongs to "
       "root and cannot be removed (Operation not permitted); ask root or the administrator to "
       "remove it, then try again",
       "COM3 (/dev/ttyS2) cannot be locked: the stale lock file of process 812, which has ended, "
       "/run/lock/LCK..ttyS2, belongs to root and cannot be removed (Operation not permitted); "
       "ask root or the administrator to remove it, then try again.\n"},
      {"COM12", "", OpenFailure::kNoSuchPort, "",
       "COM12: no such serial port. Connect the docking module or link "
       "~/.config/vq3upd/ports/COM12 to the device.\n"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", OpenFailure::kNoSuchDevice, "",
       "/dev/ttyUSB0: no such device; check the cable and the device name.\n"},
      {"COMx", "", OpenFailure::kBadName, "",
       "\"COMx\": not a port name. Use COM1 to COM256 or a device path such as /dev/ttyUSB0.\n"},
      {"/tmp/notes.txt", "/tmp/notes.txt", OpenFailure::kNotSerialDevice, "",
       "/tmp/notes.txt: not a serial device; name a serial port such as /dev/ttyUSB0.\n"},
  };
  for (const WordsCase& c : cases) {
    EXPECT_EQ(DescribeOpenFailure(c.name, c.path, c.failure, c.detail), c.words) << c.words;
  }
}

struct AccessCase {
  uint32_t mode;
  const char* owner;
  const char* group;
  const char* advice;  // after "COM3 (/dev/ttyS2): permission denied"
};

// A group is named to join only when it may open the device, and never root.
TEST(OpenFailureWords, PermissionAdviceFollowsWhoMayOpenTheDevice) {
  // Worked cases: 0660 with dialout or uucp names the group to join; 0640 gives the group read
  // only and 0620 write only, so those name only the owner; 0660 with group root names no group to
  // join; 0666 says that something other than the mode keeps the user out.
  const AccessCase cases[] = {
      {0660, "root", "dialout",
       ". The device belongs to group dialout; add yourself with `sudo usermod -aG dialout "
       "$USER`, then log in again."},
      {0660, "root", "uucp",
       ". The device belongs to group uucp; add yourself with `sudo usermod -aG uucp $USER`, "
       "then log in again."},
      {0600, "root", "root",
       ". Only root may open it (root:root, mode 0600); ask your administrator for access, for "
       "example a udev rule that gives the device to a group you are in."},
      {0600, "root", "dialout",
       ". Only root may open it (root:dialout, mode 0600); ask your administrator for access, for "
       "example a udev rule that gives the device to a group you are in."},
      {0640, "root", "dialout",
       ". Only root may open it (root:dialout, mode 0640); ask your administrator for access, for "
       "example a udev rule that gives the device to a group you are in."},
      {0660, "root", "root",
       ". Only root and group root may open it (root:root, mode 0660); ask your administrator for "
       "access, for example a udev rule that gives the device to a group you are in."},
      {0620, "bob", "tty",
       ". Only bob may open it (bob:tty, mode 0620); ask your administrator for access, for "
       "example a udev rule that gives the device to a group you are in."},
      {0666, "root", "root",
       " although its mode lets everyone open it (root:root, mode 0666); ask your administrator "
       "what keeps you out."},
  };
  for (const AccessCase& c : cases) {
    // Each node is given as looked at, with its mode, owner and group; the call after the loop
    // passes no node and so gets advice that names no group.
    const detail::NodeAccess node{true, c.mode, c.owner, c.group};
    EXPECT_EQ(DescribeOpenFailure("COM3", "/dev/ttyS2", OpenFailure::kPermission, "", node),
              std::string("COM3 (/dev/ttyS2): permission denied") + c.advice + "\n")
        << c.owner << ":" << c.group << " " << std::oct << c.mode;
  }
  EXPECT_EQ(DescribeOpenFailure("/dev/ttyUSB0", "/dev/ttyUSB0", OpenFailure::kPermission),
            "/dev/ttyUSB0: permission denied; ask your administrator for access to it.\n")
      << "a node that cannot be looked at names no group";
}

TEST(OpenFailureWords, NoSuchPortNamesTheUsersOwnConfigFolder) {
  // A set XDG_CONFIG_HOME replaces the default folder, and the lowercase com7 becomes COM7 in the
  // link path while the message keeps the name as typed.
  ScopedEnv config("XDG_CONFIG_HOME", "/srv/cfg");
  EXPECT_EQ(DescribeOpenFailure("com7", "", OpenFailure::kNoSuchPort),
            "com7: no such serial port. Connect the docking module or link "
            "/srv/cfg/vq3upd/ports/COM7 to the device.\n");
}

TEST(OpenFailureWords, OtherFailuresCarryTheSystemsReason) {
  EXPECT_EQ(DescribeOpenFailure("COM1", "/dev/ttyS0", OpenFailure::kOther, "Input/output error"),
            "COM1 (/dev/ttyS0): cannot be opened (Input/output error).\n");
}

// Real failures of OpenSerial: the reason is kept, traced, and cleared by a success.
class OpenSerialFailure : public ::testing::Test {
 protected:
  // dir_ is declared before the ScopedEnv members, so it exists when their paths are built from
  // it.
  OpenSerialFailure()
      : config_("XDG_CONFIG_HOME", dir_ / "config"),
        trace_("VQ3_TRACE", dir_ / "trace.log"),
        locks_("VQ3_LOCK_DIR", dir_.path()) {}
  TempDir dir_;
  ScopedEnv config_;
  ScopedEnv trace_;
  ScopedEnv locks_;
};

TEST_F(OpenSerialFailure, MissingDevicePath) {
  const std::string path = dir_ / "ttyUSB9";
  EXPECT_EQ(OpenSerial(path), -1);
  const std::string words = path + ": no such device; check the cable and the device name.\n";
  EXPECT_EQ(LastOpenError(), words);
  // The trace file that VQ3_TRACE names holds exactly the same words as LastOpenError.
  EXPECT_EQ(vq3test::ReadFile(dir_ / "trace.log"), words);
}

TEST_F(OpenSerialFailure, DanglingUserLinkNamesThePortAndTheLink) {
  const std::string link = dir_ / "config/vq3upd/ports/COM200";
  std::filesystem::create_directories(dir_ / "config/vq3upd/ports");
  // The link in the user's ports folder points at a file that was never made, so the port name
  // resolves but the device is missing; the message names both the name as typed and the link.
  std::filesystem::create_symlink(dir_ / "unplugged", link);
  EXPECT_EQ(OpenSerial("com200"), -1);
  EXPECT_EQ(LastOpenError(),
            "com200 (" + link + "): no such device; check the cable and the device name.\n");
}

TEST_F(OpenSerialFailure, PlainFileIsNotASerialDevice) {
  const std::string file = dir_.Touch("notes.txt");
  EXPECT_EQ(OpenSerial(file), -1);
  EXPECT_EQ(LastOpenError(),
            file + ": not a serial device; name a serial port such as /dev/ttyUSB0.\n");
}

// Root opens every node, so the advice for a node only its owner may open is
// seen in a child that runs as nobody.
TEST_F(OpenSerialFailure, NodeOnlyItsOwnerMayOpenNamesNoGroupToJoin) {
  struct stat st {};
  if (stat("/dev/null", &st) != 0) GTEST_SKIP();
  const std::string node = dir_ / "ttyRoot";
  // The node takes /dev/null's device number with mode 0600; the test skips where such a node
  // cannot be made.
  if (mknod(node.c_str(), S_IFCHR | 0600, st.st_rdev) != 0) GTEST_SKIP() << "cannot make a node";
  // The temporary folder is opened to all, so the child, after it changes user, still reaches the
  // node and is refused by the node's own mode.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // Owner and group are read in the parent, whose user owns the node, because the expected words
  // name them.
  const std::string owner = getpwuid(geteuid())->pw_name;
  const std::string group = getgrgid(getegid())->gr_name;
  // In the child, root drops its group before its user and exits with 2 if either fails; exit 0
  // means the open was refused, and the message written to stderr must match the pattern, whose
  // parentheses are escaped.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
        const bool refused = OpenSerial(node) == -1;
        std::fputs(LastOpenError().c_str(), stderr);
        std::_Exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "permission denied. Only " + owner + " may open it \\(" + owner + ":" + group +
          ", mode 0600\\); ask your administrator");
}

TEST_F(OpenSerialFailure, BadNameAndUnknownComPort) {
  EXPECT_EQ(OpenSerial("printer"), -1);
  EXPECT_EQ(LastOpenError(),
            "\"printer\": not a port name. Use COM1 to COM256 or a device path such as "
            "/dev/ttyUSB0.\n");
  // The test goes on only where COM256, the highest name allowed, resolves to nothing, so the open
  // fails as no such port and names the link to make in the test's config folder.
  if (!ResolvePortName("COM256").empty()) GTEST_SKIP() << "this machine has 256 serial ports";
  EXPECT_EQ(OpenSerial("COM256"), -1);
  EXPECT_EQ(LastOpenError(), "COM256: no such serial port. Connect the docking module or link " +
                                 dir_ / "config/vq3upd/ports/COM256" + " to the device.\n");
}

}  // namespace
}  // namespace platform
