// The board of the whole-program benchmark: the simulated board set to
// answer every request the moment it arrives, noting when that was. Its
// switch stays on for a given number of cycles with no motion; after it
// answers the switch query that reports the switch off, it leaves the
// LED-off request that follows unanswered, so the client's stop on the
// receive time-out can be timed from that silent request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boardsim/board.h"

namespace bench {

using Clock = std::chrono::steady_clock;

struct Request {
  Clock::time_point at;  // when the board read it
  char code = 0;         // the command code '1' to '5'; 0 when not a request
};

class InstantBoard {
 public:
  // Listens on 127.0.0.1, on a port of the OS's choosing. Null, with *error
  // set, when it cannot.
  static std::unique_ptr<InstantBoard> Open(int cycles, std::string* error);

  std::uint16_t port() const { return board_->port(); }

  // Called on the board's thread when the switch query of each cycle (from
  // 1) arrives, before it is answered. Set it before Start.
  void OnCycle(std::function<void(int cycle)> hook) { on_cycle_ = std::move(hook); }

  // Serves on a thread of its own until Stop, or at most a minute.
  void Start() { board_->Start(); }
  // Stops serving; gives every request received, oldest first.
  std::vector<Request> Stop();

 private:
  explicit InstantBoard(std::unique_ptr<boardsim::Board> board);
  void Note(const boardsim::Request& request);

  std::function<void(int cycle)> on_cycle_;
  std::vector<Request> requests_;  // the board's thread's own until Stop
  int cycle_ = 0;
  // Last, so that its thread, which calls Note, ends before the rest goes.
  std::unique_ptr<boardsim::Board> board_;
};

}  // namespace bench
