// The socket component over real loopback sockets, with a small board in the
// test. Everything stays on 127.0.0.0/8; every wait is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "boardsim/board_socket.h"
#include "boardsim/loopback.h"
#include "commands/commands.h"
#include "link/exchange.h"
#include "link/status_trace.h"
#include "platform/udp_block_socket.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;
using boardsim::Loopback;
using testing_support::Crlf;
using testing_support::TestEnv;

// How long a peer waits for a datagram before the test gives up, so no test can hang on a socket
// that never sends.
constexpr auto kPatience = 2000ms;

// One datagram as a peer received it, with its sender, so a test can reply to that address or
// compare senders.
struct Datagram {
  std::string bytes;
  platform::SocketAddress from;
};

// A peer bound to 127.0.0.<last_byte> on a port the OS picks.
class LoopbackPeer {
 public:
  // A failed bind is recorded as a test failure with the OS text, and the peer is left without a
  // socket; Receive then returns nullopt at once instead of blocking.
  explicit LoopbackPeer(std::uint8_t last_byte = 1) {
    std::string error;
    socket_ = boardsim::BoardSocket::Open(Loopback(0, last_byte), &error);
    EXPECT_NE(socket_, nullptr) << error;
    if (socket_) address = socket_->address();
  }

  // The next datagram, if one comes within kPatience.
  std::optional<Datagram> Receive() {
    // Waiting first bounds the ReceiveFrom below by kPatience; a time-out or a wait error both
    // give nullopt.
    if (!socket_ || socket_->WaitReadable(kPatience) != platform::kSocketOk) return std::nullopt;
    char buffer[512];
    std::size_t count = 0;
    Datagram datagram;
    if (socket_->ReceiveFrom(buffer, sizeof buffer, &count, &datagram.from) !=
        platform::kSocketOk) {
      return std::nullopt;
    }
    datagram.bytes.assign(buffer, count);
    return datagram;
  }

  void Send(const std::string& bytes, const platform::SocketAddress& to) {
    // ASSERT_NE here only leaves Send, not the whole test.
    ASSERT_NE(socket_, nullptr);
    EXPECT_EQ(socket_->SendTo(bytes, to), platform::kSocketOk);
  }

  platform::SocketAddress address;

 private:
  std::unique_ptr<boardsim::BoardSocket> socket_;
};

TEST(LoopbackLink, MotionQueryWritesTheWholeTrace) {
  TestEnv env;
  LoopbackPeer board;
  createLink();
  UDP->OnStatus = TMyEventObject::MyStatus;
  UDP->Connect("127.0.0.1", std::to_string(board.address.port));
  // Drops what Connect reported, so the expected trace starts at the query itself.
  env.output.clear();

  std::optional<Datagram> request;
  // The replier runs on its own thread because isMotionDetected blocks this one in the receive; it
  // answers the address the request came from, and join before the expectations makes reading
  // request on this thread ordered after its write.
  std::jthread replier([&] {
    request = board.Receive();
    if (!request) return;
    // Late enough that the program is certainly waiting for the reply.
    platform::Env::Default()->SleepFor(30ms);
    board.Send("c052T\r\n", request->from);
  });
  const bool motion = isMotionDetected();
  replier.join();

  EXPECT_TRUE(motion);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->bytes, "6042");
  // HR_WriteCount 4 is the four bytes of "6042", and HR_ReadCount 7 is "c052T" plus CR LF.
  EXPECT_EQ(env.output, Crlf({"@isMotionDetected",
                              "@p2a_sendStr: s=2",
                              "@p2a_i_encodePacket: s=2",
                              "p2a_i_computeChecksum: ",
                              "@p2a_i_getPacketLen",
                              " returning len as 4",
                              "  cksum=54/6",
                              "@p2a_i_xmitPacket: packet=6042",
                              "  HR_WriteCount: 4",
                              "@p2a_getStr",
                              "@p2a_i_recvPacket",
                              "  HR_CanRead: ",
                              "  HR_ReadCount: 7",
                              "@p2a_i_decode4Packet: packet=c052T",
                              "@p2a_i_getPacketLen",
                              " returning len as 5",
                              "p2a_i_computeChecksum: ",
                              "@p2a_i_getPacketLen",
                              " returning len as 5",
                              "  cksum=99/c",
                              "@isMotionDetected: returns 1"}));
}

TEST(LoopbackLink, AReplyFromAnotherHostMovesTheNextSendThere) {
  TestEnv env;
  LoopbackPeer board;
  LoopbackPeer stranger(2);
  TUDPBlockSocket socket;
  socket.Connect("127.0.0.1", std::to_string(board.address.port));

  socket.SendString("6042");
  std::optional<Datagram> request = board.Receive();
  ASSERT_TRUE(request.has_value());
  stranger.Send("c052T\r\n", request->from);
  EXPECT_EQ(socket.RecvString(1000), "c052T");

  socket.SendString("1045");
  std::optional<Datagram> next = stranger.Receive();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->bytes, "1045");
  // Both sends leave from the same local socket, so the stranger sees the same source address as
  // the board did.
  EXPECT_EQ(next->from, request->from);
}

}  // namespace
