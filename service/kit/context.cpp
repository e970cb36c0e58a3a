/*
 * Builds a tree of contexts in which a child holds its parent strongly and a parent its children
 * weakly. Cancel works downwards: it records the cause under the state's lock, then closes the
 * done channel and goes on to the children with the lock released. Deadlines use the same path,
 * through a clock timer that calls Cancel. Since the cause is stored before the channel closes, a
 * wait woken by Done finds it in Err.
 */
#include "context.h"

#include <mutex>
#include <vector>

namespace tv {

struct Context::State {
  Clock* clock = nullptr;
  std::shared_ptr<State> parent;  // keeps the parent's values reachable; not its lifetime rules
  // A root takes no part in cancellation: children do not register with it, and it has neither a
  // cause nor a done channel to close.
  bool root = false;
  std::optional<TimePoint> deadline;

  std::mutex mu;
  Error err;
  Chan<Unit> done;
  // Strong links here would form a cycle with each child's parent pointer, and neither state would
  // be freed.
  std::vector<std::weak_ptr<State>> children;
  TimerHandle timer;

  // Ends this context and every context below it. The first cause wins.
  void Cancel(const Error& cause) {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard l(mu);
      if (err) return;
      err = cause;
      // Taken out under the lock so that the recursion runs without it; a child made later sees
      // err in MakeChild and is ended there.
      kids.swap(children);
      timer.Stop();
    }
    done.Close();
    for (auto& w : kids)
      if (auto k = w.lock()) k->Cancel(cause);
  }
};

struct ContextAccess {
  static const std::shared_ptr<Context::State>& Get(const Context& c) { return c.s_; }
  static Context Make(std::shared_ptr<Context::State> s) { return Context(std::move(s)); }
};

Context Context::Background(Clock& clock) {
  auto s = std::make_shared<State>();
  s->clock = &clock;
  s->root = true;
  return Context(std::move(s));
}

Chan<Unit> Context::Done() const {
  return s_->root ? Chan<Unit>() : s_->done;
}

Error Context::Err() const {
  if (s_->root) return {};
  std::lock_guard l(s_->mu);
  return s_->err;
}

std::optional<TimePoint> Context::Deadline() const {
  // Needs no lock: MakeChild settles the deadline before other threads can reach the state, and
  // nothing changes it later.
  return s_->deadline;
}
Clock& Context::clock() const {
  return *s_->clock;
}

namespace {

std::pair<Context, CancelFunc> MakeChild(const Context& parent, std::optional<TimePoint> deadline) {
  const auto& p = ContextAccess::Get(parent);
  auto s = std::make_shared<Context::State>();
  s->clock = p->clock;
  s->parent = p;
  s->done = Chan<Unit>(0);
  // A child never outlives its parent's deadline.
  s->deadline = deadline;
  // If the parent ends in 60 seconds and the caller asks for an hour, the child reports the
  // parent's 60 seconds.
  if (p->deadline && (!s->deadline || *p->deadline < *s->deadline)) s->deadline = p->deadline;

  if (!p->root) {
    Error parent_err;
    {
      // The check and the registration share one hold of the lock, so a concurrent Cancel either
      // finds the child in the list or has already left its cause here.
      std::lock_guard l(p->mu);
      parent_err = p->err;
      if (!parent_err) {
        // Drop links to children that are gone, so long-lived parents do not grow.
        std::erase_if(p->children,
                      [](const std::weak_ptr<Context::State>& w) { return w.expired(); });
        p->children.push_back(s);
      }
    }
    if (parent_err) s->Cancel(parent_err);
  }
  if (deadline && !s->err) {
    Duration left = *deadline - s->clock->Now();
    if (left <= Duration::zero()) {
      s->Cancel(DeadlineExceeded());
    } else {
      // A weak link, so that a pending timer does not keep an abandoned context alive.
      std::weak_ptr<Context::State> weak = s;
      auto handle = s->clock->AfterFunc(left, [weak] {
        if (auto st = weak.lock()) st->Cancel(DeadlineExceeded());
      });
      // The context may have ended before the handle was stored, when Cancel had only an empty
      // handle to stop; the real one is then stopped here.
      std::lock_guard l(s->mu);
      if (s->err)
        handle.Stop();
      else
        s->timer = handle;
    }
  }
  std::weak_ptr<Context::State> weak = s;
  CancelFunc cancel = [weak] {
    if (auto st = weak.lock()) st->Cancel(Canceled());
  };
  return {ContextAccess::Make(std::move(s)), std::move(cancel)};
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return MakeChild(parent, std::nullopt);
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline) {
  return MakeChild(parent, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return MakeChild(parent,
                   parent.clock().Now() + std::chrono::duration_cast<TimePoint::duration>(timeout));
}

chandetail::Case OnDone(const Context& ctx) {
  // The case's slot must outlive the Select; a per-thread slot serves since a thread runs one
  // Select at a time and a Unit carries nothing.
  thread_local std::optional<Unit> sink;
  return OnRecv(ctx.Done(), sink);
}

Error Sleep(const Context& ctx, Duration d) {
  if (Error e = ctx.Err()) return e;
  Timer t(d, ctx.clock());
  std::optional<TimePoint> fired;
  if (Select(OnRecv(t.C(), fired), OnDone(ctx)) == 1) return ctx.Err();
  return {};
}

}  // namespace tv
