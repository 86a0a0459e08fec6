// A coroutine that the link session is written in, so the same session code
// runs on a thread that may block (the pseudo-terminal, real time) and inside
// someone else's calls that must not block (an in-memory line, virtual time).
//
// A Task starts when it is awaited (or Start()ed) and runs on the caller's
// stack until it finishes or awaits a line operation that cannot finish yet;
// only then does it suspend, and the line resumes it later. A task that never
// suspends costs no more stack than a plain call, however long it loops.
#pragma once

#include <cassert>
#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace orgsim {

template <typename T>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  bool running_inline = false;  // started by an awaiter that waits for it on its stack

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> done) noexcept {
      PromiseBase& p = done.promise();
      // Finished inside the awaiter's own call: it carries on from there.
      if (p.running_inline || !p.continuation) return std::noop_coroutine();
      return p.continuation;
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  // The session throws nothing it expects; an escape is a bug and ends the process.
  void unhandled_exception() noexcept { std::terminate(); }
};

template <typename T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  void return_value(T v) { value = std::move(v); }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
};

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : h_(h) {}
  Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (h_) h_.destroy();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  // Destroying a suspended task destroys the tasks it awaits as well.
  ~Task() {
    if (h_) h_.destroy();
  }

  bool valid() const { return static_cast<bool>(h_); }
  bool done() const { return h_ && h_.done(); }
  // Runs a top-level task until it finishes or first suspends.
  void Start() {
    assert(h_ && !h_.done() && "Start() of an empty or finished task");
    h_.resume();
  }

  // Awaiting a task runs it at once on this stack; the awaiting coroutine
  // suspends only when the task did.
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> awaiting) {
    detail::PromiseBase& p = h_.promise();
    p.continuation = awaiting;
    p.running_inline = true;
    h_.resume();
    p.running_inline = false;
    return !h_.done();
  }
  T await_resume() {
    assert(h_.done() && "a task's result is taken only once it has finished");
    if constexpr (!std::is_void_v<T>) {
      assert(h_.promise().value.has_value() && "a finished task holds its result");
      return std::move(*h_.promise().value);
    }
  }

 private:
  Handle h_;
};

namespace detail {

template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace detail
}  // namespace orgsim
