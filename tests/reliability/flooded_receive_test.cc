// The real boardwatch against a board that never answers, while another
// loopback address sends it an empty datagram every 200 ms: each datagram
// starts boardwatch's wait again, yet its receive ends at its bound and it
// stops as for a lost board. The flood goes only to boardwatch's port on
// 127.0.0.1 and is bounded in count and time.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "boardsim/board_socket.h"
#include "boardsim/loopback.h"
#include "boardwatch_run.h"

namespace reliability {
namespace {

using boardsim::BoardSocket;
using boardsim::Loopback;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kFloodSpacing{200};
// The flood's bounds, far past the 5 s a receive may last.
constexpr int kMostFloodDatagrams = 150;
constexpr milliseconds kLongestFlood{30000};
constexpr milliseconds kRunLimit{60000};
// Many more than a single wait of 1000 ms could have taken in.
constexpr std::size_t kManyDatagrams = 10;
constexpr std::size_t kLargestRequest = 64;

struct Flood {
  bool request_seen = false;
  steady_clock::time_point request_at{};
  int sent = 0;  // datagrams sent (or tried)
};

// Whether a request is queued on the silent board before stop is set or the
// flood's time is up.
bool RequestQueued(BoardSocket& silent_board, const std::atomic<bool>& stop) {
  const auto give_up_at = steady_clock::now() + kLongestFlood;
  while (!stop && steady_clock::now() < give_up_at) {
    if (silent_board.WaitReadable(kFloodSpacing) == platform::kSocketOk) return true;
  }
  return false;
}

// Takes boardwatch's request on the silent board, then sends an empty
// datagram from the flooder to wherever it came from, every kFloodSpacing
// until stop is set or the flood's bounds are reached.
Flood FloodTheRequester(BoardSocket& silent_board, BoardSocket& flooder,
                        const std::atomic<bool>& stop) {
  Flood flood;
  char request[kLargestRequest];
  std::size_t size = 0;
  platform::SocketAddress boardwatch;
  if (!RequestQueued(silent_board, stop) ||
      silent_board.ReceiveFrom(request, sizeof request, &size, &boardwatch) !=
          platform::kSocketOk) {
    return flood;
  }
  flood.request_seen = true;
  flood.request_at = steady_clock::now();
  const auto flood_ends_at = flood.request_at + kLongestFlood;
  while (!stop && flood.sent < kMostFloodDatagrams && steady_clock::now() < flood_ends_at) {
    std::this_thread::sleep_for(kFloodSpacing);
    flooder.SendTo("", boardwatch);
    ++flood.sent;
  }
  return flood;
}

TEST(FloodedReceive, EmptyDatagramsFromAnotherAddressDoNotHoldASilentBoardsRun) {
  std::string error;
  auto silent_board = BoardSocket::Open(Loopback(0), &error);
  ASSERT_TRUE(silent_board) << error;
  auto flooder = BoardSocket::Open(Loopback(0, 2), &error);
  ASSERT_TRUE(flooder) << error;

  std::atomic<bool> stop{false};
  Flood flood;
  std::thread flooding([&] { flood = FloodTheRequester(*silent_board, *flooder, stop); });
  const testing_support::ProcessResult run =
      RunBoardwatch(AnswersFor(silent_board->port()), kRunLimit);
  stop = true;
  flooding.join();

  ASSERT_TRUE(run.started);
  ASSERT_TRUE(flood.request_seen);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(LastLines(run.output, 1), std::vector<std::string>{"p2a_getStr returned false"});
  // The run ended while the flood was still going, not after it.
  EXPECT_LT(flood.sent, kMostFloodDatagrams);
  const std::size_t read = Occurrences(run.output, "  HR_ReadCount: 0\r\n");
  EXPECT_GE(read, kManyDatagrams);
  // Nothing more went out, to the board or to the flooder.
  EXPECT_EQ(silent_board->WaitReadable(milliseconds(0)), platform::kErrTimedOut);
  EXPECT_EQ(flooder->WaitReadable(milliseconds(0)), platform::kErrTimedOut);

  if (run.output_ended_at) {
    const auto held =
        std::chrono::duration_cast<milliseconds>(*run.output_ended_at - flood.request_at);
    std::printf(
        "[ figures ] request to end under the flood: %lld ms, %zu datagrams read, %d sent\n",
        static_cast<long long>(held.count()), read, flood.sent);
  }
}

}  // namespace
}  // namespace reliability
