// The board as the hostile-input tests and the benchmarks configure it:
// answers replaced by raw datagrams, a hook on each request, and service
// past the switch-off sequence.
#include <gtest/gtest.h>

#include "boardsim/board.h"
#include "boardsim/board_socket.h"
#include "boardsim/loopback.h"

namespace boardsim {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kReplyWait{2000};

// The supervisor's side: sends requests and takes the next reply.
class Client {
 public:
  Client() {
    std::string error;
    socket_ = BoardSocket::Open(Loopback(0), &error);
    EXPECT_TRUE(socket_) << error;
  }

  bool Send(std::string_view request, std::uint16_t port) {
    return socket_ && socket_->SendTo(request, Loopback(port)) == platform::kSocketOk;
  }

  // Sends request and waits for the next datagram.
  std::optional<std::string> Ask(std::string_view request, std::uint16_t port) {
    if (!Send(request, port) || socket_->WaitReadable(kReplyWait) != platform::kSocketOk) {
      return std::nullopt;
    }
    char buffer[512];
    std::size_t count = 0;
    platform::SocketAddress from;
    if (socket_->ReceiveFrom(buffer, sizeof buffer, &count, &from) != platform::kSocketOk) {
      return std::nullopt;
    }
    return std::string(buffer, count);
  }

 private:
  std::unique_ptr<BoardSocket> socket_;
};

std::unique_ptr<Board> OpenBoard(BoardConfig config) {
  config.idle_timeout = std::chrono::seconds(5);
  std::string error;
  auto board = Board::Open(config, &error);
  EXPECT_TRUE(board) << error;
  return board;
}

// The Responder still sees a replaced request: the third is answered as
// the third of a sound run.
TEST(BoardConfig, SendsReplacedAnswersAndSilenceInstead) {
  BoardConfig config;
  config.replaced = {{1, {{std::string("\0\xFF", 2), milliseconds(0), false}}}, {2, {}}};
  auto board = OpenBoard(config);
  ASSERT_TRUE(board);
  board->Start();
  Client client;
  EXPECT_EQ(client.Ask("5041", board->port()), std::string("\0\xFF", 2));
  // No answer to the second: the next datagram is the third's answer.
  ASSERT_TRUE(client.Send("6042", board->port()));
  EXPECT_EQ(client.Ask("0044", board->port()), "0044\r\n");
  board->Stop();
  board->Wait();
  const std::vector<std::string> log = board->Log();
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6),
            (std::vector<std::string>{"#1 recv 5041 (switch?)", "#1 send 2 bytes [replaced]",
                                      "#2 recv 6042 (motion?)", "#2 drop [replaced]",
                                      "#3 recv 0044 (led off)", "#3 send 4 0044\\r\\n"}));
}

TEST(BoardConfig, HooksEachRequestAndServesPastTheSwitchOffWhenAsked) {
  BoardConfig config;
  config.scenario.cycles = 0;
  config.scenario.delay = milliseconds(0);
  config.ends_when_finished = false;
  auto board = OpenBoard(config);
  ASSERT_TRUE(board);
  std::vector<Request> hooked;
  board->OnRequest([&](const Request& request) { hooked.push_back(request); });
  board->Start();
  Client client;
  EXPECT_EQ(client.Ask("5041", board->port()), "r051F\r\n");
  EXPECT_EQ(client.Ask("0044", board->port()), "0044\r\n");
  EXPECT_EQ(client.Ask("1045", board->port()), "1045\r\n");
  board->Stop();
  EXPECT_EQ(board->Wait(), EndReason::kStopped);
  ASSERT_EQ(hooked.size(), 3u);
  EXPECT_EQ(hooked[2].number, 3);
  EXPECT_EQ(hooked[2].bytes, "1045");
  EXPECT_FALSE(hooked[2].at_other_address);
}

}  // namespace
}  // namespace boardsim
