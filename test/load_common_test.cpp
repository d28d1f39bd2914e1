#include "load/load_common.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "test/support/address_space_limit.hpp"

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

// In a child: room in the address space for a few thread stacks, far fewer workers than asked.
// The started ones wait for all of them, and there is no work a late refusal would cut short.
[[noreturn]] void startMoreWorkersThanTheAddressSpaceHolds() {
  if (!testing::limitAddressSpaceToSpare(rlim_t{32} << 20)) std::exit(2);
  std::atomic<unsigned> worked{0};
  int ticks = 0;
  const LoadWorkersEnd end = runLoadWorkers(
      1000, [&](unsigned, const std::atomic<bool>&) { ++worked; },
      [&] {
        ++ticks;
        return true;
      });
  // The stack is refused (EAGAIN), or rarely the thread's bookkeeping (ENOMEM).
  const bool refused = end.startError == EAGAIN || end.startError == ENOMEM;
  std::exit(refused && worked.load() == 0 && ticks == 0 && !end.aborted ? 0 : 1);
}

TEST(LoadWorkers, AWorkerTheHostRefusesIsReportedBeforeAnyWorkRuns) {
  EXPECT_EXIT(startMoreWorkersThanTheAddressSpaceHolds(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tervik
