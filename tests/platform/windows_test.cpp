/*
 * Tests a process-wide message queue in the style of Windows. CreateWindow gives a window id bound
 * to a procedure, PostMessage queues a message for a live window, and Pump dispatches queued
 * messages in order and then runs an optional hook. A pending quit from PostQuit makes Pump return
 * false until TakeQuit clears it, and EnableWindow calls the procedure directly. RegisterMessage
 * maps names to ids. Because the queue is shared, the fixture returns it to empty, with no quit
 * and no hook, after each test.
 */
#include "platform/windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace platform {
namespace {

// One recorded dispatch; the defaulted == lets whole sequences be compared.
struct Seen {
  WindowId window;
  uint32_t msg;
  uintptr_t wparam;
  intptr_t lparam;
  bool operator==(const Seen&) const = default;
};

// Every test leaves the process-wide queue as it found it: empty, no quit, no hook.
class WindowsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Destroying first drops any messages still queued for these windows, so the final Pump cannot
    // call procedures that capture a test's finished locals.
    for (WindowId w : windows_) DestroyWindow(w);
    SetPumpHook(nullptr);
    // A null code pointer is accepted and only clears a pending quit.
    TakeQuit(nullptr);
    Pump();
  }

  WindowId Recording(std::vector<Seen>* seen) {
    // The vector must outlive the window; TearDown destroys it before the test's locals go.
    return Own(CreateWindow([seen](WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) {
      seen->push_back({w, m, wp, lp});
    }));
  }
  WindowId Own(WindowId w) {
    windows_.push_back(w);
    return w;
  }

  std::vector<WindowId> windows_;
};

TEST(RegisterMessage, SameNameSameIdFrom0xC000) {
  const uint32_t progress = RegisterMessage("WM_USER_TepixProgress");
  const uint32_t other = RegisterMessage("vq3-test-other");
  EXPECT_GE(progress, 0xC000u);
  EXPECT_LE(progress, 0xFFFFu);
  EXPECT_GE(other, 0xC000u);
  EXPECT_NE(progress, other);
  EXPECT_EQ(RegisterMessage("WM_USER_TepixProgress"), progress);
  // A different buffer with the same text gives the same id, so names are matched by content.
  EXPECT_EQ(RegisterMessage(std::string("WM_USER_TepixProgress").c_str()), progress);
  // An empty or null name gives 0, the same value as a failed registration.
  EXPECT_EQ(RegisterMessage(""), 0u);
  EXPECT_EQ(RegisterMessage(nullptr), 0u);
}

// The id range ends at 0xFFFF; a name beyond it gets 0, as a failed
// registration, and the names registered before keep their ids. Run in a
// child process so the used-up range does not reach other tests.
TEST(RegisterMessageDeathTest, RunningOutOfIdsGivesZero) {
  // The range 0xC000 to 0xFFFF holds 16384 ids, so the loop ends within that many names.
  EXPECT_EXIT(
      {
        const uint32_t first = RegisterMessage("vq3-first");
        uint32_t last = first;
        for (int i = 0; last != 0; ++i)
          last = RegisterMessage(("vq3-" + std::to_string(i)).c_str());
        const bool ok = RegisterMessage("vq3-first") == first &&
                        RegisterMessage("vq3-one-more") == 0 && RegisterMessage("vq3-0") != 0;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(WindowsTest, IdsAreNonZeroAndDistinct) {
  std::vector<Seen> seen;
  const WindowId a = Recording(&seen);
  const WindowId b = Recording(&seen);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  EXPECT_NE(a, b);
}

TEST_F(WindowsTest, PumpDispatchesInOrderWithParameters) {
  std::vector<Seen> seen;
  const WindowId a = Recording(&seen);
  const WindowId b = Recording(&seen);
  EXPECT_TRUE(PostMessage(a, 0xC001, 1, -1));
  EXPECT_TRUE(PostMessage(b, 0xC002, 2, 0x7FFFFFFF));
  // UINTPTR_MAX and the negative lparam on the first post must arrive unchanged.
  EXPECT_TRUE(PostMessage(a, 0xC003, UINTPTR_MAX, 3));
  EXPECT_TRUE(seen.empty()) << "posting must not dispatch";
  EXPECT_TRUE(Pump());
  const std::vector<Seen> expected = {
      {a, 0xC001, 1, -1}, {b, 0xC002, 2, 0x7FFFFFFF}, {a, 0xC003, UINTPTR_MAX, 3}};
  EXPECT_EQ(seen, expected);
  seen.clear();
  // Pump still returns true on an empty queue when no quit is pending.
  EXPECT_TRUE(Pump());
  EXPECT_TRUE(seen.empty()) << "each message is dispatched once";
}

TEST_F(WindowsTest, PostToNoWindowOrDestroyedWindowIsANoOp) {
  std::vector<Seen> seen;
  const WindowId a = Recording(&seen);
  DestroyWindow(a);
  EXPECT_FALSE(PostMessage(0, 0xC001, 0, 0));
  EXPECT_FALSE(PostMessage(a, 0xC001, 0, 0));
  // An id that was never handed out is refused like id 0.
  EXPECT_FALSE(PostMessage(0x7FFFFFF0u, 0xC001, 0, 0));
  Pump();
  EXPECT_TRUE(seen.empty());
}

TEST_F(WindowsTest, DestroyDropsQueuedMessagesOfThatWindowOnly) {
  std::vector<Seen> seen;
  const WindowId a = Recording(&seen);
  const WindowId b = Recording(&seen);
  EXPECT_TRUE(PostMessage(a, 1, 0, 0));
  EXPECT_TRUE(PostMessage(b, 2, 0, 0));
  EXPECT_TRUE(PostMessage(a, 3, 0, 0));
  // Both of a's queued messages are dropped, while b's message, queued between them, survives.
  DestroyWindow(a);
  Pump();
  EXPECT_EQ(seen, (std::vector<Seen>{{b, 2, 0, 0}}));
}

TEST_F(WindowsTest, MessagesPostedWhileDispatchingAreDispatchedInTheSamePump) {
  std::vector<Seen> seen;
  const WindowId target = Recording(&seen);
  const WindowId relay = Own(CreateWindow([&](WindowId, uint32_t msg, uintptr_t, intptr_t) {
    if (msg < 3) {
      EXPECT_TRUE(PostMessage(target, msg + 1, 0, 0));
    }
  }));
  EXPECT_TRUE(PostMessage(relay, 0, 0, 0));
  EXPECT_TRUE(PostMessage(relay, 2, 0, 0));
  EXPECT_TRUE(Pump());
  // Relay gets 0 and posts 1, then gets 2 and posts 3; both land behind the queued messages and go
  // out in the same Pump, giving {1, 3}.
  EXPECT_EQ(seen, (std::vector<Seen>{{target, 1, 0, 0}, {target, 3, 0, 0}}));
}

TEST_F(WindowsTest, ProcedureMayDestroyItselfAndCreateWindowsWhileDispatched) {
  std::vector<Seen> seen;
  WindowId self = 0;
  WindowId created = 0;
  // self is captured by reference because it is assigned only after CreateWindow returns.
  self = CreateWindow([&](WindowId w, uint32_t msg, uintptr_t, intptr_t) {
    seen.push_back({w, msg, 0, 0});
    DestroyWindow(self);  // the running procedure must survive this
    created = Own(CreateWindow([&](WindowId c, uint32_t m, uintptr_t, intptr_t) {
      seen.push_back({c, m, 0, 0});
    }));
    EXPECT_TRUE(PostMessage(created, 9, 0, 0));
  });
  EXPECT_TRUE(PostMessage(self, 1, 0, 0));
  EXPECT_TRUE(PostMessage(self, 2, 0, 0));  // dropped: the window is gone by then
  Pump();
  EXPECT_EQ(seen, (std::vector<Seen>{{self, 1, 0, 0}, {created, 9, 0, 0}}));
  // A destroyed window reports disabled.
  EXPECT_FALSE(IsWindowEnabled(self));
}

// The link library pumps while a window procedure (the Update click) runs.
TEST_F(WindowsTest, PumpInsideADispatchedProcedureDispatchesEachMessageOnce) {
  std::vector<Seen> seen;
  const WindowId inner = Recording(&seen);
  const WindowId outer = Own(CreateWindow([&](WindowId w, uint32_t msg, uintptr_t, intptr_t) {
    seen.push_back({w, msg, 0, 0});
    if (msg == 1) {
      EXPECT_TRUE(PostMessage(inner, 2, 0, 0));
      Pump();
    }
  }));
  EXPECT_TRUE(PostMessage(outer, 1, 0, 0));
  EXPECT_TRUE(PostMessage(outer, 3, 0, 0));
  Pump();
  // Outer 1 posts inner 2 and pumps: the nested Pump dispatches the already queued outer 3, then
  // inner 2. The outer Pump then finds nothing left, so each message is dispatched once.
  EXPECT_EQ(seen, (std::vector<Seen>{{outer, 1, 0, 0}, {outer, 3, 0, 0}, {inner, 2, 0, 0}}));
}

TEST_F(WindowsTest, QuitStaysPendingUntilTaken) {
  std::vector<Seen> seen;
  const WindowId a = Recording(&seen);
  PostQuit(3);
  EXPECT_TRUE(PostMessage(a, 5, 0, 0));
  // Pump still dispatches the queued message but returns false while the quit is pending.
  EXPECT_FALSE(Pump());
  EXPECT_EQ(seen.size(), 1u) << "a pending quit does not hold back messages";
  EXPECT_FALSE(Pump()) << "the quit request must not be lost by pumping";
  int code = 0;
  EXPECT_TRUE(TakeQuit(&code));
  EXPECT_EQ(code, 3);
  // TakeQuit succeeds once with the posted code, after which Pump returns true again.
  EXPECT_FALSE(TakeQuit(&code));
  EXPECT_TRUE(Pump());
}

TEST_F(WindowsTest, HookRunsOncePerPumpAfterTheMessages) {
  std::vector<Seen> seen;
  const WindowId a = Recording(&seen);
  std::vector<size_t> dispatched_at_hook;
  SetPumpHook([&] { dispatched_at_hook.push_back(seen.size()); });
  EXPECT_TRUE(PostMessage(a, 1, 0, 0));
  EXPECT_TRUE(PostMessage(a, 2, 0, 0));
  Pump();
  Pump();  // an empty queue still turns the host's loop
  // Each entry is seen.size() when the hook ran: 2 after the first Pump, and 2 again after the
  // empty one.
  EXPECT_EQ(dispatched_at_hook, (std::vector<size_t>{2, 2}));
  SetPumpHook(nullptr);
  Pump();
  EXPECT_EQ(dispatched_at_hook.size(), 2u);
}

TEST_F(WindowsTest, EnableIsToldToTheProcedureOnlyOnChange) {
  std::vector<Seen> seen;
  const WindowId a = Recording(&seen);
  EXPECT_TRUE(IsWindowEnabled(a)) << "windows start enabled";
  // Trace: disabling gives true (was enabled); disabling again gives false and sends nothing;
  // enabling gives false and sends wparam 1; enabling again gives true and sends nothing.
  EXPECT_TRUE(EnableWindow(a, false)) << "returns the previous state";
  EXPECT_FALSE(IsWindowEnabled(a));
  EXPECT_FALSE(EnableWindow(a, false));
  EXPECT_FALSE(EnableWindow(a, true));
  EXPECT_TRUE(EnableWindow(a, true));
  EXPECT_EQ(seen, (std::vector<Seen>{{a, kMsgEnable, 0, 0}, {a, kMsgEnable, 1, 0}}))
      << "sent at once, not queued, and only for a change";
}

TEST_F(WindowsTest, EnableOnNoWindowHasNoEffect) {
  // Id 0 is never enabled, and EnableWindow cannot change that or reach any procedure.
  EXPECT_FALSE(IsWindowEnabled(0));
  EXPECT_FALSE(EnableWindow(0, true));
  EXPECT_FALSE(IsWindowEnabled(0));
  std::vector<Seen> seen;
  const WindowId gone = Recording(&seen);
  DestroyWindow(gone);
  EXPECT_FALSE(EnableWindow(gone, true));
  EXPECT_FALSE(IsWindowEnabled(gone));
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace platform
