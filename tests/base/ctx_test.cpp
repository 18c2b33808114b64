/*
 * Checks how deadlines and cancels travel down a chain of contexts: a child takes the tighter of
 * its own and its parent's limit, and a cancel reaches descendants but never the parent. The
 * timing checks use real sleeps.
 */
#include "base/ctx.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace lumeo::base {
namespace {

using namespace std::chrono_literals;

TEST(Ctx, ChildNeverOutlivesItsParent) {
  Ctx parent = Ctx::Background().WithTimeout(50ms);
  Ctx child = parent.WithTimeout(10s);
  EXPECT_LE(*child.Remaining(), 50ms);
  Ctx shorter = parent.WithTimeout(5ms);
  EXPECT_LE(*shorter.Remaining(), 5ms);
  EXPECT_FALSE(Ctx::Background().Remaining().has_value());
  // Past the parent's 50 ms but far short of the child's own 10 s, so only the inherited deadline
  // can have ended it.
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err().error().Is(kDeadline));
}

TEST(Ctx, CancelReachesChildrenAndCallbacksButNotTheParent) {
  Ctx root = Ctx::Background();
  Ctx req = root.WithCancel();
  Ctx work = req.WithTimeout(10s);
  std::atomic<int> calls = 0;
  auto reg = work.OnCancel([&] { calls++; });
  EXPECT_FALSE(work.Done());
  req.Cancel();
  EXPECT_TRUE(work.Done());
  EXPECT_TRUE(work.Err().error().Is(kCancelled));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(root.Done());
  // A child made after the cancel is born cancelled; a callback on it fires at once.
  Ctx late = req.WithCancel();
  EXPECT_TRUE(late.Done());
  auto reg2 = late.OnCancel([&] { calls++; });
  EXPECT_EQ(calls, 2);
}

TEST(Ctx, SleepEndsEarlyOnCancel) {
  Ctx c = Ctx::Background().WithCancel();
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    c.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // Sleep returns true only when the full time has passed; a cancel or a deadline gives false.
  EXPECT_FALSE(c.Sleep(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  t.join();
  EXPECT_TRUE(Ctx::Background().Sleep(1ms));
  EXPECT_FALSE(Ctx::Background().WithTimeout(5ms).Sleep(10s));
}

}  // namespace
}  // namespace lumeo::base
