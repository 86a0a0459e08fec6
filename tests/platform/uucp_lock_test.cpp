// The names and contents of UUCP lock files, as other terminal programs write them.
#include <gtest/gtest.h>

#include <string>

#include "platform/detail/uucp_lock.h"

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

}  // namespace
}  // namespace platform::detail
