#include "orgsim/virtual_organizer.h"

#include <deque>
#include <mutex>

#include "orgsim/line.h"
#include "orgsim/link_session.h"
#include "orgsim/organizer.h"
#include "orgsim/reply_hold.h"
#include "orgsim/task.h"
#include "orgsim/wire.h"
#include "platform/clock.h"

namespace orgsim {
namespace {

// The process clock (virtual in tests) as a time point that does not wrap.
class ProcessClock : public Clock {
 public:
  ProcessClock() : last_(platform::TickCount()) {}
  SimClock::time_point Now() override {
    const platform::Tick now = platform::TickCount();
    elapsed_ms_ += static_cast<uint32_t>(now - last_);
    last_ = now;
    return SimClock::time_point{} + std::chrono::milliseconds(elapsed_ms_);
  }

 private:
  platform::Tick last_;
  int64_t elapsed_ms_ = 0;
};

// The organizer's end of a MemoryLine. It never blocks: an operation that
// cannot finish yet parks the session, and the host's next touch of the line
// resumes it once the operation can finish.
class MemoryEnd : public Line {
 public:
  MemoryEnd(Clock& clock, SimClock::duration reply_hold, std::mutex& lock, Counters& counters)
      : clock_(clock), hold_(reply_hold), lock_(lock), counters_(counters) {}

  // For the length of one Run: the line, and what the host wrote since.
  void Attach(platform::MemoryLine* line) {
    line_ = line;
    if (line_ == nullptr) return;
    ReleaseHeld();
    std::vector<uint8_t> bytes = line_->TakeFromHost();
    if (bytes.empty()) return;
    if (!SpeedsMatch()) {
      bytes_lost_ += static_cast<uint32_t>(bytes.size());  // garbled by the speed difference
      return;
    }
    Count(bytes.size(), false);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
  }

  // Resumes the parked session when its operation can finish now.
  void ResumeIfReady() {
    while (parked_ && Try(*parked_op_)) {
      const std::coroutine_handle<> session = parked_;
      parked_ = {};
      parked_op_ = nullptr;
      session.resume();
    }
  }

  bool Try(Op& op) override {
    if (op.kind == Op::Kind::kWaitHostOpen) {
      if (hung_up_) return Finish(op, Result::kClosed);
      if (opens_ == opens_served_) return false;
      opens_served_ = opens_;
      return Finish(op, Result::kOk);
    }
    // A host that opened the port again ends whatever the session was doing.
    if (hung_up_ || opens_ != opens_served_) return Finish(op, Result::kClosed);
    switch (op.kind) {
      case Op::Kind::kReadByte:
        if (!input_.empty()) {
          *op.byte = input_.front();
          input_.pop_front();
          return Finish(op, Result::kOk);
        }
        return clock_.Now() >= op.deadline && Finish(op, Result::kTimeout);
      case Op::Kind::kWrite:
        Send(op.bytes);
        return Finish(op, Result::kOk);
      case Op::Kind::kSleepUntil:
        return clock_.Now() >= op.deadline && Finish(op, Result::kOk);
      case Op::Kind::kWaitHostOpen:
        break;
    }
    return Finish(op, Result::kStop);
  }

  void Park(Op& op, std::coroutine_handle<> session) override {
    parked_op_ = &op;
    parked_ = session;
  }

  void SetSpeed(uint32_t bits_per_second) override { speed_ = bits_per_second; }

  void HangUp() override {
    hung_up_ = true;
    if (line_ != nullptr) line_->HangUp();
  }

  // What the host sent before it opened the port again is not for the new session.
  void HostOpened() {
    ++opens_;
    input_.clear();
    hold_.Drop();
  }

  // A power cycle: the session is gone and nothing of the line is kept.
  void PowerOn(bool port_open) {
    parked_ = {};
    parked_op_ = nullptr;
    input_.clear();
    hold_.Drop();
    opens_served_ = opens_;
    if (port_open) ++opens_;
  }

  uint32_t bytes_lost() const { return bytes_lost_; }

 private:
  static bool Finish(Op& op, Result result) {
    op.result = result;
    return true;
  }

  bool SpeedsMatch() const { return line_ != nullptr && line_->speed() == speed_; }

  void Send(std::span<const uint8_t> bytes) {
    if (!SpeedsMatch()) {
      bytes_lost_ += static_cast<uint32_t>(bytes.size());
      return;
    }
    Count(bytes.size(), true);
    if (!hold_.holds()) {
      line_->SendToHost(bytes.data(), bytes.size());
      return;
    }
    const auto now = clock_.Now();
    for (const uint8_t byte : bytes) hold_.Arrive(byte, now);
    ReleaseHeld();
  }

  // The host's touches of the line are when the adapter's timer is looked at:
  // a host that waits touches it every millisecond.
  void ReleaseHeld() {
    std::vector<uint8_t> passed;
    hold_.Release(clock_.Now(), &passed);
    if (!passed.empty()) line_->SendToHost(passed);
  }

  void Count(size_t n, bool to_host) {
    std::lock_guard<std::mutex> hold(lock_);
    (to_host ? counters_.bytes_to_host : counters_.bytes_from_host) += n;
    counters_.wire_seconds += static_cast<double>(n) * wire::kBitsPerByte / speed_;
  }

  Clock& clock_;
  ReplyHold hold_;
  std::mutex& lock_;
  Counters& counters_;
  platform::MemoryLine* line_ = nullptr;
  std::deque<uint8_t> input_;
  uint32_t speed_ = wire::kPowerOnSpeed;
  uint64_t opens_ = 0, opens_served_ = 0;
  bool hung_up_ = false;
  uint32_t bytes_lost_ = 0;
  Op* parked_op_ = nullptr;
  std::coroutine_handle<> parked_;
};

}  // namespace

class VirtualOrganizerImpl {
 public:
  explicit VirtualOrganizerImpl(Config config)
      : config_(std::move(config)),
        organizer_(config_),
        end_(clock_, std::chrono::milliseconds(config_.reply_hold_ms), lock_, counters_) {
    NewSession();
  }

  void NewSession() {
    task_ = {};  // the old session's frames go first: they refer to it
    session_ = std::make_unique<LinkSession>(config_, organizer_, end_, clock_, lock_, counters_);
    task_ = session_->Run();
    started_ = false;
  }

  void Run(platform::MemoryLine& line) {
    end_.Attach(&line);
    if (!started_) {
      started_ = true;
      task_.Start();
    }
    end_.ResumeIfReady();
    end_.Attach(nullptr);
  }

  void Reset(bool port_open) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      organizer_.PowerOn();
    }
    end_.PowerOn(port_open);
    end_.SetSpeed(organizer_.speed());
    NewSession();
  }

  std::mutex lock_;
  Counters counters_;
  Config config_;
  Organizer organizer_;
  ProcessClock clock_;
  MemoryEnd end_;
  std::unique_ptr<LinkSession> session_;
  Task<> task_;
  bool started_ = false;
};

VirtualOrganizer::VirtualOrganizer(Config config)
    : impl_(std::make_unique<VirtualOrganizerImpl>(std::move(config))) {}

VirtualOrganizer::~VirtualOrganizer() = default;

void VirtualOrganizer::Run(platform::MemoryLine& line, platform::Tick /*now*/) {
  impl_->Run(line);
}

void VirtualOrganizer::HostOpened() {
  impl_->end_.HostOpened();
}

void VirtualOrganizer::Reset(bool port_open) {
  impl_->Reset(port_open);
}

void VirtualOrganizer::RefuseNextRequest(uint8_t status) {
  std::lock_guard<std::mutex> hold(impl_->lock_);
  impl_->organizer_.RefuseNextRequest(status);
}

void VirtualOrganizer::StayBusy() {
  std::lock_guard<std::mutex> hold(impl_->lock_);
  impl_->organizer_.StayBusy();
}

Summary VirtualOrganizer::GetSummary() const {
  std::lock_guard<std::mutex> hold(impl_->lock_);
  Summary summary = impl_->organizer_.summary();
  summary.bytes_lost_to_speed_mismatch = impl_->end_.bytes_lost();
  summary.traffic = impl_->counters_;
  return summary;
}

std::vector<uint8_t> VirtualOrganizer::Flash() const {
  std::lock_guard<std::mutex> hold(impl_->lock_);
  return impl_->organizer_.memory().flash();
}

bool VirtualOrganizer::InLoader() const {
  std::lock_guard<std::mutex> hold(impl_->lock_);
  return impl_->organizer_.in_loader();
}

}  // namespace orgsim
