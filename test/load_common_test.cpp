#include "core/platform/load_common.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tervik {
namespace {

bool keepGoing() {
  return true;
}

// Works until told to stop, as every load does.
void untilStopped(unsigned, const std::atomic<bool>& stop) {
  while (!stop.load(std::memory_order_relaxed)) {
  }
}

TEST(LoadWorkers, EveryWorkerRunsOnceWithItsOwnIndex) {
  std::atomic<unsigned> seen{0};
  std::atomic<unsigned> calls{0};
  const LoadWorkersEnd end = runLoadWorkers(
      5,
      [&](unsigned index, const std::atomic<bool>&) {
        seen |= 1u << index;
        ++calls;
      },
      keepGoing);
  EXPECT_EQ(seen.load(), 0b11111u);
  EXPECT_EQ(calls.load(), 5u);
  EXPECT_FALSE(end.aborted);
  EXPECT_EQ(end.startError, 0);
}

TEST(LoadWorkers, TickReturningFalseStopsEveryWorker) {
  int ticks = 0;
  std::atomic<unsigned> stopped{0};
  const LoadWorkersEnd end = runLoadWorkers(
      3,
      [&](unsigned index, const std::atomic<bool>& stop) {
        untilStopped(index, stop);
        ++stopped;
      },
      [&] { return ++ticks < 4; });
  EXPECT_EQ(ticks, 4);
  EXPECT_TRUE(end.aborted);
  EXPECT_EQ(stopped.load(), 3u);
}

TEST(LoadWorkers, ATickThatThrowsStopsAndJoinsEveryWorkerFirst) {
  std::atomic<unsigned> stopped{0};
  EXPECT_THROW(runLoadWorkers(
                   2,
                   [&](unsigned index, const std::atomic<bool>& stop) {
                     untilStopped(index, stop);
                     ++stopped;
                   },
                   []() -> bool { throw std::runtime_error("abort"); }),
               std::runtime_error);
  EXPECT_EQ(stopped.load(), 2u);
}

TEST(LoadWorkers, AWorkerThatThrowsStopsTheOthersAndItsExceptionPropagates) {
  std::atomic<unsigned> stopped{0};
  EXPECT_THROW(runLoadWorkers(
                   3,
                   [&](unsigned index, const std::atomic<bool>& stop) {
                     if (index == 1) throw std::range_error("worker");
                     untilStopped(index, stop);
                     ++stopped;
                   },
                   keepGoing),
               std::range_error);
  EXPECT_EQ(stopped.load(), 2u);
}

}  // namespace
}  // namespace tervik
