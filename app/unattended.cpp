#include "app/unattended.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
#include "config/configuration.hpp"

namespace tervik {

namespace {

constexpr int kErrorStatus = 2;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

Outcome failed(std::string message) {
  return {Verdict::error, kErrorStatus, std::move(message), false};
}

// The drives the disk test covers, "C:,D:"-style; empty when it is not part of the run.
std::vector<std::string> drivesTested(const ProgramState& program) {
  const ProgramState& s = program;
  std::vector<std::string> drives;
  if (!s.test(TestIndex::disk).isOn()) return drives;
  for (std::size_t drive = 0; drive < s.driveSwitch.size(); ++drive) {
    if (s.driveSwitch[drive].isOn()) drives.push_back(s.driveName[drive]);
  }
  return drives;
}

std::string_view verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::pass: return "PASS";
    case Verdict::fail: return "FAIL";
    case Verdict::interrupted: return "INTERRUPTED";
    case Verdict::nothingTested: return "NOTHING TESTED";
    case Verdict::error: return "ERROR";
  }
  return "ERROR";
}

// The length of the UTF-8 sequence at the start of `text`, 0 when it is not one.
std::size_t utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

Outcome verdictOfRun(const RunState& run, int endStatus) {
  if (endStatus != 0) return {Verdict::interrupted, endStatus, "", false};
  // A key on the terminal stopped it: what was listed did not all run.
  if (run.abortRequested) return {Verdict::interrupted, 1, "", false};
  if (run.errorCount != 0 || run.mismatches != 0) return {Verdict::fail, 1, "", false};
  // Every listed test skipped (no screen, no drive, a monochrome adapter): nothing was tested.
  if (run.testsRun == 0) return {Verdict::nothingTested, 1, "", false};
  return {};
}

std::optional<std::vector<TestIndex>> parseTestList(std::string_view list, bool printerNamed) {
  std::vector<TestIndex> tests;
  if (list == "all") {
    for (const TestEntry& test : kTests) {
      // A machine with no printer named would fail its test every time.
      if (test.index != TestIndex::printer || printerNamed) tests.push_back(test.index);
    }
    return tests;
  }
  for (;;) {
    const auto comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    const auto* known = std::ranges::find(kTests, name, &TestEntry::commandName);
    if (known == kTests.end()) return std::nullopt;  // "" too: a comma too many
    tests.push_back(known->index);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return tests;
}

std::optional<Single> parseHours(std::string_view text) {
  std::size_t digits = 0;
  std::size_t points = 0;
  for (char c : text) {
    if (isDigit(c)) {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return std::nullopt;  // a sign, an exponent, a hexadecimal digit, a blank
    }
  }
  if (digits == 0 || points > 1) return std::nullopt;
  // Plain digits and at most one point: strtod reads exactly this as a decimal number.
  const double hours = std::strtod(std::string(text).c_str(), nullptr);
  if (hours > 1e6) return std::nullopt;
  return static_cast<Single>(hours);
}

std::optional<std::array<bool, 8>> parseDriveList(std::string_view list) {
  std::array<bool, 8> drives{};
  for (;;) {
    const auto comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    if (name.size() == 2 && name[1] == ':') name.remove_suffix(1);
    if (name.size() != 1) return std::nullopt;
    const char letter = static_cast<char>(name[0] & ~0x20);  // upper case
    if (letter < 'A' || letter > 'H') return std::nullopt;
    drives[static_cast<std::size_t>(letter - 'A')] = true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return drives;
}

Outcome runUnattended(Console& con, AppState& app, const UnattendedOptions& options, bool terminal,
                      std::FILE* records) {
  // However the run ends, the records stop going to `records`.
  struct EchoOff {
    explicit EchoOff(RunState& run) : run_(run) {}
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() { run_.recordEcho = nullptr; }

   private:
    RunState& run_;
  } echoOff(app.run);
  try {
    ProgramState& s = app.program;
    prepareProgram(con, s);
    if (!options.config.empty()) {
      std::string path = options.config;
      if (path.front() == '/') path = con.dos().dosPathOf(path);
      if (path.empty() || !readConfiguration(con, s, path)) {
        return {Verdict::error, kErrorStatus, "cannot read the configuration " + options.config,
                true};
      }
    }
    if (!options.tests.empty()) {
      s.testSwitch.fill(false);
      for (TestIndex test : options.tests) s.test(test) = true;
    }
    if (options.drives) {
      for (std::size_t drive = 0; drive < s.driveSwitch.size(); ++drive) {
        s.driveSwitch[drive] = (*options.drives)[drive];
      }
    }
    // A script waits for the verdict: without a run time of its own, a run is one pass, not
    // the endless repeat that a run time of 0 means in the menus.
    bool onePass = false;
    if (options.hours) {
      s.runHours = *options.hours;
    } else if (options.config.empty() || s.runHours <= 0) {
      onePass = true;
    }
    if (!terminal) {
      for (TestIndex test : {TestIndex::textMonitor, TestIndex::graphics}) {
        if (!s.test(test).isOn()) continue;
        s.test(test) = false;
        std::fprintf(records, "tervik: %s skipped: it needs a terminal to draw on\n",
                     test == TestIndex::graphics ? "graphics test" : "text monitor test");
      }
      app.run.recordEcho = [records](std::string_view line) {
        std::fprintf(records, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(records);
      };
    }
    clearErrorCount(app.run);
    runAllSelected(app.testRun(con), onePass);
    app.run.recordEcho = nullptr;
    // A signal stopped the run as a key would; the program ends with its status.
    con.leaveIfEndRequested();
    return verdictOfRun(app.run, 0);
  } catch (const ProgramEnd& end) {
    return verdictOfRun(app.run, end.status);
  } catch (const Failure& failure) {
    return failed(std::string(failure.what()) + " (error " + std::to_string(failure.code()) + ")");
  } catch (const std::exception& error) {
    return failed(error.what());
  } catch (...) {
    return failed("an unknown failure");
  }
}

std::string verdictLine(const Outcome& outcome, const AppState& app, bool json) {
  const std::string_view verdict = verdictName(outcome.verdict);
  if (outcome.verdict == Verdict::error) {
    if (json) {
      return R"({"verdict":"ERROR","message":)" + jsonString(outcome.message) + "}";
    }
    return "tervik: ERROR  " + outcome.message;
  }
  const RunState& run = app.run;
  const std::vector<std::string> drives = drivesTested(app.program);
  std::string line;
  if (json) {
    line = "{\"verdict\":\"" + std::string(verdict) +
           "\",\"tests\":" + std::to_string(run.testsRun) +
           ",\"errors\":" + std::to_string(run.errorCount) +
           ",\"mismatches\":" + std::to_string(run.mismatches) + ",\"elapsed\":\"" +
           run.elapsedText + "\"";
    if (!drives.empty()) {
      line += ",\"drives\":[";
      for (std::size_t i = 0; i < drives.size(); ++i) {
        line += (i == 0 ? "\"" : ",\"") + drives[i] + "\"";
      }
      line += "]";
    }
    return line + "}";
  }
  line = "tervik: " + std::string(verdict) + "  tests " + std::to_string(run.testsRun) +
         "  errors " + std::to_string(run.errorCount) + "  mismatches " +
         std::to_string(run.mismatches) + "  elapsed " + run.elapsedText;
  if (!drives.empty()) {
    line += "  drives ";
    for (std::size_t i = 0; i < drives.size(); ++i) line += (i == 0 ? "" : ",") + drives[i];
  }
  return line;
}

std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string json = "\"";
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    std::size_t taken = 1;
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      json += "\\u00";
      json += kHex[c >> 4];
      json += kHex[c & 0xf];
    } else if (c < 0x80) {
      json += static_cast<char>(c);
    } else if (const std::size_t length = utf8Length(text); length != 0) {
      json += text.substr(0, length);
      taken = length;
    } else {
      json += "\\ufffd";  // a host path in another encoding must not spoil the object
    }
    text.remove_prefix(taken);
  }
  return json + "\"";
}

}  // namespace tervik
