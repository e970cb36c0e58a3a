/*
 * Checks that the close function runs exactly once and never while a user is inside, first in
 * sequence and then with threads.
 */
#include "peer-link/utils/shared_resource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kit/chan.h"

namespace tv::peerlink::utils {
namespace {

TEST(SharedResource, CloseWithoutUsersRunsOnce) {
  int closed = 0;
  SharedResource r([&] { ++closed; });
  r.Close();
  EXPECT_EQ(closed, 1);
  r.Close();
  EXPECT_EQ(closed, 1);
  bool ran = false;
  r.TryUse([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(SharedResource, CloseWhileInsideWaitsForTheLastUser) {
  std::atomic<int> closed{0};
  SharedResource r([&] { ++closed; });
  Chan<Unit> entered(0), leave(0);
  std::thread user([&] {
    r.TryUse([&] {
      entered.Send({});
      leave.Recv();
    });
  });
  // Waits until the user is known to be inside; otherwise Close could win the race and run the
  // close function at once.
  entered.Recv();
  r.Close();  // returns at once
  EXPECT_EQ(closed.load(), 0);
  bool ran = false;
  r.TryUse([&] { ran = true; });
  EXPECT_FALSE(ran);
  leave.Send({});
  user.join();
  EXPECT_EQ(closed.load(), 1);
}

TEST(SharedResource, TryUseWithCloseClosesAfterTheUser) {
  std::vector<std::string> order;
  SharedResource r([&] { order.push_back("close"); });
  r.TryUseWithClose([&] { order.push_back("user"); }, true);
  EXPECT_EQ(order, (std::vector<std::string>{"user", "close"}));
}

TEST(SharedResource, ConcurrentUsersCloseExactlyOnce) {
  std::atomic<int> closed{0};
  SharedResource r([&] { ++closed; });
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      // Of the 8 * 200 = 1600 calls just one asks to close. Calls after it are refused, while
      // users already inside delay the close function until the last of them leaves.
      for (int k = 0; k < 200; ++k) r.TryUseWithClose([] {}, i == 3 && k == 100);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(closed.load(), 1);
}

}  // namespace
}  // namespace tv::peerlink::utils
