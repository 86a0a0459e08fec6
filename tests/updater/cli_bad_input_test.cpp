// vq3upd-cli given what it cannot use: ROM images and maps that are cut,
// empty, folders or incomplete, an image larger than the organizer's flash,
// and port names of every wrong kind. Each run ends at once with the
// original's message, a detail that names the file or port and what is
// wrong, nothing written to the organizer unless the transfer had begun, and
// nothing remembered that should not be.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/updater/cli_child.h"

namespace {

using ::testing::HasSubstr;
using vq3test::ChildResult;
using vq3test::ReadFile;
using vq3test::RunCli;
using vq3test::Shown;

constexpr char kNoConnectionText[] =
    "Could not connect to the organizer.\nPlease check all connections and be sure\n"
    "you have selected the proper serial port.";
constexpr char kUnchanged[] = "The organizer's flash was not changed.";
constexpr int kExitSettings = 5, kExitNoConnection = 7, kExitInterrupted = 8;

const char* const kMapNames[] = {"RemoteTuneRate", "RemoteProgFlash", "RemoteProg64k",
                                 "RemoteSetbank",  "RemoteChkSum",    "RemoteUnlock",
                                 "ReFmtDBank",     "_JREPROG",        "REPROG"};

class CliBadInput : public vq3test::CliKitTest {
 public:
  // The rows below spoil the kit through these.
  void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  void MakeFolder(const std::string& path) {
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
  }
  // The map without the symbol line of `name`.
  std::string MapWithout(const std::string& name) {
    std::istringstream in(ReadFile(kit_.map_path));
    std::string kept;
    for (std::string line; std::getline(in, line);) {
      if (line.compare(0, name.size() + 1, name + " ") != 0) kept.append(line).append("\n");
    }
    return kept;
  }
};

struct FileCase {
  std::string name;
  std::function<void(CliBadInput&, const orgsim::Kit&)> spoil;
  int exit_code;
  std::vector<std::string> texts;  // on stderr; {ROM} and {MAP} the kit's files
};

TEST_F(CliBadInput, FilesThatCannotBeSentAreNamedAndTheFlashIsLeftAlone) {
  std::vector<FileCase> cases = {
      {"ROM cut to 40 KB",
       [](CliBadInput& t, const orgsim::Kit& k) {
         t.Write(k.rom_path, ReadFile(k.rom_path).substr(0, 40 << 10));
       },
       kExitNoConnection,
       {kNoConnectionText, "\"{ROM}\"", "ROM file shorter than 64KB.", "Check .INI file!",
        kUnchanged}},
      {"ROM empty",
       [](CliBadInput& t, const orgsim::Kit& k) { t.Write(k.rom_path, ""); },
       kExitNoConnection,
       {kNoConnectionText, "ROM file shorter than 64KB.", kUnchanged}},
      {"ROM a folder",
       [](CliBadInput& t, const orgsim::Kit& k) { t.MakeFolder(k.rom_path); },
       kExitSettings,
       {"Invalid file setting!", "[Default] ROM = \"{ROM}\" is not an existing file"}},
      {"map empty",
       [](CliBadInput& t, const orgsim::Kit& k) { t.Write(k.map_path, ""); },
       kExitNoConnection,
       {"\"{MAP}\"", "Insufficient information in .MAP file.", kUnchanged}},
      {"map a folder",
       [](CliBadInput& t, const orgsim::Kit& k) { t.MakeFolder(k.map_path); },
       kExitSettings,
       {"Invalid file setting!", "[Default] MAP = \"{MAP}\" is not an existing file"}},
  };
  for (const char* symbol : kMapNames) {
    cases.push_back({std::string("map without ") + symbol,
                     [symbol](CliBadInput& t, const orgsim::Kit& k) {
                       t.Write(k.map_path, t.MapWithout(symbol));
                     },
                     kExitNoConnection,
                     {"\"{MAP}\"", "Insufficient information in .MAP file.", kUnchanged}});
  }
  orgsim::Simulator& sim = StartSimulator({}, "COM3");
  const std::vector<uint8_t> flash_before = sim.Flash();
  const std::string rom = ReadFile(kit_.rom_path), map = ReadFile(kit_.map_path);
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(kit_.rom_path);
    std::filesystem::remove_all(kit_.map_path);
    Write(kit_.rom_path, rom);
    Write(kit_.map_path, map);
    c.spoil(*this, kit_);
    const ChildResult r = RunCli(UpdateArgs("COM3"));
    EXPECT_EQ(r.exit_code, c.exit_code) << Shown(r);
    for (std::string text : c.texts) {
      vq3test::Replace(&text, "{ROM}", kit_.rom_path);
      vq3test::Replace(&text, "{MAP}", kit_.map_path);
      EXPECT_THAT(r.err, HasSubstr(text)) << Shown(r);
    }
    EXPECT_EQ(sim.GetSummary().writes, 0u);
    EXPECT_TRUE(sim.Flash() == flash_before);
    EXPECT_EQ(RememberedPorts(), "");
  }
}

// Nothing in the files tells the flash's size: the organizer refuses the
// first bank it does not have. That is an interrupted update, remembered, and
// the message says where it stopped.
TEST_F(CliBadInput, ImageLargerThanTheFlashStopsWhereTheOrganizerRefusesAndIsRemembered) {
  orgsim::Config config;
  config.flash_banks = 8;  // 64 KB; the kit's image is 72 KB
  StartSimulator(config, "COM3");
  const ChildResult r = RunCli(UpdateArgs("COM3"));
  EXPECT_EQ(r.exit_code, kExitInterrupted) << Shown(r);
  EXPECT_THAT(r.err, HasSubstr("Stopped: Step 4 ProgramRemoteFlash failed at block 0040"))
      << Shown(r);
  EXPECT_EQ(RememberedPorts(), "COM3");
}

// A name that can never name a port is a slip on the command line: one
// line, exit 2, before anything is started, so no update log. (The other
// such names are rows of the usage-error table in process.)
TEST_F(CliBadInput, APortNameThatCanNeverNameAPortIsAUsageErrorWithoutALog) {
  const ChildResult r = RunCli(UpdateArgs("COM0"));
  EXPECT_EQ(r.exit_code, 2) << Shown(r);
  EXPECT_EQ(r.err,
            "vq3upd-cli: \"COM0\": not a port name. Use COM1 to COM256 or a device path such as "
            "/dev/ttyUSB0.\nTry 'vq3upd-cli --help'.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(StateFile("logs")));
  EXPECT_FALSE(std::filesystem::exists(StateFile("PrevPort")));
}

// A first run with no settings file in any place looked: the first line
// says how to go on, naming the places in the order searched; the refusal
// after it is start-up's box alone, without "Check the Setting!!".
TEST_F(CliBadInput, WithoutAnySettingsFileTheFirstLineSaysHowToGoOnAndTheRefusalIsShort) {
  if (std::filesystem::exists(platform::ProgramDirectory() + "/VQ3UPD.ini")) {
    GTEST_SKIP() << "a VQ3UPD.ini beside the program";
  }
  const ChildResult r = RunCli({"--port", "COM3"});
  EXPECT_EQ(r.exit_code, kExitSettings) << Shown(r);
  const std::string places = platform::ProgramDirectory() + "/VQ3UPD.ini, then " +
                             root_ / "config/vq3upd/VQ3UPD.ini, then /etc/vq3upd/VQ3UPD.ini";
  EXPECT_EQ(r.err,
            "vq3upd-cli: no settings file. Put VQ3UPD.ini in one of these places (searched in "
            "this order): " +
                places +
                "; or name one with --settings FILE. `orgsim kit --out DIR` writes a sample kit "
                "with one.\n"
                "System Update Utility V1.XX\n"
                "Invalid file setting!\n"
                "No settings file was found.\n"
                "(no settings file was found (looked for " +
                places + "))\n");
}

// --help names the same places, in the same order, /etc/vq3upd last.
TEST_F(CliBadInput, HelpListsTheSettingsPlacesInTheOrderSearched) {
  const ChildResult r = RunCli({"--help"});
  EXPECT_EQ(r.exit_code, 0) << Shown(r);
  size_t at = 0;
  for (const char* place :
       {"--settings FILE", "VQ3UPD.ini beside the program", "the file last chosen in the window",
        "$XDG_CONFIG_HOME/vq3upd/VQ3UPD.ini", "/etc/vq3upd/VQ3UPD.ini"}) {
    const size_t found = r.out.find(place, at);
    EXPECT_NE(found, std::string::npos) << place << " after offset " << at << " in\n" << r.out;
    if (found != std::string::npos) at = found;
  }
}

// Port names the user may type. The scan at start-up finds nothing: every
// COM link of the test leads nowhere.
TEST_F(CliBadInput, PortsThatCannotBeOpenedAreNamedWithWhatIsWrong) {
  const std::string file = root_ / "plain-file", folder = root_ / "folder", fifo = root_ / "fifo";
  Write(file, "not a port");
  std::filesystem::create_directory(folder);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string port;
    int exit_code;
    std::string text;  // on stderr
  } cases[] = {
      {file, kExitNoConnection, file + ": not a serial device"},
      {folder, kExitNoConnection, folder + ": cannot be opened (Is a directory)"},
      {fifo, kExitNoConnection, fifo + ": not a serial device"},
      // A device that went away after the scan: its link is left dangling.
      {"COM4", kExitNoConnection,
       "COM4 (" + (root_ / "config/vq3upd/ports/COM4") + "): no such device; check the cable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const ChildResult r = RunCli(UpdateArgs(c.port));
    EXPECT_EQ(r.exit_code, c.exit_code) << Shown(r);
    EXPECT_THAT(r.err, HasSubstr(c.text)) << Shown(r);
    if (c.exit_code == kExitNoConnection) {
      EXPECT_THAT(r.err, HasSubstr(kNoConnectionText));
    }
  }
  EXPECT_EQ(RememberedPorts(), "");
}

}  // namespace
