// Start-up: each failing step, its text, the box's caption, and what the
// steps before it left set; the settings the later steps read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tests/updater/core_fixture.h"
#include "updater/core/settings/settings_choice.h"
#include "updater/core/settings/settings_file.h"

namespace vq3test {
namespace {

using Log = std::vector<std::string>;

// Each test gets a fresh form built on the fake UI and library; start-up's log is kept apart from
// what is logged afterwards, so later checks on log_ see only what follows start-up.
class Startup : public CoreTest {
 protected:
  // The file goes into the temporary folder, which is the program directory by default, so
  // start-up finds it beside the program; the returned log is everything start-up wrote.
  Log StartWith(const std::string& ini) {
    dir_.Write("VQ3UPD.ini", ini);
    Start();
    return failures();
  }
  // Returns every start-up entry, binds, opens and closes included, not only the failure lines;
  // callers compare the whole sequence or its last entry.
  Log failures() {
    Log reported;
    for (const std::string& entry : startup_log_) reported.push_back(entry);
    return reported;
  }
  // Replacing form_ destroys any earlier form first. Clearing log_ afterwards is what lets a test
  // see, for example, only "FreeLibrary" once the form is reset.
  void Start() {
    form_ = std::make_unique<vq3::TKW40Update>(ui_, library_);
    vq3::StartupOptions options;
    options.program_directory = program_directory_;
    options.program_name = "vq3upd";
    form_->FormCreate(options);
    startup_log_ = log_;
    log_.clear();
  }
  // The temporary folder by default; "" makes start-up fail at its first step, and nullopt leaves
  // the running test program's own folder in use.
  std::optional<std::string> program_directory_ = dir_.path();
  Log startup_log_;
};

// Two fake organizers answer, on COM3 and COM9. The scan opens COM1 to COM9 in turn and logs a
// close only after a port that answered: for n = 3 the list gets TPXOpen(COM3), then TPXClose.
TEST_F(Startup, CompleteStartUpBindsScansAndReadsTheSettings) {
  library_.ports["COM3"] = FakeOrganizer{};
  library_.ports["COM9"] = FakeOrganizer{};
  Log expected = {"Bind", "TPXInit(dialog)", "TPXUseWM(1)"};
  for (int n = 1; n <= 9; ++n) {
    expected.push_back("TPXOpen(COM" + std::to_string(n) + ")");
    if (n == 3 || n == 9) expected.push_back("TPXClose");
  }
  EXPECT_EQ(StartWith(IniWith("Caption=My Update\nMType=1", kServedEntry)), expected);
  EXPECT_FALSE(form_->SettingsError);
  EXPECT_TRUE(form_->NormalMode);
  // "Detect" heads the list ahead of the ports found, and it is the one selected.
  EXPECT_EQ(ui_.port_list, (Log{"Detect", "COM3", "COM9"}));
  EXPECT_EQ(ui_.selected, "Detect");
  EXPECT_EQ(ui_.caption, "My Update");
  EXPECT_EQ(form_->DefaultRomFile, File("default.rom")) << "relative names: the settings' folder";
  EXPECT_EQ(form_->BaudRate, 38400) << "BaudRate missing: 38400";
  EXPECT_TRUE(form_->MType);
  EXPECT_FALSE(form_->ForceDefault);
}

// reported has the form "failure[caption] text", as the fake UI logs the framework's box;
// caption_after is the window's caption once start-up stops.
struct FailureCase {
  const char* name;
  std::string ini;
  const char* reported;  // text and caption of the framework's box
  const char* caption_after;
};

// Parameterized rows that reuse the Startup fixture's helpers.
class StartupFailures : public Startup, public ::testing::WithParamInterface<FailureCase> {};

// Whatever start-up stumbled on, the last log entry is its failure, and the update button is
// refused afterwards.
TEST_P(StartupFailures, ReportOnceAndRefuseUpdates) {
  const FailureCase& row = GetParam();
  const Log log = StartWith(row.ini);
  EXPECT_EQ(log.back(), row.reported);
  EXPECT_EQ(ui_.caption, row.caption_after);
  EXPECT_TRUE(form_->SettingsError);
  EXPECT_EQ(form_->BtnUpdateClick(), vq3::Outcome::kSettingsRefused);
}

// MapMissing shows that the caption is read before the files are checked: its box and window both
// say "X". Rows that fail before any Caption is read use the default caption; 57600 is refused
// here although it is a real baud rate.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartupFailures,
    ::testing::Values(FailureCase{"NoRomKey", "[Settings]\n",
                                  "failure[System Update Utility V1.XX] Invalid file setting!",
                                  "System Update Utility V1.XX"},
                      FailureCase{
                          "MapMissing",
                          "[Settings]\nCaption=X\n[Default]\nROM=default.rom\nMAP=gone.map\n",
                          "failure[X] Invalid file setting!", "X"},
                      FailureCase{"RomIsAFolder", "[Default]\nROM=.\nMAP=default.map\n",
                                  "failure[System Update Utility V1.XX] Invalid file setting!",
                                  "System Update Utility V1.XX"},
                      FailureCase{"BaudRateValidElsewhere", IniWith("BaudRate=57600", ""),
                                  "failure[System Update Utility V1.XX] Invalid baud rate setting!",
                                  "System Update Utility V1.XX"},
                      FailureCase{"BaudRateEmpty", IniWith("BaudRate=", ""),
                                  "failure[System Update Utility V1.XX] Invalid baud rate setting!",
                                  "System Update Utility V1.XX"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Library failures take the program name as caption, not the settings' caption, because they
// happen before the settings are read.
TEST_F(Startup, LibraryFailuresAreCaptionedWithTheProgramNameAndGetAFullStop) {
  library_.bind_ok = false;
  EXPECT_EQ(StartWith(IniWith("Caption=X", "")),
            (Log{"Bind", "failure[vq3upd] Failed to initialize DLLs."}));
  EXPECT_EQ(ui_.caption, "") << "the caption is set only after the library";
  EXPECT_NE(form_->ProgressDlg, nullptr) << "the dialog exists before the binding";

  // Binding now works and initialisation fails: the log shows TPXInit before the failure.
  library_.bind_ok = true;
  library_.init_ok = false;
  EXPECT_EQ(StartWith(IniWith("Caption=X", "")),
            (Log{"Bind", "TPXInit(dialog)", "failure[vq3upd] Failed to initialize DLLs."}));
  // Destroying the form releases the library bound in the second start.
  form_.reset();
  EXPECT_EQ(log_, Log{"FreeLibrary"}) << "a bound library is released at the end";
}

// An empty program directory fails before the progress dialog or the library is touched.
TEST_F(Startup, UnknownProgramDirectoryFailsFirstWithTheProgramNameAsCaption) {
  program_directory_ = "";
  EXPECT_EQ(StartWith(IniWith("Caption=X", "")),
            (Log{"failure[vq3upd] SetCurrentDirectory() failed."}));
  EXPECT_EQ(form_->ProgressDlg, nullptr) << "not even the progress dialog";
  EXPECT_TRUE(form_->SettingsError);
}

TEST_F(Startup, NoSettingsFileAnywhereIsNamedInTheFailure) {
  // The test binary's real folder, so the search must miss both beside and the user's place.
  program_directory_ = std::nullopt;  // the running test program: it has no VQ3UPD.ini
  // With the real program directory the settings come from the user's config
  // folder; point that at an empty place so the run stays private.
  {
    // The override lasts only for this block, while start-up runs; the assertions below read what
    // start-up left behind.
    vq3test::ScopedEnv config("XDG_CONFIG_HOME", File("nowhere"));
    StartWith("");
  }
  EXPECT_EQ(startup_log_.back(), "failure[System Update Utility V1.XX] Invalid file setting!");
  EXPECT_NE(ui_.last_detail.find("no settings file was found"), std::string::npos)
      << ui_.last_detail;
}

// ---------------------------------------------------------------------------
// Where the settings are looked for: beside the program only outside an
// installed prefix, then the user's config folder, then the machine's.

// What this machine's own settings file means for a row expecting none.
std::string SystemFileIfAny() {
  // A stat that succeeds means the file exists, whatever its type.
  struct stat st {};
  return stat(vq3::kSystemSettingsFile, &st) == 0 ? vq3::kSystemSettingsFile : "";
}

enum class Chosen { kNone, kThere, kGone };  // a file chosen in the window, and whether it exists

// chosen defaults to kNone, so the first rows leave it out.
struct SearchCase {
  const char* name;
  bool installed;     // the program in <prefix>/bin beside <prefix>/lib/vq3upd
  bool beside, user;  // where a VQ3UPD.ini exists
  const char* found;  // "beside", "user", "chosen", or "" for none
  Chosen chosen = Chosen::kNone;
};

// Not a CoreTest: only the search functions are called, with their own temporary folder and config
// home.
class SettingsSearch : public ::testing::TestWithParam<SearchCase> {
 protected:
  TempDir dir_;
  vq3test::ScopedEnv config_{"XDG_CONFIG_HOME", dir_ / "config"};
};

TEST_P(SettingsSearch, TakesTheFirstPlaceInOrderThatHoldsTheFile) {
  const SearchCase& row = GetParam();
  namespace fs = std::filesystem;
  const std::string bin = dir_ / "prefix/bin";
  fs::create_directories(bin);
  // "Installed" means a sibling prefix/lib/vq3upd folder exists beside prefix/bin.
  if (row.installed) fs::create_directories(dir_ / "prefix/lib/vq3upd");
  fs::create_directories(dir_ / "config/vq3upd");
  const std::string beside = bin + "/VQ3UPD.ini";
  const std::string user = dir_ / "config/vq3upd/VQ3UPD.ini";
  if (row.beside) std::ofstream(beside) << "[Default]\n";
  if (row.user) std::ofstream(user) << "[Default]\n";
  const std::string chosen = dir_ / "kit/Chosen.ini";
  if (row.chosen != Chosen::kNone) {
    fs::create_directories(dir_ / "kit");
    std::ofstream(chosen) << "[Default]\n";
    // Remembering the choice needs the file to exist; kGone then deletes it so only the record
    // remains.
    ASSERT_TRUE(vq3::RememberSettingsChoice(chosen).has_value());
    if (row.chosen == Chosen::kGone) fs::remove(chosen);
  }

  // The candidate list never holds the chosen file, yet the rows show LocateSettings checks it:
  // after beside, before the user's place, and first of all when installed.
  std::vector<std::string> expected_places = {user, vq3::kSystemSettingsFile};
  if (!row.installed) expected_places.insert(expected_places.begin(), beside);
  EXPECT_EQ(vq3::SettingsCandidates(bin), expected_places);

  const vq3::SettingsLocation location = vq3::LocateSettings("", bin);
  // A row expecting none accepts this machine's system file, so the test holds on a machine that
  // has one.
  const std::string found = std::string(row.found) == "beside"   ? beside
                            : std::string(row.found) == "user"   ? user
                            : std::string(row.found) == "chosen" ? chosen
                                                                 : SystemFileIfAny();
  EXPECT_EQ(location.path, found);
  EXPECT_EQ(location.tried, vq3::PlacesText(expected_places));
  // A chosen file that is gone stops the search with its name and why.
  const bool gone_taken = row.chosen == Chosen::kGone && found == chosen;
  EXPECT_EQ(location.choice_problem.empty(), !gone_taken) << location.choice_problem;
  if (gone_taken) {
    EXPECT_EQ(location.choice_problem,
              "the settings file chosen earlier, " + chosen +
                  ", no longer exists; choose another in the window, or delete " +
                  vq3::SettingsChoiceFile() + " to forget the choice");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsSearch,
    ::testing::Values(
        SearchCase{"OwnFolderBesideWins", false, true, true, "beside"},
        SearchCase{"OwnFolderThenTheUsersConfig", false, false, true, "user"},
        SearchCase{"InstalledNeverReadsItsBinFolder", true, true, false, ""},
        SearchCase{"InstalledTakesTheUsersConfig", true, true, true, "user"},
        SearchCase{"NoneAnywhere", false, false, false, ""},
        SearchCase{"OwnFolderBesideWinsOverTheChoice", false, true, true, "beside", Chosen::kThere},
        SearchCase{"ChoiceWinsOverTheUsersConfig", false, false, true, "chosen", Chosen::kThere},
        SearchCase{"InstalledTakesTheChoiceFirst", true, true, true, "chosen", Chosen::kThere},
        SearchCase{"ChoiceGoneStopsTheSearch", true, false, true, "chosen", Chosen::kGone},
        SearchCase{"ChoiceGoneCountsNotBehindTheFileBeside", false, true, true, "beside",
                   Chosen::kGone}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

// Only a folder named bin whose parent holds lib/vq3upd counts; sbin, a build tree and the prefix
// itself do not.
TEST(SettingsSearchRules, InstalledPrefixIsBinBesideLibVq3upd) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "usr/bin");
  fs::create_directories(dir / "usr/lib/vq3upd");
  fs::create_directories(dir / "usr/sbin");
  fs::create_directories(dir / "build/bin");
  EXPECT_TRUE(vq3::RunsFromInstalledPrefix(dir / "usr/bin"));
  EXPECT_TRUE(vq3::RunsFromInstalledPrefix(dir / "usr/bin/")) << "a trailing slash";
  EXPECT_FALSE(vq3::RunsFromInstalledPrefix(dir / "usr/sbin")) << "only bin";
  EXPECT_FALSE(vq3::RunsFromInstalledPrefix(dir / "build/bin")) << "a build tree";
  EXPECT_FALSE(vq3::RunsFromInstalledPrefix(dir / "usr")) << "a folder of its own";
  // A relative "bin" has no parent to check, so it is never installed.
  EXPECT_FALSE(vq3::RunsFromInstalledPrefix("bin")) << "no parent to look at";
}

// With a relative XDG_CONFIG_HOME and no HOME there is no user's place; beside and the system file
// remain.
TEST(SettingsSearchRules, NoUsableHomeLeavesOutOnlyTheUsersPlace) {
  TempDir dir;
  vq3test::ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
  vq3test::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(vq3::SettingsCandidates(dir.path()),
            (std::vector<std::string>{dir / "VQ3UPD.ini", vq3::kSystemSettingsFile}));
  // PlacesText joins the places with ", then ", the wording used in start-up's detail.
  EXPECT_EQ(vq3::PlacesText({"a", "b", "c"}), "a, then b, then c");
}

TEST_F(Startup, InstalledProgramWithNoSettingsListsWhereItLookedInOrder) {
  // The system file would be found, and this test needs every place to miss.
  if (!SystemFileIfAny().empty()) GTEST_SKIP() << "this machine has " << vq3::kSystemSettingsFile;
  std::filesystem::create_directories(File("usr/bin"));
  std::filesystem::create_directories(File("usr/lib/vq3upd"));
  program_directory_ = File("usr/bin");
  dir_.Write("usr/bin/VQ3UPD.ini", IniWith("", ""));  // not read: /usr/bin is not the user's
  vq3test::ScopedEnv config("XDG_CONFIG_HOME", File("config"));
  Start();
  EXPECT_EQ(startup_log_.back(), "failure[System Update Utility V1.XX] Invalid file setting!");
  // The detail lists only the places searched, user's first and then the machine's; the bin folder
  // is absent because the program counts as installed.
  EXPECT_NE(ui_.last_detail.find("(looked for " + File("config") +
                                 "/vq3upd/VQ3UPD.ini, then /etc/vq3upd/VQ3UPD.ini)"),
            std::string::npos)
      << ui_.last_detail;
}

// The threshold is 600 × 1024 = 614400 bytes: a ROM of exactly 614400 gets the short text and one
// more byte gets the long one. Each round rewrites default.rom and starts afresh.
TEST_F(Startup, DurationTextTurnsAtExactly600KB) {
  for (const auto& [size, text] : {std::pair<size_t, const char*>{614400, vq3::kDurationShort},
                                   {614401, vq3::kDurationLong}}) {
    dir_.Write("default.rom", std::string(size, '\xFF'));
    StartWith(IniWith("", ""));
    EXPECT_EQ(form_->ProgressDlg->duration(), text) << size;
  }
}

// An explicit settings path bypasses the search, and names inside resolve against that file's
// folder, not the program's.
TEST_F(Startup, ExplicitSettingsFileWinsAndItsFolderResolvesNames) {
  TempDir other;
  other.Write("VQ3UPD.ini", "[Default]\nROM=r.bin\nMAP=m.map\n[Settings]\nBaudRate= 19200 bps\n");
  other.Write("r.bin", "r");
  other.Write("m.map", "m");
  form_ = std::make_unique<vq3::TKW40Update>(ui_, library_);
  vq3::StartupOptions options;
  options.program_directory = dir_.path();
  options.settings_path = other / "VQ3UPD.ini";
  form_->FormCreate(options);
  EXPECT_FALSE(form_->SettingsError);
  EXPECT_EQ(form_->DefaultRomFile, other / "r.bin");
  // " 19200 bps" reads as 19200: blanks skipped, digits taken until the space.
  EXPECT_EQ(form_->BaudRate, 19200) << "leading blanks, digits up to the first other character";
}

// A missing explicit file fails start-up, and its path appears in the detail.
TEST_F(Startup, MissingExplicitSettingsFileIsNamedInTheFailure) {
  form_ = std::make_unique<vq3::TKW40Update>(ui_, library_);
  vq3::StartupOptions options;
  options.program_directory = dir_.path();
  options.settings_path = File("typo.ini");
  form_->FormCreate(options);
  EXPECT_TRUE(form_->SettingsError);
  EXPECT_NE(ui_.last_detail.find(File("typo.ini")), std::string::npos) << ui_.last_detail;
}

}  // namespace
}  // namespace vq3test
