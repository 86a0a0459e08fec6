/*
 * These tests check how a port name becomes a device path. A COMn name, in any case, from 1 to 256
 * and without leading zeros, is first looked up as a user link under the config folder's
 * vq3upd/ports. If there is no link, the name is numbered across the ttyS, ttyUSB and ttyACM nodes
 * of a given dev folder, in that order. A name that is not in COMn form, like a path, comes back
 * unchanged from ResolvePortName. The fixture makes a fake dev folder and points XDG_CONFIG_HOME
 * at its own folder, so each test sees only the nodes and links it creates.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/detail/port_names.h"
#include "platform/serial.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using detail::ResolvePortNameUnder;
using vq3test::ScopedEnv;
using vq3test::TempDir;

// A fake /dev and a private config folder for each test.
class PortNamesTest : public ::testing::Test {
 protected:
  // config_ is built from dir_'s path, so dir_ must stay declared before config_ in the fields
  // below.
  PortNamesTest() : config_("XDG_CONFIG_HOME", dir_ / "config") {}

  std::string Dev() const { return dir_ / "dev"; }
  void Nodes(std::initializer_list<const char*> names) {
    for (const char* name : names) dir_.Touch(std::string("dev/") + name);
  }
  // This creates the parent folders and then a symlink whose target need not exist; resolving the
  // name returns the link's own path.
  std::string Link(const std::string& port, const std::string& target) {
    const std::string link = dir_ / ("config/vq3upd/ports/" + port);
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    std::filesystem::create_symlink(target, link);
    return link;
  }

  TempDir dir_;
  ScopedEnv config_;
};

struct NameCase {
  const char* name;
  const char* node;  // under the fake /dev; "" = nothing
};

// Each family is counted from 0 up to its first missing number. ttyS0 and ttyS1 become COM1 and
// COM2; ttyS3 is dropped because ttyS2 is missing. ttyUSB0 becomes COM3, and ttyUSB2 is dropped.
// ttyACM0 and ttyACM1 become COM4 and COM5. ttyXYZ0 belongs to no family, so COM6 finds nothing.
TEST_F(PortNamesTest, WineNumberingCountsEachFamilyUpToItsFirstGap) {
  Nodes({"ttyS0", "ttyS1", "ttyS3", "ttyUSB0", "ttyUSB2", "ttyACM0", "ttyACM1", "ttyXYZ0"});
  const NameCase cases[] = {
      {"COM1", "ttyS0"},   {"COM2", "ttyS1"},
      {"COM3", "ttyUSB0"},  // ttyS3 lies beyond the gap at ttyS2
      {"com4", "ttyACM0"},  // ttyUSB2 likewise
      {"Com5", "ttyACM1"}, {"COM6", ""},
      {"COM256", ""},
  };
  for (const NameCase& c : cases) {
    // An empty node means the name resolves to the empty string.
    const std::string expected = *c.node ? Dev() + "/" + c.node : "";
    EXPECT_EQ(ResolvePortNameUnder(c.name, Dev()), expected) << c.name;
  }
}

// With no ttyS or ttyUSB nodes at all, the first ttyACM node becomes COM1.
TEST_F(PortNamesTest, MissingFamiliesAreSkipped) {
  Nodes({"ttyACM0"});
  EXPECT_EQ(ResolvePortNameUnder("COM1", Dev()), Dev() + "/ttyACM0");
  EXPECT_EQ(ResolvePortNameUnder("COM2", Dev()), "");
}

TEST_F(PortNamesTest, UserLinkWinsAndIsReturnedItself) {
  Nodes({"ttyS0"});
  const std::string link = Link("COM1", "/dev/pts/nowhere");
  // The link path itself is returned even though its target is missing and ttyS0 exists.
  EXPECT_EQ(ResolvePortNameUnder("COM1", Dev()), link) << "the link, not its target";
  EXPECT_EQ(ResolvePortNameUnder("cOm1", Dev()), link);
  // The link does not shift the numbering: COM2 would be a second ttyS node, and there is none.
  EXPECT_EQ(ResolvePortNameUnder("COM2", Dev()), "") << "other ports still numbered";
}

// An empty XDG_CONFIG_HOME falls back to HOME/.config, just as an unset one does.
TEST_F(PortNamesTest, EmptyConfigHomeMeansDotConfigInHome) {
  ScopedEnv empty("XDG_CONFIG_HOME", "");
  ScopedEnv home("HOME", dir_ / "home");
  const std::string link = dir_ / "home/.config/vq3upd/ports/COM9";
  std::filesystem::create_directories(dir_ / "home/.config/vq3upd/ports");
  std::filesystem::create_symlink("/dev/null", link);
  EXPECT_EQ(ResolvePortNameUnder("COM9", Dev()), link);
  ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(ResolvePortNameUnder("COM9", Dev()), link);
}

TEST_F(PortNamesTest, PortLinkPathIsWhereResolvingLooks) {
  const std::string config = dir_ / "config", home = dir_ / "home";
  struct LinkCase {
    std::optional<std::string> config, home;
    const char* name;
    std::string link;  // "" = no link is looked up
  };
  // A name in any case looks for the upper-case link name. Without a usable config folder or HOME,
  // or for a name not in exact COMn form, PortLinkPath returns the empty string.
  const LinkCase cases[] = {
      {config, home, "COM3", config + "/vq3upd/ports/COM3"},
      {config, home, "cOm3", config + "/vq3upd/ports/COM3"},
      {"", home, "COM3", home + "/.config/vq3upd/ports/COM3"},
      {std::nullopt, home, "COM3", home + "/.config/vq3upd/ports/COM3"},
      {std::nullopt, std::nullopt, "COM3", ""},
      {"", "", "COM3", ""},
      // Relative values are ignored, as the XDG rules say.
      {"relative/config", home, "COM3", home + "/.config/vq3upd/ports/COM3"},
      {std::nullopt, "relative/home", "COM3", ""},
      {config, home, "COM03", ""},
      {config, home, "/dev/ttyS0", ""},
  };
  Nodes({"ttyS0", "ttyS1", "ttyS2"});
  for (const LinkCase& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.config);
    ScopedEnv user_home("HOME", c.home);
    EXPECT_EQ(PortLinkPath(c.name), c.link) << c.name;
    // Rows without a link path check only PortLinkPath.
    if (c.link.empty()) continue;
    std::filesystem::create_directories(std::filesystem::path(c.link).parent_path());
    std::filesystem::create_symlink("/dev/null", c.link);
    EXPECT_EQ(ResolvePortNameUnder(c.name, Dev()), c.link) << c.name;
    // The link is removed so that the next row starts without it.
    std::filesystem::remove(c.link);
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv user_home("HOME", std::nullopt);
  // With both variables unset, no link is consulted, and COM3 is the third ttyS node.
  EXPECT_EQ(ResolvePortNameUnder("COM3", Dev()), Dev() + "/ttyS2") << "numbering still works";
}

// Relative and by-id paths are not COM names, so they come back untouched.
TEST_F(PortNamesTest, PathsComeBackUnchanged) {
  for (const char* path : {"/dev/ttyUSB0", "/dev/serial/by-id/usb-Dock_123-if00", "./ttyS0"}) {
    EXPECT_EQ(ResolvePortName(path), path);
  }
}

// Even with a COM1 link and ttyS nodes in place, any name that is not exactly COM plus a number
// from 1 to 256 without a leading zero resolves to the empty string. This includes names with
// surrounding spaces or signs, other prefixes, and a bare device name.
TEST_F(PortNamesTest, BadNamesResolveToNothing) {
  Nodes({"ttyS0", "ttyS1"});
  Link("COM1", "/dev/null");
  for (const char* name : {"COM0", "COM257", "COM1000", "COMx", "COM", "", "COM01", "COM1 ",
                           " COM1", "COM+1", "COM-1", "LPT1", "CON1", "ttyS0"}) {
    EXPECT_EQ(ResolvePortNameUnder(name, Dev()), "") << '"' << name << '"';
  }
}

// 0 means the name was refused, so COM0 can never name a port.
TEST(ComPortNumber, AcceptsOneToTwoHundredFiftySixInAnyCase) {
  const std::pair<const char*, int> cases[] = {
      {"COM1", 1},  {"com3", 3},   {"Com3", 3},   {"cOM12", 12}, {"COM256", 256},
      {"COM0", 0},  {"COM257", 0}, {"COM999", 0}, {"COM", 0},    {"COMx", 0},
      {"COM1a", 0}, {"COM007", 0}, {"", 0},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(ComPortNumber(name), number) << name;
  // The string is five bytes, with a NUL after COM1. A check that stopped at the end of the C
  // string would accept it.
  EXPECT_EQ(ComPortNumber(std::string("COM1\0", 5)), 0) << "an embedded NUL is not a digit";
}

}  // namespace
}  // namespace platform
