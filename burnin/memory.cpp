// The memory test: nearly all free memory taken in arrays of eight-byte reals, each element
// written once while a block count runs on the screen.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "core/program_state.hpp"
#include "ui/dialogs.hpp"

namespace tervik {

namespace {

constexpr Long kThreshold = 262144;  // one array below it, two above
constexpr Long kReserve = 640;
constexpr Integer kLargestBound = 32766;
constexpr double kMemoryPattern = 1000.12345678999;

using BlockArray = std::vector<double>;

// An array with indices 0 to stopValue. A stop value below 2 leaves no element the fill could
// write without passing the array's end, so the test fails there instead.
BlockArray allocateArray(Long stopValue) {
  if (stopValue < 2) fail(ErrorNumber::outOfMemory);
  try {
    return BlockArray(static_cast<std::size_t>(stopValue) + 1);
  } catch (const std::bad_alloc&) {
    fail(ErrorNumber::outOfMemory);
  }
}

// Writes elements 1 to stopValue - 1.
void fillArray(const TestRun& testRun, BlockArray& array, Integer stopValue, Long& blockCounter) {
  Console& con = testRun.con;
  // Through a volatile pointer: the stores are the test, and nothing reads them back.
  volatile double* const elements = array.data();
  Integer index = 1;
  do {
    elements[index] = kMemoryPattern;
    ++index;
    ++blockCounter;
    showMemoryBlock(con, numberText(blockCounter));
    abortOnKey(testRun);
    testRun.run.screen.elapsedRow = 24;
    stepFrame(testRun);
  } while (index != stopValue);
}

}  // namespace

LoggedTest memoryTestFrame() {
  return {
      .startRecord = "Start Memory Tests.",
      .endRecord = "End Memory Tests.",
      .abortRecord = "Test Aborted By User.",
  };
}

void showMemoryFree(Console& con, std::string_view freeBytes) {
  con.moveCursor(16, 12);
  con.writeLine("Now Testing System Memory...");
  con.moveCursor(17, 12);
  con.writeText("Memory Free for Testing:");
  con.writeText(std::string(freeBytes) + " ");
  con.writeLine("Bytes");
}

void showMemoryBlock(Console& con, std::string_view block) {
  con.moveCursor(18, 12);
  con.writeText("Now Testing Block:");
  con.writeLine(std::string(block) + " ");
}

void runMemoryTest(const TestRun& testRun) {
  Console& con = testRun.con;
  ProgramState& s = testRun.program;
  con.setColors(s.foreground, s.background);
  con.clearScreen();
  // Released when the test ends by any path, so they never outlive it.
  BlockArray p;
  BlockArray q;
  BlockArray r;
  LoggedTest test = memoryTestFrame();
  test.steps = [&] {
    const Long freeBytes = con.freeMemory();
    drawMessageWindow(con, testRun.program);
    showMemoryFree(con, numberText(freeBytes));
    Long blockCounter = 1;
    if (freeBytes < kThreshold) {
      const Long n = (freeBytes - kReserve) / 8;
      p = allocateArray(n);
      fillArray(testRun, p, static_cast<Integer>(n), blockCounter);
    }
    if (freeBytes > kThreshold) {
      const Long rest = freeBytes - kThreshold;
      const Long m = rest < kThreshold ? (rest - kReserve) / 8 : kLargestBound;
      q = allocateArray(kLargestBound);
      r = allocateArray(m);
      fillArray(testRun, q, kLargestBound, blockCounter);
      fillArray(testRun, r, static_cast<Integer>(m), blockCounter);
    }
  };
  runLoggedTest(testRun, test);
}

}  // namespace tervik
