// The settings file chosen in the window: how the choice is kept, what a
// choice file that holds none means, a folder it cannot be written to, and a
// start-up whose chosen file is gone, then given a new one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tests/updater/core_fixture.h"
#include "updater/core/settings/settings_choice.h"
#include "updater/core/settings/settings_file.h"

namespace vq3test {
namespace {

namespace fs = std::filesystem;

class SettingsChoiceTest : public CoreTest {
 protected:
  std::string ChoiceFile() const { return dir_ / "config/vq3upd/chosen-settings"; }
  ScopedEnv config_home_{"XDG_CONFIG_HOME", dir_ / "config"};
};

TEST_F(SettingsChoiceTest, KeptAsOneLineThatTheNextChoiceReplacesWhole) {
  ASSERT_TRUE(vq3::RememberSettingsChoice(File("VQ3UPD.ini")).has_value());
  EXPECT_EQ(vq3::SettingsChoiceFile(), ChoiceFile());
  EXPECT_EQ(ReadFile(ChoiceFile()), File("VQ3UPD.ini") + "\n");
  const vq3::SettingsChoice first = vq3::ReadSettingsChoice();
  EXPECT_EQ(first.path, File("VQ3UPD.ini"));
  EXPECT_EQ(first.problem, "");

  const std::string other = dir_.Write("kit/Other Kit.INI", "[Default]\n");
  ASSERT_TRUE(vq3::RememberSettingsChoice(other).has_value());
  EXPECT_EQ(ReadFile(ChoiceFile()), other + "\n");
  // Written beside and renamed over: no temporary file stays.
  for (const auto& entry : fs::directory_iterator(dir_ / "config/vq3upd")) {
    EXPECT_EQ(entry.path().filename(), "chosen-settings") << entry.path();
  }
}

TEST_F(SettingsChoiceTest, PathsThatOneLineCannotHoldAreNotRemembered) {
  for (const std::string& path :
       {std::string("relative/VQ3UPD.ini"), std::string(), File("two\nlines.ini")}) {
    const platform::Status refused = vq3::RememberSettingsChoice(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_NE(refused.error().find("cannot be remembered"), std::string::npos) << refused.error();
    EXPECT_FALSE(fs::exists(ChoiceFile())) << path;
  }
}

TEST_F(SettingsChoiceTest, AChoiceFileThatHoldsNoPathIsToldAndNamed) {
  const struct {
    const char* name;
    std::string content;
  } rows[] = {
      {"empty", ""},
      {"relative", "kit/VQ3UPD.ini\n"},
      {"no line feed", "/kit/VQ3UPD.ini"},
      {"two lines", "/kit/a.ini\n/kit/b.ini\n"},
      {"a zero byte", std::string("/kit/a.ini\0x\n", 13)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    dir_.Write("config/vq3upd/chosen-settings", row.content);
    const vq3::SettingsChoice choice = vq3::ReadSettingsChoice();
    EXPECT_EQ(choice.path, ChoiceFile());
    EXPECT_EQ(choice.problem, ChoiceFile() +
                                  " holds no settings file's path; choose a settings "
                                  "file in the window, or delete it");
  }
  fs::remove(ChoiceFile());
  fs::create_directory(ChoiceFile());
  EXPECT_EQ(vq3::ReadSettingsChoice().problem,
            ChoiceFile() +
                " holds no settings file's path: it is a folder; choose a settings file in the "
                "window, or delete it");
}

// A regular file where the configuration folder should be refuses root too.
TEST_F(SettingsChoiceTest, AConfigFolderThatCannotBeMadeIsNamed) {
  dir_.Write("config", "not a folder");
  const platform::Status refused = vq3::RememberSettingsChoice(File("VQ3UPD.ini"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the folder " + File("config/vq3upd") + " cannot be made: Not a directory");
}

// Root writes every folder: the ordinary user's refusal is seen by a child
// that runs as nobody, in a folder it owns and may not write.
TEST_F(SettingsChoiceTest, AFolderTheUserMayNotWriteIsNamedAndTheOldChoiceStays) {
  ASSERT_TRUE(vq3::RememberSettingsChoice(File("VQ3UPD.ini")).has_value());
  const std::string folder = File("config/vq3upd");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(File("config").c_str(), 0755), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
        const platform::Status kept = vq3::RememberSettingsChoice(File("kit.ini"));
        const bool refused = !kept;
        const std::string why = refused ? kept.error() : "";
        std::fprintf(stderr, "%s\n", why.c_str());
        std::_Exit(
            refused && why == "the folder " + folder + " cannot be written: Permission denied" ? 0
                                                                                               : 1);
      },
      ::testing::ExitedWithCode(0), "");
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(ReadFile(ChoiceFile()), File("VQ3UPD.ini") + "\n");
}

// The program's folder holds no settings; the one chosen earlier is gone.
class ChosenStartup : public SettingsChoiceTest {
 protected:
  void StartWithoutSettingsBeside() {
    fs::create_directories(File("bin"));
    form_ = std::make_unique<vq3::TKW40Update>(ui_, library_);
    vq3::StartupOptions options;
    options.program_directory = File("bin");
    form_->FormCreate(options);
  }
};

TEST_F(ChosenStartup, AChosenFileThatIsGoneIsReportedAndANewOneIsRead) {
  if (fs::exists(vq3::kSystemSettingsFile)) GTEST_SKIP() << "this machine has settings";
  const std::string gone = dir_.Write("old/VQ3UPD.ini", "[Default]\n");
  ASSERT_TRUE(vq3::RememberSettingsChoice(gone).has_value());
  fs::remove(gone);
  StartWithoutSettingsBeside();
  EXPECT_TRUE(form_->SettingsError);
  EXPECT_TRUE(form_->SettingsFileMissing());
  EXPECT_EQ(log_.back(), "failure[System Update Utility V1.XX] Invalid file setting!");
  EXPECT_EQ(ui_.last_box.sentence, "The settings file chosen earlier cannot be found.");
  EXPECT_NE(ui_.last_detail.find(gone + ", no longer exists"), std::string::npos)
      << ui_.last_detail;

  // A chosen file that fails is told as start-up tells it; the choice stays open.
  dir_.Write("big.rom", std::string(614401, '\xFF'));
  dir_.Write("bad.ini", "[Settings]\nBaudRate=57600\n[Default]\nROM=big.rom\nMAP=default.map\n");
  EXPECT_FALSE(form_->UseChosenSettings(File("bad.ini")));
  EXPECT_EQ(log_.back(), "failure[System Update Utility V1.XX] Invalid baud rate setting!");
  EXPECT_TRUE(form_->SettingsError);
  EXPECT_TRUE(form_->SettingsFileMissing());

  EXPECT_EQ(form_->ProgressDlg->duration(), vq3::kDurationLong);

  dir_.Write("good.ini", IniWith("Caption=Chosen\nBaudRate=19200", kServedEntry));
  EXPECT_TRUE(form_->UseChosenSettings(File("good.ini")));
  EXPECT_FALSE(form_->SettingsError);
  EXPECT_FALSE(form_->SettingsFileMissing());
  EXPECT_TRUE(form_->NormalMode);
  EXPECT_EQ(ui_.caption, "Chosen");
  EXPECT_EQ(form_->settings_path(), File("good.ini"));
  EXPECT_EQ(form_->DefaultRomFile, File("default.rom"));
  EXPECT_EQ(form_->BaudRate, 19200);
  EXPECT_EQ(form_->ProgressDlg->duration(), vq3::kDurationShort) << "the bad file's is undone";
  // Only where start-up found none: a second choice is not taken.
  EXPECT_FALSE(form_->UseChosenSettings(File("bad.ini")));
  EXPECT_EQ(form_->settings_path(), File("good.ini"));
}

}  // namespace
}  // namespace vq3test
