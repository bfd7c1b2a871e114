// The board socket over real loopback sockets. Everything stays on
// 127.0.0.0/8; every wait is bounded.
#include "boardsim/board_socket.h"

#include <gtest/gtest.h>

#include <chrono>

#include "boardsim/loopback.h"
#include "platform/socket_address.h"

namespace boardsim {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPatience{2000};
constexpr std::size_t kCapacity = 512;

std::unique_ptr<BoardSocket> OpenAt(const platform::SocketAddress& at) {
  std::string error;
  auto socket = BoardSocket::Open(at, &error);
  EXPECT_TRUE(socket) << error;
  return socket;
}

// The next datagram within kPatience, cut to capacity, and its sender.
std::string Receive(BoardSocket& socket, std::size_t capacity, platform::SocketAddress* from) {
  if (socket.WaitReadable(kPatience) != platform::kSocketOk) return "(nothing came)";
  std::string bytes(capacity, '\0');
  std::size_t count = 0;
  if (socket.ReceiveFrom(bytes.data(), capacity, &count, from) != platform::kSocketOk) {
    return "(the read failed)";
  }
  bytes.resize(count);
  return bytes;
}

TEST(BoardSocket, RefusesEveryAddressOffLoopback) {
  platform::SocketAddress ipv6_loopback;
  ipv6_loopback.family = platform::AddressFamily::kIPv6;
  ipv6_loopback.bytes[15] = 1;
  for (const platform::SocketAddress& at :
       {*platform::ParseDottedIPv4("0.0.0.0"), *platform::ParseDottedIPv4("126.255.255.255"),
        *platform::ParseDottedIPv4("128.0.0.1"), ipv6_loopback, platform::SocketAddress{}}) {
    std::string error;
    EXPECT_FALSE(BoardSocket::Open(at, &error)) << platform::FormatHost(at);
    EXPECT_NE(error.find("not a loopback address"), std::string::npos) << error;
  }
}

// Each side learns the other's address from what it receives, as a board
// learns its supervisor's.
TEST(BoardSocket, ExchangesDatagramsWithTheirSenders) {
  auto board = OpenAt(Loopback(0));
  auto peer = OpenAt(Loopback(0));
  ASSERT_TRUE(board && peer);
  EXPECT_NE(board->port(), 0);
  EXPECT_EQ(board->address(), Loopback(board->port()));
  EXPECT_EQ(board->WaitReadable(milliseconds(0)), platform::kErrTimedOut);

  platform::SocketAddress from;
  ASSERT_EQ(peer->SendTo("5041", board->address()), platform::kSocketOk);
  EXPECT_EQ(Receive(*board, kCapacity, &from), "5041");
  EXPECT_EQ(from, peer->address());

  ASSERT_EQ(board->SendTo("r051F\r\n", from), platform::kSocketOk);
  EXPECT_EQ(Receive(*peer, kCapacity, &from), "r051F\r\n");
  EXPECT_EQ(from, board->address());
}

// As the product's sockets do on every OS.
TEST(BoardSocket, CutsADatagramLongerThanTheBuffer) {
  auto board = OpenAt(Loopback(0));
  auto peer = OpenAt(Loopback(0));
  ASSERT_TRUE(board && peer);
  ASSERT_EQ(peer->SendTo("0123456789", board->address()), platform::kSocketOk);
  platform::SocketAddress from;
  EXPECT_EQ(Receive(*board, 4, &from), "0123");
}

// The text is the one for Windows' 10048, on every OS.
TEST(BoardSocket, ReportsATakenPort) {
  auto first = OpenAt(Loopback(0));
  ASSERT_TRUE(first);
  std::string error;
  EXPECT_FALSE(BoardSocket::Open(first->address(), &error));
  EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(first->port()) +
                       ": Address already in use");
}

}  // namespace
}  // namespace boardsim
