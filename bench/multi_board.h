// Many simulated boards in one process: each has its own UDP port on
// 127.0.0.1 and its own boardsim Responder, and answers at once. One thread
// serves them all from one readiness wait, so a thousand boards cost the
// benchmark one thread, not a thousand, and the boards never hold up the
// supervisors they answer. Linux only (epoll).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boardsim/board_socket.h"
#include "boardsim/responder.h"

namespace bench {

class MultiBoard {
 public:
  using Clock = std::chrono::steady_clock;

  // count boards, each reporting the switch on for cycles cycles with no
  // motion, then off. Null, with *error set, when the sockets cannot be had.
  static std::unique_ptr<MultiBoard> Open(int count, int cycles, std::string* error);

  // Stops and joins the serving thread; closes the sockets.
  ~MultiBoard();
  MultiBoard(const MultiBoard&) = delete;
  MultiBoard& operator=(const MultiBoard&) = delete;

  std::uint16_t port(int board) const { return boards_[board].socket->port(); }

  // Serves on a thread of its own until every board has answered its
  // switch-off sequence, Stop is called, or time_limit has passed.
  void Start(std::chrono::milliseconds time_limit);
  void Stop();

  // After Stop: when each board's switch queries arrived, oldest first.
  const std::vector<Clock::time_point>& SwitchQueries(int board) const {
    return boards_[board].switch_queries;
  }
  bool Finished(int board) const { return boards_[board].responder.finished(); }
  // After Stop: the processor time the serving thread used.
  std::chrono::nanoseconds cpu() const { return cpu_; }

 private:
  struct Board {
    Board(std::unique_ptr<boardsim::BoardSocket> bound, const boardsim::Scenario& scenario)
        : socket(std::move(bound)), responder(scenario) {}
    std::unique_ptr<boardsim::BoardSocket> socket;
    boardsim::Responder responder;
    std::vector<Clock::time_point> switch_queries;
  };

  MultiBoard(int epoll_fd, int cycles) : epoll_(epoll_fd), cycles_(cycles) {}
  bool AddBoard(std::string* error);
  void Serve(std::chrono::milliseconds time_limit);
  // Answers what board has queued; true when it has just finished.
  bool Answer(Board& board);

  int epoll_;
  int cycles_;
  std::vector<Board> boards_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::chrono::nanoseconds cpu_{0};
};

}  // namespace bench
