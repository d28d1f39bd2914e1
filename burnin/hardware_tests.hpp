#pragma once
// The hardware tests. Each logs its start, end, user abort and failure, polls the keyboard and
// updates the elapsed line at every step.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "burnin/run_state.hpp"

namespace tervik {

void runDiskTest(const TestRun& testRun);
struct LoggedTest;
// One drive's records, the same in both loads; the caller adds the steps and the end record.
LoggedTest diskDriveFrame(const std::string& label);
// The rows a pass over one drive writes in the message window, the same in both loads: rows 16
// to 18 with the count as numberText writes it; before the read pass, rows 17 and 16 blanked.
enum class DiskPass { write, read };
void showDiskPass(Console& con, DiskPass pass, const std::string& label, std::string_view count);
void clearDiskPassRows(Console& con);
// True when the disk test has a drive to test.
bool anyDriveSelected(const ProgramState& program);
enum class TestEnd;
// The disk test's screen, then `testOne` for each chosen drive in order, until one is aborted.
// Nothing at all when no drive is chosen.
void testEachDrive(const TestRun& testRun,
                   const std::function<TestEnd(const std::string& label)>& testOne);
void runMemoryTest(const TestRun& testRun);
// The memory test's records, the same in both loads.
LoggedTest memoryTestFrame();
// Its window's rows, the same in both loads, each number as numberText writes it: what is
// tested and the bytes free (rows 16 and 17), and the block reached (row 18).
void showMemoryFree(Console& con, std::string_view freeBytes);
void showMemoryBlock(Console& con, std::string_view block);
void runMathTest(const TestRun& testRun);
// The math test's records and its screen before and after the start record, the same in both
// loads; `loop` then runs as its steps.
LoggedTest mathTestFrame(const TestRun& testRun, std::function<void()> loop);
// Base ^ sqrt(sqrt(I) + sqrt(I + 1) + sqrt(I + 2)), the math test's figure for pass I.
double mathValue(Integer pass);
void runPrinterTest(const TestRun& testRun);

// The text monitor tests: the plain one for monochrome adapters, the coloured one for the
// others, then the box test after either.
void runAsciiDisplayTest(const TestRun& testRun);
void runColorAsciiDisplayTest(const TestRun& testRun);
void runTextBoxTest(const TestRun& testRun);

// What the graphics test draws with on each adapter.
struct GraphicsProfile {
  VideoAdapter adapter;
  int mode;
  Integer width;
  Integer height;
  Integer colours;  // random colours run 1 to this
  Integer discRadius;
};
std::optional<GraphicsProfile> graphicsProfile(VideoAdapter adapter);
void runGraphicsTest(const TestRun& testRun);

}  // namespace tervik
