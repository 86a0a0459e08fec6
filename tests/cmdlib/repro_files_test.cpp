// The loader map and the ROM image: the map rule, unscrambling, the image sum
// and the files this tool refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "cmdlib/library_state.h"
#include "cmdlib/repro_engine.h"
#include "cmdlib/repro_files.h"
#include "platform/windows.h"
#include "tests/cmdlib/kit_files.h"
#include "tests/cmdlib/recording_link.h"

namespace tpxtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test gets a fresh fake tied to window_, and its own temporary ROM and map paths. window_ is
// built during member initialization, before SetUp runs, so SetUp can hand it to the fake.
class ReproFilesTest : public ::testing::Test {
 protected:
  // The fake is reset before Init so nothing queued or recorded by an earlier test carries into
  // this one.
  void SetUp() override {
    ResetFake();
    Fake().Init(window_);
    tpx::UseWM(1);
  }
  // Steps run in the reverse order of SetUp: the loaded files are released while the fake still
  // exists, and the window goes last.
  void TearDown() override {
    tpx::ReleaseReproFiles();
    ResetFake();
    platform::DestroyWindow(window_);
  }

  // Both files are rewritten on every call, so a test can load several times in a row. The
  // defaulted Scrambling and tail produce a plain image with nothing after it. The port and the
  // 38400 speed stay the same on every load.
  bool Load(const std::vector<uint8_t>& image, const std::string& map, Scrambling s = {},
            std::vector<uint8_t> tail = {}) {
    WriteRom(rom_, image, s, tail);
    WriteText(map_, map);
    return tpx::LoadReproFiles(rom_.c_str(), map_.c_str(), kPort, 38400);
  }
  // Only the map text varies: every map test shares one 0x12000-byte image.
  bool LoadMap(const std::string& map) { return Load(MakeImage(0x12000, 0x1234), map); }
  int32_t Address(tpx::SymbolIndex i) const { return tpx::Engine().symbols[i].address; }
  // Progress messages delivered to the owner window.
  std::vector<std::pair<uintptr_t, intptr_t>> Posts() {
    // Pump delivers the queued window messages, so the callback has appended them to posts_ before
    // it is returned.
    platform::Pump();
    return posts_;
  }

  TempDir dir_;
  // dir_ is declared first, so it exists before these paths are joined onto it.
  std::string rom_ = dir_ / "kit.rom", map_ = dir_ / "kit.map";
  // This capture lasts the whole test, so it collects one line per load across all rows.
  TraceCapture trace_;
  std::vector<std::pair<uintptr_t, intptr_t>> posts_;
  platform::WindowId window_ =
      platform::CreateWindow([this](platform::WindowId, uint32_t msg, uintptr_t w, intptr_t l) {
        // Only the library's progress message is recorded; any other message reaching the window
        // is ignored.
        if (msg == tpx::State().progressMessage) posts_.emplace_back(w, l);
      });
};

// The same 524288-byte image is written three ways: plain, scrambled with a two-byte trailer
// (524290 bytes), and plain with three stray bytes (524291). In every case the loader keeps an
// image length of 524288 and posts a single (2, 512); 512 is 524288 / 1024.
TEST_F(ReproFilesTest, RomLengthDecidesTrailerImageLengthAndTotal) {
  struct Row {
    const char* name;
    bool scrambled;
    std::vector<uint8_t> tail;
    size_t file_length;
  };
  const Row rows[] = {{"whole image", false, {}, 524288},
                      {"two-byte trailer", true, {}, 524290},
                      {"three stray bytes", false, {0xAA, 0xBB, 0xCC}, 524291}};
  const std::vector<uint8_t> image = MakeImage(524288, 0x1234);
  for (const Row& row : rows) {
    // posts_ is cleared for each row so every row checks only its own post, while trace_ keeps
    // collecting.
    posts_.clear();
    ASSERT_TRUE(Load(image, MapText({}), {row.scrambled}, row.tail)) << row.name;
    EXPECT_EQ(std::filesystem::file_size(rom_), row.file_length) << row.name;
    const tpx::RomImage& rom = tpx::Engine().rom;
    EXPECT_EQ(rom.scrambled, row.scrambled) << row.name;
    EXPECT_EQ(rom.imageLength, 524288u) << row.name;
    // Sum16 covers only image.size() bytes, so neither the trailer nor the stray bytes count
    // toward the sum.
    EXPECT_EQ(rom.imageSum, Sum16(image, image.size())) << row.name;  // trailer not summed
    EXPECT_THAT(Posts(), ElementsAre(std::pair<uintptr_t, intptr_t>(2, 512))) << row.name;
    // Routine images come out unscrambled.
    const auto& unlock = tpx::Engine().symbols[tpx::kRemoteUnlock].image;
    // RemoteUnlock's routine is the 0x80 bytes starting at 0x1500. The scrambled row yields the
    // same bytes, which shows that slicing happens after unscrambling.
    EXPECT_EQ(unlock, std::vector<uint8_t>(image.begin() + 0x1500, image.begin() + 0x1580))
        << row.name;
  }
  // There are three lines because trace_ spans all three loads.
  EXPECT_THAT(trace_.Lines(), ElementsAre("Init passed.", "Init passed.", "Init passed."));
}

// 0xFFFE bytes of 0xFF sum to 0xFEFE02; only the low 16 bits, 0xFE02, are kept.
TEST_F(ReproFilesTest, ImageSumWrapsAtSixteenBits) {
  std::vector<uint8_t> image(0x10000, 0xFF);
  image[0x1234] = image[0x1235] = 0;
  ASSERT_TRUE(Load(image, MapText({})));
  EXPECT_EQ(tpx::Engine().rom.imageSum, static_cast<uint16_t>(0xFFFE * 0xFF));  // 0xFE02
}

// Each row is worked by hand. Row two: 0x03 XOR 0x00 is 0x03, and rotating right by one moves bit
// 0 to bit 7, giving 0x81. Row five: (0x5A^0x08) XOR 0x5A is 0x08, and rotating right by three
// gives 0x01.
TEST_F(ReproFilesTest, UnscrambleXorsThenRotatesRight) {
  struct Row {
    uint8_t rotate, key, in, out;
  };
  const Row rows[] = {{0, 0x5A, 0x5A, 0x00},
                      {1, 0x00, 0x03, 0x81},
                      {4, 0xFF, 0x0F, 0x0F},
                      {8, 0x01, 0x80, 0x81},
                      {3, 0x5A, 0x5A ^ 0x08, 0x01}};
  for (const Row& row : rows) {
    // UnscrambleBytes takes its rotate count and key from the engine's ROM record, so they are set
    // there directly, without a load.
    tpx::Engine().rom.rotateCount = row.rotate;
    tpx::Engine().rom.xorKey = row.key;
    uint8_t b = row.in;
    tpx::UnscrambleBytes(&b, 1);
    EXPECT_EQ(b, row.out) << int(row.rotate) << " " << int(row.key);
    // Scrambling the output with the same count and key must give back the input, so ScrambleByte
    // is the exact inverse.
    EXPECT_EQ(ScrambleByte(row.out, {true, row.rotate, row.key}), row.in);
  }
}

// Cases covered: leading zeros, a trailing h, a 0x or 0X prefix, and a + or - sign are all
// accepted. Parsing stops at the first non-hex character, so "12:34" gives 0x12. A token with no
// hex digit, such as "xyz", "0x" or "0xg1", gives 0.
TEST_F(ReproFilesTest, HexAddressRule) {
  const std::pair<const char*, int32_t> rows[] = {
      {"0000E300", 0xE300}, {"E300h", 0xE300}, {"0x0E300", 0xE300}, {"0X1f", 0x1F},
      {"+1F", 0x1F},        {"-10", -16},      {"xyz", 0},          {"0x", 0},
      {"0xg1", 0},          {"12:34", 0x12}};
  for (const auto& [token, value] : rows) EXPECT_EQ(tpx::ParseHexAddress(token), value) << token;
}

// A _JREPROG line must set only kJReprog, even though its name contains REPROG.
TEST_F(ReproFilesTest, JreprogLineNeverGoesToReprog) {
  std::string map = MapText({});
  map += "REPROG 7777\n";  // after all nine: never read
  ASSERT_TRUE(LoadMap(map));
  EXPECT_EQ(Address(tpx::kJReprog), 0x1234);
  EXPECT_EQ(Address(tpx::kReprog), 0x1240);
  // REPROG's line before _JREPROG's changes nothing either.
  ASSERT_TRUE(LoadMap("REPROG 1240\n_JREPROG 1234\n" + MapText({}).substr(0, 0) +
                      "RemoteTuneRate 1000\nRemoteProgFlash 1100\nRemoteProg64k 1200\n"
                      "RemoteSetbank 1300\nRemoteChkSum 1400\nRemoteUnlock 1500\n"
                      "ReFmtDBank 2000\n"));
  EXPECT_EQ(Address(tpx::kJReprog), 0x1234);
  EXPECT_EQ(Address(tpx::kReprog), 0x1240);
}

// others holds seven of the nine names; each row adds or leaves out the last two. The rows show
// that reading ends once every name has been seen, and that a repeated name counts only once.
TEST_F(ReproFilesTest, MapLineVariants) {
  const std::string others =
      "RemoteTuneRate 1000\nRemoteProgFlash 1100\nRemoteProg64k 1200\nRemoteSetbank 1300\n"
      "RemoteChkSum 1400\nRemoteUnlock 1500\n_JREPROG 1234\n";
  struct Row {
    const char* name;
    std::string map;
    bool loads;
    int32_t reprog;
    std::vector<std::string> trace;
  };
  // Eighty characters is one too many for a token; the 79-character row below loads, and because
  // 'G' is no hex digit its address is 0.
  const std::string long_token(80, 'G');  // no hex digit: address 0
  const Row rows[] = {
      {"hex suffix letter",
       others + "ReFmtDBank 2000\nREPROG E300h\n",
       true,
       0xE300,
       {"Init passed."}},
      {"0x prefix", others + "ReFmtDBank 2000\nREPROG 0x0E300\n", true, 0xE300, {"Init passed."}},
      {"tabs and CR",
       others + "ReFmtDBank\t2000\r\n\tREPROG\t\t1240\r\n",
       true,
       0x1240,
       {"Init passed."}},
      {"missing ReFmtDBank",
       others + "REPROG 1240\n",
       false,
       0,
       {"Insufficient information in .MAP file."}},
      {"repeat: later line wins",
       "REPROG 1111\n" + others + "REPROG 1240\nReFmtDBank 2000\n",
       true,
       0x1240,
       {"Init passed."}},
      {"repeat does not stand in for a missing name",
       "REPROG 1111\n" + others + "REPROG 1240\nREPROG 1250\n",
       false,
       0,
       {"Insufficient information in .MAP file."}},
      {"one token",
       others + "ReFmtDBank 2000\nREPROG\n",
       false,
       0,
       {"Bad symbol line in .MAP file."}},
      {"80-character token",
       others + "ReFmtDBank 2000\nREPROG " + long_token + "\n",
       false,
       0,
       {"Bad symbol line in .MAP file."}},
      {"79-character token",
       others + "ReFmtDBank 2000\nREPROG " + long_token.substr(1) + "\n",
       true,
       0,
       {"Init passed."}},
      {"lines after the ninth are not read",
       others + "ReFmtDBank 2000\nREPROG 1240\nREPROG\nRemoteUnlock FFFFFF\n",
       true,
       0x1240,
       {"Init passed."}},
  };
  for (const Row& row : rows) {
    // This per-row capture sees only the current load's lines, so each row checks its own trace.
    TraceCapture trace;
    EXPECT_EQ(LoadMap(row.map), row.loads) << row.name;
    // Addresses are only meaningful after a successful load, so refused rows skip this check.
    if (row.loads) {
      EXPECT_EQ(Address(tpx::kReprog), row.reprog) << row.name;
    }
    EXPECT_EQ(trace.Lines(), row.trace) << row.name;
  }
}

// Each refused load must leave no ROM path, no routine images and no posted progress, and no row
// may make any call on the fake. The first row is refused without a trace line.
TEST_F(ReproFilesTest, RefusedFilesPostNothingAndKeepNoImages) {
  KitLayout beyond;
  beyond.chksum = 0x11F01;  // 256 bytes from here run past the 0x12000-byte file
  KitLayout last_byte;
  // 0xFFFF is the last byte below 0x10000, yet the load is still refused there.
  last_byte.jreprog = 0xFFFF;
  struct Row {
    const char* name;
    std::vector<uint8_t> image;
    std::string map;
    Scrambling scrambling;
    std::vector<std::string> trace;
  };
  const Row rows[] = {
      {"routine beyond the file", MakeImage(0x12000, 0x1234), MapText(beyond), {}, {}},
      {"rotate count above 8",
       MakeImage(0x12000, 0x1234),
       MapText({}),
       {true, 9, 0x11},
       {"Bad scrambling in ROM file."}},
      {"image shorter than 64 KB",
       MakeImage(0xFC00, 0x1234),
       MapText({}),
       {},
       {"ROM file shorter than 64KB."}},
      {"patch at the last staged byte",
       MakeImage(0x12000, 0x1234),
       MapText(last_byte),
       {},
       {"Start-up patch outside the first 64KB."}},
  };
  for (const Row& row : rows) {
    TraceCapture trace;
    EXPECT_FALSE(Load(row.image, row.map, row.scrambling)) << row.name;
    EXPECT_THAT(Posts(), IsEmpty()) << row.name;
    EXPECT_EQ(trace.Lines(), row.trace) << row.name;
    EXPECT_TRUE(tpx::Engine().rom.romPath.empty()) << row.name;
    for (const tpx::MapSymbol& s : tpx::Engine().symbols) EXPECT_TRUE(s.image.empty()) << row.name;
  }
  // Across every row, no call reaches the link, so a refused file never touches the port.
  EXPECT_THAT(Fake().calls, IsEmpty());
}

// A rotate of 8 moves no bit, so only the XOR with 0xC3 is undone, and the image sum matches the
// plain image.
TEST_F(ReproFilesTest, RotateCountEightIsXorOnly) {
  std::vector<uint8_t> image = MakeImage(0x10000, 0x1234);
  ASSERT_TRUE(Load(image, MapText({}), {true, 8, 0xC3}));
  EXPECT_EQ(tpx::Engine().rom.imageSum, Sum16(image, image.size()));
}

// Unlike the non-regular-file cases below, a missing ROM or a missing map gives no trace line and
// no post.
TEST_F(ReproFilesTest, MissingFilesFailSilently) {
  WriteText(map_, MapText({}));
  EXPECT_FALSE(tpx::LoadReproFiles((dir_ / "none.rom").c_str(), map_.c_str(), kPort, 38400));
  // The ROM now exists, so only the map is missing on the second call.
  WriteRom(rom_, MakeImage(0x10000, 0x1234), {});
  EXPECT_FALSE(tpx::LoadReproFiles(rom_.c_str(), (dir_ / "none.map").c_str(), kPort, 38400));
  EXPECT_THAT(trace_.Lines(), IsEmpty());
  EXPECT_THAT(Posts(), IsEmpty());
}

// A file past what an image can be (a disk image named by mistake) is
// refused with its reason, before a byte of it is read. Sparse: no disk
// space is taken.
TEST_F(ReproFilesTest, RomFileLargerThan4GBIsRefusedWithItsReason) {
  // The map is valid, so only the ROM's size can cause the refusal.
  WriteText(map_, MapText({}));
  { std::ofstream(rom_, std::ios::binary).flush(); }
  // truncate extends the empty file to 5 << 30 bytes, which is 5 GiB, without writing any data.
  ASSERT_EQ(truncate(rom_.c_str(), 5LL << 30), 0);
  EXPECT_FALSE(tpx::LoadReproFiles(rom_.c_str(), map_.c_str(), kPort, 38400));
  EXPECT_EQ(trace_.Lines(), std::vector<std::string>{"ROM file larger than 4GB."});
  EXPECT_THAT(Posts(), IsEmpty());
}

// A FIFO as ROM or map used to block the load for good with the port held:
// nothing but a regular file is opened, and the path is named.
TEST_F(ReproFilesTest, PathThatIsNoRegularFileIsRefusedAtOnceAndNamed) {
  // Both real files are valid, so each row fails only through the one path that is swapped out.
  WriteRom(rom_, MakeImage(0x12000, 0x1234), {});
  WriteText(map_, MapText({}));
  const std::string fifo = dir_ / "fifo", folder = dir_ / "folder", socket_path = dir_ / "socket";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  // Binding creates a socket file at socket_path. The listener stays open until every row has run.
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // address was value-initialized and at most size - 1 bytes are copied, so sun_path always stays
  // zero-terminated.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Row {
    const char* name;
    std::string rom, map;
    std::string trace;
  };
  const Row rows[] = {
      {"FIFO as ROM", fifo, map_, "ROM file " + fifo + " is not a regular file."},
      {"FIFO as map", rom_, fifo, "MAP file " + fifo + " is not a regular file."},
      {"folder as ROM", folder, map_, "ROM file " + folder + " is not a regular file."},
      {"character device as map", rom_, "/dev/null", "MAP file /dev/null is not a regular file."},
      {"socket as ROM", socket_path, map_, "ROM file " + socket_path + " is not a regular file."},
  };
  // The trace line starts with ROM or MAP according to which argument was refused, and it gives
  // the path as passed in.
  for (const Row& row : rows) {
    TraceCapture trace;
    EXPECT_FALSE(tpx::LoadReproFiles(row.rom.c_str(), row.map.c_str(), kPort, 38400)) << row.name;
    EXPECT_THAT(trace.Lines(), ElementsAre(row.trace)) << row.name;
  }
  close(listener);
  EXPECT_THAT(Posts(), IsEmpty());
  // No row reaches the link, so each refusal happens before the port is used.
  EXPECT_THAT(Fake().calls, IsEmpty());
}

}  // namespace
}  // namespace tpxtest
