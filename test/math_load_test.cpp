#include "load/math_load.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tervik {
namespace {

double designedValue(int pass) {
  const double i = pass;
  return std::pow(static_cast<double>(3.2072072f),
                  std::sqrt(std::sqrt(i) + std::sqrt(i + 1) + std::sqrt(i + 2)));
}

std::uint64_t bits(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

MathLoadOptions options(unsigned threads, std::uint64_t loops) {
  MathLoadOptions o;
  o.threads = threads;
  o.compute = designedValue;
  o.loops = loops;
  o.seconds = 3600;  // never reached: the loop count or a stop ends these runs
  return o;
}

bool keepGoing() {
  return true;
}

// Every count agrees with the others and with the counters the screen reads.
void expectConsistent(const MathLoadResult& r, const MathLoadCounters& c, int passes) {
  EXPECT_EQ(r.valuesVerified, r.loops * static_cast<std::uint64_t>(passes) * 9);
  EXPECT_EQ(c.valuesVerified.load(), r.valuesVerified);
  EXPECT_EQ(c.loops.load(), r.loops);
  EXPECT_EQ(c.mismatches.load(), r.mismatches);
}

TEST(MathLoad, CleanRunsVerifyEveryValueOfEveryLoop) {
  struct Case {
    unsigned threads;
    std::uint64_t loops;
  };
  for (const Case c : {Case{1, 1}, Case{2, 3}, Case{3, 2}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.loops) + " loops");
    MathLoadCounters counters;
    const MathLoadResult r = runMathLoad(options(c.threads, c.loops), counters, keepGoing);
    EXPECT_EQ(r.loops, c.threads * c.loops);
    EXPECT_EQ(r.mismatches, 0u);
    EXPECT_TRUE(r.faults.empty());
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.threadCpuSeconds.size(), c.threads);
    expectConsistent(r, counters, 5000);
  }
}

TEST(MathLoad, NoTimeSetRunsOneWholeLoopPerThread) {
  MathLoadOptions o = options(2, 0);
  o.seconds = 0;
  MathLoadCounters counters;
  const MathLoadResult r = runMathLoad(o, counters, keepGoing);
  EXPECT_EQ(r.loops, 2u);
  expectConsistent(r, counters, 5000);
}

TEST(MathLoad, ATimedRunEndsOnWholeLoops) {
  MathLoadOptions o = options(2, 0);
  o.seconds = 0.02;
  o.passes = 100;
  MathLoadCounters counters;
  const MathLoadResult r = runMathLoad(o, counters, keepGoing);
  EXPECT_GE(r.loops, 2u);
  EXPECT_EQ(r.mismatches, 0u);
  expectConsistent(r, counters, 100);
}

TEST(MathLoad, AValueThatDiffersOnOneThreadIsFoundWithWhereAndBits) {
  MathLoadOptions o = options(2, 3);
  o.perturb = [](unsigned thread, std::uint64_t loop, int i, int repeat, double value) {
    return thread == 1 && loop == 2 && i == 2500 && repeat == 4 ? std::nextafter(value, 0.0)
                                                                : value;
  };
  MathLoadCounters counters;
  const MathLoadResult r = runMathLoad(o, counters, keepGoing);
  EXPECT_EQ(r.mismatches, 1u);
  EXPECT_EQ(r.loops, 6u);
  expectConsistent(r, counters, 5000);
  ASSERT_EQ(r.faults.size(), 1u);
  const MathFault& f = r.faults.front();
  EXPECT_EQ(f.thread, 1u);
  EXPECT_EQ(f.loop, 2u);
  EXPECT_EQ(f.i, 2500);
  EXPECT_EQ(f.repeat, 4);
  EXPECT_EQ(f.expectedBits, bits(designedValue(2500)));
  EXPECT_EQ(f.foundBits, bits(designedValue(2500)) - 1);
}

TEST(MathLoad, EqualValuesWithOtherBitsAreMismatches) {
  // Zero and minus zero compare equal; the load compares bits.
  MathLoadOptions o = options(1, 1);
  o.passes = 3;
  o.compute = [](int) { return 0.0; };
  o.perturb = [](unsigned, std::uint64_t, int i, int repeat, double value) {
    return i == 2 && repeat == 1 ? -value : value;
  };
  MathLoadCounters counters;
  const MathLoadResult r = runMathLoad(o, counters, keepGoing);
  EXPECT_EQ(r.mismatches, 1u);
  ASSERT_EQ(r.faults.size(), 1u);
  EXPECT_EQ(r.faults.front().expectedBits, 0u);
  EXPECT_EQ(r.faults.front().foundBits, 0x8000000000000000u);
}

TEST(MathLoad, ManyFaultsAreAllCountedAndTheFirstOnesKept) {
  MathLoadOptions o = options(2, 2);
  o.passes = 100;
  o.perturb = [](unsigned thread, std::uint64_t loop, int, int, double value) {
    return thread == 0 && loop == 2 ? value * 2 : value;
  };
  MathLoadCounters counters;
  const MathLoadResult r = runMathLoad(o, counters, keepGoing);
  EXPECT_EQ(r.mismatches, 100u * 9);
  expectConsistent(r, counters, 100);
  ASSERT_EQ(r.faults.size(), kMathFaultsKept);
  EXPECT_EQ(r.faults.front().thread, 0u);
  EXPECT_EQ(r.faults.front().loop, 2u);
  EXPECT_EQ(r.faults.front().i, 1);
  EXPECT_EQ(r.faults.front().repeat, 1);
  EXPECT_EQ(r.faults.back().i, 2);
  EXPECT_EQ(r.faults.back().repeat, 7);
}

TEST(MathLoad, TickReturningFalseStopsAnEndlessRun) {
  MathLoadOptions o = options(2, 0);  // an hour of loops
  int ticks = 0;
  MathLoadCounters counters;
  const MathLoadResult r = runMathLoad(o, counters, [&] { return ++ticks < 3; });
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.mismatches, 0u);
  // Stopped between two I, so every I begun was verified nine times.
  EXPECT_EQ(r.valuesVerified % 9, 0u);
  EXPECT_GE(r.valuesVerified, r.loops * 5000 * 9);
  EXPECT_EQ(counters.valuesVerified.load(), r.valuesVerified);
}

struct UserAbort : std::runtime_error {
  UserAbort() : std::runtime_error("abort") {}
};

TEST(MathLoad, TickThrowingStopsTheWorkersAndPropagates) {
  MathLoadCounters counters;
  int ticks = 0;
  EXPECT_THROW(runMathLoad(options(2, 0), counters,
                           [&]() -> bool {
                             if (++ticks == 2) throw UserAbort();
                             return true;
                           }),
               UserAbort);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(counters.mismatches.load(), 0u);
  EXPECT_EQ(counters.valuesVerified.load() % 9, 0u);
}

TEST(MathLoad, AFailingComputationOnAWorkerStopsTheOthersAndPropagates) {
  MathLoadOptions o = options(2, 0);  // the other thread would run for an hour
  o.perturb = [](unsigned thread, std::uint64_t loop, int i, int, double value) {
    if (thread == 1 && loop == 2 && i == 10) throw std::overflow_error("overflow");
    return value;
  };
  MathLoadCounters counters;
  EXPECT_THROW(runMathLoad(o, counters, keepGoing), std::overflow_error);
}

TEST(MathLoad, EachBlockReportsItsOwnFiguresOnSharedCounters) {
  MathLoadCounters counters;
  runMathLoad(options(1, 2), counters, keepGoing);
  const MathLoadResult second = runMathLoad(options(2, 1), counters, keepGoing);
  EXPECT_EQ(second.loops, 2u);
  EXPECT_EQ(second.valuesVerified, 2u * 5000 * 9);
  EXPECT_EQ(counters.loops.load(), 4u);
  EXPECT_EQ(counters.valuesVerified.load(), 4u * 5000 * 9);
}

}  // namespace
}  // namespace tervik
