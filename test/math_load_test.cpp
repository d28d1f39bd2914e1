/*
 * Tests runMathLoad, in which worker threads compute a series of values again and again and
 * compare each result's bits with the expected value. Each test builds MathLoadOptions through
 * options() and may add a perturb hook that alters the value at a chosen MathPoint (thread, loop,
 * i, repeat, processor). It then checks the MathLoadResult against the shared MathLoadCounters.
 * The tick callback passed last lets the caller stop a run by returning false or by throwing. The
 * last tests read the processor affinity inside the hook and give the load a fake /sys topology,
 * to see where a wrong value is computed again.
 */
#include "load/math_load.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "test/support/processors.hpp"

namespace tervik {
namespace {

using tervik::testing::processorsHeld;

// The expected value for pass i. The float literal is widened to double, so the base is the
// float's nearest value, not the written decimal. The result is always positive, which the one-ulp
// test below relies on.
double designedValue(int pass) {
  const double i = pass;
  return std::pow(static_cast<double>(3.2072072f),
                  std::sqrt(std::sqrt(i) + std::sqrt(i + 1) + std::sqrt(i + 2)));
}

// Faults are compared as raw bit patterns, so values that compare equal, such as 0.0 and -0.0,
// still differ here.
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

// A tick that never asks the load to stop, so only the loop count or the time ends a run.
bool keepGoing() {
  return true;
}

// Every count agrees with the others and with the counters the screen reads.
void expectConsistent(const MathLoadResult& r, const MathLoadCounters& c, int passes) {
  // Each pass is checked nine times in every loop. For example, 2 threads × 3 loops = 6 loops, and
  // 6 × 5000 × 9 = 270000 values.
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
    // r.loops sums every worker's loops, and threadCpuSeconds holds one entry per worker. Passes
    // are left at their default, which the 5000 below assumes.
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
  // With neither a loop count nor a time set, each worker still completes one loop, so 2 threads
  // give 2 loops.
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
  // A time limit is only checked between whole loops, so each of the two threads completes at
  // least one loop.
  EXPECT_GE(r.loops, 2u);
  EXPECT_EQ(r.mismatches, 0u);
  expectConsistent(r, counters, 100);
}

TEST(MathLoad, AValueThatDiffersOnOneThreadIsFoundWithWhereAndBits) {
  MathLoadOptions o = options(2, 3);
  o.perturb = [](const MathPoint& p, double value) {
    // nextafter toward zero on a positive double lowers its bit pattern by exactly one. That is
    // why foundBits below equals expectedBits − 1.
    return p.thread == 1 && p.loop == 2 && p.i == 2500 && p.repeat == 4 ? std::nextafter(value, 0.0)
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
  // Every pass yields +0.0, and negating one check gives -0.0: the sign bit alone,
  // 0x8000000000000000.
  o.compute = [](int) { return 0.0; };
  o.perturb = [](const MathPoint& p, double value) {
    return p.i == 2 && p.repeat == 1 ? -value : value;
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
  o.perturb = [](const MathPoint& p, double value) {
    // Doubling changes the bits of every nonzero finite value. So the second loop of thread 0
    // fails every one of its checks: 100 passes × 9 = 900.
    return p.thread == 0 && p.loop == 2 ? value * 2 : value;
  };
  MathLoadCounters counters;
  const MathLoadResult r = runMathLoad(o, counters, keepGoing);
  EXPECT_EQ(r.mismatches, 100u * 9);
  expectConsistent(r, counters, 100);
  // The test expects the kept faults to be the earliest ones, in order. They run from i=1 repeat 1
  // through to i=2 repeat 7, while the count still covers all 900.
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
  // Ticks 1 and 2 return true and tick 3 returns false, so the load polls tick three times and
  // then reports aborted.
  const MathLoadResult r = runMathLoad(o, counters, [&] { return ++ticks < 3; });
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.mismatches, 0u);
  // Stopped between two I, so every I begun was verified nine times.
  EXPECT_EQ(r.valuesVerified % 9, 0u);
  // Whole loops plus the part of an unfinished loop, so this can exceed loops × 5000 × 9 but never
  // fall below it.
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
                             // Throwing on the second tick must bring the exception out of
                             // runMathLoad after the workers stop. Without that stop, the
                             // hour-long run would never end.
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
  o.perturb = [](const MathPoint& p, double value) {
    // An exception thrown inside one worker's computation reaches the caller, and the other worker
    // is stopped with it.
    if (p.thread == 1 && p.loop == 2 && p.i == 10) throw std::overflow_error("overflow");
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
  // Counters keep adding up over runs (2 loops, then 2 more), while each result reports only its
  // own run.
  EXPECT_EQ(counters.loops.load(), 4u);
  EXPECT_EQ(counters.valuesVerified.load(), 4u * 5000 * 9);
}

// A /sys of one package whose processors sit on the cores given.
std::filesystem::path topologyTree(const std::string& name,
                                   const std::map<unsigned, unsigned>& coreOf) {
  const std::filesystem::path sys = std::filesystem::path(::testing::TempDir()) / name;
  // Cleared first, so a tree made earlier under the same name leaves no stale processors behind.
  std::filesystem::remove_all(sys);
  for (const auto& [processor, core] : coreOf) {
    const auto dir = sys / "devices/system/cpu" / ("cpu" + std::to_string(processor)) / "topology";
    std::filesystem::create_directories(dir);
    // Every processor is placed in package 0. Only core_id tells them apart, and processors with
    // equal core_id are siblings on one core.
    std::ofstream(dir / "physical_package_id") << "0\n";
    std::ofstream(dir / "core_id") << core << "\n";
  }
  return sys;
}

// Read back from inside each worker: it may run on one processor only, the n-th this process
// may use (wrapping past the last), so every usable processor runs the check. The repeats of a
// wrong value run held on its processor and then on another.
TEST(MathLoad, EachWorkerIsHeldOnOneProcessorAndSoAreTheRepeats) {
  const std::vector<unsigned> usable = processorsHeld();
  ASSERT_FALSE(usable.empty());
  // One worker more than usable processors, so the last worker wraps around and shares usable[0]
  // with worker 0.
  const auto threads = static_cast<unsigned>(usable.size() + 1);
  const unsigned faulty = threads - 1;  // wraps onto the first processor
  std::mutex mutex;
  std::map<unsigned, std::set<std::vector<unsigned>>> workerHeld;  // by worker
  std::map<int, std::set<std::vector<unsigned>>> repeatHeld;       // by processor named
  MathLoadOptions o = options(threads, 1);
  o.passes = 3;
  o.sysRoot = topologyTree("math-cores", {});
  // The hook runs at once on many workers, so the mutex guards both maps and the EXPECTs.
  o.perturb = [&](const MathPoint& p, double value) {
    const std::vector<unsigned> held = processorsHeld();
    const std::lock_guard lock(mutex);
    // Points with loop 0 come from the repeats of the wrong value, not from a worker's loops. Only
    // the faulty worker may produce them.
    if (p.loop == 0) {
      EXPECT_EQ(p.thread, faulty);
      repeatHeld[p.processor].insert(held);
      return value;
    }
    EXPECT_EQ(p.processor, static_cast<int>(usable[p.thread % usable.size()]));
    workerHeld[p.thread].insert(held);
    // Wrong only once, at i=2 repeat 3, so the repeat on usable[0] sees the right value and
    // reports wrong == 0.
    return p.thread == faulty && p.i == 2 && p.repeat == 3 ? -value : value;
  };
  MathLoadCounters counters;
  const MathLoadResult r = runMathLoad(o, counters, keepGoing);
  ASSERT_EQ(workerHeld.size(), threads);
  for (unsigned t = 0; t < threads; ++t) {
    SCOPED_TRACE("worker " + std::to_string(t));
    const unsigned processor = usable[t % usable.size()];
    EXPECT_EQ(workerHeld[t], (std::set<std::vector<unsigned>>{{processor}}));
    EXPECT_EQ(r.workerProcessors.at(t), static_cast<int>(processor));
  }
  ASSERT_EQ(r.faults.size(), 1u);
  EXPECT_EQ(r.faults.front().processor, static_cast<int>(usable[0]));
  // Wrong once only: right every time it is computed again.
  ASSERT_TRUE(r.repeatSame);
  EXPECT_EQ(r.repeatSame->processor, usable[0]);
  EXPECT_TRUE(r.repeatSame->ran);
  EXPECT_EQ(r.repeatSame->wrong, 0);
  EXPECT_EQ(repeatHeld[static_cast<int>(usable[0])],
            (std::set<std::vector<unsigned>>{{usable[0]}}));
  // With a single usable processor there is nowhere else to repeat, so repeatOther is absent.
  if (usable.size() == 1) {
    EXPECT_FALSE(r.repeatOther);
    EXPECT_EQ(repeatHeld.size(), 1u);
    return;
  }
  ASSERT_TRUE(r.repeatOther);
  EXPECT_EQ(r.repeatOther->processor, usable[1]);
  EXPECT_EQ(repeatHeld[static_cast<int>(usable[1])],
            (std::set<std::vector<unsigned>>{{usable[1]}}));
  EXPECT_EQ(repeatHeld.size(), 2u);
}

// A value wrong every time on one processor and right on the other: counted in each repeat.
// The other is on another core where there is one: a sibling thread shares the faulty units.
TEST(MathLoad, TheRepeatElsewhereIsOnAnotherCoreWhereThereIsOne) {
  const std::vector<unsigned> usable = processorsHeld();
  if (usable.size() < 2) GTEST_SKIP() << "one processor: no other to repeat on";
  struct Case {
    const char* what;
    std::map<unsigned, unsigned> coreOf;
    unsigned other;
  };
  std::map<unsigned, unsigned> oneCore;
  // All processors on one core: no other core exists, so the repeat elsewhere falls back to the
  // next processor, usable[1].
  for (const unsigned p : usable) oneCore[p] = 0;
  std::vector<Case> cases{{"every processor on one core", oneCore, usable[1]}};
  if (usable.size() >= 3) {
    std::map<unsigned, unsigned> siblings;
    for (const unsigned p : usable) siblings[p] = p + 1;
    // Every processor gets its own core, except that usable[1] shares usable[0]'s core. The repeat
    // must then skip that sibling and land on usable[2].
    siblings[usable[1]] = siblings[usable[0]];
    cases.push_back({"the next one the faulty core's sibling", siblings, usable[2]});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MathLoadOptions o = options(1, 1);  // on the first usable processor
    o.passes = 3;
    o.processors = usable;
    o.sysRoot = topologyTree("math-siblings", c.coreOf);
    const int faulty = static_cast<int>(usable[0]);
    o.perturb = [faulty](const MathPoint& p, double value) {
      // Wrong at i=2 every time on the faulty processor: 9 mismatches in the loop, and
      // kMathRepeatTimes wrong in the repeat on the same processor.
      return p.processor == faulty && p.i == 2 ? -value : value;
    };
    MathLoadCounters counters;
    const MathLoadResult r = runMathLoad(o, counters, keepGoing);
    EXPECT_EQ(r.mismatches, 9u);
    ASSERT_TRUE(r.repeatSame && r.repeatOther);
    EXPECT_EQ(r.repeatSame->wrong, kMathRepeatTimes);
    EXPECT_EQ(r.repeatOther->processor, c.other);
    EXPECT_TRUE(r.repeatOther->ran);
    EXPECT_EQ(r.repeatOther->wrong, 0);
  }
}

}  // namespace
}  // namespace tervik
