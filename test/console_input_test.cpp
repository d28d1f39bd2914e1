// Keys and typed replies.
#include <gtest/gtest.h>

#include <chrono>

#include "test/support/console_fixture.hpp"

namespace tervik::testing {
namespace {

using KeyboardTest = ConsoleTest;

TEST_F(KeyboardTest, PollKeyReturnsWholeKeysAndNothingWhenEmpty) {
  machine.type("a").extendedKey(72);
  EXPECT_EQ(console.pollKey(), "a");
  EXPECT_EQ(console.pollKey(), std::string("\0H", 2));
  EXPECT_EQ(console.pollKey(), "");
}

TEST_F(KeyboardTest, WaitKeySplitsAnExtendedKeyIntoTwoCalls) {
  machine.extendedKey(80).type("\r");
  EXPECT_EQ(console.waitKey(), std::string(1, '\0'));
  EXPECT_EQ(console.waitKey(), "P");
  EXPECT_EQ(console.waitKey(), "\r");
}

TEST_F(KeyboardTest, WaitKeyWaitsForADelayedKeyOnTheVirtualClock) {
  const Single before = console.secondsSinceMidnight();
  machine.after(std::chrono::seconds(5)).type("k");
  EXPECT_EQ(console.waitKey(), "k");
  EXPECT_GE(console.secondsSinceMidnight() - before, 4.9f);
}

TEST_F(KeyboardTest, AnEndRequestIsAKeyToAStepAndEndsEveryWait) {
  machine.after(std::chrono::seconds(2)).requestEnd(143);
  EXPECT_EQ(console.pollKey(), "");
  try {
    console.waitKey();
    FAIL() << "waitKey returned after the end request";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 143);
  }
  EXPECT_EQ(console.pollKey(), "\x03");
  EXPECT_THROW(console.sleepFor(std::chrono::milliseconds(100)), ProgramEnd);
}

TEST_F(KeyboardTest, ADelayedKeyCountsFromATimeSetLater) {
  machine.after(std::chrono::seconds(1)).type("k");
  EXPECT_EQ(console.pollKey(), "");           // the delay starts now
  machine.setTime({2026, 1, 1, 9, 0, 0, 0});  // an hour earlier
  const Single before = console.secondsSinceMidnight();
  EXPECT_EQ(console.waitKey(), "k");
  EXPECT_LT(console.secondsSinceMidnight() - before, 1.1f);
}

TEST_F(KeyboardTest, WaitingOnAnEmptyScriptFailsInsteadOfHanging) {
  EXPECT_THROW(console.waitKey(), ScriptExhausted);
}

// Polls while the program's own work goes on are no sign that it waits for nothing, however far
// the clock moves meanwhile; once the work is done, the idle limit counts from then.
TEST_F(KeyboardTest, PollsWhileTheProgramWorksDoNotRunTheScriptOut) {
  machine.setIdleLimit(std::chrono::seconds(10));
  int workLeft = 100;
  machine.working = [&] { return workLeft > 0; };
  for (; workLeft > 0; --workLeft) {
    machine.advance(std::chrono::seconds(1));
    ASSERT_EQ(console.pollKey(), "");
  }
  for (int second = 1; second <= 10; ++second) {
    machine.advance(std::chrono::seconds(1));
    ASSERT_EQ(console.pollKey(), "") << second;
  }
  machine.advance(std::chrono::seconds(1));
  EXPECT_THROW(console.pollKey(), ScriptExhausted);
}

TEST_F(KeyboardTest, TextReplyIsTakenAndEchoed) {
  machine.type("MYRUN\r");
  console.moveCursor(16, 12);
  std::string name;
  console.inputLine("Configuration Name: ", name, true);
  EXPECT_EQ(name, "MYRUN");
  EXPECT_EQ(row(16).substr(11, 25), "Configuration Name: MYRUN");
  EXPECT_EQ(console.cursorRow(), 16);
  EXPECT_EQ(console.cursorColumn(), 37);
}

TEST_F(KeyboardTest, BackspaceAndEscEditTheReply) {
  machine.type("ab\bc\x1bxy\bz\r");
  std::string reply;
  console.inputLine("? ", reply, false);
  EXPECT_EQ(reply, "xz");
  EXPECT_EQ(row(1).substr(0, 6), "? xz  ");
  EXPECT_EQ(console.cursorRow(), 2);
}

TEST_F(KeyboardTest, ATextReplyWithACommaIsRefusedUntilQuoted) {
  machine.type("a,b\r\"a,b\"\r");
  console.moveCursor(1, 1);
  std::string reply;
  console.inputLine("Name: ", reply, false);
  EXPECT_EQ(reply, "a,b");
  EXPECT_EQ(row(1).substr(0, 9), "Name: a,b");
  EXPECT_EQ(row(2).substr(0, 16), "Redo from start ");
  EXPECT_EQ(row(3).substr(0, 12), "Name: \"a,b\" ");
}

TEST_F(KeyboardTest, IntegerRepliesRefuseTextAndOverflowAndTakeEmptyAsZero) {
  machine.type("abc\r99999\r\r");
  console.moveCursor(1, 1);
  Integer value = 5;
  console.inputLine("N:", value, false);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(row(2).substr(0, 15), "Redo from start");
  EXPECT_EQ(row(3).substr(0, 8), "N:99999 ");
  EXPECT_EQ(row(4).substr(0, 9), "Overflow ");
  EXPECT_EQ(row(5).substr(0, 15), "Redo from start");
  EXPECT_EQ(row(6).substr(0, 3), "N: ");
  EXPECT_EQ(console.cursorRow(), 7);
}

TEST_F(KeyboardTest, WholeLineTakesBlanksAndCommasAsTyped) {
  machine.type(" 1.5, hours \r");
  EXPECT_EQ(console.inputWholeLine("Total Runnin Time: ", true), " 1.5, hours ");
}

TEST_F(KeyboardTest, TheCursorShowsOnlyWhileAReplyIsTyped) {
  machine.type("x\r");
  EXPECT_FALSE(console.display().cursorVisible);
  std::string reply;
  console.inputLine("", reply, true);
  EXPECT_FALSE(console.display().cursorVisible);
}

}  // namespace
}  // namespace tervik::testing

namespace tervik::testing {
namespace {

// Keys typed while the program is busy wait, up to the bound; the rest are dropped rather than
// replayed for minutes.
TEST_F(KeyboardTest, KeysTypedWhileBusyAreBounded) {
  machine.type(std::string(5000, 'x'));
  console.sleepFor(std::chrono::seconds(1));  // busy: nothing reads keys
  EXPECT_EQ(machine.keysWaiting(), KeyQueue::kCapacity);
  int read = 0;
  while (!console.pollKey().empty()) ++read;
  EXPECT_EQ(read, static_cast<int>(KeyQueue::kCapacity));
}

// A pasted path arrives whole at a prompt: every key kept, in order, up to the line's end;
// the reply is as long as a typed line may be.
TEST_F(KeyboardTest, APastedLineArrivesWholeAtAPrompt) {
  std::string pasted;
  for (int i = 0; i < 300; ++i) pasted += static_cast<char>('A' + i % 26);
  machine.type(pasted + "\r");
  console.sleepFor(std::chrono::seconds(1));
  EXPECT_EQ(machine.keysWaiting(), 301u);
  EXPECT_EQ(console.inputWholeLine("? ", false), pasted.substr(0, 255));
  EXPECT_TRUE(machine.scriptDone());
}

}  // namespace
}  // namespace tervik::testing
