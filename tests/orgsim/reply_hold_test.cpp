// The USB adapter's hold on what the organizer sends, without a line: when
// each buffer of bytes is passed on to the host, and how many it holds.
#include "orgsim/reply_hold.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

namespace orgsim {
namespace {

using std::chrono::milliseconds;

struct Arrival {
  int at_ms;
  int count;  // bytes arriving together
};
struct Passed {
  int at_ms;
  size_t count;
  bool operator==(const Passed&) const = default;
};
struct HoldCase {
  const char* what;
  int latency_ms;
  std::vector<Arrival> arrivals;
  std::vector<Passed> passed;
};

TEST(ReplyHold, PassesABufferOnWhenItsTimerRunsOutOrItIsFull) {
  const HoldCase cases[] = {
      {"a control frame waits for the whole timer", 16, {{0, 8}}, {{16, 8}}},
      {"a full buffer passes at once", 16, {{5, 62}}, {{5, 62}}},
      {"a long frame: full buffers at once, its tail at the timer",
       16,
       {{0, 130}},
       {{0, 62}, {0, 62}, {16, 6}}},
      {"bytes that come later join the buffer and its timer", 16, {{0, 10}, {10, 10}}, {{16, 20}}},
      {"the byte that fills the buffer passes it on before its timer",
       16,
       {{0, 40}, {9, 30}},
       {{9, 62}, {25, 8}}},
      {"a byte as the timer runs out starts the next buffer",
       4,
       {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}},
       {{4, 4}, {8, 4}, {12, 2}}},
      {"a byte after a quiet spell waits a timer of its own",
       16,
       {{0, 1}, {40, 1}},
       {{16, 1}, {56, 1}}},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.what);
    ReplyHold hold(milliseconds(c.latency_ms));
    ASSERT_TRUE(hold.holds());
    const SimClock::time_point zero{};
    uint8_t next = 0;
    std::vector<uint8_t> expected;
    for (const Arrival& a : c.arrivals) {
      for (int i = 0; i < a.count; ++i) {
        expected.push_back(next);
        hold.Arrive(next++, zero + milliseconds(a.at_ms));
      }
    }
    // Passed on in order, each buffer whole at the moment it is due and not before.
    std::vector<Passed> passed;
    std::vector<uint8_t> bytes;
    while (const auto due = hold.NextRelease()) {
      const size_t before = bytes.size();
      hold.Release(*due - milliseconds(1), &bytes);
      ASSERT_EQ(bytes.size(), before) << "passed on early";
      hold.Release(*due, &bytes);
      passed.push_back({static_cast<int>((*due - zero) / milliseconds(1)), bytes.size() - before});
    }
    // Buffers due at the same moment are one pass; count them as the adapter sends them.
    std::vector<Passed> buffers;
    for (const Passed& p : passed) {
      for (size_t left = p.count; left > 0; left -= std::min(left, ReplyHold::kBufferBytes)) {
        buffers.push_back({p.at_ms, std::min(left, ReplyHold::kBufferBytes)});
      }
    }
    EXPECT_EQ(buffers, c.passed);
    EXPECT_EQ(bytes, expected);
  }
}

TEST(ReplyHold, DropForgetsWhatWasHeld) {
  ReplyHold hold(milliseconds(16));
  hold.Arrive(0x41, SimClock::time_point{});
  hold.Drop();
  EXPECT_FALSE(hold.NextRelease());
  EXPECT_FALSE(ReplyHold(milliseconds(0)).holds());
}

}  // namespace
}  // namespace orgsim
