// Error status, message id, cancel flag, format text and the message box.
#include <gtest/gtest.h>

#include <string>

#include "link_fixture.h"
#include "linklib/linklib_exports.h"
#include "linklib/port_io.h"
#include "platform/message_box.h"

namespace {

// Tests the library's error state and how OutputMessage reports it, along with the cancel flag,
// the format text, and what opening, closing, speed changes and flushing do to the port and that
// state. The fixture replaces the platform message box with a hook that records each call as a Box
// and answers kIdOk, so no window appears and each test can check exactly which boxes were asked
// for. Tests set the state through the exported setters, then read it back through the getters,
// OutputMessage or zep::State().
struct Box {
  uint32_t owner;
  std::string text;
  std::string caption;
  uint32_t style;
};

class StatusTest : public linktest::LinkFixture {
 protected:
  // The hook goes in after the base setup and stays for the whole test, so every message box the
  // library asks for is recorded into boxes_ rather than shown.
  void SetUp() override {
    LinkFixture::SetUp();
    platform::SetMessageBoxHook([this](platform::WindowId owner, const std::string& text,
                                       const std::string& caption, uint32_t style) {
      boxes_.push_back({owner, text, caption, style});
      return platform::kIdOk;
    });
  }
  // The hook is removed before the base teardown so that no later message box writes into the
  // vector of a fixture that is being destroyed.
  void TearDown() override {
    platform::SetMessageBoxHook(nullptr);
    LinkFixture::TearDown();
  }
  std::vector<Box> boxes_;
};

// A nonzero message id shows its stored text whatever the status is, and an unknown id shows empty
// text. With id 0, status 5 gets the generic text, while 0, 999, -1 and negative statuses show no
// box. A shown box returns kIdOk, and a case with no box returns the status itself.
TEST_F(StatusTest, OutputMessageRules) {
  struct Case {
    const char* name;
    int32_t message_id;
    int32_t status;
    const char* shown;  // nullptr: no box
    int32_t result;
  };
  const Case cases[] = {
      {"chosen message wins over any status", 61253, 5,
       "Could not connect to the organizer.\nPlease check all connections and be sure you have "
       "selected the proper serial port.",
       platform::kIdOk},
      {"placeholder shown as stored", 61239, 0, "%s is not available !", platform::kIdOk},
      {"unknown id shows an empty text", 12345, 0, "", platform::kIdOk},
      {"positive status", 0, 5, "Comm port error", platform::kIdOk},
      {"clean state", 0, 0, nullptr, 0},
      {"failed open is the caller's to report", 0, 999, nullptr, 999},
      {"cancel is the caller's to report", 0, -1, nullptr, -1},
      {"negative status", 0, -7, nullptr, -7},
  };
  for (const auto& c : cases) {
    // Cleared for each case so the size check counts only this case's boxes.
    boxes_.clear();
    SetErrorStatus(c.status);
    SetMessageID(c.message_id);
    EXPECT_EQ(OutputMessage(77), c.result) << c.name;
    if (!c.shown) {
      EXPECT_TRUE(boxes_.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(boxes_.size(), 1u) << c.name;
    EXPECT_EQ(boxes_[0].text, c.shown) << c.name;
    EXPECT_EQ(boxes_[0].caption, "") << c.name;
    EXPECT_EQ(boxes_[0].style, 0x30u) << c.name;
    EXPECT_EQ(boxes_[0].owner, 77u) << c.name;
    // OutputMessage reports the state but does not clear it, so calling it again shows the same
    // message.
    EXPECT_EQ(GetErrorStatus(), c.status) << c.name << ": shown state is kept";
    EXPECT_EQ(GetMessageID(), c.message_id) << c.name;
  }
}

// ClearErrorStatus resets the status and the message id, so OutputMessage then has nothing to show
// and returns 0. The cancel flag is left as it was, and the test resets it at the end itself.
TEST_F(StatusTest, ClearErrorStatusClearsStatusAndMessageButNotTheCancelFlag) {
  SetErrorStatus(5);
  SetMessageID(61214);
  ZEPUserCancel(1);
  ClearErrorStatus();
  EXPECT_EQ(GetErrorStatus(), 0);
  EXPECT_EQ(GetMessageID(), 0);
  EXPECT_EQ(OutputMessage(0), 0);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(zep::State().cancel_flag, 1);
  ZEPUserCancel(0);
}

// ZEPUserCancel stores the flag masked to its low byte and returns what it stored, so 0x100
// becomes 0 and 0x1FF becomes 0xFF. The last case leaves the flag cleared.
TEST_F(StatusTest, CancelFlagKeepsTheLowEightBits) {
  struct Case {
    int32_t flag;
    int32_t kept;
  };
  for (const Case c : {Case{1, 1}, Case{0x100, 0}, Case{0x1FF, 0xFF}, Case{0, 0}}) {
    EXPECT_EQ(ZEPUserCancel(c.flag), c.kept) << c.flag;
    EXPECT_EQ(zep::State().cancel_flag, c.kept) << c.flag;
  }
}

// The default text is "%d bytes.". A 255-character string replaces it, and a 256-character one is
// rejected whole, leaving the previous text in place rather than a truncated one.
TEST_F(StatusTest, FormatStringTakesAtMost255Characters) {
  EXPECT_EQ(zep::State().format_text, "%d bytes.");
  const std::string longest(255, 'x');
  SetFormatString(longest.c_str());
  EXPECT_EQ(zep::State().format_text, longest);
  SetFormatString(std::string(256, 'y').c_str());
  EXPECT_EQ(zep::State().format_text, longest) << "256 characters are ignored";
}

TEST_F(StatusTest, OpeningResetsStatusAndMessage) {
  line_->SendToHost(linktest::Hex("00 96 82 05 AB"));
  // Wrapping the handle in a CCommPort lets ReadAvailable pull the waiting bytes from the driver
  // into the library's receive buffer.
  zep::CCommPort before(port_, 0);
  ASSERT_EQ(zep::ReadAvailable(before), 5);  // left in the receive buffer
  CloseZep(port_);
  line_->SendToHost(linktest::Hex("00 96 82 16"));  // waiting in the driver
  SetErrorStatus(-1);
  SetMessageID(61253);
  // The open must clear both the stale status and id, and the bytes left in the receive buffer and
  // in the driver. It also sets the line to 9600 with DTR and RTS raised.
  port_ = OpenZep(42);  // COM42, the fixture's line
  ASSERT_NE(port_, ZEP_INVALID_PORT);
  EXPECT_EQ(GetErrorStatus(), 0);
  EXPECT_EQ(GetMessageID(), 0);
  EXPECT_EQ(line_->speed(), 9600u);
  EXPECT_TRUE(line_->line_settings_applied());
  EXPECT_TRUE(line_->dtr());
  EXPECT_TRUE(line_->rts());
  zep::CCommPort after(port_, 0);
  EXPECT_EQ(zep::ReadAvailable(after), 0) << "the open purged the driver and the receive buffer";
}

// A failed open by name sets status 999 and clears any chosen message. As the OutputMessage table
// shows, 999 produces no box and is simply returned.
TEST_F(StatusTest, FailedOpenLeaves999AndNoMessage) {
  SetMessageID(61253);
  EXPECT_EQ(OpenZepByName("COM255"), ZEP_INVALID_PORT);  // nothing is linked as COM255 here
  EXPECT_EQ(GetErrorStatus(), 999);
  EXPECT_EQ(GetMessageID(), 0);
  EXPECT_EQ(OutputMessage(0), 999);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(OpenZepByName("/nonexistent/tty"), ZEP_INVALID_PORT);
}

// The first close reports 1 even for an invalid handle, and a second close reports 0. The test
// reopens the port at the end so port_ is valid again, as it was at the start.
TEST_F(StatusTest, CloseReportsTheOpenEventOnce) {
  EXPECT_EQ(CloseZep(ZEP_INVALID_PORT), 1) << "the event is closed even without a port";
  EXPECT_EQ(CloseZep(ZEP_INVALID_PORT), 0);
  port_ = OpenZepByName(kPortName);
  EXPECT_EQ(CloseZep(port_), 1);
  EXPECT_FALSE(line_->dtr()) << "DTR dropped on close";
  port_ = OpenZepByName(kPortName);
}

// A speed change returns 1 on a valid handle and 0 on the invalid one. A flush with the invalid
// handle touches nothing: five bytes are read, one is taken by NextByte, and four remain until a
// real flush empties the buffer.
TEST_F(StatusTest, SpeedChangeAndFlushWithTheInvalidHandle) {
  EXPECT_EQ(ZEPSetSpeed(port_, 115200), 1);
  EXPECT_EQ(line_->speed(), 115200u);
  EXPECT_EQ(ZEPSetSpeed(ZEP_INVALID_PORT, 9600), 0);

  line_->SendToHost({0, 0x96, 0x82, 0x05, 0xAB});
  zep::CCommPort port(port_, 0);
  ASSERT_EQ(zep::ReadAvailable(port), 5);
  zep::NextByte();
  FlushZep(ZEP_INVALID_PORT);
  EXPECT_EQ(zep::ReadAvailable(port), 4) << "the invalid handle changes nothing";
  FlushZep(port_);
  EXPECT_EQ(zep::ReadAvailable(port), 0);
}

}  // namespace
