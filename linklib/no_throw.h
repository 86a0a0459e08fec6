// No C++ exception may cross into a C caller. Every export that can throw
// (it allocates, or its waits run the caller's window procedures) runs its
// body through one of these, which turn an exception into the export's
// failure result.
#pragma once

#include <cstdint>

#include "linklib/link_state.h"

namespace zep {

template <typename Result, typename Body>
Result NoThrow(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

template <typename Body>
void NoThrow(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// For the transfers: the deadline slots this call took and did not give back
// before the exception are freed too. Calls nested in it from a window
// procedure have returned (and freed theirs) before it reaches us.
template <typename Result, typename Body>
Result NoThrowTransfer(Result failure, Body&& body) noexcept {
  CTimer& timer = State().timer;
  const uint32_t held_before = timer.InUseMask();
  try {
    return body();
  } catch (...) {
    timer.ReleaseAllBut(held_before);
    return failure;
  }
}

}  // namespace zep
