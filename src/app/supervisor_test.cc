#include "app/supervisor.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/link_setup.h"
#include "link/exchange.h"
#include "support/scripted_network.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BoardReply;
using testing_support::Crlf;
using testing_support::ExitStatusOf;
using testing_support::IsUnhandledFailureReport;
using testing_support::Lines;
using testing_support::ScriptedNetworkEnv;

// A board behind a scripted socket, a console that accepts the defaults and
// a clock that only sleeps move.
class SupervisedBoardEnv : public ScriptedNetworkEnv {
 public:
  explicit SupervisedBoardEnv(const std::vector<std::string>& reply_packets = {}) {
    input = "127.0.0.1\n\n";
    driven_clock = true;
    for (const std::string& packet : reply_packets) board->script.push_back(BoardReply(packet));
  }

  int start_error = 0;
  // How many requests had been sent at each pause.
  std::vector<std::size_t> sends_before_sleep;

  int StartSockets() override { return start_error; }
  void SleepFor(std::chrono::milliseconds duration) override {
    sends_before_sleep.push_back(board->sent.size());
    ScriptedNetworkEnv::SleepFor(duration);
  }
};

// The command entry and result lines and the close events: the outline of
// a run without the details of each exchange.
std::vector<std::string> Outline(const std::string& output) {
  static const std::regex kOutlineLine("@(?!p2a_).*|  HR_SocketClose: ");
  std::vector<std::string> outline;
  std::istringstream lines(Lines(output));
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, kOutlineLine)) outline.push_back(line);
  }
  return outline;
}

const std::string kSwitchOn = "`051T", kSwitchOff = "r051F", kMotion = "c052T", kNoMotion = "q052F",
                  kLedOnAck = "7043", kLedOffAck = "0044", kAliveAck = "1045";

TEST(Supervisor, PollsOnceASecondUntilTheSwitchIsOff) {
  struct Case {
    const char* name;
    std::vector<std::string> replies, sent, outline;
    std::vector<std::size_t> sends_before_sleep;
  };
  const Case cases[] = {
      {"switch off at the first poll",
       {kSwitchOff, kLedOffAck},
       {"5041", "0044"},
       {"@isSwitchOn", "@isSwitchOn: returns 0", "@ledOff",
        "  HR_SocketClose: ", "  HR_SocketClose: "},
       {}},
      {"one cycle with motion",
       {kSwitchOn, kMotion, kLedOnAck, kAliveAck, kSwitchOff, kLedOffAck},
       {"5041", "6042", "7043", "1045", "5041", "0044"},
       {"@isSwitchOn", "@isSwitchOn: returns 1", "@isMotionDetected",
        "@isMotionDetected: returns 1", "@ledOn", "@playSound", "@sendAliveMsg", "@isSwitchOn",
        "@isSwitchOn: returns 0", "@ledOff", "  HR_SocketClose: ", "  HR_SocketClose: "},
       {4}},
      {"two cycles without motion",
       {kSwitchOn, kNoMotion, kLedOffAck, kAliveAck, kSwitchOn, kNoMotion, kLedOffAck, kAliveAck,
        kSwitchOff, kLedOffAck},
       {"5041", "6042", "0044", "1045", "5041", "6042", "0044", "1045", "5041", "0044"},
       {"@isSwitchOn", "@isSwitchOn: returns 1", "@isMotionDetected",
        "@isMotionDetected: returns 0", "@ledOff", "@sendAliveMsg", "@isSwitchOn",
        "@isSwitchOn: returns 1", "@isMotionDetected", "@isMotionDetected: returns 0", "@ledOff",
        "@sendAliveMsg", "@isSwitchOn", "@isSwitchOn: returns 0", "@ledOff",
        "  HR_SocketClose: ", "  HR_SocketClose: "},
       {4, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SupervisedBoardEnv env(c.replies);
    EXPECT_EQ(runSupervisor(), 0);
    EXPECT_EQ(UDP, nullptr);
    EXPECT_EQ(env.board->sent, c.sent);
    EXPECT_EQ(Outline(env.output), c.outline);
    EXPECT_EQ(env.sends_before_sleep, c.sends_before_sleep);
    EXPECT_EQ(env.sleeps, std::vector<std::chrono::milliseconds>(c.sends_before_sleep.size(), 1s));
  }
}

TEST(Supervisor, TheWholeTraceOfARunThatEndsAtTheFirstPoll) {
  SupervisedBoardEnv env({kSwitchOff, kLedOffAck});
  EXPECT_EQ(ExitStatusOf(boardwatchMain), 0);
  EXPECT_EQ(env.output, "Enter Arduino IP Address: [" + std::string(DEFAULTADDRESS) +
                            "]: Enter the Arduino's UDP port[8888]: " +
                            Crlf({"  HR_ResolvingBegin: 127.0.0.1:8888",
                                  "  HR_ResolvingEnd: 127.0.0.1:8888",
                                  "  HR_SocketCreate: IPv4",
                                  "  HR_Connect: 127.0.0.1:8888",
                                  "On exit from initcomm, lasterror=0",
                                  "@isSwitchOn",
                                  "@p2a_sendStr: s=1",
                                  "@p2a_i_encodePacket: s=1",
                                  "p2a_i_computeChecksum: ",
                                  "@p2a_i_getPacketLen",
                                  " returning len as 4",
                                  "  cksum=53/5",
                                  "@p2a_i_xmitPacket: packet=5041",
                                  "  HR_WriteCount: 4",
                                  "@p2a_getStr",
                                  "@p2a_i_recvPacket",
                                  "  HR_CanRead: ",
                                  "  HR_ReadCount: 7",
                                  "@p2a_i_decode4Packet: packet=r051F",
                                  "@p2a_i_getPacketLen",
                                  " returning len as 5",
                                  "p2a_i_computeChecksum: ",
                                  "@p2a_i_getPacketLen",
                                  " returning len as 5",
                                  "  cksum=114/r",
                                  "@isSwitchOn: returns 0",
                                  "@ledOff",
                                  "@p2a_sendStr: s=4",
                                  "@p2a_i_encodePacket: s=4",
                                  "p2a_i_computeChecksum: ",
                                  "@p2a_i_getPacketLen",
                                  " returning len as 4",
                                  "  cksum=48/0",
                                  "@p2a_i_xmitPacket: packet=0044",
                                  "  HR_WriteCount: 4",
                                  "@p2a_getStr",
                                  "@p2a_i_recvPacket",
                                  "  HR_CanRead: ",
                                  "  HR_ReadCount: 6",
                                  "@p2a_i_decode4Packet: packet=0044",
                                  "@p2a_i_getPacketLen",
                                  " returning len as 4",
                                  "p2a_i_computeChecksum: ",
                                  "@p2a_i_getPacketLen",
                                  " returning len as 4",
                                  "  cksum=48/0",
                                  "  HR_SocketClose: ",
                                  "  HR_SocketClose: "}));
}

TEST(Supervisor, AFailureMidCycleStopsAtOnceLeavingTheLinkOpen) {
  struct Case {
    std::vector<std::string> replies, sent;
    std::string message;
  };
  const Case cases[] = {
      {{kSwitchOn}, {"5041", "6042"}, "p2a_getStr returned false"},
      {{kSwitchOn, kSwitchOn}, {"5041", "6042"}, "isMotionDetected received bad response"},
      {{kSwitchOn, kNoMotion}, {"5041", "6042", "0044"}, "p2a_getStr returned false"},
      {{kSwitchOn, kMotion, kLedOnAck},
       {"5041", "6042", "7043", "1045"},
       "p2a_getStr returned false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " after " + std::to_string(c.sent.size()) + " requests");
    SupervisedBoardEnv env(c.replies);
    EXPECT_EQ(ExitStatusOf(runSupervisor), 1);
    EXPECT_EQ(env.board->sent, c.sent);
    EXPECT_TRUE(env.output.ends_with("\r\n" + c.message + "\r\n")) << Lines(env.output);
    EXPECT_EQ(env.output.find("HR_SocketClose"), std::string::npos);
    EXPECT_TRUE(env.sleeps.empty());
  }
}

TEST(Supervisor, WithoutTheSocketInterfaceEndsWith217BeforeAnyPrompt) {
  SupervisedBoardEnv env;
  env.start_error = 10091;
  EXPECT_EQ(ExitStatusOf(boardwatchMain), 217);
  EXPECT_TRUE(IsUnhandledFailureReport(env.output, "ESocketInterfaceError",
                                       "Error loading Socket interface (ws2_32.dll)!"))
      << env.output;
}

}  // namespace
