// The organizer's link on an in-memory line in virtual time: a scripted host
// byte by byte, and every reading of what the protocol leaves open.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orgsim/frame_encoder.h"
#include "orgsim/frame_recognizer.h"
#include "orgsim/repro_request.h"
#include "orgsim/routine_image.h"
#include "orgsim/virtual_organizer.h"
#include "platform/clock.h"
#include "platform/memory_line.h"

namespace orgsim {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::Tick;

const Bytes kEnq = {0x00, 0x00, 0x00, 0x00, 0x00, 0x96, 0x82, 0x05};
const Bytes kSyn = {0x00, 0x00, 0x00, 0x00, 0x00, 0x96, 0x82, 0x16};
const Bytes kAck = {0x00, 0x00, 0x00, 0x00, 0x00, 0x96, 0x82, 0x06};
// The loader's ready query (op 2, twelve bytes) as the last packet of its message.
const Bytes kReadyFrame = {0x00, 0x00, 0x00, 0x00, 0x00, 0x96, 0x81, 0x10, 0xFF, 0xFF,
                           0x01, 0x40, 0xFE, 0x0C, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
// "WSYS LINK" and its zero, the opening message, as the organizer sends it.
const Bytes kOpeningFrame = {0x00, 0x00, 0x00, 0x00, 0x00, 0x96, 0x81, 0x10, 0xFF,
                             0xFF, 0x01, 0x40, 0xFE, 0x0A, 0x00, 0x57, 0x53, 0x59,
                             0x53, 0x20, 0x4C, 0x49, 0x4E, 0x4B, 0x00, 0xA4, 0x02};

Variant Named(std::string_view name) {
  const auto variant = VariantByName(name);
  EXPECT_TRUE(variant) << name;
  return variant.value_or(Variant{});
}

Config LoaderConfig(Variant variant = {}) {
  Config c;
  c.start_in_loader = true;
  c.flash_banks = 16;
  c.variant = variant;
  return c;
}

// The host's end of the line, driven by the test one millisecond at a time.
class ScriptedHost {
 public:
  explicit ScriptedHost(Config config) : organizer_(std::move(config)), line_(&organizer_) {
    EXPECT_TRUE(line_.ApplyLineSettings());
    organizer_.HostOpened();
    Take();
  }

  Tick now() { return clock_.clock().Now(); }
  VirtualOrganizer& organizer() { return organizer_; }

  void Send(const Bytes& bytes) {
    line_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Take();
  }
  void Wait(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
      clock_.clock().Advance(1);
      Take();
    }
  }
  // Reads on until `frame`, waiting at most `limit` ms for it; the time it
  // arrived. What was read is read: the next call looks after it.
  std::optional<Tick> WaitFor(const Bytes& frame, uint32_t limit) {
    for (uint32_t i = 0;; ++i) {
      const auto begin = received_.begin() + static_cast<ptrdiff_t>(read_);
      const auto found = std::search(begin, received_.end(), frame.begin(), frame.end(),
                                     [](const auto& got, uint8_t b) { return got.second == b; });
      if (found != received_.end()) {
        read_ = static_cast<size_t>(found - received_.begin()) + frame.size();
        return received_[read_ - 1].first;
      }
      if (i == limit) return std::nullopt;
      Wait(1);
    }
  }
  // When each whole `frame` arrived, in order.
  std::vector<Tick> Arrivals(const Bytes& frame) const {
    std::vector<Tick> times;
    if (received_.size() < frame.size()) return times;
    for (size_t i = 0; i + frame.size() <= received_.size(); ++i) {
      if (std::equal(frame.begin(), frame.end(), received_.begin() + static_cast<ptrdiff_t>(i),
                     [](uint8_t b, const auto& got) { return b == got.second; })) {
        times.push_back(received_[i + frame.size() - 1].first);
      }
    }
    return times;
  }
  // When each byte read so far arrived, in order.
  std::vector<Tick> ByteTimes() const {
    std::vector<Tick> times;
    for (const auto& got : received_) times.push_back(got.first);
    return times;
  }
  Bytes Received() const {
    Bytes bytes;
    for (const auto& got : received_) bytes.push_back(got.second);
    return bytes;
  }
  void Forget() {
    received_.clear();
    read_ = 0;
  }

  // The host's side of a whole handshake for a one-packet message.
  void SendMessage(const Bytes& message) {
    Forget();
    Send(kEnq);
    ASSERT_TRUE(WaitFor(kSyn, 100)) << "no SYN";
    Send(EncodeDataFrame(0xFFFF, message));
    ASSERT_TRUE(WaitFor(kAck, 100)) << "no ACK";
    Wait(50);
  }
  // Answers the organizer's ENQ with SYN and takes its one-packet message;
  // with `ack` false, the host never acknowledges it.
  Bytes ReceiveMessage(bool ack = true) {
    EXPECT_TRUE(WaitFor(kEnq, 1100)) << "no ENQ";
    Forget();
    Send(kSyn);
    Wait(20);
    FrameRecognizer frames;
    std::optional<Bytes> data;
    for (const uint8_t b : Received()) {
      if (frames.Feed(b) == FrameRecognizer::Event::kData) data = frames.data();
    }
    EXPECT_TRUE(data) << "no data frame after SYN";
    if (ack) Send(kAck);
    return data.value_or(Bytes{});
  }

 private:
  void Take() {
    uint8_t buffer[512];
    int32_t n = 0;
    while ((n = line_.Read(buffer, sizeof buffer)) > 0) {
      for (int32_t i = 0; i < n; ++i) received_.emplace_back(now(), buffer[i]);
    }
  }

  platform::ScopedVirtualClock clock_;  // first: the organizer takes its time from it
  VirtualOrganizer organizer_;
  platform::MemoryLine line_;
  std::vector<std::pair<Tick, uint8_t>> received_;
  size_t read_ = 0;  // what WaitFor has read of received_
};

TEST(Variants, NamesAndReadingsGoBothWays) {
  for (const NamedVariant& named : kNamedVariants) {
    EXPECT_EQ(VariantByName(named.name), named.variant) << named.name;
    EXPECT_EQ(VariantName(named.variant), named.name);
  }
  EXPECT_EQ(VariantByName("specified"), Variant{});
  const Variant forgiving = Named("forgiving");
  EXPECT_TRUE(forgiving.gives_way && forgiving.short_ack_wait && forgiving.holds_cut_frame);
  EXPECT_FALSE(forgiving.twice_corrupts);
  EXPECT_FALSE(VariantByName("Specified"));
  EXPECT_FALSE(VariantByName(""));
  Variant mix;
  mix.gives_way = true;
  mix.twice_corrupts = true;
  EXPECT_EQ(VariantName(mix), "gives-way+twice-corrupts");
}

// The organizer's opening message, sent to a host that plays along as told.
struct SenderCase {
  std::string_view variant;
  uint32_t syn_wait_ms;  // between ENQs while no SYN comes
  uint32_t ack_wait_ms;  // from the data frame to the next attempt's ENQ
  bool gives_way;        // on the host's ENQ: SYN (serves the host) or ENQ again
};
constexpr SenderCase kSenderCases[] = {
    {"specified", 1000, 10000, false},
    {"gives-way", 1000, 10000, true},
    {"short-ack-wait", 300, 500, false},
    {"holds-cut-frame", 1000, 10000, false},
    {"twice-corrupts", 1000, 10000, false},
    {"forgiving", 300, 500, true},
    {"slow-12s", 1000, 10000, false},
    {"slow-25s", 1000, 10000, false},
    {"keeps-input", 1000, 10000, false},
    {"serves-waiting-enq", 1000, 10000, false},
    {"drops-pending-write", 1000, 10000, false},
    {"format-returns-to-loader", 1000, 10000, false},
};

TEST(LinkSender, EveryNamedVariantHasItsCase) {
  for (const NamedVariant& named : kNamedVariants) {
    EXPECT_TRUE(std::any_of(std::begin(kSenderCases), std::end(kSenderCases),
                            [&](const SenderCase& c) { return c.variant == named.name; }))
        << named.name;
  }
}

TEST(LinkSender, RepeatsEnqForTwoPhasesOfTenSeconds) {
  for (const SenderCase& c : kSenderCases) {
    Config config;
    config.variant = Named(c.variant);
    ScriptedHost host(config);
    host.Wait(25000);
    const std::vector<Tick> enqs = host.Arrivals(kEnq);
    ASSERT_GE(enqs.size(), 3u) << c.variant;
    EXPECT_EQ(enqs[0], 0u) << c.variant;
    EXPECT_EQ(enqs[1] - enqs[0], c.syn_wait_ms) << c.variant;
    // Each phase ends with the first wait that reaches 10 s; then the second.
    const size_t per_phase = (10000 + c.syn_wait_ms - 1) / c.syn_wait_ms;
    EXPECT_EQ(enqs.size(), 2 * per_phase) << c.variant << ": then it gives up";
    EXPECT_EQ(host.Arrivals(kOpeningFrame).size(), 0u) << c.variant;
  }
}

TEST(LinkSender, WaitsForAckThenTriesOnceMore) {
  for (const SenderCase& c : kSenderCases) {
    Config config;
    config.variant = Named(c.variant);
    ScriptedHost host(config);
    ASSERT_TRUE(host.WaitFor(kEnq, 0));
    host.Send(kSyn);
    const std::optional<Tick> frame = host.WaitFor(kOpeningFrame, 10);
    ASSERT_TRUE(frame) << c.variant;
    // Nothing from the host: the second attempt begins with ENQ once the wait is over.
    const std::optional<Tick> again = host.WaitFor(kEnq, 20000);
    ASSERT_TRUE(again) << c.variant;
    EXPECT_EQ(*again - *frame, c.ack_wait_ms) << c.variant;
    // A code other than ACK fails the attempt at once, and the second attempt
    // was the last: after it the organizer is silent.
    host.Send(kSyn);
    ASSERT_TRUE(host.WaitFor(kOpeningFrame, 10)) << c.variant;
    host.Send(kSyn);
    host.Forget();
    host.Wait(30000);
    EXPECT_EQ(host.Received(), Bytes{}) << c.variant;
    EXPECT_EQ(host.organizer().GetSummary().opening_messages, 0u) << c.variant;
  }
}

TEST(LinkSender, GivesWayToTheHostsEnqOnlyInItsVariant) {
  for (const SenderCase& c : kSenderCases) {
    Config config;
    config.variant = Named(c.variant);
    ScriptedHost host(config);
    ASSERT_TRUE(host.WaitFor(kEnq, 0));
    host.Forget();
    host.Send(kEnq);  // the host wants to send too
    host.Wait(20);
    EXPECT_EQ(host.Received(), c.gives_way ? kSyn : kEnq) << c.variant;
    if (c.gives_way) {
      host.Send(EncodeDataFrame(0xFFFF, Bytes{'W', 'S', 'Y', 'S', ' ', 'Q', 'U', 'I', 'T', 0}));
      EXPECT_TRUE(host.WaitFor(kAck, 10)) << c.variant << ": served the host";
      EXPECT_EQ(host.organizer().GetSummary().opening_messages, 0u) << "dropped";
      continue;
    }
    // It still waits for SYN for its own message, and sends it.
    host.Send(kSyn);
    ASSERT_TRUE(host.WaitFor(kOpeningFrame, 10)) << c.variant;
    host.Send(kAck);
    host.Wait(60);
    EXPECT_EQ(host.organizer().GetSummary().opening_messages, 1u) << c.variant;
  }
}

// A host that wants to send too and answers every ENQ with its own at once:
// the organizer's ENQs still keep the line's pace (8 bytes at 9600 bps, over
// 9 ms), so its two ENQ phases end after 20 s even where no time passes on
// the line itself.
TEST(LinkSender, EnqAnsweredByEnqKeepsTheLinesPaceAndEnds) {
  ScriptedHost host(Config{});
  constexpr size_t kMostAnswers = 5000;  // more than 20 s of ENQs at that pace
  size_t answered = 0;
  for (uint32_t ms = 0; ms < 25000 && answered < kMostAnswers; ++ms) {
    while (answered < kMostAnswers && host.WaitFor(kEnq, 0)) {
      host.Send(kEnq);
      ++answered;
    }
    host.Wait(1);
  }
  const std::vector<Tick> enqs = host.Arrivals(kEnq);
  ASSERT_GE(enqs.size(), 2u);
  for (size_t i = 1; i < enqs.size(); ++i) ASSERT_GE(enqs[i] - enqs[i - 1], 9u) << "ENQ " << i;
  EXPECT_LT(enqs.back(), 20100u) << "two phases of 10 s, then it gives up";
  EXPECT_EQ(host.organizer().GetSummary().opening_messages, 0u);
}

// A data frame cut short after its header and two of its twelve bytes; the
// rest follows after a delay.
TEST(LinkReceiver, DropsAFrameCutShortAtItsLimitUnlessItHoldsIt) {
  struct Case {
    std::string_view variant;
    uint32_t delay_ms;  // from the frame's first byte to its rest
    bool acked;
  };
  const Case cases[] = {
      {"specified", 19900, true},       {"specified", 20100, false},
      {"holds-cut-frame", 20100, true}, {"holds-cut-frame", 120000, true},
      {"forgiving", 120000, true},      {"short-ack-wait", 20100, false},
  };
  const Bytes head(kReadyFrame.begin(), kReadyFrame.begin() + 17);
  const Bytes rest(kReadyFrame.begin() + 17, kReadyFrame.end());
  for (const Case& c : cases) {
    const std::string what = std::string(c.variant) + " " + std::to_string(c.delay_ms);
    ScriptedHost host(LoaderConfig(Named(c.variant)));
    host.Send(kEnq);
    ASSERT_TRUE(host.WaitFor(kSyn, 0)) << what;
    host.Send(head);
    host.Wait(c.delay_ms);
    host.Forget();
    host.Send(rest);
    host.Wait(10);
    EXPECT_EQ(host.Received(), c.acked ? kAck : Bytes{}) << what;
    host.Wait(50);  // the pause, then the query is acted on
    EXPECT_EQ(host.organizer().GetSummary().ready_queries, c.acked ? 1u : 0u) << what;
    if (c.acked) continue;
    // Dropped: the receiver waits for ENQ again and takes the next attempt.
    host.Send(kEnq);
    EXPECT_TRUE(host.WaitFor(kSyn, 10)) << what;
    host.Send(kReadyFrame);
    EXPECT_TRUE(host.WaitFor(kAck, 10)) << what;
  }
}

TEST(LinkReceiver, WaitsTenSecondsForTheDataFrameAfterSyn) {
  Bytes syn_ack = kSyn;
  syn_ack.insert(syn_ack.end(), kAck.begin(), kAck.end());
  for (const auto& [delay_ms, answer] : {std::pair{9900u, kAck}, {10100u, syn_ack}}) {
    ScriptedHost host(LoaderConfig());
    host.Send(kEnq);
    ASSERT_TRUE(host.WaitFor(kSyn, 0));
    host.Wait(delay_ms);
    host.Forget();
    // In time, the ENQ before the data frame's preamble is skipped; too late,
    // the attempt has failed and the ENQ begins the next one.
    host.Send(kEnq);
    host.Send(kReadyFrame);
    host.Wait(10);
    EXPECT_EQ(host.Received(), answer) << delay_ms;
  }
}

// Block 1 of a longer message, then the next packet after a pause: within
// the two 10-second ENQ phases it continues the message, after them the
// part received is dropped and block 2 has no message to continue.
TEST(LinkReceiver, DropsAPartMessageAfterTwoEnqPhases) {
  for (const auto& [pause_ms, acked] : {std::pair{19000u, true}, {21000u, false}}) {
    ScriptedHost host(LoaderConfig());
    host.Send(kEnq);
    ASSERT_TRUE(host.WaitFor(kSyn, 0));
    host.Send(EncodeDataFrame(1, Bytes(2048, 0x00)));
    ASSERT_TRUE(host.WaitFor(kAck, 10));
    host.Wait(pause_ms);
    host.Send(kEnq);
    ASSERT_TRUE(host.WaitFor(kSyn, 1000)) << pause_ms;
    host.Forget();
    host.Send(EncodeDataFrame(2, Bytes(16, 0x00)));
    host.Wait(10);
    EXPECT_EQ(host.Received(), acked ? kAck : Bytes{}) << pause_ms;
  }
}

Bytes Request(uint8_t op, uint16_t p1 = 0, uint16_t p2 = 0, uint16_t entry = 0) {
  Bytes r(12, 0);
  r[0] = op;
  r[2] = static_cast<uint8_t>(p1);
  r[3] = static_cast<uint8_t>(p1 >> 8);
  r[4] = static_cast<uint8_t>(p2);
  r[5] = static_cast<uint8_t>(p2 >> 8);
  r[10] = static_cast<uint8_t>(entry);
  r[11] = static_cast<uint8_t>(entry >> 8);
  return r;
}

TEST(LinkTakenTwice, AReadyQueryAnsweredIsNewAWriteRequestRepeatedIsTakenTwice) {
  ScriptedHost host(LoaderConfig());
  const Bytes ready = Request(kReproOpReady);
  host.SendMessage(ready);
  EXPECT_EQ(host.ReceiveMessage(), Bytes{0x00});
  host.Wait(60);
  host.SendMessage(ready);
  EXPECT_EQ(host.ReceiveMessage(), Bytes{0x00});
  host.Wait(60);
  EXPECT_EQ(host.organizer().GetSummary().packets_taken_twice, 0u) << "answered in between";

  // The request again, as a host does that missed the ACK: the organizer takes
  // it as the write's data and refuses it for its length.
  const Bytes write = Request(kReproOpWrite, 0xE400, 2);
  host.SendMessage(write);
  host.SendMessage(write);
  EXPECT_EQ(host.ReceiveMessage(), Bytes{kStatusBadLength});
  const Summary s = host.organizer().GetSummary();
  EXPECT_EQ(s.packets_taken_twice, 1u);
  EXPECT_EQ(s.taken_twice, std::vector<std::string>{
                               "write request E400+0002 taken again as write data E400+000C"});
  EXPECT_NE(s.ToJson().find("\"packets_taken_twice\": 1"), std::string::npos) << s.ToJson();
}

// RemoteChkSum loaded at 0xE400, as the host does it.
void LoadChecksum(ScriptedHost& host) {
  const Bytes image = RoutineImage(RoutineKind::kChkSum, 0);
  host.SendMessage(Request(kReproOpWrite, 0xE400, static_cast<uint16_t>(image.size())));
  host.SendMessage(image);
  ASSERT_EQ(host.ReceiveMessage(), Bytes{kStatusOk});
  host.Wait(60);
}

// A host that stopped waiting for a slow routine's answer asks to send while
// it runs. What the loader does with that ENQ is its reading: lost, kept and
// read as one more answer that is not SYN, or served before its own answer.
TEST(LinkRoutine, WhatArrivesWhileARoutineRunsIsLostKeptOrServedFirst) {
  const struct {
    std::string_view variant;
    bool served;        // the stale ENQ gets SYN before the answer's ENQ
    bool prompt_again;  // the answer's second ENQ follows at once, not after 1 s
  } cases[] = {
      {"slow-12s", false, false},
      {"keeps-input", false, true},  // the kept ENQ is its first "answer": not SYN
      {"serves-waiting-enq", true, false},
  };
  for (const auto& c : cases) {
    ScriptedHost host(LoaderConfig(Named(c.variant)));
    LoadChecksum(host);
    const Bytes call = Request(kReproOpCall, 0, 0, 0xE400);
    host.SendMessage(call);
    const Tick called = host.now();
    host.Wait(10000);
    host.Forget();
    host.Send(kEnq);
    ASSERT_TRUE(host.WaitFor(c.served ? kSyn : kEnq, 2500)) << c.variant;
    EXPECT_GE(host.now() - called, 12000u) << c.variant << ": answered before its routine ran";
    if (c.served) {
      // The call again, as that host sends it: taken and run twice.
      host.Send(EncodeDataFrame(0xFFFF, call));
      ASSERT_TRUE(host.WaitFor(kAck, 100)) << c.variant;
      host.Wait(12100);
      EXPECT_EQ(host.organizer().GetSummary().routine_calls_run_twice, 1u) << c.variant;
      continue;
    }
    const Tick first = host.now();
    ASSERT_TRUE(host.WaitFor(kEnq, 1100)) << c.variant;
    EXPECT_EQ(host.now() - first < 100, c.prompt_again) << c.variant << ": " << host.now() - first;
    EXPECT_EQ(host.organizer().GetSummary().routine_calls_run_twice, 0u) << c.variant;
  }
}

// A write whose data fails to arrive twice: the loader that gives it up takes
// the next message as a request; the one that waits on takes it as the data.
TEST(LinkRoutine, AWritesDataFailingTwiceIsGivenUpOnlyInItsVariant) {
  const struct {
    std::string_view variant;
    uint8_t ready_answer;
    uint32_t dropped;
  } cases[] = {{"specified", kStatusBadLength, 0}, {"drops-pending-write", kStatusOk, 1}};
  for (const auto& c : cases) {
    ScriptedHost host(LoaderConfig(Named(c.variant)));
    host.SendMessage(Request(kReproOpWrite, 0xE400, 2));
    for (int attempt = 0; attempt < 2; ++attempt) {
      host.Send(kEnq);
      ASSERT_TRUE(host.WaitFor(kSyn, 100)) << c.variant;
      host.Send(EncodeDataFrame(0xFFFF, Bytes{0x12, 0x34}, /*corrupt=*/true));
      host.Wait(100);
    }
    host.Wait(10000);
    host.SendMessage(Request(kReproOpReady));
    EXPECT_EQ(host.ReceiveMessage(), Bytes{c.ready_answer}) << c.variant;
    EXPECT_EQ(host.organizer().GetSummary().writes_dropped, c.dropped) << c.variant;
  }
}

TEST(LinkTakenTwice, AnAnswerNotAcknowledgedMakesTheRepeatTakenTwice) {
  ScriptedHost host(LoaderConfig());
  const Bytes ready = Request(kReproOpReady);
  host.SendMessage(ready);
  EXPECT_EQ(host.ReceiveMessage(false), Bytes{0x00});
  host.Wait(10000);  // its ACK wait ends; its second attempt goes unanswered
  host.Wait(11000);
  host.SendMessage(ready);
  EXPECT_EQ(host.organizer().GetSummary().taken_twice, std::vector<std::string>{"ready query"});
}

}  // namespace
}  // namespace orgsim

namespace orgsim {
namespace {

// Through a USB adapter whose latency timer holds what the organizer sends:
// a short frame reaches the host when the timer runs out, a long one in full
// 62-byte buffers at once and its tail when the timer runs out. What the host
// sends is not held, so each answer is late by the hold alone.
TEST(LinkReplyHold, RepliesWaitForTheAdaptersTimerOrAFullBuffer) {
  for (const uint32_t hold : {0u, 4u, 16u}) {
    SCOPED_TRACE("hold " + std::to_string(hold) + " ms");
    Config config;
    config.reply_hold_ms = hold;
    config.extra_lines = {
        std::string(200, 'x')};  // a device-information frame of 4 buffers and more
    ScriptedHost host(config);
    const std::optional<Tick> enq = host.WaitFor(kEnq, 100);
    ASSERT_TRUE(enq);
    EXPECT_EQ(*enq, hold) << "the opening message's ENQ, sent as the host opened at 0";
    const Tick synced = host.now();
    host.Send(kSyn);
    const std::optional<Tick> opening = host.WaitFor(kOpeningFrame, 100);
    ASSERT_TRUE(opening);
    EXPECT_EQ(*opening, synced + hold) << "27 bytes wait for the timer";
    host.Send(kAck);
    host.Wait(60);

    host.SendMessage({'W', 'S', 'Y', 'S', ' ', 'R', 'E', 'C', 'E', 'I', 'V', 'E', ' ',
                      'Q', 'I', 'M', '_', 'A', 'L', 'L', ' ', 'S', '1', ':', 0});
    ASSERT_TRUE(host.WaitFor(kEnq, 1100));
    host.Forget();
    const Tick block_synced = host.now();
    host.Send(kSyn);
    host.Wait(30);
    const std::vector<Tick> times = host.ByteTimes();
    const size_t tail = times.size() % 62;
    ASSERT_GT(times.size(), 4u * 62);
    ASSERT_NE(tail, 0u);
    const size_t at_once = hold == 0 ? times.size() : times.size() - tail;
    for (size_t i = 0; i < times.size(); ++i) {
      ASSERT_EQ(times[i], i < at_once ? block_synced : block_synced + hold) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace orgsim
