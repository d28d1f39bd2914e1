#pragma once
// The printer: a device or file path, or "|command" to pipe the printout to a spooler.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors.hpp"
#include "platform/unique_fd.hpp"

namespace tervik {

// Opened at first use and never blocking: a printer that takes nothing for the timeout has
// timed out, as a parallel printer would. Failures throw as the DOS printer calls report them.
class PrinterPort {
 public:
  PrinterPort(std::string target, std::chrono::milliseconds timeout)
      : target_(std::move(target)), timeout_(timeout) {}
  ~PrinterPort() { close(); }
  PrinterPort(const PrinterPort&) = delete;
  PrinterPort& operator=(const PrinterPort&) = delete;

  void print(std::string_view bytes);
  // Ends the printout. The spooler has the printer timeout to finish its job: nothing when it
  // ended well; 25 when it ended with a failure (a status other than 0, or a signal); 24 when it
  // stopped reading (timedOut) or takes longer, and it is ended with its whole group.
  std::optional<ErrorNumber> close(bool timedOut = false);
  // The printer of the last failure and why, such as "|lp (exit status 1)"; "" once a print
  // has started since.
  const std::string& fault() const { return fault_; }

 private:
  using Clock = std::chrono::steady_clock;

  int openDevice(const std::string& path);
  void startSpooler(const std::string& command);
  [[noreturn]] void failWith(ErrorNumber number, const std::string& why);

  std::string target_;
  std::chrono::milliseconds timeout_;
  // A file descriptor for a path, or the pipe into a spooler for "|command".
  UniqueFd fd_;
  pid_t spooler_ = -1;
  std::string spoolerEnd_;  // why the last spooler's end was a failure
  std::string fault_;
};

}  // namespace tervik
