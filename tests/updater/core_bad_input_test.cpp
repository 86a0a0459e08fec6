// Bad input the program meets before it talks to an organizer: settings
// files of every wrong kind, and device-information blocks that say nothing
// useful. Each ends in a message that names the file and what is wrong, or in
// the outcome the Parts give, and never in a crash or a wait.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "tests/updater/core_fixture.h"
#include "updater/core/settings/profile.h"
#include "updater/core/store/remembered_ports.h"

namespace vq3test {
namespace {

using ::testing::HasSubstr;
using vq3::Outcome;

constexpr char kInvalidFile[] = "failure[System Update Utility V1.XX] Invalid file setting!";
constexpr char kServedBlock[] = "TR-150\r\nSYSTEM V1.00\r\n1999/04/01\r\n";

std::string Bytes(size_t count, uint32_t seed, bool with_zero) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(random() % 256);
    if (!with_zero && c == '\0') c = '\x01';
  }
  return bytes;
}

// Entries for another model, each naming files that exist.
std::string TenThousandEntries() {
  std::string entries;
  for (int i = 0; i < 10000; ++i) {
    entries.append("E").append(std::to_string(i)).append("=TR-100,V,D,new.rom,new.map\n");
  }
  return entries;
}

class BadSettings : public CoreTest {
 protected:
  // Start-up with `path` as the --settings file.
  void StartWithSettings(const std::string& path) {
    form_ = std::make_unique<vq3::TKW40Update>(ui_, library_);
    vq3::StartupOptions options;
    options.program_directory = dir_.path();
    options.program_name = "vq3upd";
    options.settings_path = path;
    form_->FormCreate(options);
  }
  std::string settings_ = File("bad.ini");
};

struct RefusedCase {
  const char* name;
  std::function<void(const std::string& path)> make;
  const char* reason;  // in the failure's detail, beside the file's name
};

TEST_F(BadSettings, EveryKindOfUnusableFileIsRefusedAtStartUpByNameAndReason) {
  const RefusedCase cases[] = {
      {"missing", [](const std::string&) {}, "No such file or directory"},
      {"empty", [](const std::string& p) { std::ofstream{p}; },
       "[Default] ROM = \"\" is not an existing file"},
      {"binary without zero bytes",
       [](const std::string& p) { std::ofstream(p, std::ios::binary) << Bytes(4096, 1, false); },
       "[Default] ROM = \"\" is not an existing file"},
      {"binary",
       [](const std::string& p) { std::ofstream(p, std::ios::binary) << Bytes(4096, 2, true); },
       "holds zero bytes"},
      {"saved as UTF-16 without its byte order mark",
       [](const std::string& p) {
         std::string utf16;
         for (char c : IniWith("", kServedEntry)) utf16.append({c, '\0'});
         std::ofstream(p, std::ios::binary) << utf16;
       },
       "save it as plain text"},
      {"a zero byte in a value",
       [](const std::string& p) {
         std::ofstream(p, std::ios::binary)
             << IniWith(std::string("Caption=A\0B", 11), kServedEntry);
       },
       "holds zero bytes"},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); },
       "not a regular file"},
      {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, "not a regular file"},
      {"10 MB",
       [](const std::string& p) {
         std::ofstream out(p, std::ios::binary);
         out << IniWith("", kServedEntry) << std::string(10 << 20, ';');
       },
       "too large for a settings file (over 1 MB)"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(settings_);
    c.make(settings_);
    log_.clear();
    StartWithSettings(settings_);
    EXPECT_EQ(log_.back(), kInvalidFile);
    EXPECT_THAT(ui_.last_detail, HasSubstr(settings_));
    EXPECT_THAT(ui_.last_detail, HasSubstr(c.reason));
    EXPECT_EQ(Update(), Outcome::kSettingsRefused);
    EXPECT_THAT(ui_.last_detail, HasSubstr(settings_)) << "the refusal names the file too";
  }
}

// Root reads every file, so what an unreadable file does is seen in a child
// that runs as nobody. The test's folder is opened to it; the file is not.
void DropRoot() {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
}

TEST_F(BadSettings, UnreadableFilesAreNamedWithTheSystemsReason) {
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  dir_.Write("bad.ini", IniWith("", kServedEntry));
  ASSERT_EQ(chmod(settings_.c_str(), 0), 0);
  EXPECT_EXIT(
      {
        DropRoot();
        StartWithSettings(settings_);
        const bool named =
            log_.back() == kInvalidFile &&
            ui_.last_detail.find(settings_ + ": Permission denied") != std::string::npos;
        std::_Exit(named ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  // A ROM image the library cannot read: it says nothing, the program says why.
  ASSERT_EQ(chmod(settings_.c_str(), 0644), 0);
  for (const char* name : {"new.map", "default.rom", "default.map"})
    chmod(File(name).c_str(), 0644);
  ASSERT_EQ(chmod(File("new.rom").c_str(), 0), 0);
  std::filesystem::create_directories(File("nobody-state"));
  ASSERT_EQ(chmod(File("nobody-state").c_str(), 0777), 0);
  setenv("XDG_STATE_HOME", File("nobody-state").c_str(), 1);
  FakeOrganizer refusing;
  refusing.transfer_ok = false;
  refusing.repro_status_after_failure = 0;
  library_.ports["COM2"] = refusing;
  EXPECT_EXIT(
      {
        DropRoot();
        StartWithSettings(settings_);
        ui_.port_text = "COM2";
        const bool named =
            Update() == Outcome::kNoConnection &&
            ui_.last_detail.find(File("new.rom") + ": Permission denied") != std::string::npos &&
            ui_.last_detail.find("The organizer's flash was not changed.") != std::string::npos;
        std::_Exit(named ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Large and strange, but settings all the same: they are read as far as the
// profile rules go, and the update goes on.
TEST_F(BadSettings, OddButValidFilesStillServeTheUpdate) {
  const std::string blanks_and_accents = "n\xC3\xA9w r\xC3\xB6m \xE6\x96\xB0";  // "néw röm 新"
  dir_.Write(blanks_and_accents + ".rom", "x");
  dir_.Write(blanks_and_accents + ".map", "x");
  const std::string thousands = TenThousandEntries();
  const struct {
    const char* name;
    std::string ini;
    const char* rom;  // the file sent, from the settings' folder
  } cases[] = {
      {"a 100 KB line", IniWith("Caption=" + std::string(100 << 10, 'c'), kServedEntry), "new.rom"},
      {"a 100 KB line in the section",
       IniWith("", kServedEntry + std::string("B=") + std::string(100 << 10, 'b') + "\n"),
       "new.rom"},
      {"10 000 entries after the served one", IniWith("", kServedEntry + thousands), "new.rom"},
      {"blanks and non-ASCII in the names",
       IniWith("", "A=TR-150,SYSTEM V1.00,1999/04/01," + blanks_and_accents + ".rom," +
                       blanks_and_accents + ".map\n"),
       "n\xC3\xA9w r\xC3\xB6m \xE6\x96\xB0.rom"},
      {"a UTF-8 byte order mark", "\xEF\xBB\xBF" + IniWith("BaudRate=19200", kServedEntry),
       "new.rom"},
  };
  library_.ports["COM2"] = FakeOrganizer{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("bad.ini", c.ini);
    StartWithSettings(settings_);
    ASSERT_FALSE(form_->SettingsError) << ui_.last_detail;
    EXPECT_LE(ui_.caption.size(), vq3::kProfileValueLimit);
    ui_.port_text = "COM2";
    log_.clear();
    EXPECT_EQ(Update(), Outcome::kUpdated) << ui_.last_detail;
    EXPECT_THAT(log_, ::testing::Contains(HasSubstr("TPXWsysPatchSendVQ3(" + File(c.rom) + ",")));
  }
}

// A "ROM FILE" section is seen through its 2048-byte buffer: a served entry
// after the first 10 000 lies beyond it and is not seen. The organizer is
// then not called the newest system: the user is told which entry on was
// not read, and the organizer gets the QUIT, never the RESET.
TEST_F(BadSettings, EntryBeyondTheSectionBufferIsReportedNotTakenForTheNewestSystem) {
  const std::string thousands = TenThousandEntries();
  dir_.Write("bad.ini", IniWith("", thousands + kServedEntry));
  library_.ports["COM2"] = FakeOrganizer{};
  StartWithSettings(settings_);
  ui_.port_text = "COM2";
  log_.clear();
  EXPECT_EQ(Update(), Outcome::kRomFileMissing);
  EXPECT_THAT(log_, ::testing::Contains(
                        "box[Internal problem|10] Section \"ROM FILE\" is longer than the 2048 "
                        "bytes this program reads:\nit was not read from entry 67 (\"E66\") "
                        "on.\nCheck .INI file!"));
  EXPECT_THAT(log_, ::testing::Contains("TPXWsysQuit"));
  EXPECT_THAT(log_, ::testing::Not(::testing::Contains("TPXWsysReset")));
  EXPECT_EQ(ui_.last_box.facts, "settings file: " + settings_);
}

// The settings are read again for the lookup: a file spoilt since start-up
// is a broken settings file, never "the newest system".
TEST_F(BadSettings, FileSpoiltAfterStartUpStopsTheLookupByName) {
  library_.ports["COM2"] = FakeOrganizer{};
  const std::function<void()> spoil[] = {
      [&] { std::filesystem::remove(settings_); },
      [&] { std::ofstream(settings_, std::ios::binary) << Bytes(64, 3, true); },
      [&] {
        std::filesystem::remove(settings_);
        std::filesystem::create_directory(settings_);
      },
  };
  for (const auto& change : spoil) {
    std::filesystem::remove_all(settings_);
    dir_.Write("bad.ini", IniWith("", kServedEntry));
    StartWithSettings(settings_);
    ASSERT_FALSE(form_->SettingsError);
    change();
    ui_.port_text = "COM2";
    log_.clear();
    EXPECT_EQ(Update(), Outcome::kRomFileMissing);
    EXPECT_THAT(log_, ::testing::Contains(HasSubstr("box[Internal problem|10] " + settings_)));
    EXPECT_THAT(log_, ::testing::Not(::testing::Contains(HasSubstr("TPXWsysPatchSendVQ3"))));
  }
}

// What the organizer says of itself, however odd: only a served model's
// block goes on to the lookup.
TEST_F(CoreTest, DeviceBlocksThatSayNothingUsefulAreNotServed) {
  const struct {
    const char* name;
    std::string block;
    Outcome outcome;
  } cases[] = {
      {"empty", "", Outcome::kWrongDevice},
      {"separators only", "\r\n\n\r\r\r\n\n", Outcome::kWrongDevice},
      {"zero bytes only", std::string(16, '\0'), Outcome::kWrongDevice},
      {"model cut short", "TR-15", Outcome::kWrongDevice},
      {"served model, nothing else", "TR-150", Outcome::kNewest},
      {"512 KB", kServedBlock + std::string(512 << 10, 'x'), Outcome::kUpdated},
      {"512 KB of lines", kServedBlock + std::string(256 << 10, '\n') + std::string(256 << 10, 'y'),
       Outcome::kUpdated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOrganizer organizer;
    organizer.block = c.block;
    library_.ports = {{"COM2", organizer}};
    Start();
    ui_.port_text = "COM2";
    EXPECT_EQ(Update(), c.outcome);
    EXPECT_EQ(library_.outstanding(), 0u) << "every block is given back";
  }
}

}  // namespace
}  // namespace vq3test

namespace vq3test {
namespace {

// Nothing would find an organizer left in its loader by a run that could not
// remember its port: each cause stops the run before the organizer is sent
// there, lets the organizer go and says why and what to do. Causes that root
// does not meet (permissions, a full disk) run in a child as nobody.
struct UnrememberedCase {
  const char* name;
  // In the child, before the update: the test folder and the port to update.
  std::function<void(const std::string& dir, std::string& port)> arrange;
  bool as_nobody;
  const char* cause;   // in the box's detail
  const char* advice;  // what to do, in the box's detail; no other advice is given
};

class NotRemembered : public CoreTest, public ::testing::WithParamInterface<UnrememberedCase> {};

TEST_P(NotRemembered, TheOrganizerIsNotSentIntoItsLoader) {
  const UnrememberedCase& c = GetParam();
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // Made here, as root: nobody may not write it.
  std::filesystem::create_directories(File("ro/vq3upd"));
  ASSERT_EQ(chmod(File("ro/vq3upd").c_str(), 0555), 0);
  std::filesystem::create_directories(File("full"));
  library_.ports["COM2"] = FakeOrganizer{};
  library_.ports["/dev/" + std::string(4100, 'p')] = FakeOrganizer{};
  EXPECT_EXIT(
      {
        if (c.as_nobody) DropRoot();
        c.arrange(dir_.path(), ui_.port_text);
        Start();
        if (ui_.port_text.empty()) ui_.port_text = "COM2";
        const Outcome outcome = Update();
        const auto called = [&](const std::string& call) {
          return std::any_of(log_.begin(), log_.end(),
                             [&](const std::string& l) { return l.rfind(call, 0) == 0; });
        };
        const bool refused = outcome == Outcome::kNotRemembered && !called("TPXWsysPatchSendVQ3") &&
                             called("TPXWsysQuit") && called("TPXClose");
        const bool space = std::string(c.advice).find("free space") != std::string::npos;
        const bool told =
            ui_.last_detail.find(c.cause) != std::string::npos &&
            ui_.last_detail.find(c.advice) != std::string::npos &&
            space == (ui_.last_detail.find("ree space") != std::string::npos) &&
            ui_.last_detail.find("The organizer's flash was not changed.") != std::string::npos;
        std::fprintf(stderr, "outcome %s, detail: %s\n", vq3::OutcomeName(outcome),
                     ui_.last_detail.c_str());
        std::_Exit(refused && told ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A lock on the store that another run holds without end (a stopped run).
void HoldStoreLock(const std::string& state_folder) {
  std::filesystem::create_directories(state_folder + "/vq3upd");
  const int fd = open((state_folder + "/vq3upd/RememberedPorts.lock").c_str(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) std::_Exit(3);
  // The child's own descriptor: the lock is held by another open file
  // description, as another process's would be.
  vq3::SetStoreLockWaitMs(50);
}

const UnrememberedCase kUnrememberedCases[] = {
    {.name = "StateFolderIsAFile",
     .arrange =
         [](const std::string& dir, std::string&) {
           std::ofstream(dir + "/not-a-folder") << "x";
           setenv("XDG_STATE_HOME", (dir + "/not-a-folder").c_str(), 1);
         },
     .as_nobody = false,
     .cause = "not-a-folder",
     .advice = "a file stands where the folder"},
    {.name = "NoHomeAndNoStateHome",
     .arrange =
         [](const std::string&, std::string&) {
           unsetenv("XDG_STATE_HOME");
           unsetenv("HOME");
         },
     .as_nobody = false,
     .cause = "no state folder",
     .advice = "set XDG_STATE_HOME or HOME"},
    {.name = "PortNameLongerThanAnyPath",
     .arrange = [](const std::string&,
                   std::string& port) { port = "/dev/" + std::string(4100, 'p'); },
     .as_nobody = false,
     .cause = "the port's name cannot be stored: it is 4105 bytes long",
     .advice = "name the port by a shorter path"},
    {.name = "StoreLockedByAStoppedRun",
     .arrange = [](const std::string& dir, std::string&) { HoldStoreLock(dir + "/state"); },
     .as_nobody = false,
     .cause = "another run has held",
     .advice = "end it, or wait for it"},
    {.name = "StateFolderNotWritable",
     .arrange = [](const std::string& dir,
                   std::string&) { setenv("XDG_STATE_HOME", (dir + "/ro").c_str(), 1); },
     .as_nobody = true,
     .cause = "Permission denied",
     .advice = "writable, or set XDG_STATE_HOME to a folder you can write"},
    {.name = "DiskFull",
     .arrange =
         [](const std::string& dir, std::string&) {
           setenv("XDG_STATE_HOME", (dir + "/full").c_str(), 1);
           signal(SIGXFSZ, SIG_IGN);
           const rlimit none{0, 0};
           setrlimit(RLIMIT_FSIZE, &none);
         },
     .as_nobody = false,
     .cause = "File too large",
     .advice = "ulimit -f"},
};

INSTANTIATE_TEST_SUITE_P(Causes, NotRemembered, ::testing::ValuesIn(kUnrememberedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A user's own names are remembered whatever their bytes: a port in a folder
// named in another script, a state folder whose name is not UTF-8, and a
// store lock that is a folder or a link (set aside, as a broken store file
// is). Each update goes ahead, and its port is remembered by the name given.
TEST_F(CoreTest, AUsersOwnNamesAreRememberedWhateverTheirBytes) {
  const struct {
    const char* name;
    std::string port;     // under the test folder
    std::string state;    // the state folder, under the test folder
    const char* lock_is;  // "folder", "link" or ""
  } cases[] = {
      {"non-ASCII port folder", "caf\xC3\xA9/organizer", "state", ""},
      {"state folder not UTF-8", "organizer", "\xE9tat", ""},
      {"port not UTF-8, backslash, tab", "M\xFCller\\\tx/organizer", "state2", ""},
      {"lock file is a folder", "organizer", "state3", "folder"},
      {"lock file is a link", "organizer", "state4", "link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string port = File(c.port);
    const std::string state = File(c.state);
    ScopedEnv state_home("XDG_STATE_HOME", state);
    const std::string lock = state + "/vq3upd/RememberedPorts.lock";
    std::filesystem::create_directories(state + "/vq3upd");
    if (std::string(c.lock_is) == "folder") std::filesystem::create_directories(lock + "/inside");
    if (std::string(c.lock_is) == "link") std::filesystem::create_symlink(File("nowhere"), lock);
    library_.ports[port] = FakeOrganizer{};
    library_.ports[port].transfer_ok = false;  // so that the port stays remembered
    Start();
    ui_.port_text = port;
    EXPECT_EQ(Update(), Outcome::kInterrupted) << ui_.last_detail;
    const std::optional<vq3::RememberedPort> kept = vq3::FindRememberedPort(port);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->port, port);
    EXPECT_EQ(kept->log.rfind(state + "/vq3upd/logs/", 0), 0u) << kept->log;
    if (*c.lock_is != '\0') {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lock)));
      bool aside = false;
      for (const auto& entry : std::filesystem::directory_iterator(state + "/vq3upd")) {
        aside =
            aside || entry.path().filename().string().rfind("RememberedPorts.lock.bad-", 0) == 0;
      }
      EXPECT_TRUE(aside);
    }
  }
}

// Already in its loader, the organizer is updated all the same: not sending
// would not bring it out. The user is told to name the port next time.
TEST_F(CoreTest, OrganizerInItsLoaderIsRecoveredEvenWhenThePortCannotBeRemembered) {
  dir_.Write("not-a-folder", "x");
  ScopedEnv state_home("XDG_STATE_HOME", File("not-a-folder"));
  FakeOrganizer loader;
  loader.answers = false;  // silent in normal link mode: waiting in its loader
  loader.transfer_ok = false;
  library_.ports["COM2"] = loader;
  Start();
  ui_.port_text = "COM2";
  EXPECT_EQ(Update(), Outcome::kInterrupted);
  EXPECT_THAT(ui_.last_detail, HasSubstr("The port could not be remembered ("));
  EXPECT_THAT(ui_.last_detail, HasSubstr("choose COM2 by name for the next update."));
}

}  // namespace
}  // namespace vq3test
