// The Windows platform's own pieces that every report goes through: the system's reasons.
#include <gtest/gtest.h>

#include <string>

#include "platform_windows.h"

namespace zorvo::testing {
namespace {

// The system's text for `error` as FormatMessage gives it, inserts unfilled, or empty.
std::string SystemText(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length != 0 ? std::string(text, length) : "";
  ::LocalFree(text);
  return result;
}

TEST(ReasonTest, IsTheSystemsTextWithoutItsClosingStopAndLineEnd) {
  // Zorvo puts a reason inside a sentence of its own: what it cuts off must be only the full
  // stop, spaces and line ends that close the system's text, and all of them.
  for (const DWORD error : {ERROR_NO_DATA, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
                            ERROR_FILENAME_EXCED_RANGE, ERROR_DIRECTORY}) {
    SCOPED_TRACE(error);
    const std::string text = SystemText(error);
    ASSERT_FALSE(text.empty()) << "the system has no text for it";
    const std::string reason = Reason(error);
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(text.substr(0, reason.size()), reason);
    EXPECT_EQ(text.find_first_not_of(". \r\n", reason.size()), std::string::npos)
        << "cut off: [" << text.substr(reason.size()) << "]";
    EXPECT_EQ(std::string(". \r\n").find(reason.back()), std::string::npos) << reason;
  }
}

TEST(ReasonTest, FillsTheSystemsInsertsAndNamesAnErrorWithoutText) {
  const std::string text = SystemText(ERROR_BAD_EXE_FORMAT);
  ASSERT_NE(text.find("%1"), std::string::npos) << text;
  const std::string reason = Reason(ERROR_BAD_EXE_FORMAT, "C:\\x.exe");
  EXPECT_NE(reason.find("C:\\x.exe"), std::string::npos) << reason;
  EXPECT_EQ(reason.find('%'), std::string::npos) << reason;
  // A code with the customer bit set, which no system message has.
  const DWORD unknown = 0x20001234;
  ASSERT_EQ(SystemText(unknown), "");
  EXPECT_EQ(Reason(unknown), "error " + std::to_string(unknown));
}

}  // namespace
}  // namespace zorvo::testing
