/*
 * Tests the exchange layer over a scripted socket: the framing and trace of one send, the
 * unframing of one reply, the timeout path, the stop when a socket call throws, and the
 * replacement and release of the link. Each test gets its socket, board script, sent list and
 * captured output from ScriptedLinkEnv.
 */
#include "link/exchange.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "link/status_trace.h"
#include "support/scripted_link.h"
#include "support/scripted_network.h"
#include "support/test_env.h"

namespace {

using testing_support::BoardReply;
using testing_support::Crlf;
using testing_support::ExitStatusOf;
using testing_support::ScriptedDatagramSocket;
using testing_support::ScriptedLinkEnv;

TEST(SendStr, FramesThePayloadAndSendsOneDatagram) {
  struct Case {
    std::string payload, packet, cksum;
  };
  // Payload "1" framed: length 4, checksum 0x30^0x34^0x31 = 0x35, giving '5'. With the empty
  // payload, 0x30^0x33 = 0x03 is lifted to 0x23, giving '#'.
  const Case cases[] = {{"1", "5041", "53/5"}, {"", "#03", "35/#"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    ScriptedLinkEnv env;
    p2a_sendStr(c.payload);
    EXPECT_EQ(env.board->sent, std::vector<std::string>{c.packet});
    EXPECT_EQ(env.output,
              Crlf({"@p2a_sendStr: s=" + c.payload, "@p2a_i_encodePacket: s=" + c.payload,
                    "p2a_i_computeChecksum: ", "@p2a_i_getPacketLen",
                    " returning len as " + std::to_string(c.packet.size()), "  cksum=" + c.cksum,
                    "@p2a_i_xmitPacket: packet=" + c.packet,
                    "  HR_WriteCount: " + std::to_string(c.packet.size())}));
  }
}

TEST(GetStr, UnframesTheReplyLine) {
  ScriptedLinkEnv env;
  env.board->script = {BoardReply("r051F")};
  // Seeded so the test shows the payload is replaced, not appended to.
  std::string payload = "stale";
  EXPECT_TRUE(p2a_getStr(payload));
  EXPECT_EQ(payload, "1F");
}

TEST(GetStr, GivesFalseWhenNothingComes) {
  ScriptedLinkEnv env;
  std::string payload = "stale";
  EXPECT_FALSE(p2a_getStr(payload));
  EXPECT_EQ(payload, "");
  EXPECT_EQ(env.output,
            Crlf({"@p2a_getStr", "@p2a_i_recvPacket", "  HR_Error: 10060,Connection timed out",
                  "  HR_Error: 10060,Connection timed out", "@p2a_i_decode4Packet: packet=",
                  "  length packet < 4", "  decodePacket returned false to getstr"}));
}

// Socket errors never raise; only failures outside the network do, such as
// an exhausted heap.
class HeapExhaustedSocket : public ScriptedDatagramSocket {
 public:
  // Throwing from both the send and the wait drives the catch blocks in p2a_i_xmitPacket and
  // p2a_i_recvPacket. No socket error is recorded, so LastError reads 0 in the trace.
  int SendTo(std::string_view, const platform::SocketAddress&) override { throw std::bad_alloc(); }
  int WaitReadable(std::chrono::milliseconds) override { throw std::bad_alloc(); }
};

TEST(Exchange, ARaisingSocketCallStopsTheProgram) {
  ScriptedLinkEnv env(std::make_unique<HeapExhaustedSocket>());
  std::string payload;
  EXPECT_EQ(ExitStatusOf([] { p2a_i_xmitPacket("5041"); }), 1);
  EXPECT_EQ(ExitStatusOf([&] { p2a_getStr(payload); }), 1);
  EXPECT_EQ(env.output,
            Crlf({"@p2a_i_xmitPacket: packet=5041",
                  "@p2a_i_xmitPacket: SendString Failed. LastError=0", "@p2a_getStr",
                  "@p2a_i_recvPacket", "@p2a_i_recvPacket: recvString error. LastError=0"}));
}

// Only the orderly end releases the link, with a trace line; a link left
// behind by a stop goes without one when the next is made.
TEST(Link, ANewLinkDropsTheOneLeftBehindWithoutATrace) {
  ScriptedLinkEnv env;
  // Replaces the socket the env installed; the empty output shows the old one went without a
  // trace.
  createLink();
  EXPECT_EQ(env.output, "");
  EXPECT_EQ(UDP->OnStatus, nullptr);  // a new socket, not yet set up
  // Attaching the status hook is what makes releaseLink's close appear as a trace line, and its
  // value is empty.
  UDP->OnStatus = TMyEventObject::MyStatus;
  releaseLink();
  EXPECT_EQ(UDP, nullptr);
  EXPECT_EQ(env.output, "  HR_SocketClose: \r\n");
}

}  // namespace
