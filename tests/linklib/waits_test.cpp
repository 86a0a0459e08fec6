// Deadlines, wait steps, message pumping and the port reads under them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>

#include "link_fixture.h"
#include "linklib/link_state.h"
#include "linklib/port_io.h"
#include "platform/windows.h"

namespace {

using linktest::Bytes;
using linktest::Pattern;

// Tests the deadline slots of zep::State().timer and the waits that transfers build on them, using
// the fixture's settable clock. While waiting, a transfer pumps window messages, checks the cancel
// flag and its deadline through CheckAbort, and reads the port through ReadAvailable, so each test
// injects one event from a window procedure, the clock or the line. The tests cover tick
// wraparound, exhausted slots, cancel, quit requests, closing the port mid-transfer, exceptions
// thrown by window procedures, a dead line and a far end that never stops sending. Each test must
// return the slots it holds.
class WaitsTest : public linktest::LinkFixture {
 protected:
  zep::CTimer& timer() { return zep::State().timer; }
};

// Expiry is reported exactly timeout ticks after Start, even when start plus timeout passes 2^32.
// For example, 0xFFFFFF00 plus 1000 wraps to 0x2E8, yet Check stays 0 until 999 ticks have passed
// and turns 1 at 1000. The 0x7FFFFFF0 case crosses the signed boundary instead.
TEST_F(WaitsTest, DeadlinesAcrossTheTickWrapNeitherExpireAtOnceNorLastForWeeks) {
  struct Case {
    platform::Tick start;
    uint32_t timeout;
  };
  for (const Case c : {Case{0xFFFFFF00u, 1000}, Case{0xFFFFFFFFu, 1}, Case{0x7FFFFFF0u, 100},
                       Case{0xFFFFFC18u, 1000}}) {
    clock_.clock().Set(c.start);
    const int slot = timer().Start(c.timeout);
    EXPECT_EQ(timer().Check(slot, 0), 0) << std::hex << c.start;
    clock_.clock().Advance(c.timeout - 1);
    EXPECT_EQ(timer().Check(slot, 0), 0) << std::hex << c.start;
    clock_.clock().Advance(1);
    EXPECT_EQ(timer().Check(slot, 0), 1) << std::hex << c.start;
    timer().Release(slot);
  }
}

// Start(0) takes no slot and returns kNoDeadline, and Check never reports that value as expired,
// even after 2^31 - 1 ticks.
TEST_F(WaitsTest, ZeroTimeoutMeansNoDeadline) {
  EXPECT_EQ(timer().Start(0), zep::CTimer::kNoDeadline);
  clock_.clock().Advance(0x7FFFFFFF);
  EXPECT_EQ(timer().Check(zep::CTimer::kNoDeadline, 0), 0);
  EXPECT_EQ(timer().InUse(), 0);
}

// Once every slot is held, Start returns kExhausted, and Check treats that as already expired. A
// transfer therefore fails its first wait step within 50 ms instead of waiting with no deadline at
// all.
TEST_F(WaitsTest, WithAllSlotsInUseAWaitFailsItsStepInsteadOfBecomingEndless) {
  std::vector<int> held;
  for (int i = 0; i < zep::CTimer::kSlots; ++i) held.push_back(timer().Acquire());
  EXPECT_EQ(held.back(), 31);
  EXPECT_EQ(timer().Acquire(), zep::CTimer::kExhausted);
  EXPECT_EQ(timer().Start(1000), zep::CTimer::kExhausted);
  EXPECT_EQ(timer().Check(zep::CTimer::kExhausted, 0), 1);

  const platform::Tick start = Now();
  uint8_t buffer[64];
  int32_t n = 0;
  EXPECT_EQ(ReceiveZep(0, port_, buffer, sizeof buffer, &n, 0, 0), 0);
  EXPECT_EQ(SendZep(0, port_, "abc", 3, 0, 0), 0);
  EXPECT_LT(Now() - start, 50u);
  // The held slots are released so that later tests find the timer empty.
  for (int slot : held) timer().Release(slot);
}

// The handler reposts its own message until it has seen five, and all five arrive during
// Delay(50). This shows the delay pumps the caller's queue while still ending between 50 and 54
// ticks.
TEST_F(WaitsTest, DelayPumpsTheCallersMessagesWhileItWaits) {
  std::vector<platform::Tick> seen;
  const platform::WindowId window =
      platform::CreateWindow([&](platform::WindowId self, uint32_t msg, uintptr_t, intptr_t) {
        if (msg != 0x8001) return;
        seen.push_back(Now());
        if (seen.size() < 5) {
          EXPECT_TRUE(platform::PostMessage(self, 0x8001, 0, 0));  // arrives during the delay
        }
      });
  EXPECT_TRUE(platform::PostMessage(window, 0x8001, 0, 0));
  const platform::Tick start = Now();
  EXPECT_EQ(timer().Delay(50), 1);
  EXPECT_GE(Now() - start, 50u);
  EXPECT_LT(Now() - start, 55u);
  EXPECT_EQ(seen.size(), 5u);
  platform::DestroyWindow(window);
}

// The quit request posted before the receive is taken off the queue while the wait pumps messages.
// PumpMessages returns 0 while that request is still pending, and 1 once TakeQuit has removed it.
TEST_F(WaitsTest, QuitRequestTakenDuringAWaitIsKept) {
  platform::PostQuit(0);
  uint8_t buffer[16];
  int32_t n;
  EXPECT_EQ(ReceiveZepRapid(0, port_, buffer, sizeof buffer, &n, 0, 0), 0);
  EXPECT_EQ(zep::PumpMessages(), 0);
  int code = -1;
  EXPECT_TRUE(platform::TakeQuit(&code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(zep::PumpMessages(), 1);
}

// Expiry and cancel both make CheckAbort return 1, but only cancel sets the status to -1. With
// kNoDeadline, only the cancel flag can abort.
TEST_F(WaitsTest, CheckAbortTellsCancelFromExpiry) {
  const int slot = timer().Start(100);
  EXPECT_EQ(zep::CheckAbort(slot), 0);
  clock_.clock().Advance(100);
  EXPECT_EQ(zep::CheckAbort(slot), 1);
  EXPECT_EQ(GetErrorStatus(), 0) << "expiry leaves the status alone";
  ZEPUserCancel(1);
  EXPECT_EQ(zep::CheckAbort(zep::CTimer::kNoDeadline), 1);
  EXPECT_EQ(GetErrorStatus(), -1);
  ZEPUserCancel(0);
  timer().Release(slot);
}

// The cancel set inside the window procedure ends the receive within 10 ms with status -1. Because
// the flag, not the status, drives the abort, the send that follows fails at once as well, until
// ZEPUserCancel(0) clears it.
TEST_F(WaitsTest, CancelFromAWindowProcedureStopsTheTransferAndEveryLaterWait) {
  const platform::WindowId window =
      platform::CreateWindow([](platform::WindowId, uint32_t msg, uintptr_t, intptr_t) {
        if (msg == 0x8002) ZEPUserCancel(1);
      });
  EXPECT_TRUE(platform::PostMessage(window, 0x8002, 0, 0));
  uint8_t buffer[16];
  int32_t n = 0;
  const platform::Tick start = Now();
  EXPECT_EQ(ReceiveZep(0, port_, buffer, sizeof buffer, &n, 0, 0), 0);
  EXPECT_EQ(GetErrorStatus(), -1);
  EXPECT_LT(Now() - start, 10u);

  ClearErrorStatus();  // not enough while the flag stays set
  EXPECT_EQ(SendZep(0, port_, "abc", 3, 0, 0), 0);
  EXPECT_EQ(GetErrorStatus(), -1);
  EXPECT_LT(Now() - start, 10u);

  ZEPUserCancel(0);
  ClearErrorStatus();
  line_->TakeFromHost();  // the ENQ written before the cancel was noticed
  linktest::ReceivingPeer peer;
  Attach(peer);
  EXPECT_EQ(SendZep(0, port_, "abc", 3, 0, 0), 1);
  platform::DestroyWindow(window);
}

// Each ReadAvailable moves at most 2048 bytes from the driver and asks for no more than that. A
// call made while unread bytes remain returns their count without reading the port. Only after all
// 2048 are consumed does the next call fetch the remaining 512, and the bytes arrive in their
// original order.
TEST_F(WaitsTest, ReadAvailableNeverReadsPastTheReceiveBuffer) {
  const Bytes burst = Pattern(2560);  // what the driver's queue can hold
  line_->SendToHost(burst);
  zep::CCommPort port(port_, 0);
  ASSERT_EQ(zep::ReadAvailable(port), 2048);
  EXPECT_LE(line_->largest_read_request(), 2048u);
  EXPECT_EQ(line_->pending_to_host(), 512u) << "the rest stays queued";
  EXPECT_EQ(zep::ReadAvailable(port), 2048) << "unread bytes are counted without touching the port";
  Bytes got;
  for (int i = 0; i < 2048; ++i) got.push_back(zep::NextByte());
  ASSERT_EQ(zep::ReadAvailable(port), 512);
  for (int i = 0; i < 512; ++i) got.push_back(zep::NextByte());
  EXPECT_EQ(got, burst);
  EXPECT_EQ(zep::ReadAvailable(port), 0);
}

// Once the line has hung up, ReadAvailable returns -1. Send and receive then fail without the
// clock moving at all.
TEST_F(WaitsTest, VanishedDeviceFailsEveryWaitAtOnce) {
  line_->HangUp();
  zep::CCommPort port(port_, 0);
  EXPECT_EQ(zep::ReadAvailable(port), -1);
  const platform::Tick start = Now();
  EXPECT_EQ(SendZep(0, port_, "abc", 3, 0, 0), 0);
  uint8_t buffer[16];
  int32_t n;
  EXPECT_EQ(ReceiveZep(0, port_, buffer, sizeof buffer, &n, 0, 0), 0);
  EXPECT_EQ(Now() - start, 0u) << "no retries on a dead line";
}

}  // namespace

namespace {

// A window procedure may close the port while a transfer waits; the
// transfer's later port calls then fail at once and touch the line no more.
TEST_F(WaitsTest, PortClosedFromAWindowProcedureFailsTheTransferAtItsNextStep) {
  struct Case {
    const char* name;
    std::function<int32_t(int32_t port)> transfer;
  };
  uint8_t buffer[16];
  int32_t n = 0;
  const Case cases[] = {
      {"SendZep to a silent receiver",
       [](int32_t port) { return SendZep(0, port, "abc", 3, 0, 0); }},
      {"ReceiveZep from a silent sender",
       [&](int32_t port) { return ReceiveZep(0, port, buffer, sizeof buffer, &n, 0, 0); }},
  };
  for (const Case& c : cases) {
    // Records how much had been written to the line at the moment the handler closed the port, so
    // the test can show nothing was written after it.
    size_t written_at_close = 0;
    const int32_t port = port_;
    const platform::WindowId window =
        platform::CreateWindow([&, port](platform::WindowId, uint32_t msg, uintptr_t, intptr_t) {
          if (msg != 0x8003) return;
          CloseZep(port);
          written_at_close = line_->written().size();
        });
    EXPECT_TRUE(platform::PostMessage(window, 0x8003, 0, 0));
    const platform::Tick start = Now();
    EXPECT_EQ(c.transfer(port_), 0) << c.name;
    EXPECT_LT(Now() - start, 10u) << c.name;
    EXPECT_EQ(line_->written().size(), written_at_close) << c.name << ": nothing after the close";
    // A close is not a cancel, so the status stays 0.
    EXPECT_EQ(GetErrorStatus(), 0) << c.name;
    platform::DestroyWindow(window);
    // The port is reopened for the next case, and so that the fixture still has an open port.
    port_ = OpenZepByName(kPortName);
    ASSERT_NE(port_, ZEP_INVALID_PORT);
  }
}

}  // namespace

namespace {

// No exception crosses into a C caller: one thrown by a window procedure
// that a wait runs ends the transfer as a failure, with its deadline slots
// given back and the owner window restored.
TEST_F(WaitsTest, ExceptionFromAWindowProcedureEndsTheTransferAsAFailure) {
  const platform::WindowId owner = platform::CreateWindow({});
  struct Case {
    const char* name;
    std::function<bool(int32_t port)> failed;
  };
  // Sized for a 2048-byte packet plus the two checksum bytes, which the data frame recognizer
  // stores after the data.
  uint8_t buffer[2050];
  int32_t n = 0;
  uint16_t length = 0, block = 1;
  const Case cases[] = {
      {"SendZep", [&](int32_t p) { return SendZep(owner, p, "abc", 3, 0, 0) == 0; }},
      {"SendZep1Packet",
       [&](int32_t p) { return SendZep1Packet(owner, p, "abc", 3, 0xFFFF) == 0; }},
      {"ReceiveZep", [&](int32_t p) { return ReceiveZep(owner, p, buffer, 64, &n, 500, 0) == 0; }},
      {"ReceiveZepRapid",
       [&](int32_t p) { return ReceiveZepRapid(owner, p, buffer, 64, &n, 500, 0) == 0; }},
      {"ReceiveZep2", [&](int32_t p) { return ReceiveZep2(owner, p, &n, 500, 0) == nullptr; }},
      {"ReceiveZep1Packet",
       [&](int32_t p) { return ReceiveZep1Packet(owner, p, buffer, &length, &block) == 0; }},
  };
  for (const Case& c : cases) {
    const platform::WindowId thrower =
        platform::CreateWindow([](platform::WindowId, uint32_t msg, uintptr_t, intptr_t) {
          // Each case gets a new throwing window, so the throw happens inside that case's transfer
          // wait.
          if (msg == 0x8006) throw std::runtime_error("from the host");
        });
    EXPECT_TRUE(platform::PostMessage(thrower, 0x8006, 0, 0));
    bool failed = false;
    EXPECT_NO_THROW(failed = c.failed(port_)) << c.name;
    EXPECT_TRUE(failed) << c.name;
    // After the failure, no deadline slot may still be held, and the owner window must be enabled
    // again.
    EXPECT_EQ(timer().InUse(), 0) << c.name;
    EXPECT_TRUE(platform::IsWindowEnabled(owner)) << c.name;
    platform::DestroyWindow(thrower);
  }
  platform::DestroyWindow(owner);
}

}  // namespace

namespace {

// A far end that never stops sending and is never behind: whenever the host
// looks, more noise is waiting, and the time the bytes took on the wire has
// passed. Never a frame.
class Babbler : public platform::LinePeer {
 public:
  // Drains whatever the host wrote, queues 64 bytes of noise and advances the clock by one tick.
  // Each time the host looks, there is new input and time has passed.
  void Run(platform::MemoryLine& line, platform::Tick /*now*/) override {
    (void)line.TakeFromHost();
    line.SendToHost(Bytes(64, 0x55));
    platform::CurrentClock().Sleep(1);
  }
};

// Continuous input that never forms a frame must not extend any wait. Each call still fails within
// the same limit it would have on a silent line.
TEST_F(WaitsTest, FarEndThatNeverStopsTalkingCannotHoldAWaitPastItsLimit) {
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    uint32_t limit_ms;  // as on a silent line
  };
  const Case cases[] = {
      {"SendZep", [this] { return SendZep(0, port_, "abc", 3, 0, 0); }, 22100},
      {"ReceiveZep",
       [this] {
         uint8_t buffer[64];
         int32_t n = 0;
         return ReceiveZep(0, port_, buffer, sizeof buffer, &n, 0, 0);
       },
       20100},
      {"ReceiveZep2",
       [this] {
         int32_t n = 0;
         void* block = ReceiveZep2(0, port_, &n, 0, 0);
         std::free(block);
         // The block is released with std::free, and success is mapped to 1 so this case fits the
         // same int32_t shape as the others.
         return block != nullptr ? 1 : 0;
       },
       20100},
  };
  Babbler babbler;
  line_->SetPeer(&babbler);
  for (const Case& c : cases) {
    const platform::Tick start = Now();
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_LT(Now() - start, c.limit_ms) << c.name;
  }
  // The peer is detached before babbler goes out of scope.
  line_->SetPeer(nullptr);
}

}  // namespace
