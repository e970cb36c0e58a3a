/*
 * Checks how ending a context reaches blocked waits and the contexts below it, how deadlines
 * follow a clock moved by the test, and what holds once a WaitGroup's wait returns. Work runs in
 * tasks or threads, and the test holds back until they are known to wait, through Blockers or
 * through WaitForTimers on a fake clock, before it cancels or moves time. Atomic counters carry
 * the outcomes back, read after a wait or polled where the group itself may be gone.
 */
#include "context.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "kit/testing/wait.h"
#include "waitgroup.h"

namespace tv {
namespace {

TEST(Context, CancelWakesEveryKindOfWait) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // None of these channels has a partner: one is received from without a sender, one sent to
  // without a receiver, and one has its only slot taken.
  Chan<int> unbuffered(0), lonely(0), full(1);
  full.TrySend(0);
  std::atomic<int> ended{0};
  WaitGroup wg;
  testkit::Blockers waiting;
  wg.Go([&] {
    waiting.Enter();
    if (!unbuffered.Recv(ctx)) ++ended;
  });
  wg.Go([&] {
    waiting.Enter();
    // Send returns the context's error unwrapped, so comparing by identity is enough here; Is
    // below accepts the same error.
    if (lonely.Send(ctx, 1) == Canceled()) ++ended;
  });
  wg.Go([&] {
    waiting.Enter();
    if (full.Send(ctx, 1).Is(Canceled())) ++ended;
  });
  wg.Go([&] {
    waiting.Enter();
    if (Sleep(ctx, hours(1)) == Canceled()) ++ended;
  });
  wg.Go([&] {
    waiting.Enter();
    Ticker t(hours(1));
    std::optional<TimePoint> tick;
    if (Select(OnRecv(t.C(), tick), OnDone(ctx)) == 1) ++ended;
  });
  ASSERT_TRUE(waiting.AllWaiting(5));
  // Only this can end the five waits within the test, as the timers among them run for a real
  // hour.
  cancel();
  ASSERT_TRUE(wg.WaitFor(seconds(5)));
  EXPECT_EQ(ended.load(), 5);
  EXPECT_EQ(ctx.Err(), Canceled());
}

TEST(FakeClock, PendingTimersAndTheNextDeadline) {
  FakeClock clock;
  const TimePoint start = clock.Now();
  EXPECT_EQ(clock.NextDeadline(), std::nullopt);
  // A plain int will do, because the fake clock runs callbacks inside Advance, on this thread.
  int fired = 0;
  TimerHandle soon = clock.AfterFunc(milliseconds(500), [&] { ++fired; });
  TimerHandle later = clock.AfterFunc(seconds(10), [&] { ++fired; });
  EXPECT_EQ(clock.PendingTimers(), 2u);
  EXPECT_EQ(clock.NextDeadline(), start + milliseconds(500));
  soon.Stop();
  EXPECT_EQ(clock.NextDeadline(), start + seconds(10)) << "a stopped timer is not pending";
  clock.Advance(seconds(10));
  // Advance drops the stopped entry as it passes 500 ms without running it, so only the callback
  // due at 10 seconds counts.
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(clock.PendingTimers(), 0u);
  EXPECT_EQ(clock.NextDeadline(), std::nullopt);
}

TEST(Context, CancelReachesDescendantsNotAncestors) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  cancel_child();
  EXPECT_EQ(grandchild.Err(), Canceled());
  EXPECT_FALSE(parent.Err());
  // A child of an ended context is born ended.
  auto [late, cancel_late] = WithCancel(child);
  EXPECT_EQ(late.Err(), Canceled());
  EXPECT_TRUE(late.Done().Closed());
  cancel_parent();
  cancel_grandchild();
  cancel_late();
}

TEST(Context, DeadlineOnFakeClock) {
  FakeClock clock;
  auto root = Context::Background(clock);
  auto [ctx, cancel] = WithTimeout(root, seconds(60));
  // Reports its parent's deadline of 60 seconds but still arms a timer for the full hour it asked
  // for, so two timers are pending now.
  auto [inner, cancel_inner] = WithTimeout(ctx, hours(1));
  EXPECT_EQ(inner.Deadline(), ctx.Deadline()) << "a child never outlives its parent's deadline";
  EXPECT_FALSE(clock.WaitForTimers(3, milliseconds(10))) << "a wait for timers ends at its limit";
  std::thread waiter([&] { EXPECT_EQ(Sleep(inner, hours(2)), DeadlineExceeded()); });
  // The third timer belongs to Sleep. If time moved before it was armed, Sleep could find the
  // context already ended and return without having waited.
  ASSERT_TRUE(clock.WaitForTimers(3));
  clock.Advance(seconds(59));
  EXPECT_FALSE(ctx.Err());
  clock.Advance(seconds(1));
  waiter.join();
  EXPECT_EQ(ctx.Err(), DeadlineExceeded());
  EXPECT_EQ(inner.Err(), DeadlineExceeded());
  // Cancelling after the deadline keeps the first cause.
  cancel();
  EXPECT_EQ(ctx.Err(), DeadlineExceeded());
  cancel_inner();
  // The time left is negative, so the context is cancelled while it is being made and no timer is
  // armed.
  auto [past, cancel_past] = WithDeadline(root, clock.Now() - seconds(1));
  EXPECT_EQ(past.Err(), DeadlineExceeded());
  cancel_past();
}

// The service waits for its stop signals on one thread; the timer thread must never be the one
// the kernel hands them to, even when the clock was made before the signals were blocked.
TEST(SystemClock, TimerThreadBlocksEverySignal) {
  std::promise<sigset_t> mask;
  SystemClock().AfterFunc(Duration::zero(), [&] {
    sigset_t m;
    // With a null set this changes nothing and only reports the mask, which is that of the timer
    // thread because the callback runs there.
    pthread_sigmask(SIG_BLOCK, nullptr, &m);
    mask.set_value(m);
  });
  auto m = mask.get_future().get();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) EXPECT_EQ(sigismember(&m, sig), 1) << sig;
}

TEST(Context, BackgroundNeverEnds) {
  auto bg = Context::Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_TRUE(bg.Done().IsNil());
  std::optional<Unit> u;
  // The channel is nil and so never ready; a blocking Select on it alone could not return.
  EXPECT_EQ(TrySelect(OnRecv(bg.Done(), u)), -1);
}

TEST(WaitGroup, WaitsForAllTasks) {
  WaitGroup wg;
  std::atomic<int> done{0};
  for (int i = 0; i < 16; ++i) wg.Go([&] { ++done; });
  wg.Wait();
  EXPECT_EQ(done.load(), 16);
}

// Set by a thread-local object as the thread that touched it ends.
std::atomic<int> threads_torn_down{0};
struct ThreadMark {
  ~ThreadMark() { ++threads_torn_down; }
};
// A task that takes its address gives its thread an object of its own, whose destructor then
// counts that thread's exit.
thread_local ThreadMark thread_mark;

TEST(WaitGroup, NothingOfAnEndedTaskOutlivesTheWait) {
  // Wait and WaitFor are held to the same promise, one in each round.
  for (bool bounded : {false, true}) {
    threads_torn_down = 0;
    WaitGroup wg;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    for (int i = 0; i < 8; ++i) {
      wg.Go([held] {
        (void)&thread_mark;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    }
    // From here the int is owned only through the tasks' captures, so watch expires when the last
    // of them is destroyed.
    held.reset();
    if (bounded) {
      ASSERT_TRUE(wg.WaitFor(std::chrono::seconds(10)));
    } else {
      wg.Wait();
    }
    EXPECT_TRUE(watch.expired()) << "a task's captures are gone when the wait returns";
    // Eight tasks give exactly eight only if each had its own thread and all of those have run
    // their thread-local destructors.
    EXPECT_EQ(threads_torn_down.load(), 8) << "so is its thread's state";
  }
}

TEST(WaitGroup, ATaskMayOwnItsGroupAndStartMoreFromItsCaptures) {
  struct Owner {
    WaitGroup wg;
  };
  std::atomic<int> ran{0};
  {
    auto owner = std::make_shared<Owner>();
    // The group ends inside its last task's thread, as that task lets go of the owner.
    owner->wg.Go([owner, &ran] { ++ran; });
  }
  // The group may already be destroyed along with its owner, so the test polls the counter instead
  // of calling Wait.
  testkit::WaitUntil([&] { return ran > 0; });
  EXPECT_EQ(ran.load(), 1);

  // A task whose captures start another task when they go meets its own ended thread.
  WaitGroup wg;
  struct StartsOnRelease {
    WaitGroup* wg = nullptr;
    std::atomic<int>* ran = nullptr;
    ~StartsOnRelease() {
      // Copies the pointer into the new task, since the object it comes from is being destroyed
      // and will be gone when the task runs.
      wg->Go([r = ran] { ++*r; });
    }
  };
  auto trigger = std::make_shared<StartsOnRelease>();
  trigger->wg = &wg;
  trigger->ran = &ran;
  // Moving the pointer in leaves the closure as its only owner, so the destructor runs when this
  // empty task's captures are released.
  wg.Go([trigger = std::move(trigger)] {});
  // The first half left the counter at 1, so 2 means that the task started by the destructor has
  // run.
  testkit::WaitUntil([&] { return ran >= 2; });
  wg.Wait();
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace tv
