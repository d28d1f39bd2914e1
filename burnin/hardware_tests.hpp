#pragma once
// The hardware tests. Each logs its start, end, user abort and failure, polls the keyboard and
// updates the elapsed line at every step.
#include "core/console.hpp"

namespace tervik {

void runDiskTest(Console& con);
// True when at least one drive is switched on, so the disk test has work to do.
bool anyDriveSelected();
void runMemoryTest(Console& con);
void runMathTest(Console& con);
// Base ^ sqrt(sqrt(I) + sqrt(I + 1) + sqrt(I + 2)), the math test's figure for pass I.
double mathValue(Integer pass);
void runPrinterTest(Console& con);

}  // namespace tervik
