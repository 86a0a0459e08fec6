// The coroutine the link session is written in, on its own: a task that
// never suspends runs like a call, a parked one resumes where it stopped,
// and destroying a parked task (the organizer's reset) frees every frame.
#include "orgsim/task.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <span>
#include <vector>

#include "orgsim/line.h"

namespace orgsim {
namespace {

// Counts the frames alive: each task below holds one while it runs.
struct FrameCount {
  int alive = 0;
  struct Hold {
    explicit Hold(FrameCount& c) : c_(c) { ++c_.alive; }
    ~Hold() { --c_.alive; }
    FrameCount& c_;
  };
};

// A line whose writes park until the test lets them through, as a host that
// reads nothing leaves the organizer's output waiting.
class GatedLine : public Line {
 public:
  bool Try(Op& op) override {
    if (op.kind != Op::Kind::kWrite || open_) {
      if (op.kind == Op::Kind::kWrite)
        written_.insert(written_.end(), op.bytes.begin(), op.bytes.end());
      op.result = Result::kOk;
      return true;
    }
    return false;
  }
  void Park(Op& op, std::coroutine_handle<> session) override {
    parked_op_ = &op;
    parked_ = session;
  }
  void SetSpeed(uint32_t) override {}
  void HangUp() override {}

  bool parked() const { return static_cast<bool>(parked_); }
  // Lets the writes through and resumes the parked session.
  void Open() {
    open_ = true;
    if (!parked_) return;
    Try(*parked_op_);
    std::exchange(parked_, {}).resume();
  }
  // A power cycle: the parked session is dropped, never resumed.
  void Forget() { parked_ = {}; }
  const std::vector<uint8_t>& written() const { return written_; }

 private:
  bool open_ = false;
  Op* parked_op_ = nullptr;
  std::coroutine_handle<> parked_;
  std::vector<uint8_t> written_;
};

// The coroutines are members, as the session's are: clang's function-type
// sanitizer cannot yet lay out a free coroutine under coverage hooks.
class TaskTest : public ::testing::Test {
 protected:
  Task<int> Leaf(int value) { co_return value + 1; }

  Task<int> ManyLeaves(int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i) sum += co_await Leaf(0);
    co_return sum;
  }

  Task<LineResult> Write(GatedLine& line, FrameCount& frames, std::span<const uint8_t> bytes) {
    FrameCount::Hold hold(frames);
    Line::Op op = detail::MakeOp(Line::Op::Kind::kWrite);
    op.bytes = bytes;
    co_return co_await LineAwait(line, op);
  }

  Task<int> Session(GatedLine& line, FrameCount& frames, std::span<const uint8_t> bytes) {
    FrameCount::Hold hold(frames);
    const LineResult first = co_await Write(line, frames, bytes);
    const LineResult second = co_await Write(line, frames, bytes);
    co_return (first == LineResult::kOk) + (second == LineResult::kOk);
  }

  // Awaits `inner` and keeps its value, as the session's outermost task does.
  Task<> Keep(Task<int> inner, int* result) { *result = co_await std::move(inner); }
};

TEST_F(TaskTest, FinishesWithoutSuspendingAndReturnsItsValue) {
  int result = -1;
  Task<> task = Keep(ManyLeaves(3), &result);
  EXPECT_FALSE(task.done());  // starts only when started or awaited
  task.Start();
  EXPECT_TRUE(task.done());
  EXPECT_EQ(result, 3);
}

TEST_F(TaskTest, AwaitsThatNeverSuspendUseNoMoreStackThanOne) {
  // Each finished leaf returns to its awaiter on the awaiter's own stack; a
  // chain that grew the stack by a frame per await would overflow 8 MB.
  int result = -1;
  Task<> task = Keep(ManyLeaves(200000), &result);
  task.Start();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(result, 200000);
}

TEST_F(TaskTest, ParkedTaskResumesWhereItStoppedAndFinishesItsAwaiter) {
  GatedLine line;
  FrameCount frames;
  const uint8_t bytes[] = {0x05, 0x16};
  int result = -1;
  Task<> task = Keep(Session(line, frames, bytes), &result);
  task.Start();
  EXPECT_FALSE(task.done());
  EXPECT_TRUE(line.parked());
  EXPECT_EQ(frames.alive, 2);  // the session and its first write
  line.Open();
  EXPECT_TRUE(task.done());
  EXPECT_EQ(result, 2);
  EXPECT_EQ(frames.alive, 0);
  EXPECT_EQ(line.written(), (std::vector<uint8_t>{0x05, 0x16, 0x05, 0x16}));
}

TEST_F(TaskTest, ResetDuringAWriteDestroysEveryFrameAndANewSessionRuns) {
  GatedLine line;
  FrameCount frames;
  const uint8_t bytes[] = {0x02, 0x41};
  Task<int> session = Session(line, frames, bytes);
  session.Start();
  ASSERT_TRUE(line.parked());
  ASSERT_EQ(frames.alive, 2);
  // The reset: the line forgets the parked write and the task goes; the
  // frames it awaited go with it.
  line.Forget();
  session = Task<int>();
  EXPECT_EQ(frames.alive, 0);
  EXPECT_TRUE(line.written().empty());
  // The next session writes from the start.
  line.Open();
  session = Session(line, frames, bytes);
  session.Start();
  EXPECT_TRUE(session.done());
  EXPECT_EQ(line.written(), (std::vector<uint8_t>{0x02, 0x41, 0x02, 0x41}));
}

TEST_F(TaskTest, DestroyingATaskThatNeverStartedRunsNothing) {
  GatedLine line;
  FrameCount frames;
  const uint8_t bytes[] = {0x01};
  { Task<int> never = Session(line, frames, bytes); }
  EXPECT_EQ(frames.alive, 0);
  EXPECT_TRUE(line.written().empty());
}

}  // namespace
}  // namespace orgsim
