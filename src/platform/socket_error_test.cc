#include "platform/socket_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DescribeSocketError, GivesTheWindowsSocketTextOrNamesTheCode) {
  struct Case {
    int code;
    std::string text;
  };
  const Case cases[] = {
      {platform::kErrInterrupted, "Interrupted system call"},  // the first code
      {platform::kErrMessageTooLong, "Message too long"},
      {platform::kErrConnReset, "Connection reset by peer"},
      {platform::kErrTimedOut, "Connection timed out"},
      {platform::kErrConnRefused, "Connection refused"},
      {platform::kErrNotInitialised, "Socket interface not initialized"},  // the last
      {10066, "Other Winsock error (10066)"},                              // between the ranges
      {platform::kSocketOk, "Other Winsock error (0)"},
      {-1, "Other Winsock error (-1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::DescribeSocketError(c.code), c.text) << c.code;
}

}  // namespace
