#pragma once
// The hardware tests. Each logs its start, end, user abort and failure, polls the keyboard and
// updates the elapsed line at every step.
#include <optional>
#include <string_view>

#include "core/console.hpp"

namespace tervik {

void runDiskTest(Console& con);
// True when the disk test has a drive to test.
bool anyDriveSelected();
void runMemoryTest(Console& con);
void runMathTest(Console& con);
// Base ^ sqrt(sqrt(I) + sqrt(I + 1) + sqrt(I + 2)), the math test's figure for pass I.
double mathValue(Integer pass);
void runPrinterTest(Console& con);

// The text monitor tests: the plain one for monochrome adapters, the coloured one for the
// others, then the box test after either.
void runAsciiDisplayTest(Console& con);
void runColorAsciiDisplayTest(Console& con);
void runTextBoxTest(Console& con);

// What the graphics test draws with on each adapter.
struct GraphicsProfile {
  std::string_view adapterName;
  int mode;
  Integer width;
  Integer height;
  Integer colours;  // random colours run 1 to this
  Integer discRadius;
};
std::optional<GraphicsProfile> graphicsProfile(std::string_view adapterName);
void runGraphicsTest(Console& con);

}  // namespace tervik
