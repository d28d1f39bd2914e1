// The failure texts, shown when a failure ends the program.
#include "platform/errors.hpp"

#include <gtest/gtest.h>

namespace tervik {
namespace {

// Each row pairs an error number with its text; a Failure built from the number must give that
// text from what() and the same number back from code().
TEST(ErrorsTest, EveryNumberHasItsText) {
  const std::pair<int, const char*> table[] = {
      {5, "Illegal function call"},   {6, "Overflow"},
      {7, "Out of memory"},           {9, "Subscript out of range"},
      {11, "Division by zero"},       {14, "Out of string space"},
      {24, "Device timeout"},         {25, "Device fault"},
      {27, "Out of paper"},           {52, "Bad file name or number"},
      {53, "File not found"},         {54, "Bad file mode"},
      {55, "File already open"},      {57, "Device I/O error"},
      {58, "File already exists"},    {61, "Disk full"},
      {62, "Input past end of file"}, {64, "Bad file name"},
      {67, "Too many files"},         {68, "Device unavailable"},
      {70, "Permission denied"},      {71, "Disk not ready"},
      {72, "Disk-media error"},       {75, "Path/File access error"},
      {76, "Path not found"},
  };
  for (const auto& [number, text] : table) {
    // The table holds plain ints, so each is cast to ErrorNumber to build the Failure.
    const Failure failure(static_cast<ErrorNumber>(number));
    // Streaming the number names the failing row when a text does not match.
    EXPECT_STREQ(failure.what(), text) << number;
    EXPECT_EQ(failure.code(), number);
  }
}

// resumeNext turns a Failure thrown by the callable into its ErrorNumber, gives a result that
// tests false when nothing is thrown, and lets every other exception through.
TEST(ErrorsTest, ResumeNextSwallowsOnlyFailures) {
  EXPECT_EQ(resumeNext([] { fail(ErrorNumber::diskFull); }), ErrorNumber::diskFull);
  EXPECT_FALSE(resumeNext([] {}));
  EXPECT_THROW(resumeNext([] { throw std::runtime_error("not a failure"); }), std::runtime_error);
}

}  // namespace
}  // namespace tervik
