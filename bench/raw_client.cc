// The yardstick of the whole-program benchmark: the least a client can do for
// the same exchanges as boardwatch. It sends the same requests in the same
// order and at the same pace to a board on 127.0.0.1 with plain blocking UDP
// calls, checks only what it must to choose the next request, and writes no
// trace: one line at start, so its start-up can be timed like boardwatch's
// first prompt.
//
// Usage: raw_client PORT. Exit status 0 after the switch-off sequence, 1 when
// a reply does not come within the time-out, 2 on a bad argument.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "boardsim/decimal.h"
#include "boardsim/framing.h"
#include "boardsim/loopback.h"
#include "platform/env.h"

namespace {

using std::chrono::milliseconds;

constexpr int kOrderlyEnd = 0;
constexpr int kStopped = 1;
constexpr int kBadArgument = 2;

constexpr long long kLargestPort = 65535;
constexpr milliseconds kReceiveTimeout{1000};
constexpr milliseconds kCyclePause{1000};
// Bounds the run even if a board answered for ever.
constexpr int kMaxCycles = 100;

using boardsim::kAlive;
using boardsim::kFirstCode;
using boardsim::kLedOff;
using boardsim::kLedOn;
using boardsim::kMotionQuery;
using boardsim::kSwitchQuery;

// The framed request for each command code, kFirstCode to kLastCode.
constexpr std::string_view kRequests[] = {"5041", "6042", "7043", "0044", "1045"};
// A reply line: checksum, two length digits, the echoed code, the answer.
constexpr std::size_t kAnswerAt = 4;

class BoardLink {
 public:
  BoardLink(std::unique_ptr<platform::DatagramSocket> socket, std::uint16_t port)
      : socket_(std::move(socket)), address_(boardsim::Loopback(port)) {}

  // Sends the request for code and waits for one reply datagram; false when
  // none came in time. *yes: the reply answers a query with 'T' or 't'.
  bool Ask(char code, bool* yes = nullptr) {
    std::size_t received = 0;
    platform::SocketAddress from;
    if (socket_->SendTo(kRequests[code - kFirstCode], address_) != platform::kSocketOk ||
        socket_->WaitReadable(kReceiveTimeout) != platform::kSocketOk ||
        socket_->ReceiveFrom(reply_, sizeof reply_, &received, &from) != platform::kSocketOk) {
      return false;
    }
    if (yes != nullptr) *yes = received > kAnswerAt && (reply_[kAnswerAt] | 0x20) == 't';
    return true;
  }

 private:
  std::unique_ptr<platform::DatagramSocket> socket_;
  platform::SocketAddress address_;
  char reply_[platform::kDatagramBufferSize];
};

int Supervise(BoardLink& board) {
  platform::Env* env = platform::env();
  for (int cycle = 0; cycle < kMaxCycles; ++cycle) {
    bool switch_on = false;
    bool motion = false;
    if (!board.Ask(kSwitchQuery, &switch_on)) return kStopped;
    if (!switch_on) break;
    if (!board.Ask(kMotionQuery, &motion) || !board.Ask(motion ? kLedOn : kLedOff) ||
        !board.Ask(kAlive)) {
      return kStopped;
    }
    env->SleepFor(kCyclePause);
  }
  return board.Ask(kLedOff) ? kOrderlyEnd : kStopped;
}

}  // namespace

int main(int argc, char** argv) {
  platform::Env* env = platform::env();
  env->WriteOutput("raw client\r\n");
  const auto port = argc == 2 ? boardsim::ParseDecimal(argv[1], 1, kLargestPort) : std::nullopt;
  std::unique_ptr<platform::DatagramSocket> socket;
  const int error = env->OpenDatagramSocket(platform::AddressFamily::kIPv4, &socket);
  if (!port || error != platform::kSocketOk) return kBadArgument;
  BoardLink board(std::move(socket), static_cast<std::uint16_t>(*port));
  return Supervise(board);
}
