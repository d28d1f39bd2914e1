// The printer test: one page of random printable characters, then a form feed.
#include <cmath>
#include <string>

#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "core/program_state.hpp"
#include "ui/dialogs.hpp"

namespace tervik {

namespace {

constexpr Integer kLines = 50;
constexpr Integer kColumnsPrinted = 79;
constexpr std::string_view kFormFeed = "\f";
constexpr std::size_t kFaultLineRoom = 57;  // columns 12 to 68, inside the message window

// A printable character from "!" to "z".
char randomPrintable(Console& con) {
  const auto code = static_cast<int>(std::floor(con.randomFraction() * 90.0f)) + 33;
  return static_cast<char>(code);
}

}  // namespace

void runPrinterTest(const TestRun& testRun) {
  Console& con = testRun.con;
  const ProgramState& s = testRun.program;
  con.setTextWindow(1, 25);
  con.setColors(s.foreground, s.background);
  con.clearScreen();
  LoggedTest test{
      .startRecord = " Start Printer Test.",
      .endRecord = "End Printer Test.",
      .abortRecord = "Test Aborted by User",
  };
  test.prepare = [&] {
    drawMessageWindow(con, testRun.program);
    con.moveCursor(17, 12);
    con.writeLine("     Now Running Printer Test");
  };
  test.steps = [&] {
    // Seeded once: a page takes less than one clock tick today, and a seed per character would
    // print one character over and over.
    con.seedRandom(con.secondsSinceMidnight());
    for (Integer line = 1; line <= kLines; ++line) {
      abortOnKey(testRun);
      testRun.run.screen.elapsedRow = 24;
      stepFrame(testRun);
      for (Integer column = 1; column <= kColumnsPrinted; ++column) {
        con.printText(std::string(1, randomPrintable(con)));
      }
      con.printLine("");
    }
    con.printLine(kFormFeed);
  };
  test.afterAbortRecord = [&] { con.printLine(kFormFeed); };
  test.afterFailure = [&] {
    // The number alone does not say which printer, nor what a spooler said by its end.
    const std::string fault = con.printerFault();
    const std::string faultLine = "Printer: " + fault;
    if (!fault.empty()) writeLogRecord(testRun, faultLine);
    // Nobody watches an unattended run: it goes on with the next block at once.
    if (testRun.run.control.unattendedRun) return;
    drawMessageWindow(con, testRun.program);
    con.moveCursor(16, 12);
    con.tone(1000, 1);
    con.writeText("TURN YOUR PRINTER ON OR CORRECT OTHER PRINTER PROBLEM!");
    if (!fault.empty()) {
      con.moveCursor(17, 12);
      con.writeText(faultLine.substr(0, kFaultLineRoom));
    }
    con.moveCursor(18, 12);
    con.writeLine("PRESS ANY KEY TO CONTINUE.");
    while (con.pollKey().empty()) {
    }
  };
  runLoggedTest(testRun, test);
}

}  // namespace tervik
