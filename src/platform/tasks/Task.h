#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "platform/engine/FrameTask.h"
#include "platform/engine/Time.h"

namespace qorvale::platform {

// Resumable tasks on C++20 coroutines. A task is lazy: nothing runs until it is
// stepped. Each Step resumes it once if what it waits on is due, and it runs until
// its next wait. Waits:
//   co_await NextFrame();            resume at the next step
//   co_await Seconds(s);             resume once game time has advanced by s
//   co_await Until([]{ return ...;}) resume at the first step where the condition holds
//   co_await SomeTask();             run the nested task (stepped by this one) to its end
// The engine steps the tasks that components started once per frame; a task can also
// be stepped by hand. Deterministic under a manual clock.

namespace detail {

struct PromiseBase {
  enum class Wait { Start, Frame, Seconds, Condition, Child, Done };

  Wait wait = Wait::Start;
  double resumeAt = 0;
  std::function<bool()> condition;
  PromiseBase* child = nullptr;
  std::coroutine_handle<> self;
  std::coroutine_handle<> childHandle;
  std::exception_ptr error;
  const Time* time = nullptr;

  // Resumes the coroutine if due; returns false once it has finished.
  bool Step(const Time& now);

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) noexcept {
      h.promise().wait = Wait::Done;
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() { error = std::current_exception(); }
};

}  // namespace detail

struct NextFrame {
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) const noexcept {
    h.promise().wait = detail::PromiseBase::Wait::Frame;
  }
  void await_resume() const noexcept {}
};

struct Seconds {
  double seconds;
  explicit Seconds(double s) : seconds(s) {}
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) const noexcept {
    auto& p = h.promise();
    p.wait = detail::PromiseBase::Wait::Seconds;
    p.resumeAt = (p.time != nullptr ? p.time->time() : 0) + seconds;
  }
  void await_resume() const noexcept {}
};

struct Until {
  std::function<bool()> condition;
  explicit Until(std::function<bool()> c) : condition(std::move(c)) {}
  bool await_ready() const { return condition(); }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto& p = h.promise();
    p.wait = detail::PromiseBase::Wait::Condition;
    p.condition = std::move(condition);
  }
  void await_resume() const noexcept {}
};

// Type-erased owner of a task's coroutine; destroying it stops the task.
class TaskBase : public FrameTask {
 public:
  TaskBase() = default;
  TaskBase(TaskBase&& other) noexcept
      : handle_(std::exchange(other.handle_, {})),
        promise_(std::exchange(other.promise_, nullptr)) {}
  TaskBase& operator=(TaskBase&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, {});
      promise_ = std::exchange(other.promise_, nullptr);
    }
    return *this;
  }
  ~TaskBase() override { Reset(); }

  bool valid() const { return promise_ != nullptr; }
  bool done() const {
    return promise_ == nullptr || promise_->wait == detail::PromiseBase::Wait::Done;
  }
  // One step at the given frame time; returns true while the task still runs. An
  // exception thrown by the task is rethrown here (once).
  bool Step(const Time& now) override;

 protected:
  TaskBase(std::coroutine_handle<> handle, detail::PromiseBase* promise)
      : handle_(handle), promise_(promise) {}
  detail::PromiseBase* promise() const { return promise_; }

 private:
  template <class U>
  friend struct TaskAwaiter;
  void Reset();

  std::coroutine_handle<> handle_;
  detail::PromiseBase* promise_ = nullptr;
};

template <class T>
class Task;

template <class U>
struct TaskAwaiter;

namespace detail {

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  void return_value(T v) { value = std::move(v); }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  void return_void() {}
};

}  // namespace detail

template <class T = void>
class Task : public TaskBase {
 public:
  using promise_type = detail::Promise<T>;

  Task() = default;

  // The value the task returned; only meaningful once it is done.
  template <class U = T>
  requires(!std::is_void_v<U>) const U& result() const {
    return *static_cast<promise_type*>(promise())->value;
  }

  TaskAwaiter<T> operator co_await() && noexcept;
  TaskAwaiter<T> operator co_await() & noexcept;

 private:
  friend promise_type;
  template <class U>
  friend struct TaskAwaiter;
  explicit Task(std::coroutine_handle<promise_type> h) : TaskBase(h, &h.promise()) {}
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() {
  self = std::coroutine_handle<Promise<T>>::from_promise(*this);
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() {
  self = std::coroutine_handle<Promise<void>>::from_promise(*this);
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace detail

// Awaiting a task nests it: the awaiting task steps the nested one (first step at once)
// and continues in the same step in which the nested task finishes.
template <class U>
struct TaskAwaiter {
  Task<U>& task;

  bool await_ready() const noexcept { return task.done(); }

  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    auto& parent = h.promise();
    auto* child = task.promise();
    child->time = parent.time;
    if (parent.time != nullptr && !child->Step(*parent.time)) {
      return false;
    }
    parent.wait = detail::PromiseBase::Wait::Child;
    parent.child = child;
    return true;
  }

  decltype(auto) await_resume() {
    auto* child = task.promise();
    if (child->error) {
      std::rethrow_exception(std::exchange(child->error, nullptr));
    }
    if constexpr (!std::is_void_v<U>) {
      return std::move(*static_cast<detail::Promise<U>*>(child)->value);
    }
  }
};

template <class T>
TaskAwaiter<T> Task<T>::operator co_await() && noexcept {
  return TaskAwaiter<T>{*this};
}

template <class T>
TaskAwaiter<T> Task<T>::operator co_await() & noexcept {
  return TaskAwaiter<T>{*this};
}

}  // namespace qorvale::platform
