// The `orgsim` program as people run it: it prints the slave's path, links
// the port name, serves a host, and on Ctrl-C prints what it saw.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "linklib/linklib_exports.h"
#include "orgsim/orgsim.h"
#include "platform/modules.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vq3test::Child;
using vq3test::ChildOptions;
using vq3test::ChildResult;

std::string Orgsim() {
  return platform::ProgramDirectory() + "/orgsim";
}

// Everything the program writes, both streams.
std::string Said(const ChildResult& r) {
  return r.out + r.err;
}

class CliTest : public ::testing::Test {
 protected:
  vq3test::TempDir dir_;
  const fs::path home_{dir_.path()};
  vq3test::ScopedEnv config_home_{"XDG_CONFIG_HOME", dir_.path()};
};

TEST_F(CliTest, ServesAHostUntilInterruptedThenPrintsItsSummary) {
  // A longer flash dump of an earlier run is replaced, not overwritten in part.
  std::ofstream(home_ / "flash.bin") << std::string(600 * 1024, 'x');
  Child orgsim(Orgsim(), {"--link", "COM4", "--flash", (home_ / "flash.bin").string()});
  ASSERT_TRUE(orgsim.started());
  const std::string slave = orgsim.ReadLine();
  EXPECT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
  EXPECT_EQ(fs::read_symlink(home_ / "vq3upd/ports/COM4"), slave);
  const int32_t port = OpenZepByName("COM4");
  ASSERT_NE(port, ZEP_INVALID_PORT);
  char opening[128];
  int32_t length = 0;
  EXPECT_NE(ReceiveZepRapid(0, port, opening, sizeof opening, &length, 10000, 0), 0);
  EXPECT_EQ(std::string(opening, static_cast<size_t>(length)), std::string("WSYS LINK", 10));
  CloseZep(port);
  orgsim.Signal(SIGINT);
  const ChildResult r = orgsim.Finish();
  EXPECT_EQ(r.exit_code, 0) << vq3test::Shown(r);
  EXPECT_NE(r.out.find("\"opening_messages\": 1"), std::string::npos) << vq3test::Shown(r);
  EXPECT_EQ(fs::file_size(home_ / "flash.bin"), 64u * 8192);
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / "vq3upd/ports/COM4"))) << "link removed";
}

TEST_F(CliTest, WritesAKitAndRefusesBadArguments) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;  // in its output
  };
  const std::string dir = (home_ / "kit").string();
  const Case cases[] = {
      {{"kit", "--out", dir, "--kb", "136", "--scrambled"}, 0, "VQ3UPD.ini"},
      {{"kit", "--out", dir, "--kb", "100"}, 2, "100 KB"},
      {{"kit", "--kb", "64"}, 2, "--out DIR"},
      {{"--banks", "7"}, 2, "--banks"},
      {{"--reply-hold-ms", "256"}, 2, "--reply-hold-ms: from 0 to 255 ms"},
      {{"--reply-hold-ms", "-1"}, 2, "--reply-hold-ms: needs a number"},
      {{"--write-status", "3"}, 2, "N:K"},
      {{"--variant", "kind"}, 2, "--variant: one of specified, gives-way"},
      {{"--frobnicate"}, 2, "--frobnicate"},
  };
  for (const Case& c : cases) {
    const ChildResult r = vq3test::RunChild(Orgsim(), c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back();
    EXPECT_NE(Said(r).find(c.says), std::string::npos) << vq3test::Shown(r);
  }
  EXPECT_EQ(fs::file_size(dir + "/VQ3SAMPLE.ROM"), 136u * 1024 + 2);
}

// What the host could never use, and files that could not be written at the
// end, are refused before anything is served.
TEST_F(CliTest, RefusesLinksAndOutputFilesTheRunCouldNotUse) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> unset;
    std::string says;
  };
  const std::string folder = home_.string();
  const Case cases[] = {
      {"empty link name", {"--link", ""}, {}, "\"\" is not COM1 to COM256"},
      {"name no host links", {"--link", "COM999"}, {}, "\"COM999\" is not COM1 to COM256"},
      {"no home: the host looks up no link",
       {"--link", "COM4"},
       {"HOME", "XDG_CONFIG_HOME"},
       "neither XDG_CONFIG_HOME nor HOME is set"},
      {"summary in a missing folder",
       {"--summary", folder + "/none/summary.json"},
       {},
       "--summary: cannot write " + folder + "/none/summary.json"},
      {"flash dump onto a folder", {"--flash", folder}, {}, "--flash: cannot write " + folder},
  };
  for (const Case& c : cases) {
    // It was to refuse at once, not to serve: ten seconds is a run that serves.
    ChildOptions options;
    options.unset_env = c.unset;
    options.deadline = std::chrono::seconds(10);
    const ChildResult r = vq3test::RunChild(Orgsim(), c.args, options);
    const std::string text = Said(r);
    EXPECT_EQ(r.exit_code, 2) << c.name;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.find("/dev/pts/"), std::string::npos) << c.name << ": served";
  }
}

// Every option the usage lines name has a line of --help saying what it does.
TEST_F(CliTest, HelpExplainsEveryOptionOfTheUsageAndVersionNamesTheProgram) {
  const ChildResult r = vq3test::RunChild(Orgsim(), {"--help"});
  EXPECT_EQ(r.exit_code, 0) << vq3test::Shown(r);
  const std::string help = Said(r);
  const std::string usage = help.substr(0, help.find("\n\n"));
  std::vector<std::string> named;
  for (size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
    named.push_back(usage.substr(at, usage.find_first_of(" ]|\n", at) - at));
  }
  EXPECT_GE(named.size(), 20u) << usage;
  for (const std::string& option : named) {
    EXPECT_NE(help.find("\n  " + option + " "), std::string::npos) << option << " is not explained";
  }
  const ChildResult version = vq3test::RunChild(Orgsim(), {"--version"});
  EXPECT_EQ(version.exit_code, 0) << vq3test::Shown(version);
  EXPECT_EQ(version.out.rfind("orgsim ", 0), 0u) << vq3test::Shown(version);
}

// Every reading the simulator plays is taken by --variant and told in its
// --help, its refusal of a wrong name and its manual page.
TEST_F(CliTest, EveryNamedVariantIsTakenAndDocumented) {
  const std::string help = Said(vq3test::RunChild(Orgsim(), {"--help"}));
  const ChildResult wrong = vq3test::RunChild(Orgsim(), {"--variant", "kind"});
  // The ordinary user's pass runs copies of the programs from a checkout
  // only root may enter: there the manual page is left to root's run of
  // this test. A page that is missing fails for everyone.
  const std::string manual_path = std::string(VQ3_SOURCE_DIR) + "/packaging/orgsim.1";
  const bool shut_out = access(manual_path.c_str(), R_OK) != 0 && errno == EACCES;
  std::ifstream in(manual_path);
  const std::string manual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!shut_out) {
    ASSERT_FALSE(manual.empty()) << manual_path;
  }
  for (const orgsim::NamedVariant& named : orgsim::kNamedVariants) {
    const std::string name(named.name);
    std::string roff;  // a hyphen in a manual page is written \-
    for (const char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(help.find(name), std::string::npos) << name << " is not in --help";
    EXPECT_NE(Said(wrong).find(name), std::string::npos) << name << " is not offered";
    if (!shut_out) {
      EXPECT_NE(manual.find(roff), std::string::npos) << name << " is not in orgsim.1";
    }
  }
}

}  // namespace
