// Update kits made for Windows, used unchanged: the settings file as Windows
// editors save it (CR LF, the DOS end-of-file byte, UTF-16 with its mark,
// the Japanese code page), names in another letter case and with '\' between
// folders, files unpacked with CP932 or UTF-8 names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/updater/core_fixture.h"
#include "updater/core/settings/profile.h"
#include "updater/core/settings/rom_lookup.h"
#include "updater/core/settings/settings_file.h"
#include "updater/core/workflow/identify.h"

namespace vq3test {
namespace {

using ::testing::HasSubstr;

constexpr char kTestCp932[] = "\x83\x65\x83\x58\x83\x67";             // "テスト" in CP932
constexpr char kTestUtf8[] = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";  // the same in UTF-8
constexpr char kTestUtf16Le[] = "\xC6\x30\xB9\x30\xC8\x30";           // U+30C6 U+30B9 U+30C8
constexpr char kTestUtf16Be[] = "\x30\xC6\x30\xB9\x30\xC8";
// Both kits that use this character put a '\' directly after it. A lookup that split names at
// every '\' byte would cut the character in two and search a folder that does not exist.
constexpr char kTableCp932[] = "\x95\x5C";  // "表": its second byte is '\'
constexpr char kTableUtf8[] = "\xE8\xA1\xA8";

// ASCII text as UTF-16 code units, the order given by `big`.
std::string Wide(const std::string& ascii, bool big = false) {
  // The input must be ASCII. Each byte becomes one code unit with a zero high byte: "[" gives
  // "[\0" little-endian and "\0[" big-endian.
  std::string out;
  for (char c : ascii) out.append(big ? std::string{'\0', c} : std::string{c, '\0'});
  return out;
}

std::string Utf16(const std::string& japanese, bool big) {
  // The byte order mark comes first. The caption arrives already as UTF-16 bytes in the same order
  // as `big`, so only the ASCII parts pass through Wide. No DOS end-of-file byte follows the last
  // line.
  return (big ? "\xFE\xFF" : "\xFF\xFE") + Wide("[Settings]\r\nCaption=", big) + japanese +
         Wide("\r\n[ROM FILE]\r\nA=TR-150,SYSTEM V1.00,1999/04/01,VQ3SAMPLE.ROM,VQ3SAMPLE.MAP\r\n",
              big);
}

// A settings file in CP932 naming files whose names are CP932 text.
std::string Cp932Kit(const std::string& rom, const std::string& map) {
  // Both the caption and the two names stay CP932 bytes, so Load has to convert the caption before
  // it can equal kTestUtf8. The trailing "\x1A" must be ignored rather than read as part of a key.
  return std::string("[Settings]\r\nCaption=") + kTestCp932 +
         "\r\n[ROM FILE]\r\nA=TR-150,SYSTEM V1.00,1999/04/01," + rom + "," + map + "\r\n\x1A";
}

// `end` replaces the line end after the map name, which lets a row put "\x1A" or "\x0C\x1A"
// directly after the last value.
std::string AsciiKit(const std::string& rom, const std::string& map, const char* end = "\r\n") {
  return "[Settings]\r\nCaption=Kit\r\n[ROM FILE]\r\nA=TR-150,SYSTEM V1.00,1999/04/01," + rom +
         "," + map + end;
}

// One row of the table below. `files` are created empty of meaning, holding "x", because the
// lookup only needs them to exist. `caption` is expected as UTF-8 whatever the file's encoding.
struct WindowsKit {
  const char* name;
  const char* settings_name;  // on disk
  std::string settings;       // its bytes
  std::vector<std::string> files;
  std::string rom, map;  // what the lookup finds, from the kit's folder
  std::string caption;   // as shown
};

TEST(WindowsKit, EachKitFindsItsSettingsCaptionRomAndMap) {
  // These names are written both into the settings text and onto disk unchanged, for the kit
  // unpacked with CP932 names.
  const std::string test_rom = std::string(kTestCp932) + ".rom";
  const std::string table_map = std::string(kTableCp932) + ".map";
  const WindowsKit kits[] = {
      {"CR LF lines, a DOS end-of-file byte, upper-case files",
       "VQ3UPD.INI",
       AsciiKit("vq3sample.rom", "vq3sample.map", "\r\n\x1A"),
       {"VQ3SAMPLE.ROM", "VQ3SAMPLE.MAP"},
       "VQ3SAMPLE.ROM",
       "VQ3SAMPLE.MAP",
       "Kit"},
      {"the end-of-file byte and a form feed right after the last name",
       "vq3upd.ini",
       AsciiKit("VQ3SAMPLE.ROM", "VQ3SAMPLE.MAP", "\x0C\x1A"),
       {"VQ3SAMPLE.ROM", "VQ3SAMPLE.MAP"},
       "VQ3SAMPLE.ROM",
       "VQ3SAMPLE.MAP",
       "Kit"},
      {"'\\' between folders, each part in another letter case",
       "VQ3UPD.ini",
       AsciiKit("sub\\ROM\\vq3sample.rom", "SUB\\VQ3SAMPLE.MAP"),
       {"Sub/Rom/VQ3SAMPLE.ROM", "Sub/vq3sample.map"},
       "Sub/Rom/VQ3SAMPLE.ROM",
       "Sub/vq3sample.map",
       "Kit"},
      {"UTF-16LE with its mark",
       "Vq3Upd.Ini",
       Utf16(kTestUtf16Le, false),
       {"VQ3SAMPLE.ROM", "VQ3SAMPLE.MAP"},
       "VQ3SAMPLE.ROM",
       "VQ3SAMPLE.MAP",
       kTestUtf8},
      {"UTF-16BE with its mark",
       "VQ3UPD.INI",
       Utf16(kTestUtf16Be, true),
       {"VQ3SAMPLE.ROM", "VQ3SAMPLE.MAP"},
       "VQ3SAMPLE.ROM",
       "VQ3SAMPLE.MAP",
       kTestUtf8},
      {"a UTF-8 mark before the first section",
       "VQ3UPD.INI",
       "\xEF\xBB\xBF" + AsciiKit("VQ3SAMPLE.ROM", "VQ3SAMPLE.MAP"),
       {"VQ3SAMPLE.ROM", "VQ3SAMPLE.MAP"},
       "VQ3SAMPLE.ROM",
       "VQ3SAMPLE.MAP",
       "Kit"},
      {"CP932 caption and names, unpacked with CP932 names",
       "VQ3UPD.INI",
       Cp932Kit(test_rom, table_map),
       {test_rom, table_map},
       test_rom,
       table_map,
       kTestUtf8},
      {"CP932 names, unpacked with UTF-8 names",
       "VQ3UPD.INI",
       Cp932Kit(test_rom, table_map),
       {std::string(kTestUtf8) + ".rom", std::string(kTableUtf8) + ".map"},
       std::string(kTestUtf8) + ".rom",
       std::string(kTableUtf8) + ".map",
       kTestUtf8},
      {"a CP932 folder whose second byte is '\\', then '\\'",
       "VQ3UPD.INI",
       Cp932Kit(std::string(kTableCp932) + "\\A.ROM", "a.map"),
       {std::string(kTableCp932) + "/a.rom", "a.map"},
       std::string(kTableCp932) + "/a.rom",
       "a.map",
       kTestUtf8},
  };
  // Each row gets a fresh TempDir, so one kit's files can never satisfy another kit's lookup.
  for (const WindowsKit& kit : kits) {
    SCOPED_TRACE(kit.name);
    TempDir dir;
    dir.Write(kit.settings_name, kit.settings);
    for (const std::string& file : kit.files) dir.Write(file, "x");

    // The expected path is the settings name as spelled on disk, for example "Vq3Upd.Ini". The
    // search must therefore match any letter case and return the existing spelling.
    const vq3::SettingsLocation location = vq3::LocateSettings("", dir.path());
    EXPECT_EQ(location.path, (dir / kit.settings_name));
    const auto profile = vq3::ProfileFile::Load(location.path);
    ASSERT_TRUE(profile) << profile.error();
    // Every row expects UTF-8 here, whether the file was CP932, UTF-16LE or UTF-16BE.
    EXPECT_EQ(profile->GetString("Settings", "Caption", ""), kit.caption);

    // The model, system line and date match entry A in every row.
    const vq3::RomLookup lookup =
        vq3::FindRomFiles(location.path, "TR-150", "SYSTEM V1.00", "1999/04/01");
    EXPECT_EQ(lookup.result, vq3::LookupResult::kFound) << lookup.problem;
    // The lookup returns on-disk spellings. Written "sub\ROM\vq3sample.rom" resolves to
    // "Sub/Rom/VQ3SAMPLE.ROM": each '\' becomes a folder step and each part is matched ignoring
    // case.
    EXPECT_EQ(lookup.files.rom, (dir / kit.rom));
    EXPECT_EQ(lookup.files.map, (dir / kit.map));
  }
}

// What is taken when more than one file could be meant, and what is refused.
TEST(WindowsKit, NamesAsWrittenWinAndTwoFilesMatchingOneNameAreRefusedByName) {
  const std::string ascii = std::string(kTestCp932) + ".rom";
  const std::string unicode = std::string(kTestUtf8) + ".rom";
  // Each row holds the expected result: the found ROM name, or the empty string with the refusal
  // text. The last row expects the written CP932 name shown in UTF-8 inside the message.
  const struct {
    const char* name;
    std::string settings;
    std::vector<std::string> files;
    const char* rom;  // found, or "" when refused
    // "{DIR}" marks where the temporary folder's path goes, since that path is known only at run
    // time.
    std::string problem;
  } cases[] = {
      {"the name as written wins over one in another case",
       AsciiKit("vq3sample.rom", "a.map"),
       {"VQ3SAMPLE.ROM", "vq3sample.rom", "a.map"},
       "vq3sample.rom",
       ""},
      {"two files in other cases: neither is taken, both are named",
       AsciiKit("vq3sample.rom", "a.map"),
       {"VQ3SAMPLE.ROM", "Vq3Sample.rom", "a.map"},
       "",
       "File \"vq3sample.rom\" is not one file: \"{DIR}/VQ3SAMPLE.ROM\" and "
       "\"{DIR}/Vq3Sample.rom\" both match it but for letter case\nCheck .INI file!"},
      {"the map matched twice",
       AsciiKit("a.rom", "a.map"),
       {"a.rom", "A.MAP", "A.map"},
       "",
       "File \"a.map\" is not one file: \"{DIR}/A.MAP\" and \"{DIR}/A.map\" both match it but "
       "for letter case\nCheck .INI file!"},
      {"two folders in other cases, named by the part that matches twice",
       AsciiKit("kit\\a.rom", "a.map"),
       {"KIT/a.rom", "Kit/a.rom", "a.map"},
       "",
       "File \"kit\\a.rom\" is not one file: \"{DIR}/KIT\" and \"{DIR}/Kit\" both match it but "
       "for letter case\nCheck .INI file!"},
      {"a CP932 name: as written before its UTF-8 form",
       Cp932Kit(ascii, "a.map"),
       {ascii, unicode, "a.map"},
       ascii.c_str(),
       ""},
      {"a CP932 second byte is no letter to fold",
       Cp932Kit("\x83\x41.rom", "a.map"),
       {"\x83\x61.rom", "a.map"},
       "",
       "File \"\xE3\x82\xA2.rom\" or \"a.map\" not exists\nCheck .INI file!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The settings path is passed straight to FindRomFiles, so LocateSettings plays no part in
    // these rows.
    dir.Write("VQ3UPD.ini", c.settings);
    for (const std::string& file : c.files) dir.Write(file, "x");
    const vq3::RomLookup lookup =
        vq3::FindRomFiles((dir / "VQ3UPD.ini"), "TR-150", "SYSTEM V1.00", "1999/04/01");
    std::string problem = c.problem;
    // Each pass searches again from the start and replaces one "{DIR}", whose length is 5.
    for (size_t at; (at = problem.find("{DIR}")) != std::string::npos;)
      problem.replace(at, 5, dir.path());
    EXPECT_EQ(lookup.problem, problem);
    // A refused row expects an empty path, not dir / "".
    EXPECT_EQ(lookup.files.rom, *c.rom ? (dir / c.rom) : "");
  }
}

TEST(WindowsKit, SettingsFilesThatCannotBeReadAreRefusedByNameAndReason) {
  TempDir dir;
  dir.Write("VQ3UPD.INI", "[Settings]\r\n");
  dir.Write("vq3upd.ini", "[Settings]\r\n");
  // Two settings files differ only in case here. The expected result is the searched spelling
  // "VQ3UPD.ini" rather than either file, and Load then refuses it by naming both.
  const vq3::SettingsLocation location = vq3::LocateSettings("", dir.path());
  EXPECT_EQ(location.path, (dir / "VQ3UPD.ini")) << "the search stops where two files match";
  const auto twice = vq3::ProfileFile::Load(location.path);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), (dir / "VQ3UPD.ini") + ": \"" + (dir / "VQ3UPD.INI") + "\" and \"" +
                               (dir / "vq3upd.ini") + "\" both match it but for letter case");

  // Offsets count from the file's first byte, mark included. In the first row the mark takes bytes
  // 0–1, "[" bytes 2–3, and the unpaired surrogate starts at byte 4. In the odd-length row the
  // lone fifth byte is byte 4.
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } refused[] = {
      {"a lone high surrogate", std::string("\xFF\xFE[\0\x00\xD8S\0", 8),
       "is not whole UTF-16 text: a broken character at byte 4"},
      {"a low surrogate first", std::string("\xFE\xFF\0[\xDC\x00", 6),
       "is not whole UTF-16 text: a broken character at byte 4"},
      {"an odd length", std::string("\xFF\xFE[\0S", 5),
       "is not whole UTF-16 text: a broken character at byte 4"},
      {"UTF-16 without its mark", Wide("[Settings]\r\n"),
       "holds zero bytes, so it is not a plain text settings file (save it as plain text, not as "
       "UTF-16)"},
  };
  // Every row overwrites the same bad.ini, and each error is expected to begin with that path
  // followed by ": ".
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    dir.Write("bad.ini", r.bytes);
    const auto bad = vq3::ProfileFile::Load(dir / "bad.ini");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), (dir / "bad.ini") + ": " + r.why);
  }
  // A pair of surrogates is one character beyond the first plane.
  dir.Write("pair.ini", "\xFF\xFE" + Wide("[S]\r\nK=") + std::string("\x3D\xD8\x00\xDE", 4));
  const auto pair = vq3::ProfileFile::Load(dir / "pair.ini");
  ASSERT_TRUE(pair) << pair.error();
  // The surrogate pair must come out as one four-byte UTF-8 sequence, not as two separately
  // converted halves.
  EXPECT_EQ(pair->GetString("S", "K", ""), "\xF0\x9F\x98\x80");
}

// The desktop took 255 bytes of a value; a character of two bytes that the
// limit would cut in two is left out whole.
TEST(WindowsKit, Cp932ValueIsCutAt255BytesBetweenCharacters) {
  std::string te_cp932, te_utf8;
  // There are 128 two-byte characters, giving 256 bytes of CP932 and 384 bytes of UTF-8.
  for (int i = 0; i < 128; ++i) te_cp932 += "\x83\x65", te_utf8 += "\xE3\x83\x86";
  const auto cut = vq3::ProfileFile::Parse("[S]\r\nK=" + te_cp932 + "\r\nL=a" + te_cp932 + "\r\n");
  // The assertion requires that Parse took this text as CP932, since the rest of the test depends
  // on it.
  ASSERT_TRUE(cut.cp932());
  // K has 256 bytes. Cutting at 255 would split the 128th character, so 127 characters (254 bytes)
  // remain.
  EXPECT_EQ(cut.GetWritten("S", "K"), te_cp932.substr(0, 254));
  // The stored value converted to UTF-8 is those 127 characters at 3 bytes each, which is 381
  // bytes.
  EXPECT_EQ(cut.GetString("S", "K", ""), te_utf8.substr(0, 127 * 3));
  // L has 1 + 256 = 257 bytes. Its first 255 are "a" plus 127 whole characters, so nothing is
  // dropped below the limit.
  EXPECT_EQ(cut.GetWritten("S", "L"), "a" + te_cp932.substr(0, 254)) << "255 bytes, all whole";
}

// The whole update, from start-up to the transfer, from a kit as Windows
// wrote it: the caption shown as written, the default files and the served
// entry's files found in a folder named in another letter case.
class WindowsKitUpdate : public CoreTest {
 protected:
  WindowsKitUpdate() {
    // The fixture's own settings file is removed first. Otherwise the "VQ3UPD.INI" written by each
    // test would sit beside a name differing only in case, which LocateSettings refuses.
    std::filesystem::remove(File("VQ3UPD.ini"));
    // The files are stored under "KIT/" in upper case while the settings name "kit\...", so folder
    // case must be folded as well.
    for (const char* name : {"KIT/DEFAULT.ROM", "KIT/DEFAULT.MAP", "KIT/NEW.ROM", "KIT/NEW.MAP"})
      dir_.Write(name, "x");
    library_.ports["COM2"] = FakeOrganizer{};
  }
};

TEST_F(WindowsKitUpdate, RunsFromTheKitUnchanged) {
  // The leading "\r\n" ends the caption line, since the caption bytes are inserted before the
  // body.
  const std::string body =
      "\r\n[Default]\r\nROM=kit\\default.rom\r\nMAP=kit\\default.map\r\n[ROM FILE]\r\n"
      "A=TR-150,SYSTEM V1.00,1999/04/01,kit\\new.rom,kit\\new.map\r\n";
  const struct {
    const char* name;
    std::string settings;
  } kits[] = {
      {"CP932 with CR LF and the DOS end-of-file byte",
       std::string("[Settings]\r\nCaption=") + kTestCp932 + body + "\x1A"},
      {"UTF-16LE with its mark",
       "\xFF\xFE" + Wide("[Settings]\r\nCaption=") + kTestUtf16Le + Wide(body)},
  };
  // Both kits share one fixture. Writing "VQ3UPD.INI" replaces the previous kit, and Start reads
  // it again.
  for (const auto& kit : kits) {
    SCOPED_TRACE(kit.name);
    dir_.Write("VQ3UPD.INI", kit.settings);
    Start();
    ASSERT_FALSE(form_->SettingsError) << ui_.last_detail;
    EXPECT_EQ(ui_.caption, kTestUtf8);
    // The default ROM is resolved at start-up to its on-disk spelling.
    EXPECT_EQ(form_->DefaultRomFile, File("KIT/DEFAULT.ROM"));
    ui_.port_text = "COM2";
    EXPECT_EQ(Update(), vq3::Outcome::kUpdated) << ui_.last_detail;
    // The transfer names the upper-case files on disk, not the lower-case names written in the
    // settings.
    EXPECT_THAT(log_, ::testing::Contains("TPXWsysPatchSendVQ3(" + File("KIT/NEW.ROM") + "," +
                                          File("KIT/NEW.MAP") + ",38400,1)"));
  }
}

TEST_F(WindowsKitUpdate, DefaultFileMatchedTwiceIsRefusedAtStartUpNamingBoth) {
  // Together with KIT/DEFAULT.ROM this file makes "kit\default.rom" match two files.
  dir_.Write("KIT/Default.rom", "x");
  dir_.Write("VQ3UPD.INI", "[Default]\r\nROM=kit\\default.rom\r\nMAP=kit\\default.map\r\n");
  Start();
  EXPECT_TRUE(form_->SettingsError);
  // The written name appears with '/' in place of '\', prefixed with the program folder, and both
  // candidates are named.
  EXPECT_THAT(ui_.last_detail,
              HasSubstr("[Default] ROM = \"" + File("kit/default.rom") +
                        "\" is not an existing file: \"" + File("KIT/DEFAULT.ROM") + "\" and \"" +
                        File("KIT/Default.rom") + "\" both match it"));
}

// The service desk's identification reads the same kit: it names the files
// an update would send, or tells, with the settings file, why none.
TEST_F(WindowsKitUpdate, IdentifyNamesTheKitsFilesOrWhyNone) {
  const std::string settings =
      "[ROM FILE]\r\nA=TR-150,SYSTEM V1.00,1999/04/01,kit\\new.rom,kit\\new.map\r\n\x1A";
  dir_.Write("VQ3UPD.INI", settings);
  vq3::IdentifyRequest request;
  request.port = "COM2";
  request.settings_path = File("VQ3UPD.INI");
  // Only KIT/NEW.ROM matches at this point, so identification reports the update and that file.
  vq3::Identification id = vq3::IdentifyOrganizer(library_, request);
  EXPECT_EQ(id.result, vq3::IdentifyResult::kUpdateApplies) << id.detail;
  EXPECT_EQ(id.rom, File("KIT/NEW.ROM"));

  // A second spelling of the same name turns the match ambiguous. The refusal keeps the written
  // name with its '\' and appends the settings file in parentheses.
  dir_.Write("KIT/New.rom", "x");
  id = vq3::IdentifyOrganizer(library_, request);
  EXPECT_EQ(id.result, vq3::IdentifyResult::kRomFileMissing);
  EXPECT_EQ(id.detail,
            "File \"kit\\new.rom\" is not one file: \"" + File("KIT/NEW.ROM") + "\" and \"" +
                File("KIT/New.rom") +
                "\" both match it but for letter case\nCheck .INI file! (settings file: " +
                File("VQ3UPD.INI") + ")");
}

}  // namespace
}  // namespace vq3test
