// The loader's dialogue over an in-memory line in virtual time: against an
// organizer that waits 10 s for each ACK and asks again once a second, the
// line faults it can survive are healed, and a request it may have taken is
// never sent again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link_fixture.h"
#include "linklib/linklib_exports.h"

namespace {

using linktest::Bytes;
using linktest::ControlFrameBytes;
using linktest::DataFrameBytes;
using linktest::Frame;
using linktest::Hex;

constexpr uint8_t kEnq = 0x05, kSyn = 0x16, kAck = 0x06;
constexpr uint32_t kDelay = 2;  // the organizer's answer time, in ms
constexpr int32_t kMaybe = ZEP_REQUEST_MAYBE_TAKEN;

const Bytes kRequest = Hex("05 00 00 E3 00 00 00 00 00 00 00 00");  // a call
const Bytes kStatus = {0x00};

// The organizer's side, scripted: each frame the host sends goes to
// `on_frame`, which schedules what the organizer says and when.
class ScriptedPeer : public linktest::Peer {
 public:
  std::function<void(const Frame&, uint32_t now_ms)> on_frame;
  std::vector<Frame> frames;  // everything the host sent
  void Say(uint32_t at_ms, const Bytes& bytes) { outbox_.Schedule(at_ms, bytes); }
  int Count(bool data, uint8_t code = 0) const {
    int n = 0;
    for (const Frame& f : frames) n += data ? !f.control : (f.control && f.code == code);
    return n;
  }
  void Run(const Bytes& incoming, uint32_t now_ms, Bytes& outgoing) override {
    outbox_.Release(now_ms, outgoing);
    parser_.Feed(incoming);
    while (auto f = parser_.Next()) {
      frames.push_back(*f);
      if (on_frame) on_frame(*f, now_ms);
    }
    outbox_.Release(now_ms, outgoing);
  }

 private:
  linktest::FrameParser parser_;
  linktest::Outbox outbox_;
};

class LoaderDialogueTest : public linktest::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    Attach(peer_);
    ASSERT_EQ(ZEPSetDialogue(port_, ZEP_DIALOGUE_LOADER), 1);
  }
  int32_t Request(int32_t follows) {
    return SendZepRequest(0, port_, kRequest.data(), static_cast<uint16_t>(kRequest.size()),
                          follows);
  }
  int32_t Receive(Bytes* message) {
    message->assign(2048, 0xEE);
    int32_t length = 0;
    const int32_t ok = ReceiveZep(0, port_, message->data(), 2048, &length, 0, 0);
    message->resize(static_cast<size_t>(length));
    return ok;
  }
  // The organizer sends `frame` after ENQ and SYN, and sends it again after
  // its 10 s wait for an ACK that did not come, once a second until SYN.
  void SendsAfterSyn(const std::vector<Bytes>& frames_by_attempt) {
    sends_ = frames_by_attempt;
    peer_.on_frame = [this](const Frame& f, uint32_t now) {
      if (f.control && f.code == kSyn && attempt_ < sends_.size()) {
        peer_.Say(now + kDelay, sends_[attempt_++]);
        if (attempt_ < sends_.size()) {
          for (uint32_t s = 10000; s <= 19000; s += 1000)
            peer_.Say(now + kDelay + s, ControlFrameBytes(kEnq));
        }
      }
    };
    peer_.Say(Now() + kDelay, ControlFrameBytes(kEnq));
  }

  // A SYN where the ACK is due fails the attempt there: the packet goes again.
  void ExpectTheOriginalRules() {
    int data_seen = 0;
    peer_.on_frame = [&](const Frame& f, uint32_t now) {
      if (f.control && f.code == kEnq) peer_.Say(now + kDelay, ControlFrameBytes(kSyn));
      if (!f.control) peer_.Say(now + kDelay, ControlFrameBytes(++data_seen == 1 ? kSyn : kAck));
    };
    EXPECT_EQ(SendZep1Packet(0, port_, kRequest.data(), 12, 0xFFFF), 1);
    EXPECT_EQ(peer_.Count(true), 2);
  }

  ScriptedPeer peer_;
  std::vector<Bytes> sends_;
  size_t attempt_ = 0;
};

// What the organizer says after the request's data frame, and what the host
// then does: the request goes once, or once more only when it cannot have
// been taken.
struct AfterDataCase {
  const char* name;
  int32_t follows;
  std::vector<std::string> first_reply;  // control codes after the first data frame
  int32_t result;
  int data_frames;
};

TEST_F(LoaderDialogueTest, ARequestGoesAgainOnlyWhenItCannotHaveBeenTaken) {
  const AfterDataCase cases[] = {
      // A doubled SYN: the second one reaches the host where the ACK is due.
      {"SYN then ACK, answered", ZEP_REQUEST_ANSWERED, {"16", "06"}, 1, 1},
      {"SYN then ACK, unanswered", ZEP_REQUEST_UNANSWERED, {"16", "06"}, 1, 1},
      // The ACK lost and the answer begun: taken.
      {"ENQ, answered", ZEP_REQUEST_ANSWERED, {"05"}, 1, 1},
      // An ENQ after a request nothing answers: out of step, not sent again.
      {"ENQ, unanswered", ZEP_REQUEST_UNANSWERED, {"05"}, kMaybe, 1},
      // Nothing at all: a request that is always answered was not taken.
      {"nothing, answered", ZEP_REQUEST_ANSWERED, {}, 1, 2},
      {"nothing, unanswered", ZEP_REQUEST_UNANSWERED, {}, kMaybe, 1},
      {"nothing, answered at a new speed", ZEP_REQUEST_ANSWERED_AT_NEW_SPEED, {}, kMaybe, 1},
      // A call: its answer's ENQ proves it taken; silence past the bound, not taken.
      {"ENQ, runs a routine", ZEP_REQUEST_RUNS_ROUTINE, {"05"}, 1, 1},
      {"nothing, runs a routine", ZEP_REQUEST_RUNS_ROUTINE, {}, 1, 2},
  };
  for (const AfterDataCase& c : cases) {
    peer_ = ScriptedPeer();
    int data_seen = 0;
    peer_.on_frame = [&](const Frame& f, uint32_t now) {
      if (f.control && f.code == kEnq) peer_.Say(now + kDelay, ControlFrameBytes(kSyn));
      if (f.control) return;
      if (++data_seen > 1) {
        peer_.Say(now + kDelay, ControlFrameBytes(kAck));
        return;
      }
      Bytes reply;
      for (const std::string& code : c.first_reply) {
        const Bytes frame = ControlFrameBytes(Hex(code)[0]);
        reply.insert(reply.end(), frame.begin(), frame.end());
      }
      peer_.Say(now + kDelay, reply);
    };
    EXPECT_EQ(Request(c.follows), c.result) << c.name;
    EXPECT_EQ(peer_.Count(true), c.data_frames) << c.name;
    if (c.result == kMaybe) {
      // Nothing follows the last data frame of a request that may have been taken.
      EXPECT_FALSE(peer_.frames.back().control) << c.name;
    }
  }
}

TEST_F(LoaderDialogueTest, AnAnswerBegunWhereTheAckWasDueIsReceivedFromItsSyn) {
  peer_.on_frame = [&](const Frame& f, uint32_t now) {
    if (f.control && f.code == kEnq) peer_.Say(now + kDelay, ControlFrameBytes(kSyn));
    if (!f.control) peer_.Say(now + kDelay, ControlFrameBytes(kEnq));  // our ACK is lost
    if (f.control && f.code == kSyn) peer_.Say(now + kDelay, DataFrameBytes(0xFFFF, Hex("07")));
  };
  ASSERT_EQ(Request(ZEP_REQUEST_ANSWERED), 1);
  Bytes answer;
  ASSERT_EQ(Receive(&answer), 1);
  EXPECT_EQ(answer, Hex("07"));
  EXPECT_EQ(peer_.Count(false, kSyn), 1);
  EXPECT_EQ(peer_.Count(false, kAck), 1);
}

// A call runs a routine that may keep the loader busy far past the ACK wait.
// Whether its ACK came or was lost, the host sends nothing until the answer's
// ENQ, which proves the call was taken, and the call goes out once.
TEST_F(LoaderDialogueTest, ACallIsAnsweredOnceItsRoutineHasRunUpToTheBound) {
  const struct {
    const char* name;
    uint32_t routine_ms;
    bool ack_lost;
  } cases[] = {
      {"12 s, ACK lost", 12000, true},
      {"25 s, ACK lost", 25000, true},
      {"just inside the bound, ACK lost", ZEP_ROUTINE_BOUND_MS - 1000, true},
      {"25 s, ACK received", 25000, false},
      {"just inside the bound, ACK received", ZEP_ROUTINE_BOUND_MS - 1000, false},
  };
  for (const auto& c : cases) {
    peer_ = ScriptedPeer();
    uint32_t answer_from = 0;  // when the routine has run and the answer's ENQ goes out
    size_t frames_before_answer = 0;
    peer_.on_frame = [&](const Frame& f, uint32_t now) {
      if (f.control && f.code == kEnq && answer_from == 0) {
        peer_.Say(now + kDelay, ControlFrameBytes(kSyn));
      } else if (!f.control && answer_from == 0) {
        if (!c.ack_lost) peer_.Say(now + kDelay, ControlFrameBytes(kAck));
        answer_from = now + c.routine_ms;
        frames_before_answer = peer_.frames.size();
        // The loader's sender: ENQ once a second, two ENQ phases of 10 s.
        for (uint32_t s = 0; s < 20000; s += 1000)
          peer_.Say(answer_from + s, ControlFrameBytes(kEnq));
      } else if (f.control && f.code == kSyn && answer_from != 0) {
        peer_.Say(now + kDelay, DataFrameBytes(0xFFFF, kStatus));
      }
    };
    ASSERT_EQ(Request(ZEP_REQUEST_RUNS_ROUTINE), 1) << c.name;
    Bytes answer;
    ASSERT_EQ(Receive(&answer), 1) << c.name;
    EXPECT_EQ(answer, kStatus) << c.name;
    EXPECT_EQ(peer_.Count(true), 1) << c.name << ": the call went out again";
    // After the call's data frame the host's first word is its SYN to the answer.
    ASSERT_GT(peer_.frames.size(), frames_before_answer) << c.name;
    const Frame& next = peer_.frames[frames_before_answer];
    EXPECT_TRUE(next.control && next.code == kSyn) << c.name << ": the host spoke first";
  }
}

// A call that was not taken (garbled on the way) is sent again, but only once
// the bound has passed in silence: until then its routine could still be running.
TEST_F(LoaderDialogueTest, ACallNotTakenGoesAgainOnlyAfterTheBoundInSilence) {
  std::vector<uint32_t> data_at;
  uint32_t last_word_before_retry = 0;
  peer_.on_frame = [&](const Frame& f, uint32_t now) {
    if (f.control && f.code == kEnq) {
      if (data_at.size() == 1 && last_word_before_retry == 0) last_word_before_retry = now;
      peer_.Say(now + kDelay, ControlFrameBytes(kSyn));
    }
    if (f.control) return;
    data_at.push_back(now);
    if (data_at.size() == 2) peer_.Say(now + kDelay, ControlFrameBytes(kAck));
  };
  EXPECT_EQ(Request(ZEP_REQUEST_RUNS_ROUTINE), 1);
  ASSERT_EQ(data_at.size(), 2u);
  EXPECT_GE(last_word_before_retry - data_at[0], static_cast<uint32_t>(ZEP_ROUTINE_BOUND_MS));
  EXPECT_LT(data_at[1] - data_at[0], static_cast<uint32_t>(ZEP_ROUTINE_BOUND_MS) + 2000);
}

// Write data, ready queries and reads are answered at once: their second
// attempt keeps to the ACK wait of the link's tables.
TEST_F(LoaderDialogueTest, ARequestAnsweredAtOnceGoesAgainAfterTheAckWait) {
  std::vector<uint32_t> data_at;
  peer_.on_frame = [&](const Frame& f, uint32_t now) {
    if (f.control && f.code == kEnq) peer_.Say(now + kDelay, ControlFrameBytes(kSyn));
    if (f.control) return;
    data_at.push_back(now);
    if (data_at.size() == 2) peer_.Say(now + kDelay, ControlFrameBytes(kAck));
  };
  EXPECT_EQ(Request(ZEP_REQUEST_ANSWERED), 1);
  ASSERT_EQ(data_at.size(), 2u);
  EXPECT_LT(data_at[1] - data_at[0], 11000u);
}

// A receiver that rejected a request's frame listens for our ENQ for 10 s
// from it and then gives the packet up: our second attempt must ask within
// that time, and still reach a receiver that hunts 20 s for a frame cut short.
TEST_F(LoaderDialogueTest, ARejectedRequestGoesAgainWhileTheReceiverStillListens) {
  const struct {
    const char* name;
    uint32_t deaf_ms;    // after the frame, before it listens (hunting a cut frame)
    uint32_t listen_ms;  // then it listens this long for ENQ
  } cases[] = {{"bad checksum", 0, 10000}, {"cut short", 20000, 10000}};
  for (const auto& c : cases) {
    peer_ = ScriptedPeer();
    uint32_t rejected_at = 0;
    peer_.on_frame = [&](const Frame& f, uint32_t now) {
      const bool listening = rejected_at == 0 || (now >= rejected_at + c.deaf_ms &&
                                                  now < rejected_at + c.deaf_ms + c.listen_ms);
      if (f.control && f.code == kEnq && listening)
        peer_.Say(now + kDelay, ControlFrameBytes(kSyn));
      if (f.control) return;
      if (rejected_at == 0) {
        rejected_at = now;
      } else {
        peer_.Say(now + kDelay, ControlFrameBytes(kAck));
      }
    };
    EXPECT_EQ(Request(ZEP_REQUEST_ANSWERED), 1) << c.name;
    EXPECT_EQ(peer_.Count(true), 2) << c.name;
  }
}

// A receiver whose SYN was lost takes our next ENQ as its frame's first byte
// and hunts for the rest for 20 s; on a loaded machine it wakes a little
// late. Our second ENQ phase still reaches it when it listens again.
TEST_F(LoaderDialogueTest, ASendersSecondEnqPhaseOutlastsAReceiverHuntingForItsFrame) {
  constexpr uint32_t kHuntMs = 20000;
  constexpr uint32_t kLoadMs = 600;  // the receiver's late wake-up
  const platform::Tick start = Now();
  int enqs = 0;
  uint32_t deaf_until = 0;
  bool acked = false;
  peer_.on_frame = [&](const Frame& f, uint32_t now) {
    if (f.control && f.code == kEnq && ++enqs == 2) deaf_until = now + kHuntMs + kLoadMs;
    // The first ENQ's SYN was lost: nothing reaches the host until the hunt is over.
    if (f.control && f.code == kEnq && enqs > 2 && now >= deaf_until)
      peer_.Say(now + kDelay, ControlFrameBytes(kSyn));
    if (!f.control && !acked) {
      acked = true;
      peer_.Say(now + kDelay, ControlFrameBytes(kAck));
    }
  };
  EXPECT_EQ(Request(ZEP_REQUEST_ANSWERED), 1);
  EXPECT_EQ(peer_.Count(true), 1);
  EXPECT_GT(Now() - start, kHuntMs);
}

TEST_F(LoaderDialogueTest, ALostSynIsSentAgainWhenTheSenderAsksAgain) {
  // The first SYN is lost: the organizer asks again a second later.
  int syns = 0;
  peer_.on_frame = [&](const Frame& f, uint32_t now) {
    if (!f.control || f.code != kSyn) return;
    if (++syns == 1) {
      peer_.Say(now + 1000, ControlFrameBytes(kEnq));
      return;
    }
    peer_.Say(now + kDelay, DataFrameBytes(0xFFFF, kStatus));
  };
  peer_.Say(Now() + kDelay, ControlFrameBytes(kEnq));
  const platform::Tick start = Now();
  Bytes answer;
  ASSERT_EQ(Receive(&answer), 1);
  EXPECT_EQ(answer, kStatus);
  EXPECT_EQ(syns, 2);
  EXPECT_LT(Now() - start, 1500u);
}

TEST_F(LoaderDialogueTest, AnEnqThatCrossedOurSynGetsNoSecondSyn) {
  int syns = 0;
  peer_.on_frame = [&](const Frame& f, uint32_t now) {
    if (!f.control || f.code != kSyn) return;
    ++syns;
    Bytes crossed = ControlFrameBytes(kEnq);
    const Bytes frame = DataFrameBytes(0xFFFF, kStatus);
    crossed.insert(crossed.end(), frame.begin(), frame.end());
    peer_.Say(now + 100, crossed);
  };
  peer_.Say(Now() + kDelay, ControlFrameBytes(kEnq));
  Bytes answer;
  ASSERT_EQ(Receive(&answer), 1);
  EXPECT_EQ(syns, 1);
}

// A frame we rejected is sent again once the organizer's 10 s wait for our
// ACK is over: the second attempt's wait for ENQ must still be open then.
TEST_F(LoaderDialogueTest, ARejectedFrameIsTakenOnTheSendersSecondAttempt) {
  const Bytes good = DataFrameBytes(0xFFFF, kStatus);
  const Bytes bad = DataFrameBytes(0xFFFF, kStatus, 1);
  const Bytes cut(good.begin(), good.begin() + 12);
  const struct {
    const char* name;
    Bytes first;
  } cases[] = {{"bad checksum", bad}, {"cut short", cut}};
  for (const auto& c : cases) {
    peer_ = ScriptedPeer();
    attempt_ = 0;
    SendsAfterSyn({c.first, good});
    Bytes answer;
    EXPECT_EQ(Receive(&answer), 1) << c.name;
    EXPECT_EQ(answer, kStatus) << c.name;
    EXPECT_EQ(peer_.Count(false, kAck), 1) << c.name;
  }
}

TEST_F(LoaderDialogueTest, AnAnswerRepeatedBecauseOurAckWasLostIsTakenOnceAndCompared) {
  const struct {
    const char* name;
    Bytes repeat;
    int32_t result;
  } cases[] = {{"the same status", kStatus, 1}, {"another status", Hex("07"), 0}};
  for (const auto& c : cases) {
    peer_ = ScriptedPeer();
    attempt_ = 0;
    SendsAfterSyn({DataFrameBytes(0xFFFF, kStatus)});
    Bytes answer;
    ASSERT_EQ(Receive(&answer), 1) << c.name;
    // Our ACK was lost: the organizer sends its status again when we ask to send.
    bool repeated = false;
    peer_.on_frame = [&](const Frame& f, uint32_t now) {
      if (f.control && f.code == kEnq && !repeated) {
        repeated = true;
        peer_.Say(now + kDelay, ControlFrameBytes(kEnq));
      } else if (f.control && f.code == kEnq) {
        peer_.Say(now + kDelay, ControlFrameBytes(kSyn));
      } else if (f.control && f.code == kSyn) {
        peer_.Say(now + kDelay, DataFrameBytes(0xFFFF, c.repeat));
      } else if (!f.control) {
        peer_.Say(now + kDelay, ControlFrameBytes(kAck));
      }
    };
    peer_.frames.clear();
    EXPECT_EQ(Request(ZEP_REQUEST_ANSWERED), c.result) << c.name;
    EXPECT_EQ(peer_.Count(true), c.result) << c.name << ": the request went out";
  }
}

// An organizer that gives way to the host's ENQ drops its repeat and answers
// our SYN with its own: it waits for our request, which then goes once.
TEST_F(LoaderDialogueTest, ARepeatGivenUpForOurRequestLetsTheRequestGoOnce) {
  SendsAfterSyn({DataFrameBytes(0xFFFF, kStatus)});
  Bytes answer;
  ASSERT_EQ(Receive(&answer), 1);
  bool asked = false;
  peer_.on_frame = [&](const Frame& f, uint32_t now) {
    if (f.control && f.code == kEnq && !asked) {
      asked = true;
      peer_.Say(now + kDelay, ControlFrameBytes(kEnq));  // its repeat begins
    } else if (f.control && f.code == kSyn) {
      peer_.Say(now + kDelay, ControlFrameBytes(kSyn));  // ... and gives way
    } else if (!f.control) {
      peer_.Say(now + kDelay, ControlFrameBytes(kAck));
    }
  };
  peer_.frames.clear();
  EXPECT_EQ(Request(ZEP_REQUEST_ANSWERED), 1);
  EXPECT_EQ(peer_.Count(true), 1);
}

TEST_F(LoaderDialogueTest, AnEnqNobodyAskedForStopsTheDialogueBeforeAnythingIsSent) {
  peer_.on_frame = [&](const Frame& f, uint32_t now) {
    if (f.control && f.code == kEnq) peer_.Say(now + kDelay, ControlFrameBytes(kEnq));
  };
  EXPECT_EQ(Request(ZEP_REQUEST_ANSWERED), 0);
  EXPECT_EQ(peer_.Count(true), 0);
  EXPECT_EQ(peer_.Count(false, kEnq), 1);
}

TEST_F(LoaderDialogueTest, TheNormalDialogueKeepsTheOriginalRules) {
  ASSERT_EQ(ZEPSetDialogue(port_, ZEP_DIALOGUE_NORMAL), 1);
  ExpectTheOriginalRules();
}

TEST_F(LoaderDialogueTest, ClosingThePortEndsTheDialogue) {
  EXPECT_EQ(ZEPSetDialogue(ZEP_INVALID_PORT, ZEP_DIALOGUE_LOADER), 0);
  CloseZep(port_);
  port_ = OpenZepByName(kPortName);
  ASSERT_NE(port_, ZEP_INVALID_PORT);
  Attach(peer_);
  ExpectTheOriginalRules();
}

}  // namespace
