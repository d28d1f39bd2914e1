#pragma once
// The numbered failures and the one exception type that carries them.
#include <exception>
#include <optional>
#include <string_view>

namespace tervik {

// The numbers are written into the log, so they are part of what users see.
enum class ErrorNumber : int {
  illegalFunctionCall = 5,
  overflow = 6,
  outOfMemory = 7,
  subscriptOutOfRange = 9,
  divisionByZero = 11,
  outOfStringSpace = 14,
  deviceTimeout = 24,
  deviceFault = 25,
  outOfPaper = 27,
  badFileNameOrNumber = 52,
  fileNotFound = 53,
  badFileMode = 54,
  fileAlreadyOpen = 55,
  deviceIoError = 57,
  fileAlreadyExists = 58,
  diskFull = 61,
  inputPastEndOfFile = 62,
  badFileName = 64,
  tooManyFiles = 67,
  deviceUnavailable = 68,
  permissionDenied = 70,
  diskNotReady = 71,
  diskMediaError = 72,
  pathFileAccessError = 75,
  pathNotFound = 76,
};

// The failure's own text, e.g. "File not found"; "Unprintable error" for unknown numbers.
std::string_view errorText(ErrorNumber number);

// A failing Console operation throws this; a catch block is the error handler.
class Failure : public std::exception {
 public:
  explicit Failure(ErrorNumber number) : number_(number) {}
  ErrorNumber number() const { return number_; }
  int code() const { return static_cast<int>(number_); }
  const char* what() const noexcept override;

 private:
  ErrorNumber number_;
};

[[noreturn]] void fail(ErrorNumber number);

// Runs one step and swallows its failure: the handler that resumes with the next step.
// Returns the failure's number, or nothing when the step succeeded.
template <class Step>
std::optional<ErrorNumber> resumeNext(Step&& step) {
  try {
    step();
    return std::nullopt;
  } catch (const Failure& failure) {
    return failure.number();
  }
}

}  // namespace tervik
