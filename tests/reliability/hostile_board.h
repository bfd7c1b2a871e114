// The hostile-input tests' board: the simulated board, except for the
// requests a test spoils, whose answer is replaced by the test's own raw
// datagrams, of any size, content and number, from 127.0.0.1 or 127.0.0.2.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boardsim/board.h"

namespace reliability {

// Request number (1-based) -> the datagrams sent in place of its answer.
// An empty list: that request is never answered.
using SpoiledReplies = std::map<int, std::vector<boardsim::Outgoing>>;

using ReceivedRequest = boardsim::Request;

class HostileBoard {
 public:
  // Listens on 127.0.0.1:port (0: the OS picks one) and, for replies from
  // another address, on 127.0.0.2. Null with *error set when a socket cannot
  // be had.
  static std::unique_ptr<HostileBoard> Open(const boardsim::Scenario& scenario,
                                            SpoiledReplies spoiled, std::uint16_t port,
                                            std::string* error);

  std::uint16_t port() const { return board_->port(); }

  // Serves on a thread of its own until stopped, or two minutes at most:
  // no test runs longer.
  void Start() { board_->Start(); }
  // Takes in every request already queued, then stops serving and joins.
  void Stop();

  std::vector<ReceivedRequest> Requests() const { return board_->Received(); }

 private:
  explicit HostileBoard(std::unique_ptr<boardsim::Board> board) : board_(std::move(board)) {}

  std::unique_ptr<boardsim::Board> board_;
};

}  // namespace reliability
