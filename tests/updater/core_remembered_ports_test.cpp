// The one store of remembered ports: what it reads from every kind of file a
// user's state folder may hold, the files of earlier versions it takes over,
// the files it sets aside, and writers that change it at the same moment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/updater/core_fixture.h"
#include "updater/core/store/remembered_ports.h"

namespace vq3test {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

constexpr char kHeader[] = "vq3upd remembered ports 1\n";

// One file of the state folder: its content, or a folder, or a file of
// `huge` bytes.
struct StateFile {
  const char* name;
  std::string content;
  bool folder = false;
  size_t huge = 0;
};

struct StoreCase {
  const char* name;
  std::vector<StateFile> files;
  const char* read;                    // the ports read, newest first
  std::vector<const char*> set_aside;  // files renamed to NAME.bad-*, each with its warning
  std::vector<const char*> gone;       // old files taken over and removed
};

class Store : public ::testing::TestWithParam<StoreCase> {
 protected:
  fs::path Folder() const { return fs::path(dir_ / "state") / "vq3upd"; }
  void Place(const StateFile& file) const {
    fs::create_directories(Folder());
    const fs::path path = Folder() / file.name;
    if (file.folder) {
      fs::create_directories(path / "inside");
    } else {
      std::ofstream(path, std::ios::binary)
          << (file.huge > 0 ? std::string(file.huge, 'C') : file.content);
    }
    // Old files get their times from the file: these were written long ago.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  }
  std::vector<std::string> SetAside(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(Folder())) {
      const std::string n = entry.path().filename();
      if (n.rfind(name + ".bad-", 0) == 0) found.push_back(entry.path());
    }
    return found;
  }

  TempDir dir_;
  ScopedEnv state_home_{"XDG_STATE_HOME", dir_ / "state"};
};

// A warning is shown on a terminal: it never carries a control character.
bool Printable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

TEST_P(Store, ReadsWhatItCanSetsAsideWhatItCannotAndTakesOverOldFiles) {
  const StoreCase& c = GetParam();
  for (const StateFile& file : c.files) Place(file);

  vq3::StoreWarnings warnings;
  std::string read;
  for (const vq3::RememberedPort& e : vq3::ReadRememberedPorts(&warnings)) {
    read += (read.empty() ? "" : ",") + e.port;
  }
  EXPECT_EQ(read, c.read);
  ASSERT_EQ(warnings.size(), c.set_aside.size()) << ::testing::PrintToString(warnings);
  for (size_t i = 0; i < c.set_aside.size(); ++i) {
    const std::vector<std::string> moved = SetAside(c.set_aside[i]);
    ASSERT_EQ(moved.size(), 1u) << c.set_aside[i];
    EXPECT_THAT(warnings[i],
                HasSubstr("The state file " + (Folder() / c.set_aside[i]).string() + " is "));
    EXPECT_THAT(warnings[i], HasSubstr("; it was set aside as " + moved[0] + " and is not used."));
    EXPECT_TRUE(Printable(warnings[i])) << "its bytes are never echoed";
    EXPECT_LT(warnings[i].size(), 400u);
  }
  for (const char* name : c.gone) EXPECT_FALSE(fs::exists(Folder() / name)) << name;

  // Once read, the store holds it all: a second read finds the same and warns no more.
  warnings.clear();
  std::string again;
  for (const vq3::RememberedPort& e : vq3::ReadRememberedPorts(&warnings)) {
    again += (again.empty() ? "" : ",") + e.port;
  }
  EXPECT_EQ(again, c.read);
  EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
}

const StoreCase kStoreCases[] = {
    {"NothingStored", {}, "", {}, {}},
    {"SeveralEntriesNewestFirst",
     {{"RememberedPorts", std::string(kHeader) + "COM2\t100\t/l/a.log\nCOM7\t300\t\n" +
                              "/dev/serial/by-id/usb-FTDI_1\t200\t/l/b.log\n"}},
     "COM7,/dev/serial/by-id/usb-FTDI_1,COM2",
     {},
     {}},
    {"SamePortTwiceTheLaterLineWins",
     {{"RememberedPorts", std::string(kHeader) + "COM2\t100\t\nCOM3\t200\t\nCOM2\t300\t\n"}},
     "COM2,COM3",
     {},
     {}},
    {"OldPrevPortWithItsZeroByte",
     {{"PrevPort", std::string("COM3\0", 5)}},
     "COM3",
     {},
     {"PrevPort"}},
    {"OldPrevPortHandEdited", {{"PrevPort", "/dev/ttyUSB0\r\n"}}, "/dev/ttyUSB0", {}, {"PrevPort"}},
    {"OldPrevPortEmpty", {{"PrevPort", ""}}, "", {}, {"PrevPort"}},
    {"OldStationPorts", {{"StationPorts", "COM2\r\nCOM7\n\n"}}, "COM7,COM2", {}, {"StationPorts"}},
    {"OldFilesBesideTheStoreWhoseEntryWins",
     {{"RememberedPorts", std::string(kHeader) + "COM5\t4000000000\t/l/new.log\n"},
      {"PrevPort", "COM3"},
      {"StationPorts", "COM5\nCOM6\n"}},
     "COM5,COM6,COM3",
     {},
     {"PrevPort", "StationPorts"}},
    {"BinaryStore",
     {{"RememberedPorts", std::string("\x00\x1b[2J\xff\xfe\x07", 7)}},
     "",
     {"RememberedPorts"},
     {}},
    {"GarbageLineAmongEntriesKeepsTheEntries",
     {{"RememberedPorts",
       std::string(kHeader) + "COM2\t100\t/l/a.log\nno tabs here\nCOM4\tsoon\t\n"}},
     "COM2",
     {"RememberedPorts"},
     {}},
    {"EscapeInALogPath",
     {{"RememberedPorts", std::string(kHeader) + "COM2\t100\t/l/\x1b]0;title\x07.log\n"}},
     "",
     {"RememberedPorts"},
     {}},
    {"C1ControlInALogPath",
     {{"RememberedPorts", std::string(kHeader) + "COM2\t100\t/l/\xc2\x9b"
                                                 "31m.log\n"}},
     "",
     {"RememberedPorts"},
     {}},
    {"Utf8InALogPathIsFine",
     {{"RememberedPorts", std::string(kHeader) + "COM2\t100\t/home/jos\xc3\xa9/a.log\n"}},
     "COM2",
     {},
     {}},
    {"ComNamesInAnotherCaseAreOnePort",
     {{"RememberedPorts", std::string(kHeader) + "com12\t100\t\nCOM12\t200\t\nCom3\t50\t\n"},
      {"PrevPort", "cOm3"}},
     "COM12,COM3",
     {},
     {"PrevPort"}},
    {"HugeStore", {{"RememberedPorts", "", false, 300 * 1024}}, "", {"RememberedPorts"}, {}},
    {"StoreIsAFolder", {{"RememberedPorts", "", true}}, "", {"RememberedPorts"}, {}},
    {"BinaryPrevPort", {{"PrevPort", std::string("\x1b[2J\x01\x02COM3", 8)}}, "", {"PrevPort"}, {}},
    {"PrevPortWithTwoLines", {{"PrevPort", "COM3\nCOM4\n"}}, "", {"PrevPort"}, {}},
    {"HugePrevPort", {{"PrevPort", "", false, 5000}}, "", {"PrevPort"}, {}},
    {"StationPortsIsAFolderBesideAGoodPrevPort",
     {{"PrevPort", "COM3"}, {"StationPorts", "", true}},
     "COM3",
     {"StationPorts"},
     {"PrevPort"}},
};

INSTANTIATE_TEST_SUITE_P(Files, Store, ::testing::ValuesIn(kStoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

class StoreChanges : public Store {};

TEST_F(StoreChanges, OneEntryPerPortEachForgottenAloneAndTheLastTakesTheFile) {
  ASSERT_TRUE(vq3::RememberPort({"COM2", 100, "/l/a.log"}, nullptr));
  ASSERT_TRUE(vq3::RememberPort({"COM7", 200, ""}, nullptr));
  ASSERT_TRUE(vq3::RememberPort({"COM2", 300, "/l/c.log"}, nullptr));
  EXPECT_EQ(vq3::ReadRememberedPorts(),
            (std::vector<vq3::RememberedPort>{{"COM2", 300, "/l/c.log"}, {"COM7", 200, ""}}));
  EXPECT_EQ(vq3test::ReadFile(Folder() / "RememberedPorts"),
            std::string(kHeader) + "COM7\t200\t\nCOM2\t300\t/l/c.log\n");
  EXPECT_TRUE(vq3::ForgetPort("COM2"));
  EXPECT_EQ(Remembered(), "COM7");
  EXPECT_TRUE(vq3::ForgetPort("COM9")) << "not remembered counts as forgotten";
  EXPECT_TRUE(vq3::ForgetPort("COM7"));
  EXPECT_FALSE(fs::exists(Folder() / "RememberedPorts"));
  EXPECT_TRUE(fs::exists(Folder() / "RememberedPorts.lock"));
}

// A port typed as com12 once and COM12 the next time is one port: the
// success of the second forgets what the first remembered.
TEST_F(StoreChanges, AComNameIsOnePortInAnyLetterCase) {
  ASSERT_TRUE(vq3::RememberPort({"com12", 100, "/l/a.log"}, nullptr));
  EXPECT_EQ(vq3test::ReadFile(Folder() / "RememberedPorts"),
            std::string(kHeader) + "COM12\t100\t/l/a.log\n");
  ASSERT_TRUE(vq3::FindRememberedPort("Com12").has_value());
  ASSERT_TRUE(vq3::RememberPort({"COM12", 200, "/l/b.log"}, nullptr));
  EXPECT_EQ(Remembered(), "COM12");
  EXPECT_TRUE(vq3::ForgetPort("cOM12"));
  EXPECT_FALSE(fs::exists(Folder() / "RememberedPorts"));
  EXPECT_EQ(vq3::RememberedName("/dev/Com12"), "/dev/Com12") << "a path keeps its case";
}

// Any name the system can open is kept byte for byte: a name or a log path
// that is not plain text makes the file escape its fields. Only an empty
// name and one longer than any path are refused, each saying what to do.
TEST_F(StoreChanges, AnyNameIsKeptByteForByteAndOnlyImpossibleOnesRefused) {
  const vq3::RememberedPort kept[] = {
      {"/home/caf\xC3\xA9/organizer", 1, "/home/caf\xC3\xA9/state/a.log"},
      {"/home/m\xFCller/organizer", 2, "/st\xE4te/vq3upd/logs/b.log"},
      {"/dev/a\tb\x1B[2J\\x41", 3, "/l/line\nfeed\r"},
      {"/dev/" + std::string(4090, 'p'), 4, ""},
  };
  for (const vq3::RememberedPort& entry : kept) {
    const platform::Status remembered = vq3::RememberPort(entry);
    ASSERT_TRUE(remembered) << remembered.error();
    const std::optional<vq3::RememberedPort> read = vq3::FindRememberedPort(entry.port);
    ASSERT_TRUE(read.has_value()) << entry.port.substr(0, 40);
    EXPECT_EQ(*read, entry) << entry.port.substr(0, 40);
  }
  EXPECT_EQ(vq3::ReadRememberedPorts().size(), std::size(kept));
  for (const vq3::RememberedPort& entry : kept) ASSERT_TRUE(vq3::ForgetPort(entry.port));

  // As the file holds them: each byte that is not plain text, and a backslash, as \xNN.
  ASSERT_TRUE(vq3::RememberPort({"/dev/M\xFC\\x", 5, "/l/a\tb"}));
  EXPECT_EQ(vq3test::ReadFile(Folder() / "RememberedPorts"),
            "vq3upd remembered ports 2\n/dev/M\\xFC\\x5Cx\t5\t/l/a\\x09b\n");
  // Plain names keep the first kind of file, which earlier versions read.
  ASSERT_TRUE(vq3::ForgetPort("/dev/M\xFC\\x"));
  ASSERT_TRUE(vq3::RememberPort({"/home/jos\xC3\xA9/tty", 6, ""}));
  EXPECT_EQ(vq3test::ReadFile(Folder() / "RememberedPorts"),
            std::string(kHeader) + "/home/jos\xC3\xA9/tty\t6\t\n");

  const struct {
    std::string port;
    const char* said;
  } refused[] = {
      {"", "no port was named; name one"},
      {"/dev/" + std::string(4091, 'p'),
       "it is 4096 bytes long, and no path the system opens is longer than 4095; name the port "
       "by a shorter path"},
  };
  for (const auto& r : refused) {
    const platform::Status remembered = vq3::RememberPort({r.port, 100, ""});
    ASSERT_FALSE(remembered);
    EXPECT_THAT(remembered.error(), HasSubstr(r.said));
  }
  EXPECT_EQ(Remembered(), "/home/jos\xC3\xA9/tty");
}

// Station members and single runs end at the same moment: each changes the
// store at once with the others, and no entry is lost.
TEST_F(StoreChanges, WritersAtOnceLoseNoEntry) {
  constexpr int kWriters = 6;
  constexpr int kRounds = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // What is checked is that no entry is lost, not how long a writer
      // waits its turn: on a loaded machine 270 changes with an fsync each
      // can keep one writer waiting past the product's 5 s.
      vq3::SetStoreLockWaitMs(60'000);
      const std::string mine = "COM" + std::to_string(10 + w);
      bool ok = true;
      for (int round = 0; round < kRounds; ++round) {
        ok = ok && vq3::RememberPort({mine, 1000 + round, "/l/" + mine + ".log"}, nullptr);
        ok = ok && vq3::RememberPort({mine + "x", 1000 + round, ""}, nullptr);
        ok = ok && vq3::ForgetPort(mine + "x");
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<vq3::RememberedPort> read = vq3::ReadRememberedPorts();
  ASSERT_EQ(read.size(), static_cast<size_t>(kWriters)) << Remembered();
  for (const vq3::RememberedPort& e : read) {
    EXPECT_EQ(e.when, 1000 + kRounds - 1);
    EXPECT_EQ(e.log, "/l/" + e.port + ".log");
  }
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(Folder())) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
}

// Root reads every file: a store the user cannot read is seen by a child
// that runs as nobody, in a state folder of its own.
TEST_F(StoreChanges, StoreTheUserCannotReadIsSetAsideAndANewOneWritten) {
  ASSERT_TRUE(vq3::RememberPort({"COM2", 100, ""}, nullptr));
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir_ / "state").c_str(), 0755), 0);
  if (geteuid() == 0) {  // the user's own folder and lock, as they would be
    ASSERT_EQ(chown(Folder().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((Folder() / "RememberedPorts.lock").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod((Folder() / "RememberedPorts").c_str(), 0), 0);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
        vq3::StoreWarnings warnings;
        const bool none = vq3::ReadRememberedPorts(&warnings).empty();
        const bool told =
            warnings.size() == 1 &&
            warnings[0].find(" is unreadable (Permission denied); it was set aside as ") !=
                std::string::npos;
        const bool written =
            vq3::RememberPort({"COM3", 200, ""}, nullptr) && Remembered() == "COM3";
        std::fprintf(stderr, "%s\n", ::testing::PrintToString(warnings).c_str());
        std::_Exit(none && told && written ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(SetAside("RememberedPorts").size(), 1u);
}

// A full disk: the store cannot be written, so the old file whose port it
// was to take over stays; nothing is lost between the two.
TEST_F(StoreChanges, AnOldFileStaysWhenTheStoreCannotBeWritten) {
  Place({"PrevPort", "COM4"});
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        rlimit none{};  // braces with a comma would split the macro's arguments
        setrlimit(RLIMIT_FSIZE, &none);
        const bool refused = !vq3::RememberPort(vq3::RememberedPort{"COM2", 100, ""});
        std::_Exit(refused && fs::exists(Folder() / "PrevPort") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(vq3test::ReadFile(Folder() / "PrevPort"), "COM4");
}

// Forgetting a port the store does not hold still rewrites a store that was
// partly unreadable, so the entries read from it are not lost with the file
// that goes aside.
TEST_F(StoreChanges, ForgettingAnUnknownPortKeepsWhatAHalfBrokenStoreHeld) {
  Place({"RememberedPorts", std::string(kHeader) + "COM2\t100\t\ngarbage\n"});
  EXPECT_TRUE(vq3::ForgetPort("COM9"));
  EXPECT_EQ(Remembered(), "COM2");
  EXPECT_EQ(SetAside("RememberedPorts").size(), 1u);
}

}  // namespace
}  // namespace vq3test
