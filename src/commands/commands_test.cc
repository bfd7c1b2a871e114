/*
 * Tests the five board commands against a scripted board: each case sets the reply datagrams in a
 * fresh ScriptedLinkEnv, runs one command, then checks its answer, the packets it sent and the
 * trace it wrote. Queries and acknowledged commands are checked through tables of good replies.
 * Failing replies are run through ExitStatusOf and must give status 1, leave exactly one packet
 * sent and end the output with the stop message. The last two tests follow a stale reply and a
 * timeout through the whole trace.
 */
#include "commands/commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/scripted_link.h"
#include "support/scripted_network.h"
#include "support/test_env.h"

namespace {

using testing_support::BoardReply;
using testing_support::Crlf;
using testing_support::ExitStatusOf;
using testing_support::ScriptedDatagram;
using testing_support::ScriptedLinkEnv;

TEST(Queries, ReadTheSecondCharacterOfTheReply) {
  struct Case {
    const char* name;
    bool (*query)();
    std::string request, reply;
    bool answer;
  };
  // Each reply is a whole packet, and only its payload counts: "`051T" carries "1T", so the echo
  // '1' matches isSwitchOn and 'T' gives true; "5041" carries only "1", so the size check in query
  // gives false.
  const Case cases[] = {
      {"isSwitchOn", isSwitchOn, "5041", "`051T", true},   // "1T"
      {"isSwitchOn", isSwitchOn, "5041", "@051t", true},   // "1t"
      {"isSwitchOn", isSwitchOn, "5041", ";061tx", true},  // "1tx": the rest is ignored
      {"isSwitchOn", isSwitchOn, "5041", "r051F", false},  // "1F"
      {"isSwitchOn", isSwitchOn, "5041", "l051X", false},  // "1X"
      {"isSwitchOn", isSwitchOn, "5041", "5041", false},   // "1": no second character
      {"isMotionDetected", isMotionDetected, "6042", "c052T", true},
      {"isMotionDetected", isMotionDetected, "6042", "q052F", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedLinkEnv env;
    env.board->script = {BoardReply(c.reply)};
    EXPECT_EQ(c.query(), c.answer);
    EXPECT_EQ(env.board->sent, std::vector<std::string>{c.request});
    EXPECT_TRUE(env.output.starts_with(std::string("@") + c.name + "\r\n"));
    EXPECT_TRUE(env.output.ends_with(std::string("@") + c.name + ": returns " +
                                     (c.answer ? "1" : "0") + "\r\n"))
        << env.output;
  }
}

TEST(Acknowledged, ReturnWhenTheReplyEchoesTheCode) {
  struct Case {
    const char* name;
    void (*command)();
    std::string request, reply;
  };
  // ":123anything" declares length 12 and carries "3anything": the echo '3' matches ledOn's code,
  // and the rest of the payload is never looked at.
  const Case cases[] = {
      {"ledOn", ledOn, "7043", "7043"},                // "3"
      {"ledOn", ledOn, "7043", ":123anything"},        // "3anything"
      {"ledOff", ledOff, "0044", "0044"},              // "4"
      {"sendAliveMsg", sendAliveMsg, "1045", "1045"},  // "5"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedLinkEnv env;
    env.board->script = {BoardReply(c.reply)};
    EXPECT_EQ(ExitStatusOf(c.command), std::nullopt);
    EXPECT_EQ(env.board->sent, std::vector<std::string>{c.request});
    EXPECT_TRUE(env.output.starts_with(std::string("@") + c.name + "\r\n"));
  }
}

TEST(Commands, AFailedExchangeStopsWithItsMessageAndSendsNothingMore) {
  struct Case {
    std::function<void()> command;
    std::vector<ScriptedDatagram> replies;
    std::string message;
  };
  // "c052T" is a valid answer to isMotionDetected, so its echo '2' fails isSwitchOn. "#03X"
  // decodes to an empty payload, which fails the echo check. "7042" carries "2" behind a checksum
  // that does not match, since encoding "2" gives "6042". The decode refusals fail inside
  // p2a_getStr instead.
  const Case cases[] = {
      {isSwitchOn, {BoardReply("c052T")}, "isSwitchOn received bad response"},
      {isMotionDetected, {BoardReply("5041")}, "isMotionDetected received bad response"},
      {ledOn, {BoardReply("0044")}, "ledOn received bad response"},
      {ledOff, {BoardReply("#03X")}, "ledOff received bad response"},  // empty payload
      {sendAliveMsg, {}, "p2a_getStr returned false"},
      {ledOff, {}, "p2a_getStr returned false"},
      {ledOn, {BoardReply("7042")}, "p2a_getStr returned false"},  // wrong checksum
      {isSwitchOn, {{"5041\r"}}, "p2a_getStr returned false"},     // CR only: no line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScriptedLinkEnv env;
    env.board->script.assign(c.replies.begin(), c.replies.end());
    EXPECT_EQ(ExitStatusOf(c.command), 1);
    // Only the request was sent, so nothing is sent after the stop.
    EXPECT_EQ(env.board->sent.size(), 1u);
    EXPECT_TRUE(env.output.ends_with("\r\n" + c.message + "\r\n")) << env.output;
  }
}

// Consecutive commands never share a code, so a reply line left over from
// the previous request fails the next command's echo check.
TEST(Commands, AReplyLeftOverFromThePreviousRequestStopsTheNextCommand) {
  ScriptedLinkEnv env;
  // The first datagram holds two reply lines. isSwitchOn reads the first, and isMotionDetected
  // then reads the second, whose payload "1T" fails its echo of '2'.
  env.board->script = {{"`051T\r\n`051T\r\n"}, BoardReply("c052T")};
  EXPECT_TRUE(isSwitchOn());
  EXPECT_EQ(ExitStatusOf(isMotionDetected), 1);
  EXPECT_TRUE(env.output.ends_with("isMotionDetected received bad response\r\n"));
  // The scripted "c052T" is still queued, which shows the stale line was read in its place.
  EXPECT_EQ(env.board->script.size(), 1u);  // the real reply was never read
}

TEST(Commands, ATimeOutStopsAfterTheWholeExchangeTrace) {
  ScriptedLinkEnv env;
  EXPECT_EQ(ExitStatusOf(sendAliveMsg), 1);
  // With nothing scripted, the receive reports two timeout errors and yields an empty packet. The
  // decoder then refuses it at the size check, before any length is read.
  EXPECT_EQ(env.output,
            Crlf({"@sendAliveMsg", "@p2a_sendStr: s=5", "@p2a_i_encodePacket: s=5",
                  "p2a_i_computeChecksum: ", "@p2a_i_getPacketLen", " returning len as 4",
                  "  cksum=49/1", "@p2a_i_xmitPacket: packet=1045", "  HR_WriteCount: 4",
                  "@p2a_getStr", "@p2a_i_recvPacket", "  HR_Error: 10060,Connection timed out",
                  "  HR_Error: 10060,Connection timed out",
                  "@p2a_i_decode4Packet: packet=", "  length packet < 4",
                  "  decodePacket returned false to getstr", "p2a_getStr returned false"}));
}

}  // namespace
