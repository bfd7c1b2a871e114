#include <errno.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "boardsim/framing.h"
#include "boardsim/loopback.h"
#include "multi_board.h"

namespace bench {
namespace {

constexpr int kReadyAtOnce = 256;
// How long a Stop waits to be noticed.
constexpr int kPollSliceMs = 10;
constexpr std::size_t kLargestRequest = 512;

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::chrono::nanoseconds ThreadCpu() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

bool IsSwitchQuery(std::string_view request) {
  return boardsim::CommandCode(request) == boardsim::kSwitchQuery;
}

}  // namespace

std::unique_ptr<MultiBoard> MultiBoard::Open(int count, int cycles, std::string* error) {
  const int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) {
    *error = SystemError("epoll_create1");
    return nullptr;
  }
  std::unique_ptr<MultiBoard> multi(new MultiBoard(epoll_fd, cycles));
  multi->boards_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (!multi->AddBoard(error)) return nullptr;
  }
  return multi;
}

MultiBoard::~MultiBoard() {
  Stop();
  close(epoll_);
}

bool MultiBoard::AddBoard(std::string* error) {
  auto socket = boardsim::BoardSocket::Open(boardsim::Loopback(0), error);
  if (!socket) {
    *error = "board " + std::to_string(boards_.size() + 1) + ": " + *error;
    return false;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = boards_.size();
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, socket->handle(), &event) != 0) {
    *error = SystemError("epoll_ctl");
    return false;
  }
  boards_.emplace_back(std::move(socket), boardsim::AnswerAtOnce(cycles_));
  return true;
}

void MultiBoard::Start(std::chrono::milliseconds time_limit) {
  thread_ = std::thread([this, time_limit] { Serve(time_limit); });
}

void MultiBoard::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void MultiBoard::Serve(std::chrono::milliseconds time_limit) {
  const auto end = Clock::now() + time_limit;
  std::size_t finished = 0;
  epoll_event ready[kReadyAtOnce];
  while (!stop_ && finished < boards_.size() && Clock::now() < end) {
    const int count = epoll_wait(epoll_, ready, kReadyAtOnce, kPollSliceMs);
    for (int i = 0; i < count; ++i) finished += Answer(boards_[ready[i].data.u64]);
  }
  cpu_ = ThreadCpu();
}

bool MultiBoard::Answer(Board& board) {
  const bool was_finished = board.responder.finished();
  char buffer[kLargestRequest];
  for (;;) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t count = recvfrom(board.socket->handle(), buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &size);
    if (count < 0) break;  // nothing more queued (or an error the next wait reports)
    const std::string_view request(buffer, static_cast<std::size_t>(count));
    if (IsSwitchQuery(request)) board.switch_queries.push_back(Clock::now());
    for (const boardsim::Outgoing& datagram : board.responder.Respond(request).datagrams) {
      sendto(board.socket->handle(), datagram.bytes.data(), datagram.bytes.size(), MSG_DONTWAIT,
             reinterpret_cast<sockaddr*>(&from), size);
    }
  }
  return !was_finished && board.responder.finished();
}

}  // namespace bench
