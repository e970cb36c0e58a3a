// Cancellable contexts: a tree of scopes that end by cancellation or deadline. Every blocking
// wait of the kit takes one, so that ending a context ends every wait below it.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "chan.h"
#include "clock.h"
#include "error.h"

namespace tv {

class Context {
 public:
  // The root context: never ends. Its clock (and that of every context made from it) is
  // `clock`, so a test hands a FakeClock to a whole tree of work through its root.
  static Context Background(Clock& clock = SystemClock());

  // A channel closed when the context ends; nil (never ready) for a root context.
  Chan<Unit> Done() const;
  // No error while alive; Canceled() or DeadlineExceeded() once ended.
  Error Err() const;
  std::optional<TimePoint> Deadline() const;
  Clock& clock() const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  friend struct ContextAccess;
  std::shared_ptr<State> s_;
};

// Ends a context made by WithCancel/WithTimeout/WithDeadline (and all made from it); calling it
// again does nothing. Call it when the work is done, to release the context's resources.
using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

// A Select case that fires when the context ends.
chandetail::Case OnDone(const Context& ctx);

// Waits `d` on the context's clock; the context's error when it ends first.
Error Sleep(const Context& ctx, Duration d);

template <class T>
Error Chan<T>::Send(const Context& ctx, T value) const {
  bool sent = false;
  if (Select(OnSend(*this, value, &sent), OnDone(ctx)) == 1) return ctx.Err();
  return sent ? Error() : NewError("send on closed channel");
}

template <class T>
std::optional<T> Chan<T>::Recv(const Context& ctx, Error* err) const {
  std::optional<T> v;
  if (Select(OnRecv(*this, v), OnDone(ctx)) == 1) {
    if (err) *err = ctx.Err();
    return std::nullopt;
  }
  if (err) *err = Error();
  return v;
}

}  // namespace tv
