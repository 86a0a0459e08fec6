/*
 * Implements the deadline table declared in ctimer.h. A slot is taken with Acquire or Start, armed
 * and tested through Check against the wrapping tick count, and freed with Release. The armed
 * deadline is stored in the slot, so NextWait and later checks read it. InUseMask and
 * ReleaseAllBut together let a caller note which slots are held and later free only the ones taken
 * since.
 */
#include "linklib/ctimer.h"

#include <algorithm>

#include "linklib/port_io.h"

namespace zep {

int CTimer::Acquire() {
  for (int i = 0; i < kSlots; ++i) {
    if (!slots_[i].in_use) {
      slots_[i].in_use = true;
      return i;
    }
  }
  return kExhausted;
}

int CTimer::Start(uint32_t ms) {
  if (ms == 0) return kNoDeadline;
  const int slot = Acquire();
  // On kExhausted, Check returns 1 at once and arms nothing, so the caller's first check already
  // counts as expired.
  Check(slot, ms);
  return slot;
}

int CTimer::Check(int slot, uint32_t ms) {
  if (slot == kExhausted) return 1;
  if (!Valid(slot)) return 0;
  const platform::Tick now = platform::TickCount();
  if (ms != 0) {
    // The cap keeps every deadline under 2^31 ms ahead, the range DeadlinePassed can compare.
    slots_[slot].deadline = now + std::min(ms, kLongestTimeoutMs);
  } else {
    PumpMessages();
  }
  // The tick is read again after pumping, because window procedures run by the pump take time of
  // their own.
  return platform::DeadlinePassed(platform::TickCount(), slots_[slot].deadline) ? 1 : 0;
}

void CTimer::Release(int slot) {
  if (Valid(slot)) slots_[slot].in_use = false;
}

int CTimer::Delay(uint32_t ms) {
  const platform::Tick end = platform::TickCount() + std::min(ms, kLongestTimeoutMs);
  for (;;) {
    PumpMessages();
    const platform::Tick now = platform::TickCount();
    if (platform::DeadlinePassed(now, end)) return 1;
    // Each sleep is the shorter of the time left and the wait step: with 120 ms left it sleeps 50,
    // then 50, then 20.
    platform::CurrentClock().Sleep(std::min(end - now, kWaitStepMs));
  }
}

uint32_t CTimer::NextWait(int slot, uint32_t step_ms) const {
  if (!Valid(slot)) return step_ms;
  const platform::Tick now = platform::TickCount();
  if (platform::DeadlinePassed(now, slots_[slot].deadline)) return 1;
  // With the deadline 30 ms off and a 50 ms step this gives 30; the floor of 1 keeps the result
  // from ever being 0.
  return std::max<uint32_t>(1, std::min(slots_[slot].deadline - now, step_ms));
}

int CTimer::InUse() const {
  return static_cast<int>(
      std::count_if(std::begin(slots_), std::end(slots_), [](const Slot& s) { return s.in_use; }));
}

void CTimer::ReleaseAll() {
  for (Slot& s : slots_) s.in_use = false;
}

uint32_t CTimer::InUseMask() const {
  uint32_t mask = 0;
  for (int i = 0; i < kSlots; ++i)
    if (slots_[i].in_use) mask |= 1u << i;
  return mask;
}

void CTimer::ReleaseAllBut(uint32_t keep) {
  for (int i = 0; i < kSlots; ++i)
    if ((keep & (1u << i)) == 0) slots_[i].in_use = false;
}

}  // namespace zep
