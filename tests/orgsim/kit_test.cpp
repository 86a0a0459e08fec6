// The sample kit: its files agree with each other, and an update run by the
// loader's own rules, request by request, leaves the image in flash; the
// summary of what the organizer saw reads as JSON.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "organizer_fixture.h"
#include "orgsim/orgsim.h"
#include "orgsim/system_record.h"
#include "tests/support/temp_dir.h"

namespace orgsim::test {
namespace {

namespace fs = std::filesystem;

// Each map line is credited to the first of these names it contains, so the order matters where
// one name holds another: "_JREPROG" contains "REPROG" and is listed before it, so its line is
// never taken for REPROG.
const char* const kNames[] = {"RemoteTuneRate", "RemoteProgFlash", "RemoteProg64k",
                              "RemoteSetbank",  "RemoteChkSum",    "RemoteUnlock",
                              "ReFmtDBank",     "_JREPROG",        "REPROG"};

// Each test gets a fresh temporary folder; the kit folder inside it is not made here, so tests can
// check what the kit writer creates or leaves out.
class KitTest : public ::testing::Test {
 protected:
  static Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }

  // The map read as the host reads it: the first of the nine names found in
  // a line takes it, and the line's second token is the hex address.
  static std::map<std::string, uint32_t> ReadMap(const std::string& path) {
    std::map<std::string, uint32_t> found;
    std::ifstream f(path);
    std::string line;
    // Reading stops once nine names are found, so no line after the ninth is looked at.
    while (std::getline(f, line) && found.size() < 9) {
      for (const char* name : kNames) {
        if (line.find(name) == std::string::npos) continue;
        std::istringstream tokens(line);
        std::string first, second;
        // The first token is skipped and the second is parsed as hex, with or without a 0x prefix:
        // a line "REPROG 4C00" gives 0x4C00. stoul throws if the token holds no hex digit.
        tokens >> first >> second;
        // A name met twice is reported, and the later line's address replaces the earlier one.
        EXPECT_EQ(found.count(name), 0u) << name << " twice";
        found[name] = static_cast<uint32_t>(std::stoul(second, nullptr, 16));
        break;
      }
    }
    return found;
  }

  vq3test::TempDir tmp_;
  const fs::path dir_{tmp_ / "kit"};  // made by the kit writer
};

TEST_F(KitTest, FilesAgreeWithEachOther) {
  // Both passes write into the same folder, so the scrambled kit is written over the plain one.
  for (bool scrambled : {false, true}) {
    const auto kit = WriteKit(dir_.string(), 72, scrambled);
    ASSERT_TRUE(kit) << kit.error();
    const Bytes rom = ReadFile(kit->rom_path);
    // A scrambled ROM carries two extra trailing bytes, the rotate count and then the XOR key; the
    // image the writer returns is always the unscrambled 72 KB.
    ASSERT_EQ(rom.size(), 72u * 1024 + (scrambled ? 2 : 0));
    ASSERT_EQ(kit->image.size(), 72u * 1024);
    Bytes plain(rom.begin(), rom.begin() + 72 * 1024);
    if (scrambled) {
      const uint8_t rotate = rom[rom.size() - 2], key = rom[rom.size() - 1];
      ASSERT_GT(rotate, 0);
      ASSERT_LE(rotate, 8);
      // Undoes the scrambling: XOR with the key, then rotate right by `rotate`. With rotate 1 and
      // t = 0x03, (0x03 << 7) | (0x03 >> 1) is 0x181, which is cut to 0x81. With rotate 8 the byte
      // is left as t.
      for (uint8_t& b : plain) {
        const uint8_t t = b ^ key;
        b = static_cast<uint8_t>((t << (8 - rotate)) | (t >> rotate));
      }
    }
    EXPECT_EQ(plain, kit->image) << "scrambled " << scrambled;

    const auto map = ReadMap(kit->map_path);
    ASSERT_EQ(map.size(), 9u);
    // Every routine in the table must fit inside the image at its mapped address and be recognized
    // there as the same kind; map.at throws if the map lacks the name.
    for (const RoutineInfo& info : Routines()) {
      const uint32_t at = map.at(info.name);
      ASSERT_LE(at + info.size, plain.size());
      const auto routine = RecognizeRoutine(std::span(plain).subspan(at));
      ASSERT_TRUE(routine) << info.name;
      EXPECT_EQ(routine->kind, info.kind);
    }
    EXPECT_EQ(map.at("RemoteChkSum") != 0, true);
    const uint32_t j = map.at("_JREPROG"), r = map.at("REPROG");
    EXPECT_EQ(j, kit->jreprog);
    EXPECT_EQ(r, kit->reprog);
    EXPECT_EQ(map.at("ReFmtDBank"), kit->refmtdbank);
    // The jump is left as two zero bytes in the image, and only the update patches them.
    EXPECT_EQ(plain[j], 0x00);
    EXPECT_EQ(plain[j + 1], 0x00);
    // ModelUpdate::Run patches both bytes inside one 1 KB block, so j must not be the last byte of
    // a block.
    EXPECT_NE(j & 0x3FF, 0x3FFu) << "the jump's two bytes share one kilobyte";
    EXPECT_LT(kit->refmtdbank, 0xA000u) << "the formatter is reachable in fixed flash";
    // The record is decoded at its fixed offset, and only its first line is compared here.
    const auto lines = DecodeSystemRecord(std::span(plain).subspan(kSystemRecordOffset));
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->first, kit->new_system_line1);

    // The map has lines that are not the nine names, before and after them.
    std::ifstream m(kit->map_path);
    std::string all((std::istreambuf_iterator<char>(m)), {});
    EXPECT_LT(all.find("VQ3 LOADER LINK MAP"), all.find("RemoteTuneRate"));
    EXPECT_GT(all.find("Total symbols"), all.find("ReFmtDBank"));
  }
}

TEST_F(KitTest, SettingsNameTheFilesInTheirThreeSections) {
  const auto kit = WriteKit(dir_.string(), 64, false);
  ASSERT_TRUE(kit) << kit.error();
  std::ifstream f(kit->ini_path);
  std::string ini((std::istreambuf_iterator<char>(f)), {});
  // A default Config supplies the organizer's own system lines, which the [ROM FILE] entry must
  // repeat.
  const Config organizer;
  // Each fragment is matched together with its newlines, so every key has to fill a line of its
  // own.
  for (const std::string& wanted :
       {std::string("[Settings]\n"), std::string("\nBaudRate=38400\n"),
        std::string("\n[Default]\nROM=") + kit->rom_path + "\nMAP=" + kit->map_path + "\n",
        std::string("\n[ROM FILE]\nA=TR-150,") + organizer.system_line1 + "," +
            organizer.system_line2 + "," + kit->rom_path + "," + kit->map_path + "\n"}) {
    EXPECT_NE(ini.find(wanted), std::string::npos) << wanted << "\nin\n" << ini;
  }
}

TEST_F(KitTest, RefusesBadSizesAndWritesNothing) {
  // Each refused size must be named in its error, and none of these calls may leave a ROM behind.
  for (uint32_t kb : {0u, 56u, 68u, 4104u}) {
    const auto kit = WriteKit(dir_.string(), kb, false);
    ASSERT_FALSE(kit) << kb;
    EXPECT_NE(kit.error().find(std::to_string(kb)), std::string::npos) << kit.error();
  }
  EXPECT_FALSE(fs::exists(dir_ / "VQ3SAMPLE.ROM"));
  // Folders the settings file cannot name are refused before anything is made.
  for (const fs::path& bad : {dir_ / "a,b", dir_ / std::string(250, 'd')}) {
    const auto kit = WriteKit(bad.string(), 64, false);
    ASSERT_FALSE(kit) << bad;
    EXPECT_NE(kit.error().find(bad.string()), std::string::npos) << kit.error();
    EXPECT_FALSE(fs::exists(bad));
  }
  // A folder that cannot be made is named in the error.
  const auto unmade = WriteKit("/proc/orgsim-no-such/kit", 64, false);
  ASSERT_FALSE(unmade);
  EXPECT_NE(unmade.error().find("/proc/orgsim-no-such"), std::string::npos) << unmade.error();
}

// The three files are one kit: when one cannot be put in place, the others
// stay as they were, and nothing is left beside them.
TEST_F(KitTest, AFailedKitLeavesTheOldOneWhole) {
  const auto first = WriteKit(dir_.string(), 64, false);
  ASSERT_TRUE(first) << first.error();
  const auto second = WriteKit(dir_.string(), 72, true);  // replaces all three
  ASSERT_TRUE(second) << second.error();
  const Bytes rom = ReadFile((dir_ / "VQ3SAMPLE.ROM").string());
  const Bytes map = ReadFile((dir_ / "VQ3SAMPLE.MAP").string());
  EXPECT_EQ(rom.size(), 72u * 1024 + 2);
  // A settings "file" that is a non-empty folder cannot be replaced, so the third kit fails at
  // that step; the ROM and map must still match the second kit byte for byte.
  fs::remove(dir_ / "VQ3UPD.ini");
  fs::create_directories(dir_ / "VQ3UPD.ini" / "in the way");
  const auto third = WriteKit(dir_.string(), 80, false);
  ASSERT_FALSE(third);
  EXPECT_NE(third.error().find("VQ3UPD.ini"), std::string::npos) << third.error();
  EXPECT_TRUE(ReadFile((dir_ / "VQ3SAMPLE.ROM").string()) == rom) << "ROM image replaced";
  EXPECT_TRUE(ReadFile((dir_ / "VQ3SAMPLE.MAP").string()) == map) << "map replaced";
  std::vector<std::string> names;
  // The listing also shows that no temporary file is left behind; the folder named VQ3UPD.ini
  // counts as one of the three names.
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"VQ3SAMPLE.MAP", "VQ3SAMPLE.ROM", "VQ3UPD.ini"}));
}

// The eight steps as the loader sees them, built from the kit's own files.
class ModelUpdate {
 public:
  ModelUpdate(const Kit& kit, OrganizerDriver& d) : kit_(kit), d_(d) {}

  // Because Run uses ASSERT_*, a failure returns only from Run, and the caller checks
  // HasFatalFailure afterwards.
  void Run() {
    const auto& image = kit_.image;
    // Cuts a routine's bytes out of the image at its mapped address, with the size from the
    // routine table. An unlisted kind gives an empty result.
    auto routine = [&](RoutineKind kind) {
      for (const RoutineInfo& info : Routines()) {
        if (info.kind != kind) continue;
        const uint32_t at = AddressOf(kind);
        return Bytes(image.begin() + at, image.begin() + at + info.size);
      }
      return Bytes{};
    };
    // The patch-send text must get no reply, and the ready query that follows must answer status
    // 0.
    ASSERT_TRUE(d_.organizer.OnMessage(Text("WSYS PATCH SEND")).messages.empty());
    ASSERT_EQ(OrganizerDriver::StatusOf(d_.organizer.OnMessage(Request(kReproOpReady))), 0);
    // Step 0 to 2.
    ASSERT_EQ(d_.Write(0xE300, routine(RoutineKind::kTuneRate)), 0);
    // The tune-rate routine reports the speed it found, which has to be 38400, the rate the
    // settings file names.
    ASSERT_EQ(d_.CallRaw(0xE300, 4).speed_before, 38400u);
    ASSERT_EQ(d_.Write(0xE300, routine(RoutineKind::kUnlock)), 0);
    ASSERT_EQ(d_.Call(0xE300), 0);
    ASSERT_EQ(d_.Write(0xE300, routine(RoutineKind::kProgFlash)), 0);
    ASSERT_EQ(d_.Write(0xE800, routine(RoutineKind::kSetbank)), 0);
    ASSERT_EQ(d_.Write(0xC000, {0x55, 0x55}), 0);
    ASSERT_EQ(d_.Write(0xC002, {0xAA, 0x2A}), 0);
    ASSERT_EQ(d_.Write(0xC004, {0x55, 0x55}), 0);
    // Step 3: the first 64 KB in RAM banks, the start-up jump patched in.
    const uint32_t j = kit_.jreprog, r = kit_.reprog;
    // Step 3 selects eight 8 KB banks through the setbank routine with 0x418 + bank and writes
    // each one as eight 1 KB blocks from 0xA000. For bank 2, block 3: at = 0x4000 + 0xC00 =
    // 0x4C00, and the block is written to 0xAC00.
    for (uint16_t bank = 0; bank < 8; ++bank) {
      ASSERT_EQ(d_.Call(0xE800, 0x418 + bank), 0);
      for (uint32_t block = 0; block < 8; ++block) {
        const uint32_t at = bank * 0x2000 + block * 0x400;
        Bytes kb(image.begin() + at, image.begin() + at + 0x400);
        // In the block that holds j, the two zero bytes become 0x18 and r - j - 2 cut to 8 bits.
        // With j = 0x100 and r = 0x150, the second byte is 0x4E.
        if (j >= at && j < at + 0x400) {
          kb[j - at] = 0x18;
          kb[j - at + 1] = static_cast<uint8_t>(r - j - 2);
        }
        ASSERT_EQ(d_.Write(static_cast<uint16_t>(0xA000 + block * 0x400), kb), 0);
      }
    }
    // Step 4.
    ASSERT_EQ(d_.Write(0xE880, routine(RoutineKind::kProg64k)), 0);
    ASSERT_EQ(d_.Call(0xE880), 0);
    // Banks 8 and up go one 1 KB block at a time through 0xE400. The routine at 0xE300 then gets
    // the window address, the source, the length and the bank. For an 80 KB image that covers
    // banks 8 and 9.
    for (uint32_t bank = 8; bank < image.size() / 0x2000; ++bank) {
      for (uint32_t block = 0; block < 8; ++block) {
        const uint32_t at = bank * 0x2000 + block * 0x400;
        ASSERT_EQ(d_.Write(0xE400, Bytes(image.begin() + at, image.begin() + at + 0x400)), 0);
        ASSERT_EQ(d_.Call(0xE300, static_cast<uint16_t>(0xA000 + block * 0x400), 0xE400, 0x400,
                          static_cast<uint16_t>(bank)),
                  0);
      }
    }
    // Step 5: the image sum with the jump in place.
    uint16_t sum = 0;
    // This is the 16-bit sum of the unpatched image. Patching turns 0x00 0x00 into 0x18 and r - j
    // - 2, which adds r - j + 0x16. With j = 0x100 and r = 0x150 that is 0x66.
    for (uint8_t b : image) sum = static_cast<uint16_t>(sum + b);
    ASSERT_EQ(d_.Write(0xE400, routine(RoutineKind::kChkSum)), 0);
    ASSERT_EQ(d_.Call(0xE400, static_cast<uint16_t>(sum + r - j + 0x16)), 0);
    // Step 6.
    ASSERT_EQ(d_.Write(0xE400, {0x00, 0x00}), 0);
    // The jump's two bytes are written as zeros again through the programming routine and then
    // read back from flash.
    ASSERT_EQ(d_.Call(0xE300, static_cast<uint16_t>(j), 0xE400, 2, 0), 0);
    ASSERT_EQ(d_.Read(static_cast<uint16_t>(j), 2).first, (Bytes{0x00, 0x00}));
    // Step 7.
    ASSERT_TRUE(d_.CallRaw(static_cast<uint16_t>(kit_.refmtdbank)).restart);
  }

 private:
  // The map file is read again on every lookup, and map.at throws for a name the map lacks.
  uint32_t AddressOf(RoutineKind kind) const {
    // The kit's addresses, through its own map.
    const auto map = KitMap();
    return map.at(InfoOf(kind).name);
  }
  // Unlike ReadMap, this reads to the end of the file without a duplicate check, so a later line
  // for a name replaces an earlier one.
  std::map<std::string, uint32_t> KitMap() const {
    std::map<std::string, uint32_t> found;
    std::ifstream f(kit_.map_path);
    std::string line;
    while (std::getline(f, line)) {
      for (const char* name : kNames) {
        if (line.find(name) == std::string::npos) continue;
        std::istringstream tokens(line);
        std::string first, second;
        tokens >> first >> second;
        found[name] = static_cast<uint32_t>(std::stoul(second, nullptr, 16));
        break;
      }
    }
    return found;
  }

  // These are references only, so the kit and the driver must outlive this object.
  const Kit& kit_;
  OrganizerDriver& d_;
};

TEST_F(KitTest, AnUpdateByTheLoadersRulesLeavesTheImageInFlash) {
  const auto kit = WriteKit(dir_.string(), 80, false);
  ASSERT_TRUE(kit) << kit.error();
  Config c;
  // Ten 8 KB banks hold the whole 80 KB image.
  c.flash_banks = 10;
  OrganizerDriver d{c};
  ModelUpdate(*kit, d).Run();
  // A fatal failure inside Run ends only Run, so the test stops here.
  if (HasFatalFailure()) return;
  EXPECT_EQ(d.organizer.memory().flash(), kit->image);
  EXPECT_EQ(d.organizer.summary().checksum_result, "pass");
  EXPECT_TRUE(d.organizer.summary().databank_formatted);
  // The image's new system lines are checked only after a restart.
  d.organizer.Restart();
  EXPECT_EQ(d.organizer.summary().system_line1, kit->new_system_line1);
  EXPECT_EQ(d.organizer.summary().system_line2, kit->new_system_line2);
}

// The summary --summary writes reads as JSON whatever the image's system
// lines hold: a byte that is not UTF-8 arrives as U+FFFD.
TEST(SummaryFile, ReadsAsJsonWhateverTheSystemLinesHold) {
  Summary summary;
  // The line holds a 0xFF byte, quotes and a newline, all of which ToJson has to make valid JSON.
  summary.system_line1 = "SYSTEM \xff\"1\"\n";
  summary.checksum_result = "pass";
  summary.traffic.wire_seconds = 12.34567;
  const std::string text = summary.ToJson();
  EXPECT_NE(text.find("\"result\": \"pass\""), std::string::npos) << "what scripts grep for";
  // With no callback and exceptions off, a parse error gives a discarded value rather than a
  // throw.
  const nlohmann::json read = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(read.is_discarded()) << text;
  // The 0xFF byte must come back as EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(read["system_line1"], "SYSTEM \xef\xbf\xbd\"1\"\n");
  // The written value is rounded to three decimals, so 12.34567 becomes 12.346.
  EXPECT_EQ(read["traffic"]["wire_seconds"], 12.346);
}

}  // namespace
}  // namespace orgsim::test
