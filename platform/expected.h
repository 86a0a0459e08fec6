// A value or the reason there is none, for results a caller must not drop:
// loading a file that may be missing or unusable, writing state that other
// runs depend on. std::expected waits for C++23; this is the part we use.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// The reason, in words, with the file or port it concerns already named.
// `code` is for a caller that acts on the kind of failure rather than only
// telling it: an errno value, or what the function's own comment defines;
// 0 when the words are all there is. No decision ever reads `why`.
struct Failure {
  std::string why;
  int code = 0;
};

template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Expected(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value() && "value() of a failure");
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(has_value() && "value() of a failure");
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(has_value() && "value() of a failure");
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return failure().why; }
  int code() const { return failure().code; }
  const Failure& failure() const {
    assert(!has_value() && "failure() of a value");
    return std::get<1>(state_);
  }

 private:
  std::variant<T, Failure> state_;
};

// For an action with no value: done, or why not.
struct Done {};
using Status = Expected<Done>;
[[nodiscard]] inline Status Succeeded() {
  return Done{};
}

}  // namespace platform
