// The receiving side over an in-memory line in virtual time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "link_fixture.h"
#include "linklib/linklib_exports.h"
#include "linklib/packet.h"
#include "linklib/wire.h"
#include "platform/windows.h"

namespace {

using linktest::Bytes;
using linktest::ControlFrameBytes;
using linktest::DataFrameBytes;
using linktest::Hex;
using linktest::Pattern;
using linktest::SendingPeer;

class ReceiveTest : public linktest::LinkFixture {
 protected:
  // dest_ is filled with 0xEE before each call so bytes the receiver did not write stay visible.
  // The capacity may be smaller than the buffer. A timeout_ms of 0 sets no overall limit, so only
  // the step waits end a silent receive.
  int32_t Receive(bool rapid = false, int32_t capacity = 65536, uint32_t timeout_ms = 0) {
    dest_.assign(65536, 0xEE);
    auto fn = rapid ? ReceiveZepRapid : ReceiveZep;
    return fn(0, port_, dest_.data(), capacity, &length_, timeout_ms, 0);
  }
  Bytes Received() const { return Bytes(dest_.begin(), dest_.begin() + length_); }
  // Control codes the host wrote, in order.
  std::vector<uint8_t> HostCodes() {
    // Reparses everything the host has written on the line so far, keeping control frames only;
    // data frames are skipped.
    linktest::FrameParser parser;
    parser.Feed(line_->written());
    std::vector<uint8_t> codes;
    while (auto f = parser.Next())
      if (f->control) codes.push_back(f->code);
    return codes;
  }

  SendingPeer peer_;
  Bytes dest_;
  int32_t length_ = -1;
};

// The 5000-byte message comes as three packets, and each is answered with SYN then ACK, giving the
// six codes.
TEST_F(ReceiveTest, BlocksOneTwoAndLastAreConcatenated) {
  const Bytes message = Pattern(5000);
  peer_ = SendingPeer(SendingPeer::MessageFrames(message));
  Attach(peer_);
  ASSERT_EQ(Receive(), 1);
  EXPECT_EQ(Received(), message);
  EXPECT_EQ(HostCodes(), (std::vector<uint8_t>{0x16, 0x06, 0x16, 0x06, 0x16, 0x06}));
}

// Noise and the bytes ahead of the data frame must be skipped; only the received message is
// checked here.
TEST_F(ReceiveTest, NoiseAndWholeControlFramesBeforeTheDataFrameAreSkipped) {
  Bytes frame = Hex("FF 13 00 96 82 06 00 00 96 82 05 96 81 00");
  const Bytes data = DataFrameBytes(0xFFFF, Pattern(40));
  frame.insert(frame.end(), data.begin(), data.end());
  peer_.preamble_noise = Hex("55 AA 00 96 00");
  peer_.Add(frame);
  Attach(peer_);
  ASSERT_EQ(Receive(), 1);
  EXPECT_EQ(Received(), Pattern(40));
}

TEST_F(ReceiveTest, RejectedFrameGetsNoAckAndAGoodSecondAttemptIsAccepted) {
  struct Case {
    const char* name;
    Bytes first;
  };
  Bytes oversized = Hex("00 96 81 10 FF FF 01 40 FE 01 08");  // length 2049
  oversized.resize(oversized.size() + 2051, 0);
  const Case cases[] = {
      {"bad checksum", DataFrameBytes(0xFFFF, Pattern(300), 1)},
      {"length field of 2049", oversized},
  };
  for (const auto& c : cases) {
    // line_->written() accumulates across cases, so written_before marks where this case's host
    // writes begin. FlushZep at the end drops leftover bytes so the next case starts empty.
    line_->TakeFromHost();
    peer_ = SendingPeer();
    peer_.Add(c.first, DataFrameBytes(0xFFFF, Pattern(300)));
    Attach(peer_);
    const size_t written_before = line_->written().size();
    ASSERT_EQ(Receive(), 1) << c.name;
    EXPECT_EQ(Received(), Pattern(300)) << c.name;
    // Two SYNs and one ACK: the host asks again after the bad frame but acknowledges only the good
    // copy.
    EXPECT_EQ(peer_.syns, 2) << c.name;
    EXPECT_EQ(peer_.acks, 1) << c.name;
    const Bytes after(line_->written().begin() + written_before, line_->written().end());
    linktest::FrameParser parser;
    parser.Feed(after);
    std::vector<uint8_t> codes;
    while (auto f = parser.Next()) codes.push_back(f->code);
    EXPECT_EQ(codes, (std::vector<uint8_t>{0x16, 0x16, 0x06}))
        << c.name << ": no ACK for the bad frame";
    FlushZep(port_);
  }
}

// Block 1 is taken and acknowledged. Block 3 skips block 2, so that packet gets no ACK, only a
// second SYN, and the whole message fails with length 0.
TEST_F(ReceiveTest, BlocksOneThenThreeFailAtTheSecondPacketWithoutAck) {
  peer_.Add(DataFrameBytes(1, Pattern(2048)));
  peer_.Add(DataFrameBytes(3, Pattern(10)));
  Attach(peer_);
  EXPECT_EQ(Receive(), 0);
  EXPECT_EQ(length_, 0);
  EXPECT_EQ(peer_.acks, 1);
  EXPECT_EQ(HostCodes(), (std::vector<uint8_t>{0x16, 0x06, 0x16, 0x16}));
}

TEST_F(ReceiveTest, ReceiveZep1PacketBlockRule) {
  struct Case {
    uint16_t frame_block;
    int32_t result;
    uint16_t block_after;
  };
  // With an expected block of 5, a frame of block 5 or 0xFFFF succeeds and block 4 fails. The
  // block variable stays 5 in every case, and the length is 7 even on failure, so the frame is
  // read in full before its block is checked.
  const Case cases[] = {{5, 1, 5}, {0xFFFF, 1, 0xFFFF}, {4, 0, 5}};
  for (const auto& c : cases) {
    FlushZep(port_);
    peer_ = SendingPeer();
    peer_.Add(DataFrameBytes(c.frame_block, Pattern(7)));
    Attach(peer_);
    uint8_t buffer[2050];
    uint16_t length = 0;
    uint16_t block = 5;
    EXPECT_EQ(ReceiveZep1Packet(0, port_, buffer, &length, &block), c.result) << c.frame_block;
    EXPECT_EQ(block, c.block_after) << c.frame_block;
    EXPECT_EQ(length, 7) << c.frame_block;
  }
}

// Without an ENQ the host never sends SYN. ReceiveZepRapid gives up after 2 s and the other
// receivers after 20 s, each with length 0 and status 0.
TEST_F(ReceiveTest, SilentSenderIsGivenUpAfterTwoOrTwentySeconds) {
  struct Case {
    const char* name;
    std::function<int32_t()> receive;
    uint32_t expected_ms;
  };
  const Case cases[] = {
      {"ReceiveZepRapid", [this] { return Receive(true); }, 2000},
      {"ReceiveZep", [this] { return Receive(false); }, 20000},
      {"ReceiveZep2",
       [this] {
         int32_t n = 5;
         void* block = ReceiveZep2(0, port_, &n, 0, 0);
         // ReceiveZep2 reports its size through n; it is copied to length_ so the shared check
         // covers it.
         length_ = n;
         return block != nullptr ? 1 : 0;
       },
       20000},
      {"ReceiveZep1Packet",
       [this] {
         uint8_t buffer[2050];
         uint16_t length = 0, block = 1;
         length_ = 0;
         return ReceiveZep1Packet(0, port_, buffer, &length, &block);
       },
       20000},
  };
  for (const Case& c : cases) {
    const platform::Tick start = Now();
    EXPECT_EQ(c.receive(), 0) << c.name;
    EXPECT_EQ(length_, 0) << c.name;
    // Time is virtual, so the wait must match within 20 ms.
    EXPECT_NEAR(Now() - start, c.expected_ms, 20) << c.name;
    EXPECT_EQ(GetErrorStatus(), 0) << c.name;
  }
  EXPECT_TRUE(line_->written().empty()) << "no SYN without an ENQ";
}

// Plays a sender by the clock: each step goes out once its time (ms after
// the first run) has come and the host has sent at least `after_syns` SYNs.
class ScriptedSender : public platform::LinePeer {
 public:
  struct Step {
    uint32_t at_ms;
    int after_syns;
    Bytes bytes;
  };
  explicit ScriptedSender(std::vector<Step> steps) : steps_(std::move(steps)) {}
  std::function<void()> on_syn;  // runs at each SYN of the host
  int syns = 0;

  // start_ is taken on the first Run, so step times count from when the line first polls the peer.
  // Steps leave in order: a later step waits behind an earlier one even once its own time has
  // come.
  void Run(platform::MemoryLine& line, platform::Tick now) override {
    if (!started_) {
      started_ = true;
      start_ = now;
    }
    parser_.Feed(line.TakeFromHost());
    while (auto f = parser_.Next()) {
      if (!f->control || f->code != 0x16) continue;
      ++syns;
      if (on_syn) on_syn();
    }
    while (!steps_.empty() && now - start_ >= steps_.front().at_ms &&
           syns >= steps_.front().after_syns) {
      line.SendToHost(steps_.front().bytes);
      steps_.erase(steps_.begin());
    }
  }

 private:
  std::vector<Step> steps_;
  linktest::FrameParser parser_;
  bool started_ = false;
  platform::Tick start_ = 0;
};

// The receiver's timing after a packet was announced: only ENQ is answered
// with SYN, the sender's first byte is awaited 10 s in the driver's queue
// (a byte left in our own buffer from before the SYN is not it), the frame
// 20 s, each attempt from its ENQ phase.
TEST_F(ReceiveTest, ReceiverTimingAfterTheSenderAnnouncedAPacket) {
  using Step = ScriptedSender::Step;
  // The 0xAA pushed with the ENQ is in the host's buffer before its SYN and must not count as the
  // sender's first byte. header_only keeps only the first 15 bytes of a data frame.
  const Bytes enq = ControlFrameBytes(0x05);
  Bytes enq_and_stale = enq;
  enq_and_stale.push_back(0xAA);
  Bytes header_only = DataFrameBytes(0xFFFF, Pattern(100));
  header_only.resize(15);
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint32_t expected_ms;
    int expected_syns;
  };
  // Worked timing: with a second ENQ at 12 s, the second SYN goes at 12000 and its 10 s wait for
  // the first byte ends at 22000. A cut frame costs 20 s for the frame plus a 10 s ENQ phase,
  // which ends at about 30002.
  const Case cases[] = {
      {"silent after SYN: 10 s for the first byte, 10 s ENQ phase", {{0, 0, enq}}, 20000, 1},
      {"asks again after 12 s, silent after both SYNs", {{0, 0, enq}, {12000, 0, enq}}, 22000, 2},
      {"a stale byte behind the ENQ is not the data", {{0, 0, enq_and_stale}}, 20000, 1},
      {"stale byte, asks again after 12 s", {{0, 0, enq_and_stale}, {12000, 0, enq}}, 22000, 2},
      {"frame cut short after its header: 20 s for the frame, 10 s ENQ phase",
       {{0, 0, enq}, {0, 1, header_only}},
       30002,
       1},
      {"ACK and SYN are not ENQ: the phase ends between 1 s waits",
       {{0, 0, ControlFrameBytes(0x06)}, {500, 0, ControlFrameBytes(0x16)}},
       20500,
       0},
  };
  // Each case clears what the last one left. The peer is detached at the end because sender is
  // destroyed when the iteration ends.
  for (const Case& c : cases) {
    FlushZep(port_);
    line_->TakeFromHost();
    ScriptedSender sender(c.steps);
    line_->SetPeer(&sender);
    const platform::Tick start = Now();
    EXPECT_EQ(Receive(), 0) << c.name;
    EXPECT_NEAR(Now() - start, c.expected_ms, 20) << c.name;
    EXPECT_EQ(sender.syns, c.expected_syns) << c.name;
    EXPECT_EQ(GetErrorStatus(), 0) << c.name;
    line_->SetPeer(nullptr);
  }
}

TEST_F(ReceiveTest, CancelDuringTheDataWaitEndsItAtOnce) {
  ScriptedSender sender({{0, 0, ControlFrameBytes(0x05)}});
  // The cancel is raised as the host's SYN arrives, so the wait for data ends within 10 ms with
  // status -1. ZEPUserCancel(0) clears it again for later tests.
  sender.on_syn = [] { ZEPUserCancel(1); };
  line_->SetPeer(&sender);
  const platform::Tick start = Now();
  EXPECT_EQ(Receive(), 0);
  EXPECT_LT(Now() - start, 10u);
  EXPECT_EQ(sender.syns, 1);
  EXPECT_EQ(GetErrorStatus(), -1);
  ZEPUserCancel(0);
  line_->SetPeer(nullptr);
}

TEST_F(ReceiveTest, MessageFitsACapacityOfExactlyItsSize) {
  struct Case {
    int32_t capacity;
    int32_t result;
  };
  // A capacity of exactly 300 takes the 300-byte packet; 299 fails with length 0, yet the packet
  // is acknowledged either way.
  for (const Case c : {Case{300, 1}, Case{299, 0}}) {
    FlushZep(port_);
    peer_ = SendingPeer();
    peer_.Add(DataFrameBytes(0xFFFF, Pattern(300)));
    Attach(peer_);
    EXPECT_EQ(Receive(false, c.capacity), c.result) << c.capacity;
    EXPECT_EQ(length_, c.result ? 300 : 0) << c.capacity;
    EXPECT_EQ(peer_.acks, 1) << c.capacity << ": acknowledged, fitting or not";
  }
}

TEST_F(ReceiveTest, OverallLimitEndsTheMessageBetweenPackets) {
  struct Case {
    const char* name;
    std::function<int32_t()> receive;
  };
  // A 60 ms limit lets two of the three packets be acknowledged and then ends the message between
  // packets with length 0. ReceiveZep2's block is freed in case it is not null.
  const Case cases[] = {
      {"ReceiveZep", [this] { return Receive(false, 65536, 60); }},
      {"ReceiveZepRapid", [this] { return Receive(true, 65536, 60); }},
      {"ReceiveZep2",
       [this] {
         void* block = ReceiveZep2(0, port_, &length_, 60, 0);
         std::free(block);
         return block != nullptr ? 1 : 0;
       }},
  };
  for (const Case& c : cases) {
    FlushZep(port_);
    peer_ = SendingPeer(SendingPeer::MessageFrames(Pattern(5000)));
    Attach(peer_);
    EXPECT_EQ(c.receive(), 0) << c.name;
    EXPECT_EQ(length_, 0) << c.name;
    EXPECT_EQ(peer_.acks, 2) << c.name;
  }
}

// A status that turns non-zero during an attempt stops the packet there: no
// second attempt, not even one more wait step.
TEST_F(ReceiveTest, StatusSetDuringAnAttemptStopsThePacket) {
  // Counts pump-hook calls after the window procedure sets status 5; -1 means the message has not
  // been handled yet. Exactly 1 shows the receive stopped at that pump.
  int pumps_since = -1;
  platform::SetPumpHook([&pumps_since] {
    if (pumps_since >= 0) ++pumps_since;
  });
  const platform::WindowId window =
      platform::CreateWindow([&pumps_since](platform::WindowId, uint32_t msg, uintptr_t, intptr_t) {
        if (msg != 0x8005) return;
        SetErrorStatus(5);
        pumps_since = 0;
      });
  ScriptedSender sender({{0, 0, ControlFrameBytes(0x05)}});
  sender.on_syn = [window] { EXPECT_TRUE(platform::PostMessage(window, 0x8005, 0, 0)); };
  line_->SetPeer(&sender);
  EXPECT_EQ(Receive(), 0);
  EXPECT_EQ(sender.syns, 1);
  EXPECT_EQ(GetErrorStatus(), 5);
  EXPECT_EQ(pumps_since, 1) << "only the pump that set the status";
  platform::SetPumpHook(nullptr);
  platform::DestroyWindow(window);
  line_->SetPeer(nullptr);
}

// With an invalid port every receiver fails before touching the line. The status keeps its value
// of 77, and the block number is unchanged.
TEST_F(ReceiveTest, InvalidHandleFailsEveryReceiverAndLeavesTheStatusAlone) {
  SetErrorStatus(77);
  uint8_t buffer[2050];
  int32_t n = 5;
  EXPECT_EQ(ReceiveZep(0, ZEP_INVALID_PORT, buffer, 100, &n, 0, 0), 0);
  EXPECT_EQ(ReceiveZepRapid(0, ZEP_INVALID_PORT, buffer, 100, &n, 0, 0), 0);
  EXPECT_EQ(ReceiveZep2(0, ZEP_INVALID_PORT, &n, 0, 0), nullptr);
  uint16_t length = 0, block = 1;
  EXPECT_EQ(ReceiveZep1Packet(0, ZEP_INVALID_PORT, buffer, &length, &block), 0);
  EXPECT_EQ(GetErrorStatus(), 77);
  EXPECT_EQ(block, 1);
  EXPECT_TRUE(line_->written().empty());
}

// A non-zero status makes every receiver fail before any SYN is sent. ReceiveZep2 still sets n to
// 0.
TEST_F(ReceiveTest, NonZeroStatusFailsEveryReceiverWithoutSyn) {
  peer_.Add(DataFrameBytes(0xFFFF, Pattern(3)));
  Attach(peer_);
  SetErrorStatus(-1);
  EXPECT_EQ(Receive(false), 0);
  EXPECT_EQ(Receive(true), 0);
  int32_t n = 5;
  EXPECT_EQ(ReceiveZep2(0, port_, &n, 0, 0), nullptr);
  EXPECT_EQ(n, 0);
  uint8_t buffer[2050];
  uint16_t length = 0, block = 1;
  EXPECT_EQ(ReceiveZep1Packet(0, port_, buffer, &length, &block), 0);
  EXPECT_TRUE(line_->written().empty());
}

// 8193 bytes need a second 8K step, so the block is 16384 bytes. Its tail past the message must be
// zero, and reading it checks the size under AddressSanitizer.
TEST_F(ReceiveTest, ReceiveZep2GrowsAZeroFilledBlockIn8KSteps) {
  const Bytes message = Pattern(8193);
  peer_ = SendingPeer(SendingPeer::MessageFrames(message));
  Attach(peer_);
  int32_t n = 0;
  auto* block = static_cast<uint8_t*>(ReceiveZep2(0, port_, &n, 0, 0));
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(n, 8193);
  EXPECT_EQ(Bytes(block, block + n), message);
  EXPECT_EQ(Bytes(block + 8193, block + 16384),
            Bytes(16384 - 8193, 0));  // ASan: the block is 16384
  std::free(block);
}

// A successful empty transfer also returns null, and the packet is still acknowledged; only n and
// the status tell it from a failure.
TEST_F(ReceiveTest, ReceiveZep2OfAnEmptyMessageIsNullAfterASuccessfulTransfer) {
  peer_.Add(DataFrameBytes(0xFFFF, {}));
  Attach(peer_);
  int32_t n = 5;
  EXPECT_EQ(ReceiveZep2(0, port_, &n, 0, 0), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(peer_.acks, 1);
}

TEST_F(ReceiveTest, BytesLeftInTheReceiveBufferAreTheNextCallsFirstBytes) {
  line_->SendToHost(Hex("00 00 00 00 00 96 82 05 00 00 00 00 00 96 82 16"));
  zep::CCommPort port(port_, 0);
  uint8_t code = 0;
  // Both frames were sent together and the first call reads them into the port's buffer, so the
  // line is empty and the second call finds 0x16 there. FlushZep drops that buffer as well.
  ASSERT_EQ(zep::ReceiveControlFrame(port, &code, 1000), 1);
  EXPECT_EQ(code, 0x05);
  EXPECT_EQ(line_->pending_to_host(), 0u) << "the second frame was read with the first";
  ASSERT_EQ(zep::ReceiveControlFrame(port, &code, 1000), 1);
  EXPECT_EQ(code, 0x16);

  line_->SendToHost(Hex("00 00 00 00 00 96 82 05 00 00 00 00 00 96 82 16"));
  ASSERT_EQ(zep::ReceiveControlFrame(port, &code, 1000), 1);
  FlushZep(port_);
  EXPECT_EQ(zep::ReceiveControlFrame(port, &code, 1000), 0) << "FlushZep dropped the rest";
}

TEST_F(ReceiveTest, OwnerWindowIsRestoredAfterSuccessAndFailure) {
  bool during = true;
  const platform::WindowId owner = platform::CreateWindow({});
  // Wraps the sending peer to record whether the owner window was disabled on every run of the
  // line.
  struct Probe : platform::LinePeer {
    Probe(platform::WindowId w, bool& seen, SendingPeer& p) : window(w), during(seen), inner(p) {}
    void Run(platform::MemoryLine& line, platform::Tick now) override {
      during = during && !platform::IsWindowEnabled(window);
      linktest::MemoryPeer(inner).Run(line, now);
    }
    platform::WindowId window;
    bool& during;
    SendingPeer& inner;
  } probe(owner, during, peer_);
  line_->SetPeer(&probe);
  dest_.assign(100, 0);
  int32_t n = 0;
  // Across all four mixes of enabled state and success, the owner's enabled state after the call
  // is what it was before.
  for (bool enabled : {true, false}) {
    for (bool succeed : {true, false}) {
      peer_ = SendingPeer();
      if (succeed) peer_.Add(DataFrameBytes(0xFFFF, Pattern(3)));
      platform::EnableWindow(owner, enabled);
      EXPECT_EQ(ReceiveZepRapid(owner, port_, dest_.data(), 100, &n, 0, 0), succeed ? 1 : 0);
      EXPECT_EQ(platform::IsWindowEnabled(owner), enabled);
    }
  }
  EXPECT_TRUE(during) << "disabled while the transfer ran";
  platform::DestroyWindow(owner);
}

// The peer hangs up right after its ENQ. The receive must fail within 10 ms instead of running its
// step waits.
TEST_F(ReceiveTest, SenderThatHangsUpEndsTheWaitAtOnce) {
  struct HangUpPeer : platform::LinePeer {
    void Run(platform::MemoryLine& line, platform::Tick) override {
      line.SendToHost(ControlFrameBytes(0x05));
      line.HangUp();
    }
  } hang_up;
  line_->SetPeer(&hang_up);
  const platform::Tick start = Now();
  EXPECT_EQ(Receive(), 0);
  EXPECT_LT(Now() - start, 10u) << "a vanished device is not waited on";
}

}  // namespace
