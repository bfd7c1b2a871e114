#include "boardsim/board.h"

#include <algorithm>

#include "boardsim/framing.h"
#include "boardsim/loopback.h"
#include "platform/socket_address.h"

namespace boardsim {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::uint8_t kMainLoopbackHost = 1;
constexpr std::uint8_t kOtherLoopbackHost = 2;
// Longest a request or a stop waits to be noticed.
constexpr milliseconds kPollSlice{10};
// Generous room for one cycle: four exchanges, each possibly late, and the
// supervisor's one-second pause.
constexpr milliseconds kCycleBudget{5000};
// Room for the switch-off sequence and the time before the first request.
constexpr int kExtraCycles = 2;

std::string Show(const platform::SocketAddress& address) {
  return platform::FormatHost(address) + ":" + std::to_string(address.port);
}

// The loopback address a reply comes from when it must not come from the
// board's own: 127.0.0.2, or 127.0.0.1 for a board on 127.0.0.2.
platform::SocketAddress OtherLoopback(platform::SocketAddress own) {
  const bool own_is_other =
      own.bytes[1] == 0 && own.bytes[2] == 0 && own.bytes[3] == kOtherLoopbackHost;
  own.bytes[1] = 0;
  own.bytes[2] = 0;
  own.bytes[3] = own_is_other ? kMainLoopbackHost : kOtherLoopbackHost;
  return own;
}

bool NeedsOtherAddress(const BoardConfig& config) {
  const std::vector<Fault>& faults = config.scenario.faults;
  const auto& replaced = config.replaced;
  return config.listens_on_other_address ||
         std::any_of(faults.begin(), faults.end(),
                     [](const Fault& fault) { return fault.kind == FaultKind::kOtherAddress; }) ||
         std::any_of(replaced.begin(), replaced.end(), [](const auto& entry) {
           return std::any_of(entry.second.begin(), entry.second.end(),
                              [](const Outgoing& datagram) { return datagram.from_other_address; });
         });
}

milliseconds TimeLimit(const BoardConfig& config) {
  if (config.time_limit.count() > 0) return config.time_limit;
  return kCycleBudget * (config.scenario.cycles + kExtraCycles) + config.idle_timeout;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
  return joined;
}

}  // namespace

std::string_view EndReasonName(EndReason reason) {
  switch (reason) {
    case EndReason::kFinished:
      return "finished";
    case EndReason::kIdle:
      return "idle time-out";
    case EndReason::kTimeLimit:
      return "time limit";
    case EndReason::kStopped:
      return "stopped";
  }
  return "?";
}

std::unique_ptr<Board> Board::Open(const BoardConfig& config, std::string* error) {
  auto address = platform::ParseDottedIPv4(config.address);
  if (!address || !IsLoopback(*address)) {
    *error = "'" + config.address + "' is not a loopback address (127.x.x.x)";
    return nullptr;
  }
  address->port = config.port;
  std::unique_ptr<Board> board(new Board(config));
  auto main = BoardSocket::Open(*address, error);
  if (!main) return nullptr;
  board->sockets_.push_back(std::move(main));
  if (NeedsOtherAddress(config)) {
    // Port 0: Wine will not bind the same port on a second loopback address
    // (real Windows and Linux do). A reply "from another host" needs only
    // another address.
    platform::SocketAddress other_at = OtherLoopback(board->sockets_[0]->address());
    other_at.port = 0;
    auto other = BoardSocket::Open(other_at, error);
    if (!other) return nullptr;
    board->sockets_.push_back(std::move(other));
  }
  return board;
}

Board::Board(const BoardConfig& config)
    : config_(config),
      responder_(config.scenario),
      loss_(config.scenario.loss_per_billion, config.scenario.seed),
      buffer_(new char[platform::kDatagramBufferSize]) {}

Board::~Board() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

std::string Board::Where() const { return Show(sockets_[0]->address()); }

EndReason Board::Run() {
  const nanoseconds start = platform::env()->MonotonicNow();
  const milliseconds limit = TimeLimit(config_);
  last_request_ = start;
  EndReason reason = EndReason::kStopped;
  for (;;) {
    SendDue();
    const nanoseconds now = platform::env()->MonotonicNow();
    if (Done()) {
      reason = EndReason::kFinished;
    } else if (stop_) {
      // A request that came before Stop() is still taken in.
      if (now - start < limit && ReceiveReady(milliseconds(0))) continue;
      reason = EndReason::kStopped;
    } else if (now - last_request_ >= config_.idle_timeout) {
      reason = EndReason::kIdle;
    } else if (now - start >= limit) {
      reason = EndReason::kTimeLimit;
    } else {
      milliseconds wait = kPollSlice;
      if (!outbox_.empty()) {
        wait = std::clamp(std::chrono::ceil<milliseconds>(outbox_.front().due - now),
                          milliseconds(0), wait);
      }
      ReceiveReady(wait);
      continue;
    }
    break;
  }
  Note("end: " + std::string(EndReasonName(reason)));
  return reason;
}

void Board::Start() {
  thread_ = std::thread([this] { end_ = Run(); });
}

EndReason Board::Wait() {
  if (thread_.joinable()) thread_.join();
  return end_;
}

std::vector<std::string> Board::Requests() const {
  std::vector<std::string> bytes;
  for (const Request& request : Received()) bytes.push_back(request.bytes);
  return bytes;
}

std::vector<Request> Board::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> Board::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

bool Board::Done() const {
  return config_.ends_when_finished && responder_.finished() && outbox_.empty();
}

// Waits on the socket that had the last request; the other, if any, is only
// looked at. Says whether a datagram was taken in.
bool Board::ReceiveReady(milliseconds wait) {
  bool received = false;
  for (std::size_t turn = 0; turn < sockets_.size(); ++turn) {
    const std::size_t socket = (active_ + turn) % sockets_.size();
    if (sockets_[socket]->WaitReadable(turn == 0 ? wait : milliseconds(0)) == platform::kSocketOk) {
      ReceiveFrom(socket);
      received = true;
    }
  }
  return received;
}

void Board::ReceiveFrom(std::size_t socket) {
  std::size_t count = 0;
  platform::SocketAddress from;
  int code =
      sockets_[socket]->ReceiveFrom(buffer_.get(), platform::kDatagramBufferSize, &count, &from);
  if (code != platform::kSocketOk) {
    // Windows reports here that an earlier reply found its port closed.
    Note("receive failed: " + platform::DescribeSocketError(code));
    return;
  }
  std::string request(buffer_.get(), count);
  // Lost on the way: the board never sees it, so it takes no number, answers
  // nothing and does not count against the idle time-out.
  if (IsLoopback(from) && loss_.Lose()) {
    Note("lost " + Printable(request) + " (" + Meaning(request) + ") [loss]");
    return;
  }
  const Request taken{++received_, request, socket != 0};
  const std::string tag = std::string("#").append(std::to_string(taken.number));
  last_request_ = platform::env()->MonotonicNow();
  active_ = socket;
  if (on_request_) on_request_(taken);
  if (config_.keeps_records) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(taken);
  }
  if (!IsLoopback(from)) {
    Note(tag + " ignored from " + Show(from) + ": not loopback");
    return;
  }
  Answer answer = responder_.Respond(request);
  Note(tag + " recv " + Printable(request) + " (" + answer.meaning + ")" +
       (socket == 0 ? "" : " at " + platform::FormatHost(sockets_[socket]->address())));
  if (auto replaced = config_.replaced.find(taken.number); replaced != config_.replaced.end()) {
    SendInstead(tag, replaced->second, socket, from);
    return;
  }
  Schedule(tag, answer, socket, from);
}

void Board::Schedule(const std::string& tag, const Answer& answer, std::size_t socket,
                     const platform::SocketAddress& to) {
  const std::string faults = answer.faults.empty() ? "" : " [" + Join(answer.faults) + "]";
  if (answer.datagrams.empty()) {
    if (!answer.reply.empty()) Note(tag + " drop " + answer.reply + faults);
    return;
  }
  const nanoseconds now = platform::env()->MonotonicNow();
  const std::size_t parts = answer.datagrams.size();
  for (std::size_t part = 0; part < parts; ++part) {
    const Outgoing& datagram = answer.datagrams[part];
    std::string note = tag + " send " + answer.reply + " " + Printable(datagram.bytes) + faults;
    if (parts > 1) note += " part " + std::to_string(part + 1) + "/" + std::to_string(parts);
    Enqueue({now + datagram.after, datagram.bytes,
             datagram.from_other_address ? 1 - socket : socket, to, std::move(note)});
  }
}

// The log shows a replaced datagram by its size only: it may be large and
// anything at all.
void Board::SendInstead(const std::string& tag, const std::vector<Outgoing>& datagrams,
                        std::size_t socket, const platform::SocketAddress& to) {
  if (datagrams.empty()) Note(tag + " drop [replaced]");
  const nanoseconds now = platform::env()->MonotonicNow();
  for (const Outgoing& datagram : datagrams) {
    Enqueue({now + datagram.after, datagram.bytes,
             datagram.from_other_address ? 1 - socket : socket, to,
             tag + " send " + std::to_string(datagram.bytes.size()) + " bytes [replaced]"});
  }
}

// Keeps the outbox in sending order: by time due, and in the order scheduled
// for equal times.
void Board::Enqueue(Pending pending) {
  auto later =
      std::upper_bound(outbox_.begin(), outbox_.end(), pending.due,
                       [](nanoseconds due, const Pending& queued) { return due < queued.due; });
  outbox_.insert(later, std::move(pending));
}

// Sends what is due, in sending order.
void Board::SendDue() {
  while (!outbox_.empty() && outbox_.front().due <= platform::env()->MonotonicNow()) {
    const Pending& next = outbox_.front();
    int code = sockets_[next.socket]->SendTo(next.bytes, next.to);
    Note(next.note +
         (code == platform::kSocketOk ? "" : " failed: " + platform::DescribeSocketError(code)));
    outbox_.pop_front();
  }
}

void Board::Note(std::string line) {
  if (config_.keeps_records) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(line);
  }
  if (sink_) sink_(line);
}

}  // namespace boardsim
