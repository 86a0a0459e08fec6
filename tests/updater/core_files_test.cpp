// What the application reads: the settings file as a profile, the device
// record, the "ROM FILE" lookup; and the progress dialog's messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "platform/windows.h"
#include "tests/updater/core_fixture.h"
#include "updater/core/profile.h"
#include "updater/core/qim_record.h"
#include "updater/core/rom_image_size.h"
#include "updater/core/rom_lookup.h"

namespace vq3test {
namespace {

using vq3::ProfileFile;

// One test a decision the profile format leaves open.
TEST(Profile, ReadsAsTheDesktopReadsItsProfileFiles) {
  const ProfileFile ini = ProfileFile::Parse(
      "orphan=before any section\r\n"
      "[ settings ]\r\n"
      "  Caption  =  \"  quoted, blanks kept  \"  \r\n"
      "; Caption=comment\r\n"
      "BaudRate=19200\r\n"
      "BAUDRATE=38400\r\n"
      "no equals sign\r\n"
      "Single='x'\r\n"
      "Mixed=\"x'\r\n"
      "[Settings]\r\n"
      "MType=1\r\n");
  EXPECT_EQ(ini.GetString("SETTINGS", "caption", "-"), "  quoted, blanks kept  ");
  EXPECT_EQ(ini.GetString("Settings", "BaudRate", "-"), "19200") << "the first of duplicates";
  EXPECT_EQ(ini.GetString("Settings", "Single", "-"), "x");
  EXPECT_EQ(ini.GetString("Settings", "Mixed", "-"), "\"x'") << "quotes must match";
  EXPECT_EQ(ini.GetString("Settings", "no equals sign", "-"), "-");
  EXPECT_EQ(ini.GetString("Settings", "orphan", "-"), "-");
  EXPECT_EQ(ini.GetInt("Settings", "MType", 7), 7) << "a repeated section is not read";
  EXPECT_EQ(ini.GetSection("settings"),
            (std::vector<std::string>{"Caption  =  \"  quoted, blanks kept  \"", "BaudRate=19200",
                                      "BAUDRATE=38400", "no equals sign", "Single='x'",
                                      "Mixed=\"x'"}));
}

TEST(Profile, ValuesStopAt255Characters) {
  const ProfileFile ini = ProfileFile::Parse("[Default]\nROM=" + std::string(300, 'r') + "\n");
  EXPECT_EQ(ini.GetString("Default", "ROM", ""), std::string(255, 'r'));
}

TEST(Profile, SectionSeenThroughA2048ByteBuffer) {
  // 99-character lines: each takes 100 bytes with its zero; the list's own
  // zero leaves room for 20 whole lines, and the 21st is not seen at all.
  std::string text = "[ROM FILE]\n";
  for (int i = 0; i < 25; ++i) text += std::string(1, static_cast<char>('a' + i)) + std::string(98, '=') + "\n";
  const std::vector<std::string> lines = ProfileFile::Parse(text).GetSection("rom file");
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines.back().front(), 't');
}

TEST(Profile, NumbersConvertLikeTheBaudRate) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"38400", 38400},   {"  19200", 19200},      {"19200bps", 19200}, {"+5", 5},
               {"-2", -2},         {"", 0},                 {"x1", 0},           {"0x10", 0},
               {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(vq3::ProfileNumber(c.text), c.value) << c.text;
}

TEST(Profile, RefusesWhatIsNotASettingsFile) {
  ScopedTempDir dir;
  std::string error;
  EXPECT_FALSE(ProfileFile::Load(dir.path(), &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_FALSE(ProfileFile::Load(dir.File("missing.ini"), &error));
  EXPECT_NE(error.find(dir.File("missing.ini")), std::string::npos) << error;
  const std::string fifo = dir.File("fifo.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ProfileFile::Load(fifo, &error)) << "a FIFO must not hang start-up";
}

struct RecordCase {
  std::string block;
  const char* model;
  const char* system1;
  const char* system2;
};

TEST(DeviceRecord, FirstThreeNonEmptyLinesWithinTheBlock) {
  const RecordCase cases[] = {
      {"TR-150\r\nSYS A\r\nSYS B\r\nFOURTH", "TR-150", "SYS A", "SYS B"},
      {"\n\rTR-150\n\r\n\rSYS A\n\r\n\rSYS B\n\r", "TR-150", "SYS A", "SYS B"},
      {"TR-150", "TR-150", "", ""},
      {"", "", "", ""},
      {"\r\n\r\n", "", "", ""},
      {std::string("TR-150\nSY\0S A\nSYS B", 19), "TR-150", "SY", ""},
  };
  for (const RecordCase& c : cases) {
    // The block is exactly as long as its text: no zero byte after it.
    std::vector<char> block(c.block.begin(), c.block.end());
    vq3::ParseQimAll record(block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_STREQ(record.GetModelName(), c.model);
    EXPECT_STREQ(record.GetSystemLine1(), c.system1);
    EXPECT_STREQ(record.GetSystemLine2(), c.system2);
  }
}

class Lookup : public ::testing::Test {
 protected:
  Lookup() {
    for (const char* name : {"a.rom", "a.map", "b.rom", "b.map"}) dir_.Write(name, "x");
  }
  vq3::LookupResult Find(const std::string& section, const char* model, const char* s1,
                         const char* s2) {
    dir_.Write("VQ3UPD.ini", "[ROM FILE]\n" + section);
    log_.clear();
    files_ = {};
    return vq3::FindRomFiles(dir_.File("VQ3UPD.ini"), model, s1, s2, ui_, &files_);
  }
  ScopedTempDir dir_;
  std::vector<std::string> log_;
  FakeUi ui_{log_};
  vq3::RomFiles files_;
};

TEST_F(Lookup, ExactMatchYieldsTheEntrysFilesFromTheSettingsFolder) {
  EXPECT_EQ(Find("X=TR-100,S1,S2,b.rom,b.map\nA=TR-150,S1,S2,a.rom,a.map\n", "TR-150", "S1", "S2"),
            vq3::LookupResult::kFound);
  EXPECT_EQ(files_.rom, dir_.File("a.rom"));
  EXPECT_EQ(files_.map, dir_.File("a.map"));
  EXPECT_EQ(Find("A=tr-150,S1,S2,a.rom,a.map\n", "TR-150", "S1", "S2"), vq3::LookupResult::kNone)
      << "letter case counts";
  EXPECT_EQ(Find("A=TR-150,,S1,,,S2,,a.rom,a.map,extra\n", "TR-150", "S1", "S2"),
            vq3::LookupResult::kFound)
      << "a run of commas is one separator";
  EXPECT_EQ(Find("", "TR-150", "S1", "S2"), vq3::LookupResult::kNone);
  EXPECT_TRUE(log_.empty());
}

TEST_F(Lookup, StarSystemLinesMatchOnlyInTheFirstEntry) {
  EXPECT_EQ(Find("A=TR-150,*,*,a.rom,a.map\n", "TR-150", "NEW", "ER"), vq3::LookupResult::kFound);
  EXPECT_EQ(Find("B=TR-100,S1,S2,b.rom,b.map\nA=TR-150,*,*,a.rom,a.map\n", "TR-150", "NEW", "ER"),
            vq3::LookupResult::kNone);
  EXPECT_EQ(Find("A=TR-150,*,S2,a.rom,a.map\n", "TR-150", "NEW", "S2"), vq3::LookupResult::kNone)
      << "both must be *";
}

TEST_F(Lookup, AnyEntryNamingAMissingFileStopsTheLookupWithItsMessage) {
  EXPECT_EQ(Find("A=TR-150,S1,S2,a.rom,a.map\nB=TR-100,S1,S2,b.rom,gone.map\n", "TR-150", "S1", "S2"),
            vq3::LookupResult::kMissingFile);
  EXPECT_EQ(log_, std::vector<std::string>{"box[Internal problem|10] File \"b.rom\" or "
                                           "\"gone.map\" not exists\nCheck .INI file!"});
  EXPECT_EQ(Find("no equals sign\n", "TR-150", "S1", "S2"), vq3::LookupResult::kMissingFile)
      << "a line without '=' names no files";
}

// The size the user is shown is the one the command library will send: whole
// kilobytes, the two-byte leftover being the scrambling trailer.
TEST(RomImageSize, FileLengthDecidesImageAndScrambling) {
  ScopedTempDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const std::pair<std::string, std::string> rows[] = {
      {std::string(72 * 1024, 'x'), "ROM image: 72 KB (73728 bytes), not scrambled"},
      {std::string(72 * 1024 + 2, 'x'), "ROM image: 72 KB (73728 bytes), scrambled"},
      {std::string(72 * 1024 + 1, 'x'),
       "ROM image: 72 KB (73728 bytes), not scrambled, 1 trailing byte ignored"},
      {std::string(1023, 'x'),
       "ROM image: 0 KB (0 bytes), not scrambled, 1023 trailing bytes ignored"},
  };
  for (const auto& [bytes, text] : rows) {
    dir.Write("image.rom", bytes);
    EXPECT_EQ(vq3::DescribeRomImage(dir.File("image.rom")), text) << bytes.size();
  }
  EXPECT_EQ(vq3::DescribeRomImage(dir.File("fifo")), "ROM image: unknown (not a regular file)");
  EXPECT_EQ(vq3::DescribeRomImage(dir.File("gone.rom")),
            "ROM image: unknown (No such file or directory)");
}

TEST(ProgressDialog, HandlesItsMessagesAsTheDialogDoes) {
  vq3::TPatProgress dialog;
  int repaints = 0;
  dialog.changed = [&repaints] { ++repaints; };
  const uint32_t id = platform::RegisterMessage("WM_USER_TepixProgress");
  ASSERT_EQ(dialog.ProgressMsgId(), id);
  EXPECT_EQ(dialog.maximum(), 100);
  platform::PostMessage(dialog.Handle(), id, 2, 512);
  for (int kb = 0; kb < 512; ++kb) platform::PostMessage(dialog.Handle(), id, 1, kb);
  platform::PostMessage(dialog.Handle(), id, 3, 7);
  platform::Pump();
  EXPECT_EQ(dialog.maximum(), 512);
  EXPECT_EQ(dialog.position(), 511) << "one step short of full";
  EXPECT_EQ(repaints, 514) << "every kind repaints, the unknown one included";
  EXPECT_FALSE(dialog.cancel_enabled());
  EXPECT_FALSE(dialog.WndProc(0, 1, 5)) << "message 0 is never progress";
}

TEST(ProgressDialog, CancelAsksFirstAndOnlyYesStopsTheTransfer) {
  std::vector<std::string> log;
  FakeUi ui(log);
  FakeLibrary library(log);
  vq3::TPatProgress dialog;
  ui.answer = vq3::kIdNo;
  dialog.BtnCancelClick(ui, library);
  EXPECT_FALSE(dialog.GetCancelled());
  ui.answer = vq3::kIdYes;
  dialog.BtnCancelClick(ui, library);
  EXPECT_TRUE(dialog.GetCancelled());
  EXPECT_EQ(log, (std::vector<std::string>{"box[CAUTION!|14] Really quit?",
                                           "box[CAUTION!|14] Really quit?", "TPXUserCancel(1)"}));
}

}  // namespace
}  // namespace vq3test
