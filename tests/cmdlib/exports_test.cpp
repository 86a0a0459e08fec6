// The exports themselves over the recording fake: no C++ exception crosses
// into a C caller, whatever throws underneath.
#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "cmdlib/cmdlib_exports.h"
#include "cmdlib/repro_engine.h"
#include "tests/cmdlib/kit_files.h"
#include "tests/cmdlib/recording_link.h"

namespace tpxtest {
namespace {

// Each case drives one export while every receive and every packet send underneath throws
// std::bad_alloc.
TEST(ExportsTest, AnExceptionUnderneathBecomesTheFailureResult) {
  TempDir dir;
  const std::string rom = dir / "kit.rom", map = dir / "kit.map";
  const KitLayout layout;
  WriteRom(rom, MakeImage(0x12000, layout.jreprog), Scrambling{});
  WriteText(map, MapText(layout));
  struct Case {
    const char* name;
    std::function<bool()> failed;
  };
  const Case cases[] = {
      {"TPXReceiveStart", [] { return TPXReceiveStart() == 0; }},
      {"TPXWsysReset", [] { return TPXWsysReset() == 0; }},
      {"TPXWsysSetBaud", [] { return TPXWsysSetBaud(38400) == 0; }},
      {"TPXWsysReceiveQimAll",
       [] {
         // The block starts non-null, so the check after the call shows that the export itself
         // wrote nullptr on failure.
         void* block = reinterpret_cast<void*>(1);
         uint32_t length = 0;
         return TPXWsysReceiveQimAll(&block, &length) == 0 && block == nullptr;
       }},
      {"TPXWsysPatchSendVQ3",
       [&] {
         // Failing is not enough here: the engine must also be left with no ROM path kept.
         return TPXWsysPatchSendVQ3(rom.c_str(), map.c_str(), 38400, 0) == 0 &&
                tpx::Engine().rom.romPath.empty();
       }},
  };
  // Every case starts from a fresh fake: state reset, resolver bound, and the port opened with an
  // empty log.
  for (const Case& c : cases) {
    ResetFake();
    Fake().Init();
    Fake().OpenPort();
    Fake().on_receive = [] { throw std::bad_alloc(); };
    Fake().on_packet = [](size_t, const std::vector<uint8_t>&) -> int32_t {
      throw std::bad_alloc();
    };
    bool failed = false;
    // If the call threw, `failed` keeps false and the next check fails as well.
    EXPECT_NO_THROW(failed = c.failed()) << c.name;
    EXPECT_TRUE(failed) << c.name;
  }
  // Clears the throwing hooks so later tests do not inherit them.
  ResetFake();
}

}  // namespace
}  // namespace tpxtest
