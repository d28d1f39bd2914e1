// The graphics test: seven drawing phases in the adapter's best graphics mode.
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "core/program_state.hpp"
#include "ui/dialogs.hpp"
#include "ui/mouse.hpp"

namespace tervik {

namespace {

constexpr int kSteps = 5000;
constexpr int kFramedFills = 100;
constexpr int kRingPasses = 5;
constexpr Single kMonoMessage_s = 4;
// How long each phase stays on screen when paced: seven phases, about half a minute in all.
constexpr std::chrono::milliseconds kPhaseSpan{4000};

// Draws with the profile's random colours and points and keeps the step rhythm: every step
// polls for a key first, then (but in the last phase) updates the elapsed line. The steps of
// a phase are spread over its span, so that a person sees the drawing grow.
class Painter {
 public:
  Painter(const TestRun& testRun, const GraphicsProfile& profile)
      : testRun_(testRun), con_(testRun.con), p_(profile) {}

  void phase(int steps) {
    steps_ = steps;
    step_ = 0;
  }
  // The finished picture, too, stays its share of the span.
  void endPhase() { con_.paceStep(step_, steps_, kPhaseSpan); }
  void step(bool elapsed = true) {
    con_.paceStep(step_++, steps_, kPhaseSpan);
    abortOnKey(testRun_);
    if (elapsed) stepFrame(testRun_);
  }
  Integer colour() { return floorPlusOne(p_.colours); }
  Integer x() { return floorPlusOne(p_.width); }
  Integer y() { return floorPlusOne(p_.height); }

  // Phase 7 rounds instead, so it can reach one colour above the profile's count.
  Integer roundedColour() {
    return toInteger(con_.randomFraction() * static_cast<Single>(p_.colours) + 1);
  }

 private:
  Integer floorPlusOne(Integer range) {
    return static_cast<Integer>(std::floor(con_.randomFraction() * static_cast<Single>(range)) + 1);
  }

  const TestRun& testRun_;
  Console& con_;
  const GraphicsProfile& p_;
  int steps_ = 0;
  int step_ = 0;
};

void drawPhases(const TestRun& testRun, const GraphicsProfile& p) {
  Console& con = testRun.con;
  Painter paint(testRun, p);
  const double w = p.width;
  const double h = p.height;

  paint.phase(kSteps);
  for (int i = 0; i < kSteps; ++i) {  // starburst
    paint.step();
    con.setPoint(w / 2, h / 2);
    const Integer k = paint.colour(), x = paint.x(), y = paint.y();
    con.drawLineTo(x, y, k);
  }
  paint.endPhase();
  con.setPoint(w / 2, h / 2);
  con.clearScreen();

  paint.phase(kSteps);
  for (int i = 0; i < kSteps; ++i) {  // random polyline
    paint.step();
    const Integer k = paint.colour(), x = paint.x(), y = paint.y();
    con.drawLineTo(x, y, k);
  }
  paint.endPhase();
  con.clearScreen();

  paint.phase(kSteps);
  for (int i = 0; i < kSteps; ++i) {  // chained filled rectangles
    paint.step();
    const Integer k = paint.colour(), x = paint.x(), y = paint.y();
    con.fillRectangleTo(x, y, k);
  }
  paint.endPhase();
  con.clearScreen();

  paint.phase(kFramedFills);
  for (int i = 0; i < kFramedFills; ++i) {
    paint.step();
    const Integer k = paint.colour(), x = paint.x(), y = paint.y();
    // The right edge stands at x = H, the mode's height, as the test has always drawn it.
    con.drawRectangle(w / 4, h / 4, h, 3 * h / 4, k);
    con.setPoint(w / 2, h / 2);
    con.floodFill(x, y, k, k);
  }
  paint.endPhase();
  con.clearScreen();

  paint.phase(kSteps);
  for (int i = 0; i < kSteps; ++i) {  // discs
    paint.step();
    const Integer k = paint.colour(), x = paint.x(), y = paint.y();
    con.drawCircle(x, y, p.discRadius, k);
    con.floodFill(x, y, k, k);
  }
  paint.endPhase();
  con.clearScreen();

  const int rings = p.height / 2;
  paint.phase(kRingPasses * rings);
  for (int pass = 0; pass < kRingPasses; ++pass) {
    for (int radius = 1; radius <= rings; ++radius) {
      paint.step();
      const auto ring = [&](double r) { con.drawCircle(w / 2, h / 2, r, paint.colour()); };
      ring(radius);
      for (int offset = 20; offset <= 140; offset += 20) {
        if (radius > offset) ring(radius - offset);
      }
      if (radius > 160) ring(radius - w / 4);
      if (radius > 180) ring(radius - 180);
    }
  }
  paint.endPhase();
  con.clearScreen();

  const std::array<std::pair<double, double>, 13> centres = {{{w / 2, h / 2},
                                                              {w / 4, h / 4},
                                                              {3 * w / 4, h / 4},
                                                              {w / 4, 3 * h / 4},
                                                              {3 * w / 4, 3 * h / 4},
                                                              {w / 2, 0},
                                                              {w / 2, h},
                                                              {0, 0},
                                                              {0, h},
                                                              {0, h / 2},
                                                              {w, 0},
                                                              {w, h},
                                                              {w, h / 2}}};
  int radius = 1;
  paint.phase(p.width - 1);
  do {  // corner circles
    paint.step(false);
    const Integer k = paint.roundedColour();
    ++radius;
    for (const auto& [cx, cy] : centres) con.drawCircle(cx, cy, radius, k);
    stepFrame(testRun);
  } while (radius < p.width);
  paint.endPhase();
}

void showMonochromeMessage(const TestRun& testRun) {
  Console& con = testRun.con;
  drawMessageWindow(con, testRun.program);
  con.moveCursor(16, 12);
  con.writeLine("Monochrome or Hercules System.....");
  con.moveCursor(18, 12);
  con.writeLine("Graphics Test Not Performed......");
  pause(con, kMonoMessage_s);
}

}  // namespace

std::optional<GraphicsProfile> graphicsProfile(VideoAdapter adapter) {
  static constexpr std::array<GraphicsProfile, 4> kProfiles = {{
      {VideoAdapter::cga, 1, 320, 200, 3, 3},
      {VideoAdapter::mcga, 13, 320, 200, 16, 3},
      {VideoAdapter::ega, 9, 640, 350, 16, 5},
      {VideoAdapter::vga, 12, 640, 480, 16, 6},
  }};
  for (const GraphicsProfile& profile : kProfiles) {
    if (profile.adapter == adapter) return profile;
  }
  return std::nullopt;
}

void runGraphicsTest(const TestRun& testRun) {
  Console& con = testRun.con;
  ProgramState& s = testRun.program;
  testRun.run.screen.elapsedRow = 24;
  if (s.adapterName == VideoAdapter::mono) {
    showMonochromeMessage(testRun);
    return;
  }
  std::optional<GraphicsProfile> profile;
  LoggedTest test{
      .startRecord = "Start Graphics Tests",
      .endRecord = "End Graphics Test",
      .abortRecord = "Test Aborted by User",
      .endsAfterFailure = true,
  };
  test.prepare = [&] {
    s.textModeActive = false;
    profile = graphicsProfile(s.adapterName);
    if (!profile) fail(ErrorNumber::illegalFunctionCall);
    con.setVideoMode(profile->mode);
    con.clearScreen();
  };
  test.steps = [&] {
    con.seedRandom(con.secondsSinceMidnight());
    drawPhases(testRun, *profile);
  };
  test.beforeAbortRecord = [&] { con.setVideoMode(0); };
  test.afterEnd = [&] { con.setVideoMode(0); };
  runLoggedTest(testRun, test);
}

}  // namespace tervik
