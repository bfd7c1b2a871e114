// A board that answers as the simulated board's Responder does, except for
// the requests a test spoils: their answer is replaced by the test's own raw
// datagrams, of any size, content and number, from 127.0.0.1 or 127.0.0.2.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boardsim/responder.h"
#include "boardsim/scenario.h"
#include "platform/env.h"

namespace reliability {

// Request number (1-based) -> the datagrams sent in place of its answer.
// An empty list: that request is never answered.
using SpoiledReplies = std::map<int, std::vector<boardsim::Outgoing>>;

struct ReceivedRequest {
  std::string bytes;
  bool at_other_address = false;  // came to 127.0.0.2
};

class HostileBoard {
 public:
  // Listens on 127.0.0.1:port (0: the OS picks one) and, for replies from
  // another address, on 127.0.0.2 at the same port. Null with *error set
  // when a socket cannot be had.
  static std::unique_ptr<HostileBoard> Open(const boardsim::Scenario& scenario,
                                            SpoiledReplies spoiled, std::uint16_t port,
                                            std::string* error);
  ~HostileBoard() { Stop(); }
  HostileBoard(const HostileBoard&) = delete;
  HostileBoard& operator=(const HostileBoard&) = delete;

  std::uint16_t port() const { return port_; }

  // Serves on a thread of its own until stopped.
  void Start();
  // Takes in every request already queued, then stops serving and joins.
  void Stop();

  std::vector<ReceivedRequest> Requests() const;

 private:
  struct Scheduled {
    std::chrono::nanoseconds due;
    std::string bytes;
    std::size_t socket;
    platform::SocketAddress to;
  };

  HostileBoard(const boardsim::Scenario& scenario, SpoiledReplies spoiled);
  void Serve();
  void Receive(std::size_t socket);
  void SendDue();

  platform::Env* env_;
  boardsim::Responder responder_;
  SpoiledReplies spoiled_;
  std::uint16_t port_ = 0;
  std::vector<std::unique_ptr<platform::DatagramSocket>> sockets_;  // [0] 127.0.0.1, [1] 127.0.0.2
  std::unique_ptr<char[]> buffer_;
  std::vector<Scheduled> outbox_;  // in sending order
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;  // guards requests_
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

}  // namespace reliability
