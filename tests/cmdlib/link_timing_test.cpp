// The command library over the real link core, in virtual time: an organizer
// on an in-memory line that talks at 9600 bps, as slow as the slowest line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cmdlib/library_state.h"
#include "cmdlib/system_commands.h"
#include "far_end.h"
#include "linklib/link_state.h"
#include "linklib/linklib_exports.h"
#include "platform/clock.h"
#include "platform/memory_line.h"
#include "platform/serial.h"

namespace {

using linktest::Bytes;
using linktest::ControlFrameBytes;
using linktest::DataFrameBytes;

constexpr uint32_t kBitsPerSecond = 9600;
constexpr uint32_t kBitsPerByte = 11;  // start, 8 data, parity, stop
constexpr uint64_t kByteMicros = (kBitsPerByte * 1000000 + kBitsPerSecond - 1) / kBitsPerSecond;
constexpr uint32_t kTurnaroundMs = 20;  // the organizer's time to react to a frame

// Takes one message from the host, then answers with `reply`, its bytes
// leaving no faster than the line carries them.
class PacedOrganizer : public platform::LinePeer {
 public:
  explicit PacedOrganizer(Bytes reply) : reply_(linktest::SendingPeer::MessageFrames(reply)) {}

  void Run(platform::MemoryLine& line, platform::Tick now) override {
    parser_.Feed(line.TakeFromHost());
    while (auto frame = parser_.Next()) OnFrame(*frame, now);
    if (announce_at_ && platform::DeadlinePassed(now, *announce_at_)) {
      announce_at_.reset();
      Queue(now, ControlFrameBytes(0x05));
    }
    Release(line, now);
  }
  bool done() const { return next_ == reply_.size(); }

 private:
  void OnFrame(const linktest::Frame& frame, platform::Tick now) {
    const platform::Tick at = now + kTurnaroundMs;
    if (!frame.control) {  // the host's command: ACK, then our first packet
      Queue(at, ControlFrameBytes(0x06));
      announce_at_ = at + 50;
    } else if (frame.code == 0x05) {
      Queue(at, ControlFrameBytes(0x16));
    } else if (frame.code == 0x16 && next_ < reply_.size()) {
      Queue(at, reply_[next_]);
    } else if (frame.code == 0x06 && next_ < reply_.size() && ++next_ < reply_.size()) {
      announce_at_ = at + 50;  // the pause after an acknowledged packet
    }
  }
  void Queue(platform::Tick at, const Bytes& bytes) {
    for (uint8_t b : bytes) out_.push_back({at, b});
  }
  // Bytes go one after another at the line's speed, none before its time.
  void Release(platform::MemoryLine& line, platform::Tick now) {
    if (!started_) {
      started_ = true;
      origin_ = now;
    }
    const uint64_t now_us = static_cast<uint64_t>(now - origin_) * 1000;
    Bytes due;
    while (!out_.empty()) {
      const uint64_t at_us = std::max<uint64_t>(
          static_cast<uint64_t>(out_.front().at - origin_) * 1000, line_free_us_);
      if (at_us > now_us) break;
      due.push_back(out_.front().byte);
      out_.pop_front();
      line_free_us_ = at_us + kByteMicros;
    }
    if (!due.empty()) line.SendToHost(due);
  }

  struct Due {
    platform::Tick at;
    uint8_t byte;
  };
  std::vector<Bytes> reply_;
  size_t next_ = 0;
  linktest::FrameParser parser_;
  std::deque<Due> out_;
  std::optional<platform::Tick> announce_at_;
  bool started_ = false;
  platform::Tick origin_ = 0;
  uint64_t line_free_us_ = 0;
};

void* RealLink(const char* name) {
  static const std::map<std::string, void*> exports = {
      {"SendZep", reinterpret_cast<void*>(&SendZep)},
      {"ReceiveZep", reinterpret_cast<void*>(&ReceiveZep)},
      {"ReceiveZepRapid", reinterpret_cast<void*>(&ReceiveZepRapid)},
      {"ReceiveZep1Packet", reinterpret_cast<void*>(&ReceiveZep1Packet)},
      {"OpenZep", reinterpret_cast<void*>(&OpenZep)},
      {"OpenZepByName", reinterpret_cast<void*>(&OpenZepByName)},
      {"CloseZep", reinterpret_cast<void*>(&CloseZep)},
      {"FlushZep", reinterpret_cast<void*>(&FlushZep)},
      {"GetErrorStatus", reinterpret_cast<void*>(&GetErrorStatus)},
      {"SetErrorStatus", reinterpret_cast<void*>(&SetErrorStatus)},
      {"ClearErrorStatus", reinterpret_cast<void*>(&ClearErrorStatus)},
      {"GetMessageID", reinterpret_cast<void*>(&GetMessageID)},
      {"SetMessageID", reinterpret_cast<void*>(&SetMessageID)},
      {"OutputMessage", reinterpret_cast<void*>(&OutputMessage)},
      {"SendZep1Packet", reinterpret_cast<void*>(&SendZep1Packet)},
      {"ZEPUserCancel", reinterpret_cast<void*>(&ZEPUserCancel)},
      {"ZEPSetSpeed", reinterpret_cast<void*>(&ZEPSetSpeed)},
      {"ZEPSetDialogue", reinterpret_cast<void*>(&ZEPSetDialogue)},
      {"SendZepRequest", reinterpret_cast<void*>(&SendZepRequest)},
  };
  auto it = exports.find(name);
  return it == exports.end() ? nullptr : it->second;
}

class LinkTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zep::ResetState();
    tpx::ResetLibraryState();
    platform::RegisterInProcessLine(kPortName, line_);
    static int module_token = 0;
    ASSERT_EQ(tpx::Init(0, &module_token, RealLink), 1);
    ASSERT_EQ(tpx::Connection()->Open(kPortName), 1);
  }
  void TearDown() override {
    tpx::ResetLibraryState();
    platform::UnregisterInProcessLine(kPortName);
  }

  static constexpr const char* kPortName = "COM44";
  platform::ScopedVirtualClock clock_{1000};
  std::shared_ptr<platform::MemoryLine> line_ = std::make_shared<platform::MemoryLine>();
};

// The largest block the library accepts, 512 KB, takes some ten minutes at
// 9600 bps; it must arrive whole.
TEST_F(LinkTimingTest, LargestDeviceBlockArrivesAt9600Bps) {
  const Bytes block = linktest::Pattern(tpx::kQimAllCapacity, 3);
  PacedOrganizer organizer(block);
  line_->SetPeer(&organizer);
  const platform::Tick start = platform::TickCount();
  void* received = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(tpx::WsysReceiveQimAll(&received, &length), 1)
      << "gave up after " << (platform::TickCount() - start) / 1000 << " s";
  const uint32_t seconds = (platform::TickCount() - start) / 1000;
  EXPECT_TRUE(organizer.done());
  ASSERT_EQ(length, block.size());
  EXPECT_TRUE(Bytes(static_cast<uint8_t*>(received), static_cast<uint8_t*>(received) + length) ==
              block);
  std::free(received);
  // The line's own floor: 2089 bytes a packet with ENQ, SYN and ACK, 11 bits each.
  EXPECT_GT(seconds, 256u * 2089u * kBitsPerByte / kBitsPerSecond) << "paced as the line is";
  EXPECT_LT(seconds, tpx::kQimAllTimeoutMs / 1000);
  line_->SetPeer(nullptr);
}

}  // namespace
