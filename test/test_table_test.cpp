// What the rest of the program reads from a test's row: whether it joins the full load's block,
// and the list of tests with their help.
#include "burnin/test_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "burnin/load_block.hpp"

namespace tervik::testing {
namespace {

void runNothing(const TestRun&) {}

// A test the table does not hold, with a round of its own.
constexpr TestEntry kBlockTest{.index = TestIndex::memory,
                               .switchText = "Block Test",
                               .defaultOn = true,
                               .runText = {},
                               .runChoice = 0,
                               .commandName = "block",
                               .proseName = "block test",
                               .help = "joins the block",
                               .run = runNothing,
                               .round = fullMemoryRound,
                               .joinsBlock = true,
                               .rateUnit = "MB/s"};
constexpr TestEntry kAloneTest{.index = TestIndex::memory,
                               .switchText = "Alone Test",
                               .defaultOn = true,
                               .runText = {},
                               .runChoice = 0,
                               .commandName = "alone",
                               .proseName = "alone test",
                               .help = "runs by itself",
                               .run = runNothing,
                               .round = fullMemoryRound,
                               .rateUnit = "MB/s"};

// The block runs a test's round; a row that joins it without one would have nothing to run.
TEST(TestTableTest, EveryRowInTheBlockHasARound) {
  for (const TestEntry& test : kTests) {
    if (test.joinsBlock) {
      EXPECT_NE(test.round, nullptr) << test.commandName;
    }
  }
}

// Only its row decides, and only under the full load with --together on.
TEST(TestTableTest, ARowJoinsTheBlockOnlyWhenItSaysSoUnderTheFullLoadTogether) {
  struct Case {
    const TestEntry& test;
    Load load;
    bool together;
    bool joins;
  };
  const Case cases[] = {
      {kBlockTest, Load::full, true, true},     {kBlockTest, Load::full, false, false},
      {kBlockTest, Load::classic, true, false}, {kAloneTest, Load::full, true, false},
      {kAloneTest, Load::classic, true, false},
  };
  for (const Case& c : cases) {
    LoadSettings load;
    load.load = c.load;
    load.together = c.together;
    EXPECT_EQ(joinsLoadBlock(c.test, load), c.joins)
        << c.test.commandName << " full " << (c.load == Load::full) << " together " << c.together;
  }
}

// A line per row in table order; every help starts in one column, two blanks after the
// longest name.
TEST(TestTableTest, TheHelpLinesLineUpEachTestsHelp) {
  std::vector<std::string_view> lines;
  std::string_view text = testHelpLines();
  ASSERT_TRUE(text.ends_with('\n'));
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  ASSERT_EQ(lines.size(), kTests.size());
  std::size_t widest = 0;
  for (const TestEntry& test : kTests) widest = std::max(widest, test.commandName.size());
  for (std::size_t row = 0; row < kTests.size(); ++row) {
    const TestEntry& test = kTests[row];
    EXPECT_EQ(lines[row], std::string(test.commandName) +
                              std::string(widest + 2 - test.commandName.size(), ' ') +
                              std::string(test.help));
  }
}

}  // namespace
}  // namespace tervik::testing
