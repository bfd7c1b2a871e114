#include "instant_board.h"

#include "boardsim/framing.h"
#include "boardsim/scenario.h"

namespace bench {
namespace {

using std::chrono::milliseconds;

constexpr std::uint8_t kLoopbackNet = 127;
// How long a Stop waits to be noticed.
constexpr milliseconds kPollSlice{10};
// No run needs longer; the board stops serving then whatever happens.
constexpr milliseconds kLongestServe{60000};
constexpr char kSwitchQuery = '1';
constexpr char kLedOff = '4';

platform::SocketAddress Loopback() {
  platform::SocketAddress address;
  address.family = platform::AddressFamily::kIPv4;
  address.bytes = {kLoopbackNet, 0, 0, 1};
  return address;
}

// The switch on for cycles cycles with no motion, answered at once; the
// LED-off request after the switch-off answer gets no reply.
boardsim::Scenario Instant(int cycles) {
  boardsim::Scenario scenario;
  scenario.cycles = cycles;
  scenario.motion = "0";
  scenario.delay = milliseconds(0);
  scenario.faults.push_back(
      {.cycle = cycles + 1, .code = kLedOff, .kind = boardsim::FaultKind::kDrop});
  return scenario;
}

char CodeOf(std::string_view datagram) {
  auto payload = boardsim::Unframe(datagram);
  return payload && payload->size() == 1 ? (*payload)[0] : 0;
}

}  // namespace

std::unique_ptr<InstantBoard> InstantBoard::Open(int cycles, std::string* error) {
  platform::Env* env = platform::env();
  int code = platform::kSocketOk;
  platform::SocketAddress bound;
  auto socket = env->OpenDatagramSocket(platform::AddressFamily::kIPv4, &code);
  if (socket) code = socket->Bind(Loopback());
  if (code == platform::kSocketOk) code = socket->LocalAddress(&bound);
  if (code != platform::kSocketOk) {
    *error = "the board cannot listen on 127.0.0.1: socket error " + std::to_string(code);
    return nullptr;
  }
  return std::unique_ptr<InstantBoard>(new InstantBoard(std::move(socket), bound.port, cycles));
}

InstantBoard::InstantBoard(std::unique_ptr<platform::DatagramSocket> socket, std::uint16_t port,
                           int cycles)
    : socket_(std::move(socket)),
      port_(port),
      responder_(Instant(cycles)),
      buffer_(new char[platform::kDatagramBufferSize]) {}

InstantBoard::~InstantBoard() { Stop(); }

void InstantBoard::Start() {
  thread_ = std::thread([this] { Serve(); });
}

std::vector<Request> InstantBoard::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return requests_;
}

void InstantBoard::Serve() {
  const auto deadline = Clock::now() + kLongestServe;
  while (!stop_ && Clock::now() < deadline) {
    if (socket_->WaitReadable(kPollSlice) == platform::kSocketOk) Answer();
  }
}

// Reads one request and sends its reply, if it has one, back to its sender.
void InstantBoard::Answer() {
  std::size_t received = 0;
  platform::SocketAddress from;
  if (socket_->ReceiveFrom(buffer_.get(), platform::kDatagramBufferSize, &received, &from) !=
      platform::kSocketOk) {
    return;
  }
  const std::string_view datagram(buffer_.get(), received);
  requests_.push_back({Clock::now(), CodeOf(datagram)});
  if (requests_.back().code == kSwitchQuery) {
    ++cycle_;
    if (on_cycle_) on_cycle_(cycle_);
  }
  // Only loopback senders can reach a socket bound to 127.0.0.1; the check
  // keeps it so whatever the stack does.
  if (from.family != platform::AddressFamily::kIPv4 || from.bytes[0] != kLoopbackNet) return;
  for (const boardsim::Outgoing& reply : responder_.Respond(datagram).datagrams) {
    socket_->SendTo(reply.bytes, from);
  }
}

}  // namespace bench
