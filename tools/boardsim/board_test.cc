/*
 * Drives a whole Board over real loopback sockets. Each test opens a board, starts it on its own
 * thread or runs it in place, sends requests, checks the replies, then reads back Requests() and
 * Log(). OpenBoard gives each board a five-second idle limit, so a board that never hears its last
 * request still ends. Each reply is awaited for at most kReplyWait, so a missing answer fails the
 * test rather than hanging it.
 */
#include "boardsim/board.h"

#include <gtest/gtest.h>

#include "boardsim/framing.h"
#include "boardsim/loopback.h"
#include "platform/socket_address.h"

namespace boardsim {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kReplyWait{2000};

// The supervisor's side of the wire: a socket that sends requests and takes
// replies with their sender.
class Client {
 public:
  // A platform datagram socket rather than a BoardSocket: the board learns where to answer from
  // the sender of each request.
  Client() { platform::env()->OpenDatagramSocket(platform::AddressFamily::kIPv4, &socket_); }

  void Send(std::string_view bytes, const platform::SocketAddress& to) {
    // ASSERT_EQ ends only this helper when it fails; the test goes on, and its next Receive then
    // times out.
    ASSERT_EQ(socket_->SendTo(bytes, to), platform::kSocketOk);
  }

  // The next datagram, or nothing after kReplyWait.
  std::optional<std::string> Receive(platform::SocketAddress* from = nullptr) {
    if (socket_->WaitReadable(kReplyWait) != platform::kSocketOk) return std::nullopt;
    char buffer[512];
    std::size_t count = 0;
    platform::SocketAddress sender;
    if (socket_->ReceiveFrom(buffer, sizeof buffer, &count, &sender) != platform::kSocketOk) {
      return std::nullopt;
    }
    if (from != nullptr) *from = sender;
    return std::string(buffer, count);
  }

 private:
  std::unique_ptr<platform::DatagramSocket> socket_;
};

std::unique_ptr<Board> OpenBoard(Scenario scenario) {
  BoardConfig config;
  config.scenario = std::move(scenario);
  config.idle_timeout = std::chrono::seconds(5);
  std::string error;
  auto board = Board::Open(config, &error);
  EXPECT_TRUE(board) << error;
  return board;
}

TEST(Board, RefusesToListenOffLoopback) {
  for (std::string address : {"0.0.0.0", "126.255.255.255", "128.0.0.1", "localhost", "::1", ""}) {
    BoardConfig config;
    config.address = address;
    std::string error;
    EXPECT_FALSE(Board::Open(config, &error)) << address;
    EXPECT_NE(error.find("loopback"), std::string::npos) << error;
  }
}

TEST(Board, AnswersTheSwitchOffSequenceAndEndsByItself) {
  Scenario scenario;
  // With no cycles, these two requests make up the whole switch-off sequence, so the board ends
  // with kFinished by itself and Wait needs no Stop.
  scenario.cycles = 0;
  auto board = OpenBoard(scenario);
  ASSERT_TRUE(board);
  EXPECT_NE(board->port(), 0);
  EXPECT_EQ(board->Where(), "127.0.0.1:" + std::to_string(board->port()));
  board->Start();
  Client client;
  const auto at = Loopback(board->port());
  client.Send("5041", at);
  EXPECT_EQ(client.Receive(), "r051F\r\n");
  client.Send("0044", at);
  EXPECT_EQ(client.Receive(), "0044\r\n");
  EXPECT_EQ(board->Wait(), EndReason::kFinished);
  EXPECT_EQ(board->Requests(), (std::vector<std::string>{"5041", "0044"}));
  EXPECT_EQ(board->Log(), (std::vector<std::string>{
                              "#1 recv 5041 (switch?)", "#1 send 1F r051F\\r\\n",
                              "#2 recv 0044 (led off)", "#2 send 4 0044\\r\\n", "end: finished"}));
}

TEST(Board, SendsTheHalvesOfASplitReplyInOrder) {
  Scenario scenario;
  // The first datagram carries two bytes and the second the rest, read in the board's sending
  // order.
  scenario.faults = {{1, 0, 0, FaultKind::kSplit, 2}};
  auto board = OpenBoard(scenario);
  ASSERT_TRUE(board);
  board->Start();
  Client client;
  client.Send("5041", Loopback(board->port()));
  EXPECT_EQ(client.Receive(), "`0");
  EXPECT_EQ(client.Receive(), "51T\r\n");
}

// After a reply from the other address, the supervisor sends there: the
// board must answer there too.
TEST(Board, RepliesFromTheOtherLoopbackAddressAndServesItThen) {
  Scenario scenario;
  scenario.faults = {{1, 0, 0, FaultKind::kOtherAddress, 0}};
  auto board = OpenBoard(scenario);
  ASSERT_TRUE(board);
  board->Start();
  Client client;
  platform::SocketAddress from;
  client.Send("5041", Loopback(board->port()));
  EXPECT_EQ(client.Receive(&from), "`051T\r\n");
#ifdef _WIN32
  if (platform::FormatHost(from) == "127.0.0.1") {
    GTEST_SKIP() << "Wine sends from 127.0.0.1 whatever loopback address a socket is bound to";
  }
#endif
  EXPECT_EQ(platform::FormatHost(from), "127.0.0.2");
  const platform::SocketAddress other = from;
  client.Send("6042", other);
  EXPECT_EQ(client.Receive(&from), "q052F\r\n");
  EXPECT_EQ(from, other);
}

// A lost request never reaches the board: no number, no reply, not among
// the requests; the next one is served as if it had not been sent.
TEST(Board, LosesRequestsAsItsSeedSays) {
  Scenario scenario;
  scenario.cycles = 0;
  scenario.loss_per_billion = kLossScale / 2;
  // A seed whose first three draws lose the first request only.
  for (scenario.seed = 1;; ++scenario.seed) {
    Loss loss(scenario.loss_per_billion, scenario.seed);
    if (loss.Lose() && !loss.Lose() && !loss.Lose()) break;
  }
  auto board = OpenBoard(scenario);
  ASSERT_TRUE(board);
  board->Start();
  Client client;
  const auto at = Loopback(board->port());
  // The first copy is lost and gets no number, so the second becomes request #1 and is the one
  // answered.
  client.Send("5041", at);
  client.Send("5041", at);
  EXPECT_EQ(client.Receive(), "r051F\r\n");
  client.Send("0044", at);
  EXPECT_EQ(client.Receive(), "0044\r\n");
  EXPECT_EQ(board->Wait(), EndReason::kFinished);
  EXPECT_EQ(board->Requests(), (std::vector<std::string>{"5041", "0044"}));
  EXPECT_EQ(board->Log(),
            (std::vector<std::string>{"lost 5041 (switch?) [loss]", "#1 recv 5041 (switch?)",
                                      "#1 send 1F r051F\\r\\n", "#2 recv 0044 (led off)",
                                      "#2 send 4 0044\\r\\n", "end: finished"}));
}

TEST(Board, GivesUpWhenIdleAndStopsWhenAsked) {
  BoardConfig config;
  config.idle_timeout = milliseconds(50);
  std::string error;
  auto idle = Board::Open(config, &error);
  ASSERT_TRUE(idle) << error;
  // Run on this thread with no client: after 50 ms without a request it returns kIdle.
  EXPECT_EQ(idle->Run(), EndReason::kIdle);

  config.idle_timeout = std::chrono::seconds(60);
  auto stopped = Board::Open(config, &error);
  ASSERT_TRUE(stopped) << error;
  stopped->Start();
  // Stop may come before the thread has begun Run; kStopped is expected in either order.
  stopped->Stop();
  EXPECT_EQ(stopped->Wait(), EndReason::kStopped);
}

// A test stops the board once the supervisor has ended: what the supervisor
// sent before that counts, however late the board's thread gets to it.
TEST(Board, TakesInTheRequestsQueuedBeforeItStops) {
  auto board = OpenBoard(Scenario{});
  ASSERT_TRUE(board);
  Client client;
  const auto at = Loopback(board->port());
  client.Send("5041", at);
  client.Send("6042", at);
  // Stop is set before Run starts, yet Run still takes in both datagrams already queued before it
  // ends.
  board->Stop();
  EXPECT_EQ(board->Run(), EndReason::kStopped);
  EXPECT_EQ(board->Requests(), (std::vector<std::string>{"5041", "6042"}));
}

}  // namespace
}  // namespace boardsim
