// The connection: binding the link library by name, opening and closing the
// port, and the library-wide switches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdlib/library_state.h"
#include "tests/cmdlib/recording_link.h"

namespace tpxtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<std::string> kBoundNames = {
    "SendZep",          "ReceiveZep",   "ReceiveZepRapid", "ReceiveZep1Packet", "OpenZep",
    "OpenZepByName",    "CloseZep",     "FlushZep",        "GetErrorStatus",    "SetErrorStatus",
    "ClearErrorStatus", "GetMessageID", "SetMessageID",    "OutputMessage",     "SendZep1Packet",
    "ZEPUserCancel",    "ZEPSetSpeed",  "ZEPSetDialogue",  "SendZepRequest"};

class ConnectionTest : public ::testing::Test {
 protected:
  // The fake is reset before and after each test, so every test starts with fresh fake and library
  // state and leaves none behind for the next.
  void SetUp() override { ResetFake(); }
  void TearDown() override { ResetFake(); }
};

TEST_F(ConnectionTest, BindsTheSeventeenNamesAndTheTwoExtensionsInOrderAndCallsNothing) {
  EXPECT_EQ(Fake().Init(), 1);
  // The expected order is the required names as listed, then the two optional ones appended after
  // them.
  std::vector<std::string> names = kBoundNames;
  names.push_back("ZEPGetOpenRefusal");  // asked for, not required
  names.push_back("ZEPPortGone");
  EXPECT_EQ(Fake().resolved, names);
  // Binding only resolves names; Init makes no call into the link library.
  EXPECT_THAT(Fake().calls, IsEmpty());
  EXPECT_EQ(tpx::Connection()->ownerWindow, kWindow);
  EXPECT_EQ(tpx::Connection()->portHandle, -1);
  EXPECT_EQ(tpx::Connection()->baudRate, 9600u);
  EXPECT_NE(tpx::State().progressMessage, 0u);
}

TEST_F(ConnectionTest, AnyOneMissingNameFailsTheWholeBinding) {
  for (const std::string& name : kBoundNames) {
    // The fake is reset on each pass, so exactly one name is missing at a time.
    ResetFake();
    Fake().missing = {name};
    EXPECT_EQ(Fake().Init(), 0) << "missing " << name;
    // The new connection is current, but nothing half-bound is left in it.
    ASSERT_NE(tpx::Connection(), nullptr);
    EXPECT_FALSE(tpx::Connection()->Bound()) << "missing " << name;
  }
}

// A link library that does not tell why a port did not open still binds;
// the caller then learns only that it does not know.
TEST_F(ConnectionTest, ALinkLibraryWithoutTheOpenRefusalStillBinds) {
  Fake().missing = {"ZEPGetOpenRefusal"};
  EXPECT_EQ(Fake().Init(), 1);
  ASSERT_TRUE(tpx::Connection()->Bound());
  // The open fails, and with ZEPGetOpenRefusal unbound, OpenRefusal returns 0 instead of a reason.
  Fake().open_result = -1;
  EXPECT_EQ(tpx::Connection()->Open("COM3"), 0);
  TPXOpenRefusal refusal{};
  refusal.size = sizeof refusal;
  EXPECT_EQ(tpx::Connection()->OpenRefusal(&refusal), 0);
}

TEST_F(ConnectionTest, OpenSetsTheStoredSpeedAndReopenClosesFirst) {
  Fake().Init();
  tpx::Connection()->baudRate = 57600;  // TPXSetSpeed
  EXPECT_EQ(tpx::Connection()->Open("COM1"), 1);
  EXPECT_EQ(tpx::Connection()->Open("COM3"), 1);
  // Each open is followed by ZEPSetSpeed with the stored rate on the fake's handle 5. The second
  // Open closes that handle before opening COM3.
  EXPECT_THAT(Fake().calls,
              ElementsAre("OpenZepByName(COM1)", "ZEPSetSpeed(5, 57600)", "CloseZep(5)",
                          "OpenZepByName(COM3)", "ZEPSetSpeed(5, 57600)"));
}

TEST_F(ConnectionTest, FailedOpenLeavesNoPortAndCloseStillCallsCloseZep) {
  Fake().Init();
  // The port starts open, so Open first closes handle 5. The failed open then leaves the handle at
  // -1, and Close still passes that -1 to CloseZep and returns 1.
  Fake().OpenPort();
  Fake().open_result = -1;
  EXPECT_EQ(tpx::Connection()->Open("COM3"), 0);
  EXPECT_FALSE(tpx::Connection()->IsOpen());
  EXPECT_EQ(tpx::Connection()->Close(), 1);
  EXPECT_THAT(Fake().calls, ElementsAre("CloseZep(5)", "OpenZepByName(COM3)", "CloseZep(-1)"));
}

TEST_F(ConnectionTest, DestroyingTheConnectionClosesAnOpenPort) {
  Fake().Init();
  Fake().OpenPort();
  // Resetting the library state destroys the connection, and its teardown closes the open port.
  tpx::ResetLibraryState();
  EXPECT_THAT(Fake().calls, ElementsAre("CloseZep(5)"));
}

TEST_F(ConnectionTest, UseWMKeepsOnlyTheLowByte) {
  // Only the low byte counts: 0x100 keeps 0x00, so the flag is 0, while 0x101 keeps 0x01 and gives
  // 1.
  EXPECT_EQ(tpx::UseWM(0x100), 0);
  EXPECT_EQ(tpx::State().useWindowMessages, 0);
  EXPECT_EQ(tpx::UseWM(0x101), 1);
}

TEST_F(ConnectionTest, UserCancelSetsBothFlags) {
  Fake().Init();
  // The flag is both stored in the library state and forwarded to ZEPUserCancel.
  EXPECT_EQ(tpx::UserCancel(1), 1);
  EXPECT_EQ(tpx::State().userCancel, 1);
  EXPECT_EQ(tpx::UserCancel(0), 0);
  EXPECT_EQ(tpx::State().userCancel, 0);
  EXPECT_THAT(Fake().calls, ElementsAre("ZEPUserCancel(1)", "ZEPUserCancel(0)"));
}

}  // namespace
}  // namespace tpxtest
