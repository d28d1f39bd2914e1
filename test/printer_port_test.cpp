// The printer port's verdict on a page: what a spooler's end says, and which printer a failure
// names.
#include "platform/printer_port.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "platform/errors.hpp"

namespace tervik {
namespace {

using namespace std::chrono_literals;

// As in the program: a spooler that is gone is a failed write, not the end of us.
class PrinterPortTest : public ::testing::Test {
 protected:
  PrinterPortTest() { before_ = std::signal(SIGPIPE, SIG_IGN); }
  ~PrinterPortTest() override { std::signal(SIGPIPE, before_); }

 private:
  void (*before_)(int) = SIG_DFL;
};

constexpr std::string_view kPage = "a page\r\n\f\r\n";

struct PageCase {
  std::string target;
  std::size_t extra;  // bytes before the page: past the pipe's buffer, the writes meet the end
  ErrorNumber number;
  std::string fault;  // "" for a page that printed
};

// What the spooler's end says decides the page: a status other than 0 or a signal is a printer
// that refused the job, whether it went before it took the page or after.
TEST_F(PrinterPortTest, ASpoolerThatEndsWithAFailureFailsItsPage) {
  const PageCase cases[] = {
      {"|exit 3", 0, ErrorNumber::deviceFault, "|exit 3 (exit status 3)"},
      {"|exit 3", 1 << 20, ErrorNumber::deviceFault, "|exit 3 (exit status 3)"},
      {"|kill -9 $$", 0, ErrorNumber::deviceFault, "|kill -9 $$ (ended by signal 9)"},
      {"|kill -9 $$", 1 << 20, ErrorNumber::deviceFault, "|kill -9 $$ (ended by signal 9)"},
      {"|tervik-no-such-command", 0, ErrorNumber::deviceFault,
       "|tervik-no-such-command (exit status 127)"},
      // Takes the whole page, then says no, as lp without a destination does.
      {"|cat >/dev/null; exit 4", 1 << 20, ErrorNumber::deviceFault,
       "|cat >/dev/null; exit 4 (exit status 4)"},
      // Gone with success before the page: the page still went nowhere.
      {"|exit 0", 1 << 20, ErrorNumber::deviceIoError, "|exit 0 (Broken pipe)"},
      {"|sleep 30", 0, ErrorNumber::deviceTimeout,
       "|sleep 30 (still running 200 ms after the page)"},
      {"|sleep 30", 1 << 20, ErrorNumber::deviceTimeout, "|sleep 30 (took nothing for 200 ms)"},
      {"/dev/tervik-no-such-printer", 0, ErrorNumber::deviceTimeout,
       "/dev/tervik-no-such-printer (No such file or directory)"},
  };
  for (const PageCase& c : cases) {
    PrinterPort port(c.target, 200ms);
    try {
      port.print(std::string(c.extra, 'x') + std::string(kPage));
      ADD_FAILURE() << c.target << " " << c.extra << ": the page printed";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), c.number) << c.target << " " << c.extra;
    }
    EXPECT_EQ(port.fault(), c.fault) << c.target << " " << c.extra;
  }
}

// A spooler that takes its page and ends well prints it; a failure before does not stick to the
// pages after it.
TEST_F(PrinterPortTest, AFinishedJobPrintsAndClearsTheLastFault) {
  const std::string spooler = "|read line; case $line in ok*) cat >/dev/null ;; *) exit 5 ;; esac";
  PrinterPort port(spooler, 2s);
  EXPECT_THROW(port.print("no\r\n\f\r\n"), Failure);
  EXPECT_EQ(port.fault(), spooler + " (exit status 5)");
  port.print("ok\r\nmore\r\n\f\r\n");
  EXPECT_EQ(port.fault(), "");
  // A printout that ends without a form feed is a job too, ended by close.
  port.print("no");
  EXPECT_EQ(port.close(), ErrorNumber::deviceFault);
  port.print("ok\r\n");
  EXPECT_EQ(port.close(), std::nullopt);
  EXPECT_EQ(port.close(), std::nullopt);  // nothing left to end
}

}  // namespace
}  // namespace tervik
