// The loader model without a line: memory, bank window, NOR flash, routines.
#include <gtest/gtest.h>

#include <algorithm>

#include "organizer_fixture.h"
#include "orgsim/system_record.h"

namespace orgsim::test {
namespace {

// One bank is 0x2000 bytes, the size of the window at 0xA000-0xBFFF, so a flash offset is bank *
// kBank + offset: bank 9, offset 0x10 is flash byte 0x12010.
constexpr uint32_t kBank = 0x2000;

// Each test gets a fresh driver d, so nothing one test loads, unlocks or programs reaches another.
class LoaderTest : public ::testing::Test {
 protected:
  // Tests that need their own driver start from this config and change one field, so they differ
  // from d only in that field; 16 banks make 16 * 0x2000 = 128 KB of flash.
  static Config LoaderConfig() {
    Config c;
    c.start_in_loader = true;
    c.flash_banks = 16;
    return c;
  }
  OrganizerDriver d{LoaderConfig()};
  // Returns a reference, so a copy such as `before` is a snapshot, while flash() shows whatever
  // the routines have programmed since.
  const std::vector<uint8_t>& flash() { return d.organizer.memory().flash(); }
};

TEST_F(LoaderTest, WorkRamTakesWritesAndReadsThemBack) {
  EXPECT_EQ(d.Write(0xE400, {0x01, 0x02, 0x03}), kStatusOk);
  const auto [data, status] = d.Read(0xE400, 3);
  EXPECT_EQ(status, kStatusOk);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, (Bytes{0x01, 0x02, 0x03}));
  // The top byte of the address space is writable; one past it is not.
  EXPECT_EQ(d.Write(0xFFFF, {0x7E}), kStatusOk);
  // Two bytes at 0xFFFF would end at 0x10000, past the 16-bit address space, so the whole write is
  // refused and nothing is stored.
  EXPECT_EQ(d.Write(0xFFFF, {0x7E, 0x7F}), kStatusBadAddress);
}

TEST_F(LoaderTest, RefusesWhatADeviceCannotDo) {
  struct Case {
    const char* what;
    Bytes request;
    Bytes data;  // the write's data message, when the request is a write
    uint8_t status;
  };
  // 0x1000 is fixed flash, and 0xA000 at power-on shows flash bank 5, so both are read only;
  // 0xFFFE + 4 runs to 0x10001; two bytes against four announced is a bad length; any request that
  // is not 12 bytes is a bad request.
  const Case cases[] = {
      {"write into fixed flash", Request(kReproOpWrite, 0x1000, 2), {1, 2}, kStatusBadAddress},
      {"write into the window on flash",
       Request(kReproOpWrite, 0xA000, 2),
       {1, 2},
       kStatusBadAddress},
      {"write across the top", Request(kReproOpWrite, 0xFFFE, 4), {1, 2, 3, 4}, kStatusBadAddress},
      {"data shorter than announced", Request(kReproOpWrite, 0xE000, 4), {1, 2}, kStatusBadLength},
      {"request of 11 bytes", Bytes(11, 0x04), {}, kStatusBadRequest},
      {"unknown operation", Request(9), {}, kStatusBadRequest},
  };
  for (const Case& c : cases) {
    Response r = d.organizer.OnMessage(c.request);
    // A 12-byte write request gets no answer of its own; its status comes only after the data
    // message, so the table's data is sent as a second message.
    if (c.request.size() == 12 && c.request[0] == kReproOpWrite) {
      EXPECT_TRUE(r.messages.empty()) << c.what;
      r = d.organizer.OnMessage(c.data);
    }
    EXPECT_EQ(OrganizerDriver::StatusOf(r), c.status) << c.what;
  }
  // A read it cannot do answers with the status alone.
  const auto [data, status] = d.Read(0xFFF0, 0x20);
  EXPECT_FALSE(data);
  EXPECT_EQ(status, kStatusBadAddress);
}

TEST_F(LoaderTest, BankWindowShowsTheBankSelected) {
  // At power-on the window shows flash bank 5, continuing the fixed flash.
  EXPECT_EQ(d.Read(0xA000, 1).first, Bytes{flash()[5 * kBank]});
  // The setbank routine at 0xE800 takes a bank number: 0x418-0x41F select the eight RAM banks,
  // lower numbers select that flash bank.
  ASSERT_EQ(d.Load(RoutineKind::kSetbank, 0xE800), kStatusOk);
  ASSERT_EQ(d.Call(0xE800, 0x418 + 3), kStatusOk);
  ASSERT_EQ(d.Write(0xA000, {0xAB}), kStatusOk);
  ASSERT_EQ(d.Write(0xBFFF, {0xCD}), kStatusOk);
  // RAM bank 4 was never written and reads zero; switching back to bank 3 then shows both writes
  // kept, so each RAM bank holds its own bytes.
  ASSERT_EQ(d.Call(0xE800, 0x418 + 4), kStatusOk);
  EXPECT_EQ(d.Read(0xA000, 1).first, Bytes{0x00});
  ASSERT_EQ(d.Call(0xE800, 0x418 + 3), kStatusOk);
  EXPECT_EQ(d.Read(0xA000, 1).first, Bytes{0xAB});
  EXPECT_EQ(d.Read(0xBFFF, 1).first, Bytes{0xCD});
  // A flash bank number shows that bank of flash, read only.
  ASSERT_EQ(d.Call(0xE800, 9), kStatusOk);
  EXPECT_EQ(d.Read(0xA010, 1).first, Bytes{flash()[9 * kBank + 0x10]});
  // With a flash bank in the window, writes there are refused like writes to fixed flash.
  EXPECT_EQ(d.Write(0xA000, {0x00}), kStatusBadAddress);
  // Fixed flash below the window is flash bank 0 onwards.
  EXPECT_EQ(d.Read(0x1234, 1).first, Bytes{flash()[0x1234]});
  EXPECT_EQ(d.Call(0xE800, 16), kStatusBadBank);     // 16 banks: 0-15
  EXPECT_EQ(d.Call(0xE800, 0x420), kStatusBadBank);  // RAM banks are 0x418-0x41F
}

TEST_F(LoaderTest, FlashProgrammingIsRefusedUntilUnlockedAndThePairsWritten) {
  const std::vector<uint8_t> before = flash();
  ASSERT_EQ(d.Load(RoutineKind::kProgFlash, 0xE300), kStatusOk);
  ASSERT_EQ(d.Write(0xE400, Bytes(16, 0x00)), kStatusOk);
  // Arguments are destination, source in RAM, length and bank; each refusal below must come back
  // as locked, never as done.
  EXPECT_EQ(d.Call(0xE300, 0xA000, 0xE400, 16, 9), kStatusLocked) << "not unlocked";
  ASSERT_EQ(d.Load(RoutineKind::kUnlock, 0xE800), kStatusOk);
  ASSERT_EQ(d.Call(0xE800), kStatusOk);
  EXPECT_EQ(d.Call(0xE300, 0xA000, 0xE400, 16, 9), kStatusLocked) << "no pairs";
  // Writes three byte pairs at 0xC000-0xC005; the last pair is not the one the routine needs, so
  // programming is still refused.
  ASSERT_EQ(d.Write(0xC000, {0x55, 0x55, 0xAA, 0x2A, 0x55, 0x54}), kStatusOk);
  EXPECT_EQ(d.Call(0xE300, 0xA000, 0xE400, 16, 9), kStatusLocked) << "last pair wrong";
  ASSERT_EQ(d.Load(RoutineKind::kProg64k, 0xE880), kStatusOk);
  // The 64 KB routine is refused under the same conditions as the block routine.
  EXPECT_EQ(d.Call(0xE880), kStatusLocked) << "64 KB programming is flash programming too";
  // None of the refused calls changed a byte of flash.
  EXPECT_EQ(flash(), before);
  // Only the third pair is rewritten; the first two stay from before, and with all three right the
  // same call succeeds.
  ASSERT_EQ(d.Write(0xC004, {0x55, 0x55}), kStatusOk);
  EXPECT_EQ(d.Call(0xE300, 0xA000, 0xE400, 16, 9), kStatusOk);
}

TEST_F(LoaderTest, FlashIsNorErasedOnceARunAndProgrammingClearsBits) {
  d.MakeFlashWritable();
  // Bank 9 must not already read 0xFF here, or the erase checked below could not be seen.
  ASSERT_NE(flash()[9 * kBank + 0x500], 0xFF) << "the old system is not erased flash";
  ASSERT_EQ(d.Write(0xE400, {0xF0, 0x3C}), kStatusOk);
  // Destination 0xA400 with bank 9 is flash offset 9 * 0x2000 + 0x400 = 0x12400.
  ASSERT_EQ(d.Call(0xE300, 0xA400, 0xE400, 2, 9), kStatusOk);
  EXPECT_EQ(flash()[9 * kBank + 0x400], 0xF0);
  EXPECT_EQ(flash()[9 * kBank + 0x401], 0x3C);
  EXPECT_EQ(flash()[9 * kBank + 0x500], 0xFF) << "the first programming erased the bank";
  // The erase covers bank 9 alone; bank 10 keeps its old contents.
  EXPECT_NE(flash()[10 * kBank], 0xFF) << "only that bank";
  // Programming again clears bits only: F0 & 0F = 00, and nothing is erased.
  ASSERT_EQ(d.Write(0xE400, {0x0F, 0xFF}), kStatusOk);
  ASSERT_EQ(d.Call(0xE300, 0xA400, 0xE400, 2, 9), kStatusOk);
  EXPECT_EQ(flash()[9 * kBank + 0x400], 0x00);
  // 0x3C & 0xFF = 0x3C: a byte of 0xFF leaves the flash byte as it was.
  EXPECT_EQ(flash()[9 * kBank + 0x401], 0x3C);
  // Below the window the destination is fixed flash, described by bank 0.
  ASSERT_EQ(d.Write(0xE400, {0x00, 0x00}), kStatusOk);
  // Below the window the bank argument must be 0; bank 3 for a fixed-flash address is a bad
  // argument, and bank 16 does not exist.
  EXPECT_EQ(d.Call(0xE300, 0x1234, 0xE400, 2, 0), kStatusOk);
  EXPECT_EQ(d.Read(0x1234, 2).first, (Bytes{0x00, 0x00}));
  EXPECT_EQ(d.Call(0xE300, 0x1234, 0xE400, 2, 3), kStatusBadArgument);
  EXPECT_EQ(d.Call(0xE300, 0xA000, 0xE400, 2, 16), kStatusBadBank);
  // 0xBFFF + 2 reaches 0xC001, past the window's last byte.
  EXPECT_EQ(d.Call(0xE300, 0xBFFF, 0xE400, 2, 9), kStatusBadArgument) << "past the window";
}

TEST_F(LoaderTest, Prog64kCopiesTheRamBanksIntoFlashBanks0To7) {
  d.MakeFlashWritable();
  const std::vector<uint8_t> before = flash();
  for (uint16_t bank = 0; bank < 8; ++bank) {
    // Selects each RAM bank in turn and fills window offset 0x1000 with 0x10 + bank, so bank 3
    // holds 0x13 at 0xB000.
    ASSERT_EQ(d.Call(0xE800, 0x418 + bank), kStatusOk);
    ASSERT_EQ(d.Write(0xA000 + 0x1000, Bytes(1024, static_cast<uint8_t>(0x10 + bank))), kStatusOk);
  }
  ASSERT_EQ(d.Load(RoutineKind::kProg64k, 0xE880), kStatusOk);
  ASSERT_EQ(d.Call(0xE880), kStatusOk);
  for (uint32_t bank = 0; bank < 8; ++bank) {
    // Eight RAM banks of 0x2000 are 64 KB, copied in order: RAM bank 3's 0x13 lands at flash 3 *
    // 0x2000 + 0x1000 = 0x7000.
    EXPECT_EQ(flash()[bank * kBank + 0x1000], 0x10 + bank);
    EXPECT_EQ(flash()[bank * kBank], 0x00) << "RAM that was never written is zero";
  }
  EXPECT_TRUE(std::equal(flash().begin() + 8 * kBank, flash().end(), before.begin() + 8 * kBank))
      << "banks 8 on untouched";
  // The summary counts banks, 8 here, not bytes or calls.
  EXPECT_EQ(d.organizer.summary().flash_banks_programmed, 8u);
}

// A routine runs as long as its work takes on a NOR part: an erase per bank
// first programmed (an eighth of a 64 KB sector's 1 s), 9 us a byte
// programmed, 5 us a byte summed; a slow part's erasing and summing calls
// take at least its figure, the rest as before.
TEST_F(LoaderTest, RoutinesTakeTheTimeTheirWorkTakes) {
  // Microsecond figures per case: typical 64 KB is 1,000,000 (eight bank erases) + 65536 * 9 =
  // 1,589,824; a first 1 KB block is 125,000 + 9,216; a later block 9,216; summing 73728 bytes is
  // 73728 * 5 = 368,640.
  const struct {
    const char* name;
    uint32_t slow_ms;
    uint32_t prog64k_us, first_block_of_bank_us, next_block_us, checksum_us, unlock_us;
  } cases[] = {
      {"typical part", 0, 1000000 + 65536 * 9, 125000 + 1024 * 9, 1024 * 9, 73728 * 5, 0},
      {"slow part", 12000, 12000000, 12000000, 1024 * 9, 12000000, 0},
  };
  for (const auto& c : cases) {
    Config config = LoaderConfig();
    // For the slow part, 12000 ms sets a floor of 12,000,000 us on calls that erase or sum, while
    // the second block, which erases nothing, stays 9,216 us.
    config.variant.slow_routine_ms = c.slow_ms;
    OrganizerDriver o{config};
    ASSERT_EQ(o.Load(RoutineKind::kUnlock, 0xE300), 0);
    // CallRaw returns the whole response, so the time a routine took can be read even though its
    // status is not checked here.
    EXPECT_EQ(o.CallRaw(0xE300).routine_us, c.unlock_us) << c.name;
    o.MakeFlashWritable();
    ASSERT_EQ(o.Load(RoutineKind::kProg64k, 0xE880), kStatusOk);
    EXPECT_EQ(o.CallRaw(0xE880).routine_us, c.prog64k_us) << c.name << ": RemoteProg64k";
    ASSERT_EQ(o.Write(0xE400, Bytes(1024, 0x5A)), kStatusOk);
    // Bank 8 was never programmed in this run, so its first block pays for the erase; the block at
    // 0xA400 in the same bank does not.
    EXPECT_EQ(o.CallRaw(0xE300, 0xA000, 0xE400, 0x400, 8).routine_us, c.first_block_of_bank_us)
        << c.name << ": bank 8, block 0";
    EXPECT_EQ(o.CallRaw(0xE300, 0xA400, 0xE400, 0x400, 8).routine_us, c.next_block_us)
        << c.name << ": bank 8, block 1";
    // The third argument sets how many bytes the checksum covers: 73728 is nine banks.
    ASSERT_EQ(o.Load(RoutineKind::kChkSum, 0xE400, 73728), kStatusOk);
    EXPECT_EQ(o.CallRaw(0xE400, 0).routine_us, c.checksum_us) << c.name << ": RemoteChkSum";
  }
}

// Flash programmed again before its erase: NOR keeps the AND of both, and
// the twice-corrupts reading leaves zeros. Either way it is counted.
TEST_F(LoaderTest, FlashProgrammedTwiceIsCountedAndReadsAsItsVariantSays) {
  struct Case {
    bool twice_corrupts;
    Bytes after;  // the two bytes once the same data was programmed twice
  };
  // Without corruption the second programming keeps F0 & F0 and 3C & 3C, the same bytes; with it,
  // both read zero.
  for (const Case& c : {Case{false, {0xF0, 0x3C}}, Case{true, {0x00, 0x00}}}) {
    Config config = LoaderConfig();
    config.variant.twice_corrupts = c.twice_corrupts;
    OrganizerDriver o(config);
    o.MakeFlashWritable();
    ASSERT_EQ(o.Write(0xE400, {0xF0, 0x3C}), kStatusOk);
    ASSERT_EQ(o.Call(0xE300, 0xA400, 0xE400, 2, 9), kStatusOk);
    // 0xA402 only borders the first two bytes and shares none, so it is not counted as programmed
    // twice.
    ASSERT_EQ(o.Call(0xE300, 0xA402, 0xE400, 2, 9), kStatusOk) << "next to it: not twice";
    EXPECT_EQ(o.organizer.summary().blocks_programmed_twice, 0u);
    ASSERT_EQ(o.Call(0xE300, 0xA400, 0xE400, 2, 9), kStatusOk);
    const auto& flash = o.organizer.memory().flash();
    EXPECT_EQ(Bytes(flash.begin() + 9 * kBank + 0x400, flash.begin() + 9 * kBank + 0x402), c.after);
    EXPECT_EQ(Bytes(flash.begin() + 9 * kBank + 0x402, flash.begin() + 9 * kBank + 0x404),
              (Bytes{0xF0, 0x3C}))
        << "programmed once";
    EXPECT_EQ(o.organizer.summary().blocks_programmed_twice, 1u);
    // The 64 KB staged twice: each programming that touches programmed bytes counts.
    ASSERT_EQ(o.Load(RoutineKind::kProg64k, 0xE880), kStatusOk);
    ASSERT_EQ(o.Call(0xE880), kStatusOk);
    EXPECT_EQ(o.organizer.summary().blocks_programmed_twice, 1u) << "banks 0-7 first time";
    // The second 64 KB programming touches all eight banks again yet adds one, not eight: the
    // count is per programming call.
    ASSERT_EQ(o.Call(0xE880), kStatusOk);
    EXPECT_EQ(o.organizer.summary().blocks_programmed_twice, 2u);
  }
}

// What the organizer acts on twice: the same bytes as the message before,
// whose answer the host did not acknowledge or which has none.
TEST_F(LoaderTest, MessagesTakenTwiceAreCountedInWords) {
  const Bytes ready = Request(kReproOpReady);
  const Bytes write = Request(kReproOpWrite, 0xE400, 2);
  // The entry 0xE300 goes in the request's last field.
  const Bytes call = Request(kReproOpCall, 0, 0, 0, 0, 0xE300);
  struct Case {
    const char* what;
    std::vector<Bytes> messages;
    bool answers_delivered;
    std::vector<std::string> taken_twice;
  };
  // A repeated 12-byte write request is taken as the data of the first, hence +000C; data repeated
  // after its status was lost is taken as a new request and refused.
  const Case cases[] = {
      {"ready query answered, asked again", {ready, ready}, true, {}},
      {"ready query whose answer was lost", {ready, ready}, false, {"ready query"}},
      {"write request repeated",
       {write, write},
       true,
       {"write request E400+0002 taken again as write data E400+000C"}},
      {"write data whose status was lost",
       {write, {0x11, 0x22}, {0x11, 0x22}},
       false,
       {"write data E400+0002 taken again as bad request"}},
      {"write data answered, sent again", {write, {0x11, 0x22}, {0x11, 0x22}}, true, {}},
      {"call whose status was lost", {call, call}, false, {"call E300"}},
      {"different requests", {ready, call, ready}, false, {}},
  };
  for (const Case& c : cases) {
    OrganizerDriver o(LoaderConfig());
    for (const Bytes& message : c.messages) {
      const Response r = o.organizer.OnMessage(message);
      // Marks an answer as delivered only when the case says so and there was an answer; a write
      // request has none of its own.
      if (c.answers_delivered && !r.messages.empty()) o.organizer.AnswerDelivered();
    }
    EXPECT_EQ(o.organizer.summary().taken_twice, c.taken_twice) << c.what;
    // The count always matches the number of described entries.
    EXPECT_EQ(o.organizer.summary().packets_taken_twice, c.taken_twice.size()) << c.what;
  }
}

TEST_F(LoaderTest, ChecksumComparesTheFlashSumWithItsArgument) {
  uint16_t sum = 0;
  // A 16-bit sum that wraps, over the first three banks (0x6000 bytes), as the routine computes
  // it.
  for (size_t i = 0; i < 3 * kBank; ++i) sum = static_cast<uint16_t>(sum + flash()[i]);
  ASSERT_EQ(d.Load(RoutineKind::kChkSum, 0xE400, 3 * kBank), kStatusOk);
  EXPECT_EQ(d.Call(0xE400, sum), kStatusOk);
  EXPECT_EQ(d.organizer.summary().checksum_result, "pass");
  // sum + 1 is cast so 0xFFFF wraps to 0 and still differs from the sum.
  EXPECT_EQ(d.Call(0xE400, static_cast<uint16_t>(sum + 1)), kStatusChecksum);
  EXPECT_EQ(d.organizer.summary().checksum_result, "fail");
  // The computed sum is kept even when the comparison fails.
  EXPECT_EQ(d.organizer.summary().checksum_computed, sum);
}

TEST_F(LoaderTest, ACallRunsOnlyWhatWasLoadedAtItsEntry) {
  EXPECT_EQ(d.Call(0xE300), kStatusNoRoutine) << "nothing loaded";
  ASSERT_EQ(d.Load(RoutineKind::kUnlock, 0xE400), kStatusOk);
  EXPECT_EQ(d.Call(0xE300), kStatusNoRoutine) << "loaded elsewhere";
  Bytes damaged = RoutineImage(RoutineKind::kUnlock);
  // Flipping one bit of byte 40 is enough for the call to find no routine.
  damaged[40] ^= 0x01;
  ASSERT_EQ(d.Write(0xE300, damaged), kStatusOk);
  EXPECT_EQ(d.Call(0xE300), kStatusNoRoutine) << "one bit off";
  Bytes scrambled = RoutineImage(RoutineKind::kUnlock);
  // Each byte is rotated left by three and XORed with 0x5A, so the whole image differs from the
  // one the call checks for.
  for (uint8_t& b : scrambled) b = static_cast<uint8_t>(((b << 3) | (b >> 5)) ^ 0x5A);
  ASSERT_EQ(d.Write(0xE300, scrambled), kStatusOk);
  EXPECT_EQ(d.Call(0xE300), kStatusNoRoutine) << "still scrambled";
  // None of the refused calls unlocked anything.
  EXPECT_FALSE(d.organizer.summary().unlocked);
  EXPECT_EQ(d.Call(0xE400), kStatusOk);
  EXPECT_TRUE(d.organizer.summary().unlocked);
  // routines_called lists the names in call order, so back() is the latest.
  EXPECT_EQ(d.organizer.summary().routines_called.back(), "RemoteUnlock");
}

TEST_F(LoaderTest, FlashSizeIsKeptBetween8And512Banks) {
  // Requests below 8 banks give 8 and above 512 give 512; flash is then banks * 0x2000 bytes.
  for (auto [asked, got] : {std::pair{0u, 8u}, {7u, 8u}, {9u, 9u}, {512u, 512u}, {513u, 512u}}) {
    Config c = LoaderConfig();
    c.flash_banks = asked;
    OrganizerDriver sized(c);
    EXPECT_EQ(sized.organizer.memory().flash().size(), got * kBank) << asked;
  }
}

TEST_F(LoaderTest, CallingTheLoadersOwnEntryIsHarmless) {
  Config c = LoaderConfig();
  c.initial_flash.assign(0x300, 0xFF);
  const Bytes reprog = RoutineImage(RoutineKind::kReprog);
  // Places the REPROG image at 0x240 of fixed flash, so calling 0x0240 runs it without any Load.
  std::copy(reprog.begin(), reprog.end(), c.initial_flash.begin() + 0x240);
  OrganizerDriver with_loader(c);
  EXPECT_EQ(with_loader.Call(0x0240), kStatusOk);
  EXPECT_EQ(with_loader.organizer.summary().routines_called, std::vector<std::string>{"REPROG"});
}

TEST_F(LoaderTest, TuneRateAnswersAtTheNewSpeed) {
  ASSERT_EQ(d.Load(RoutineKind::kTuneRate, 0xE300), kStatusOk);
  struct Case {
    uint16_t argument;
    uint32_t speed;  // 0: refused, no switch
  };
  // Arguments 4, 8 and 16 give 38400, 19200 and 9600 bps; 3 and 0 are refused with a bad argument
  // and no speed.
  for (const Case c : {Case{4, 38400}, Case{8, 19200}, Case{16, 9600}, Case{3, 0}, Case{0, 0}}) {
    const Response r = d.CallRaw(0xE300, c.argument);
    EXPECT_EQ(r.speed_before, c.speed) << c.argument;
    EXPECT_EQ(OrganizerDriver::StatusOf(r), c.speed ? kStatusOk : kStatusBadArgument);
  }
}

TEST_F(LoaderTest, ReadyQueriesAreBusyAsConfiguredThenReady) {
  Config c = LoaderConfig();
  c.busy_replies = 3;
  c.busy_value = 0x42;
  OrganizerDriver busy(c);
  Bytes replies;
  for (int i = 0; i < 5; ++i) {
    // The first three ready queries answer busy_value, the rest zero.
    replies.push_back(OrganizerDriver::StatusOf(busy.organizer.OnMessage(Request(kReproOpReady))));
  }
  EXPECT_EQ(replies, (Bytes{0x42, 0x42, 0x42, 0x00, 0x00}));
}

TEST_F(LoaderTest, NthWriteIsRefusedWithTheStatusAsked) {
  Config c = LoaderConfig();
  // Counting writes from one, only the second is refused with 0x33.
  c.faults.write_status_at = 2;
  c.faults.write_status = 0x33;
  OrganizerDriver faulty(c);
  EXPECT_EQ(faulty.Write(0xE000, {0x11}), kStatusOk);
  EXPECT_EQ(faulty.Write(0xE001, {0x22}), 0x33);
  EXPECT_EQ(faulty.Write(0xE002, {0x33}), kStatusOk);
  // The refused write left 0xE001 at zero; the writes on either side were done.
  EXPECT_EQ(faulty.Read(0xE000, 3).first, (Bytes{0x11, 0x00, 0x33})) << "refused write not done";
  ASSERT_EQ(faulty.organizer.summary().faults_fired.size(), 1u);
}

TEST_F(LoaderTest, FormatRestartsWithoutStatusReportingTheNewSystem) {
  d.MakeFlashWritable();
  // The formatter and a system record in bank 0, as an update leaves them.
  Bytes record;
  ASSERT_TRUE(EncodeSystemRecord("SYSTEM V9.99", "2001/02/03", &record));
  ASSERT_EQ(d.Call(0xE800, 0x418), kStatusOk);
  ASSERT_EQ(d.Write(0xA000 + kSystemRecordOffset, record), kStatusOk);
  // Staged in RAM bank 0 at window offset 0x600; once the 64 KB routine copies it to flash bank 0,
  // the formatter runs at 0x0600.
  ASSERT_EQ(d.Write(0xA000 + 0x0600, RoutineImage(RoutineKind::kFmtDBank)), kStatusOk);
  ASSERT_EQ(d.Load(RoutineKind::kProg64k, 0xE880), kStatusOk);
  ASSERT_EQ(d.Call(0xE880), kStatusOk);
  const Response r = d.CallRaw(0x0600);
  EXPECT_TRUE(r.messages.empty()) << "no status after the format";
  EXPECT_TRUE(r.restart);
  EXPECT_TRUE(d.organizer.summary().databank_formatted);
  // After the restart the organizer is out of the loader at 9600 bps, and the reply begins with
  // the record's two lines.
  d.organizer.Restart();
  EXPECT_FALSE(d.organizer.in_loader());
  EXPECT_EQ(d.organizer.speed(), 9600u);
  const Response block = d.organizer.OnMessage(Text("WSYS RECEIVE QIM_ALL S1:"));
  ASSERT_EQ(block.messages.size(), 1u);
  const std::string text(block.messages[0].begin(), block.messages[0].end());
  EXPECT_EQ(text.rfind("TR-150\r\nSYSTEM V9.99\r\n2001/02/03\r\n", 0), 0u) << text;
}

// The other reading of the formatter: done, it goes back to the loader,
// which keeps its speed and answers the next ready query; nothing answers
// the call itself either.
TEST_F(LoaderTest, AFormatterThatReturnsToTheLoaderAnswersNothingAndTheLoaderGoesOn) {
  Config c = LoaderConfig();
  c.variant = *VariantByName("format-returns-to-loader");
  OrganizerDriver loader(c);
  ASSERT_EQ(loader.Load(RoutineKind::kFmtDBank, 0xE400), kStatusOk);
  const Response r = loader.CallRaw(0xE400);
  EXPECT_TRUE(r.messages.empty()) << "no status after the format";
  // This variant asks for no restart and stays in the loader at its speed.
  EXPECT_FALSE(r.restart);
  EXPECT_TRUE(loader.organizer.summary().databank_formatted);
  EXPECT_TRUE(loader.organizer.in_loader());
  EXPECT_EQ(OrganizerDriver::StatusOf(loader.organizer.OnMessage(Request(kReproOpReady))),
            kStatusOk);
}

TEST_F(LoaderTest, RestartWithoutASystemRecordKeepsTheOldLines) {
  d.organizer.Restart();
  // With no system record written, the summary keeps the lines it started with.
  EXPECT_EQ(d.organizer.summary().system_line1, "SYSTEM V1.00");
  EXPECT_EQ(d.organizer.summary().system_line2, "1999/04/01");
}

// A power-on starts the loader only when the flash holds the start-up jump
// that the staged first 64 KB carry; RAM and the unlock are gone either way.
TEST_F(LoaderTest, PowerOnStartsWhereTheFlashSays) {
  // Flash offset the test sets its start-up byte at.
  constexpr uint32_t kJump = 0x0210;
  struct Case {
    const char* what;
    uint8_t at_jump;
    uint32_t startup_jump_at;
    bool loader;
  };
  const Case cases[] = {
      {"jump in flash", 0x18, kJump, true},
      {"system in flash", 0x00, kJump, false},
      {"no jump place known", 0x18, 0, false},
  };
  for (const Case& c : cases) {
    Config config = LoaderConfig();
    config.initial_flash = OldSystemFlash(config.flash_banks);
    config.initial_flash[kJump] = c.at_jump;
    config.startup_jump_at = c.startup_jump_at;
    OrganizerDriver o(config);
    o.MakeFlashWritable();
    // A RAM byte and, below, the routine at 0xE300 show what a power-on into the loader clears.
    ASSERT_EQ(o.Write(0xE400, {0xAB}), kStatusOk);
    o.organizer.PowerOn();
    EXPECT_EQ(o.organizer.in_loader(), c.loader) << c.what;
    EXPECT_EQ(o.organizer.speed(), 9600u) << c.what;
    if (!c.loader) continue;
    EXPECT_EQ(o.Read(0xE400, 1).first, Bytes{0x00}) << c.what << ": RAM survived";
    // No routine at 0xE300 after the power-on: the routine the earlier calls ran is gone.
    EXPECT_EQ(o.Call(0xE300, 0xA000, 0xE400, 1, 8), kStatusNoRoutine) << c.what;
  }
}

TEST_F(LoaderTest, RefusedAndStuckRequestsChangeNothing) {
  d.MakeFlashWritable();
  // The refusal applies to one request only; the same write succeeds next time.
  d.organizer.RefuseNextRequest(kStatusBadAddress);
  EXPECT_EQ(d.Write(0xE400, {0x11}), kStatusBadAddress);
  EXPECT_EQ(d.Read(0xE400, 1).first, Bytes{0x00}) << "a refused write is not done";
  EXPECT_EQ(d.Write(0xE400, {0x11}), kStatusOk) << "only the next request is refused";
  d.organizer.StayBusy();
  // Once it stays busy, ready queries answer 0x01, and writes, their data and calls are taken
  // without any answer.
  EXPECT_EQ(OrganizerDriver::StatusOf(d.organizer.OnMessage(Request(kReproOpReady))), 0x01);
  EXPECT_TRUE(d.organizer.OnMessage(Request(kReproOpWrite, 0xE400, 1)).messages.empty());
  EXPECT_TRUE(d.organizer.OnMessage(Bytes{0x22}).messages.empty()) << "taken, never answered";
  EXPECT_TRUE(d.CallRaw(0xE800, 0x418).messages.empty());
}

}  // namespace
}  // namespace orgsim::test
