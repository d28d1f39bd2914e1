/*
 * Gives each numbered failure its user-facing text and raises failures as the Failure exception.
 * Failure::what() reads the same errorText, so a caught failure and a direct lookup always show
 * the same words.
 */
#include "platform/errors.hpp"

namespace tervik {

std::string_view errorText(ErrorNumber number) {
  switch (number) {
    case ErrorNumber::illegalFunctionCall: return "Illegal function call";
    case ErrorNumber::overflow: return "Overflow";
    case ErrorNumber::outOfMemory: return "Out of memory";
    case ErrorNumber::subscriptOutOfRange: return "Subscript out of range";
    case ErrorNumber::divisionByZero: return "Division by zero";
    case ErrorNumber::outOfStringSpace: return "Out of string space";
    case ErrorNumber::deviceTimeout: return "Device timeout";
    case ErrorNumber::deviceFault: return "Device fault";
    case ErrorNumber::outOfPaper: return "Out of paper";
    case ErrorNumber::badFileNameOrNumber: return "Bad file name or number";
    case ErrorNumber::fileNotFound: return "File not found";
    case ErrorNumber::badFileMode: return "Bad file mode";
    case ErrorNumber::fileAlreadyOpen: return "File already open";
    case ErrorNumber::deviceIoError: return "Device I/O error";
    case ErrorNumber::fileAlreadyExists: return "File already exists";
    case ErrorNumber::diskFull: return "Disk full";
    case ErrorNumber::inputPastEndOfFile: return "Input past end of file";
    case ErrorNumber::badFileName: return "Bad file name";
    case ErrorNumber::tooManyFiles: return "Too many files";
    case ErrorNumber::deviceUnavailable: return "Device unavailable";
    case ErrorNumber::permissionDenied: return "Permission denied";
    case ErrorNumber::diskNotReady: return "Disk not ready";
    case ErrorNumber::diskMediaError: return "Disk-media error";
    case ErrorNumber::pathFileAccessError: return "Path/File access error";
    case ErrorNumber::pathNotFound: return "Path not found";
  }
  // Reached only for a value outside the enumerators, such as an int cast to ErrorNumber, since
  // the switch has no default.
  return "Unprintable error";
}

const char* Failure::what() const noexcept {
  // Every text comes from a string literal, so data() points at storage that lasts the whole
  // program and ends with a terminating zero.
  return errorText(number_).data();
}

void fail(ErrorNumber number) {
  // Thrown by value, so callers catch it as const Failure& without slicing.
  throw Failure(number);
}

}  // namespace tervik
