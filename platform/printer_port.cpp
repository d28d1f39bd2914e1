#include "platform/printer_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/child_process.hpp"
#include "platform/dos.hpp"
#include "platform/errors.hpp"
#include "platform/signals.hpp"

namespace tervik {

using namespace std::chrono_literals;

namespace {

std::string durationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

}  // namespace

void PrinterPort::failWith(ErrorNumber number, const std::string& why) {
  fault_ = target_ + " (" + why + ")";
  fail(number);
}

// A device or FIFO nobody reads would block open() for good; without blocking it is asked
// again until the printer timeout, as a parallel port waits for a printer to come online.
int PrinterPort::openDevice(const std::string& path) {
  // A device is only opened, never created: a missing /dev/lp0 is a printer that does not
  // answer. Any other path is a file that collects the printout.
  const bool device = path.rfind("/dev/", 0) == 0;
  const int flags =
      O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (device ? 0 : O_CREAT);
  const auto end = Clock::now() + timeout_;
  for (;;) {
    const int opened = ::open(path.c_str(), flags, 0666);
    if (opened >= 0) return opened;
    const int error = errno;
    const bool notAnswering = error == ENXIO || error == EBUSY || error == EAGAIN;
    if (notAnswering && Clock::now() < end && !signals::endStatus()) {
      ::poll(nullptr, 0, 50);
      continue;
    }
    failWith(hostError(error, HostOperation::openPrinter), std::strerror(error));
  }
}

void PrinterPort::startSpooler(const std::string& command) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) failWith(ErrorNumber::deviceTimeout, std::strerror(errno));
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);
  // The spooler's own chatter ("request id is ...") must not land on our screen. Its own
  // group: the terminal's keys are not its business.
  ChildProcess spooler(
      {.argv = {"/bin/sh", "-c", "exec >/dev/null 2>&1; " + command}, .input = readEnd.get()});
  const pid_t pid = spooler.start();
  if (pid < 0) failWith(ErrorNumber::deviceTimeout, std::strerror(spooler.awaitStart().error));
  spooler_ = pid;
  ::fcntl(writeEnd.get(), F_SETFL, ::fcntl(writeEnd.get(), F_GETFL) | O_NONBLOCK);
  fd_ = std::move(writeEnd);
}

void PrinterPort::print(std::string_view bytes) {
  fault_.clear();
  const std::string& target = target_;
  if (fd_.get() < 0) {
    if (!target.empty() && target[0] == '|') {
      startSpooler(target.substr(1));
    } else {
      fd_.reset(openDevice(target));
    }
  }
  const int fd = fd_.get();
  const bool pageEnd = bytes.find('\f') != std::string_view::npos;
  // Each byte taken starts the timeout again: a slow printer is fine, a stopped one is not.
  auto end = Clock::now() + timeout_;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      end = Clock::now() + timeout_;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms || signals::endStatus()) {
        close(true);
        failWith(ErrorNumber::deviceTimeout, left <= 0ms
                                                 ? "took nothing for " + durationText(timeout_)
                                                 : "the run was ended while it waited");
      }
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, static_cast<int>(std::min(left, 100ms).count()));
    } else {
      const int error = n < 0 ? errno : EIO;
      // Start afresh at the next print: the spooler may have gone, the device been replugged.
      // A spooler that went with a failure says why its input was closed.
      if (close() == ErrorNumber::deviceFault) failWith(ErrorNumber::deviceFault, spoolerEnd_);
      failWith(ErrorNumber::deviceIoError, std::strerror(error));
    }
  }
  // Each page is one job for the spooler, which finishes it only once its input ends; one that
  // never finishes times out as a printer that stopped taking bytes.
  if (pageEnd && spooler_ > 0) {
    if (const auto failed = close()) failWith(*failed, spoolerEnd_);
  }
}

std::optional<ErrorNumber> PrinterPort::close(bool timedOut) {
  fd_.reset();
  if (spooler_ <= 0) return std::nullopt;
  const pid_t spooler = std::exchange(spooler_, -1);
  int status = 0;
  if (!timedOut && reapedBy(spooler, Clock::now() + timeout_, &status)) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    // A spooler that refused the job (no such command, no destination) or was killed: the page
    // did not print.
    spoolerEnd_ = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                      : "exit status " + std::to_string(WEXITSTATUS(status));
    return ErrorNumber::deviceFault;
  }
  endProcessGroup(spooler);
  spoolerEnd_ = "still running " + durationText(timeout_) + " after the page";
  return ErrorNumber::deviceTimeout;
}

}  // namespace tervik
