#include "base/interrupt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/in_child.h"

namespace kestrano {
namespace {

using Clock = std::chrono::steady_clock;

bool interrupted_at_point() {
  try {
    interruption_point();
    return false;
  } catch (const Interrupted&) {
    return true;
  }
}

TEST(InterruptScope, InnerScopeRulesUntilItCloses) {
  EXPECT_EQ(current_interrupt_scope(), nullptr);
  EXPECT_EQ(current_stop_flag(), nullptr);
  EXPECT_FALSE(interrupted_at_point()) << "no scope: nothing stops";

  InterruptScope outer([] { return false; });
  EXPECT_EQ(current_interrupt_scope(), &outer);
  {
    InterruptScope inner([] { return false; });
    EXPECT_EQ(current_interrupt_scope(), &inner);
    EXPECT_NE(current_stop_flag(), nullptr);
    outer.stop();
    EXPECT_FALSE(stop_requested()) << "a stop of the outer work is not the inner work's";
    EXPECT_FALSE(interrupted_at_point());
    inner.stop();
    EXPECT_TRUE(stop_requested());
    EXPECT_TRUE(interrupted_at_point());
  }
  EXPECT_EQ(current_interrupt_scope(), &outer);
  EXPECT_TRUE(stop_requested()) << "the outer scope rules again, and it was stopped";
  EXPECT_TRUE(interrupted_at_point());

  // Scopes belong to their thread: another thread sees none.
  std::thread([] {
    EXPECT_EQ(current_interrupt_scope(), nullptr);
    EXPECT_EQ(current_stop_flag(), nullptr);
    EXPECT_FALSE(interrupted_at_point());
  }).join();
}

TEST(InterruptScope, ClosedScopeLeavesNothingBehind) {
  {
    InterruptScope scope([] { return true; });
    EXPECT_TRUE(scope.poll());
  }
  EXPECT_EQ(current_interrupt_scope(), nullptr);
  EXPECT_EQ(current_stop_flag(), nullptr);
  EXPECT_FALSE(interrupted_at_point());
}

TEST(InterruptScope, InterruptionPointPollsAtMostOncePerInterval) {
  std::vector<Clock::time_point> polls;
  const auto opened = Clock::now();
  InterruptScope scope([&] {
    polls.push_back(Clock::now());
    return false;
  });
  interruption_point();
  if (Clock::now() - opened < POLL_INTERVAL) {
    EXPECT_TRUE(polls.empty()) << "no poll before an interval has passed";
  }
  // A few polls, however long the thread is held up between its checks (the
  // deadline only ends a loop that would never see them).
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (polls.size() < 5 && Clock::now() < give_up) interruption_point();
  ASSERT_EQ(polls.size(), 5u);
  // The scope polls an interval after its clock reading for the poll before
  // (or its opening), and the poll reads the clock later still: the n-th poll
  // comes n intervals after the opening at the earliest. (Two neighbouring
  // polls may be nearer than an interval: the thread may be held up between
  // the scope's reading and the poll's, as on a busy machine.)
  for (size_t i = 0; i < polls.size(); ++i) {
    EXPECT_GE(polls[i] - opened, static_cast<int64_t>(i + 1) * POLL_INTERVAL) << i;
  }
  // poll() itself polls at once, and restarts the interval.
  const size_t before = polls.size();
  EXPECT_FALSE(scope.poll());
  EXPECT_EQ(polls.size(), before + 1);
}

TEST(InterruptScope, PollThatAsksToStopEndsTheLoop) {
  int polls = 0;
  InterruptScope scope([&] { return ++polls == 3; });
  size_t iterations = 0;
  try {
    while (true) {
      interruption_point();
      ++iterations;
    }
  } catch (const Interrupted&) {
  }
  EXPECT_EQ(polls, 3);
  EXPECT_TRUE(scope.stopped());
  EXPECT_GT(iterations, 0u);
  // Once stopped, the scope stays stopped without asking the poll again.
  EXPECT_TRUE(scope.poll());
  EXPECT_EQ(polls, 3);
}

TEST(InterruptScope, PollThatThrowsStopsTheWorkAndItsExceptionGoesOn) {
  InterruptScope scope([]() -> bool { throw std::runtime_error("thread being ended"); });
  EXPECT_THROW(scope.poll(), std::runtime_error);
  EXPECT_TRUE(scope.stopped());
  EXPECT_TRUE(stop_requested());
  EXPECT_TRUE(interrupted_at_point()) << "a stopped scope does not poll again";
}

TEST(InterruptScope, PollThatForksEndsTheWorkInTheChildOnly) {
  // Both kinds of child: fork() runs the atfork handlers (a new fork
  // generation), the raw system call does not (only the process id tells).
  const struct {
    const char* label;
    pid_t (*fork)();
  } cases[] = {
      {"fork", &testing::libc_fork},
      {"raw fork system call", &testing::raw_fork},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    pid_t pid = -1;
    InterruptScope scope([&] {
      pid = c.fork();
      return false;
    });
    bool forked = false;
    try {
      scope.poll();
    } catch (const ProcessForked&) {
      forked = true;
    }
    if (pid == 0) _exit(forked && scope.stopped() && interrupted_at_point() ? 0 : 1);
    EXPECT_FALSE(forked) << "the parent's work goes on";
    EXPECT_FALSE(scope.stopped());
    EXPECT_EQ(testing::wait_child(pid, Clock::now() + std::chrono::seconds(20)), "exit 0");
  }
}

TEST(CarriedStopFlag, StandsForTheFlagOfTheJobUntilDestroyed) {
  std::atomic<bool> job_flag{false};
  std::thread([&] {
    EXPECT_FALSE(stop_requested());
    {
      CarriedStopFlag carried(&job_flag);
      EXPECT_EQ(current_stop_flag(), &job_flag);
      EXPECT_EQ(current_interrupt_scope(), nullptr);
      EXPECT_FALSE(interrupted_at_point());
      job_flag.store(true);
      EXPECT_TRUE(stop_requested());
      EXPECT_TRUE(interrupted_at_point());
      {
        CarriedStopFlag unstoppable(nullptr);
        EXPECT_FALSE(stop_requested());
        EXPECT_FALSE(interrupted_at_point());
      }
      EXPECT_TRUE(stop_requested()) << "the outer flag is back";
    }
    EXPECT_EQ(current_stop_flag(), nullptr);
  }).join();
}

TEST(CarriedStopFlag, InsideAScopeNeitherPollsNorSeesTheScopesStop) {
  int polls = 0;
  InterruptScope scope([&] {
    ++polls;
    return true;
  });
  std::atomic<bool> job_flag{false};
  {
    CarriedStopFlag carried(&job_flag);
    const auto until = Clock::now() + 2 * POLL_INTERVAL;
    while (Clock::now() < until) ASSERT_FALSE(interrupted_at_point());
    scope.stop();
    EXPECT_FALSE(interrupted_at_point()) << "the carried flag rules, not the scope's";
  }
  EXPECT_EQ(polls, 0);
  EXPECT_TRUE(interrupted_at_point());
}

}  // namespace
}  // namespace kestrano
