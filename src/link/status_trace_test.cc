/*
 * Checks MyStatus's trace lines through a TestEnv that captures standard output: each reason's
 * printed name, and values passed on unchanged in a single write.
 */
#include "link/status_trace.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_env.h"

namespace {

using testing_support::TestEnv;

TEST(MyStatus, WritesTwoBlanksTheReasonsNameAndTheValue) {
  // Indexed by the reason's numeric value, so the names must follow THookSocketReason's
  // declaration order.
  const std::string kNames[kHookSocketReasonCount] = {
      "HR_ResolvingBegin", "HR_ResolvingEnd", "HR_SocketCreate", "HR_SocketClose", "HR_Bind",
      "HR_Connect",        "HR_CanRead",      "HR_CanWrite",     "HR_Listen",      "HR_Accept",
      "HR_ReadCount",      "HR_WriteCount",   "HR_Wait",         "HR_Error",
  };
  for (int reason = 0; reason < kHookSocketReasonCount; ++reason) {
    TestEnv env;
    TMyEventObject::MyStatus(nullptr, THookSocketReason(reason), "v");
    EXPECT_EQ(env.output, "  " + kNames[reason] + ": v\r\n") << reason;
  }
}

TEST(MyStatus, WritesTheValueUnchangedInOneWrite) {
  struct Case {
    std::string value, output;
  };
  const Case cases[] = {
      {"", "  HR_SocketClose: \r\n"},
      {"a\r\nb\nc", "  HR_SocketClose: a\r\nb\nc\r\n"},
      {" 127.0.0.1:8888 ", "  HR_SocketClose:  127.0.0.1:8888 \r\n"},
  };
  for (const Case& c : cases) {
    TestEnv env;
    TMyEventObject::MyStatus(nullptr, HR_SocketClose, c.value);
    EXPECT_EQ(env.output, c.output);
    // The prefix, the value and the CR LF leave together, even when the value holds line ends of
    // its own.
    EXPECT_EQ(env.write_calls, 1);
  }
}

}  // namespace
