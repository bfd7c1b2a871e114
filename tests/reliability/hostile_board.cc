#include "hostile_board.h"

#include <algorithm>

#include "support/scripted_socket.h"

namespace reliability {
namespace {

using std::chrono::milliseconds;

constexpr std::uint8_t kOwnHost = 1;
constexpr std::uint8_t kOtherHost = 2;
constexpr std::size_t kOwnSocket = 0;
constexpr std::size_t kOtherSocket = 1;
// How long the board sleeps when it has nothing to receive or send yet.
constexpr milliseconds kIdleSlice{1};
// No test runs longer; the board stops by itself then.
constexpr std::chrono::minutes kLongestService{2};

std::unique_ptr<platform::DatagramSocket> OpenBound(const platform::SocketAddress& at,
                                                    std::string* error) {
  int code = platform::kSocketOk;
  auto socket = platform::env()->OpenDatagramSocket(platform::AddressFamily::kIPv4, &code);
  if (socket) code = socket->Bind(at);
  if (code == platform::kSocketOk) return socket;
  *error = "cannot listen on 127.0.0." + std::to_string(at.bytes[3]) + ":" +
           std::to_string(at.port) + " (error " + std::to_string(code) + ")";
  return nullptr;
}

}  // namespace

std::unique_ptr<HostileBoard> HostileBoard::Open(const boardsim::Scenario& scenario,
                                                 SpoiledReplies spoiled, std::uint16_t port,
                                                 std::string* error) {
  std::unique_ptr<HostileBoard> board(new HostileBoard(scenario, std::move(spoiled)));
  auto own = OpenBound(testing_support::Loopback(port, kOwnHost), error);
  if (!own) return nullptr;
  platform::SocketAddress bound;
  own->LocalAddress(&bound);
  board->port_ = bound.port;
  auto other = OpenBound(testing_support::Loopback(bound.port, kOtherHost), error);
  if (!other) return nullptr;
  board->sockets_.push_back(std::move(own));
  board->sockets_.push_back(std::move(other));
  return board;
}

HostileBoard::HostileBoard(const boardsim::Scenario& scenario, SpoiledReplies spoiled)
    : env_(platform::env()),
      responder_(scenario),
      spoiled_(std::move(spoiled)),
      buffer_(new char[platform::kDatagramBufferSize]) {}

void HostileBoard::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void HostileBoard::Start() {
  thread_ = std::thread([this] { Serve(); });
}

std::vector<ReceivedRequest> HostileBoard::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void HostileBoard::Serve() {
  const auto end = env_->MonotonicNow() + kLongestService;
  while (env_->MonotonicNow() < end) {
    // Read before the sockets are looked at: a request queued before Stop()
    // is then always taken in, however long the sending below takes.
    const bool stopping = stop_;
    bool busy = false;
    for (std::size_t socket = 0; socket < sockets_.size(); ++socket) {
      if (sockets_[socket]->WaitReadable(milliseconds(0)) == platform::kSocketOk) {
        Receive(socket);
        busy = true;
      }
    }
    SendDue();
    if (busy) continue;
    if (stopping) return;
    env_->SleepFor(kIdleSlice);
  }
}

void HostileBoard::Receive(std::size_t socket) {
  std::size_t count = 0;
  platform::SocketAddress from;
  if (sockets_[socket]->ReceiveFrom(buffer_.get(), platform::kDatagramBufferSize, &count, &from) !=
      platform::kSocketOk) {
    return;
  }
  const std::string request(buffer_.get(), count);
  int number = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back({request, socket == kOtherSocket});
    number = static_cast<int>(requests_.size());
  }
  // The responder sees every request, so its cycles count on as usual.
  std::vector<boardsim::Outgoing> datagrams = responder_.Respond(request).datagrams;
  if (auto spoiled = spoiled_.find(number); spoiled != spoiled_.end()) datagrams = spoiled->second;
  const auto now = env_->MonotonicNow();
  for (const boardsim::Outgoing& datagram : datagrams) {
    // From the other address: from whichever socket the request did not come to.
    const std::size_t from_socket =
        datagram.from_other_address ? kOwnSocket + kOtherSocket - socket : socket;
    outbox_.push_back({now + datagram.after, datagram.bytes, from_socket, from});
  }
  std::stable_sort(outbox_.begin(), outbox_.end(),
                   [](const Scheduled& a, const Scheduled& b) { return a.due < b.due; });
}

void HostileBoard::SendDue() {
  const auto now = env_->MonotonicNow();
  auto due = outbox_.begin();
  for (; due != outbox_.end() && due->due <= now; ++due) {
    sockets_[due->socket]->SendTo(due->bytes, due->to);
  }
  outbox_.erase(outbox_.begin(), due);
}

}  // namespace reliability
