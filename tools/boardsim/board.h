// The simulated board: a Responder on a loopback UDP socket, with the
// scenario's faults, replies sent when due, and a log. Tests start one on an
// ephemeral port and read back what it received; the boardsim program runs
// one in the foreground; the hostile-input tests and the whole-program
// benchmark configure it (replaced answers, a hook on each request).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boardsim/board_socket.h"
#include "boardsim/loss.h"
#include "boardsim/responder.h"
#include "boardsim/scenario.h"
#include "platform/env.h"

namespace boardsim {

struct BoardConfig {
  // Dotted IPv4 within 127.0.0.0/8: the board never listens or sends
  // anywhere else.
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: the OS picks one; see Board::port()
  Scenario scenario;
  // The board gives up after this long without a request...
  std::chrono::milliseconds idle_timeout{10000};
  // ...and after this long in all; zero: a budget for the scenario's cycles.
  std::chrono::milliseconds time_limit{0};
  // Ends once the switch-off sequence is answered; otherwise only a stop or
  // a time limit ends it.
  bool ends_when_finished = true;
  // Listens on the other loopback address too, even when no fault needs it.
  bool listens_on_other_address = false;
  // Request number (from 1) -> the raw datagrams sent in place of its
  // answer; an empty list: it gets none. The Responder still sees the
  // request, so its cycles count on as usual.
  std::map<int, std::vector<Outgoing>> replaced;
  // Keeps every request and log line for Requests(), Received() and Log().
  // Off, they go only to the OnLog sink and OnRequest hook, so a board that
  // serves for days holds no more than one request at a time.
  bool keeps_records = true;
};

struct Request {
  int number = 0;  // from 1
  std::string bytes;
  bool at_other_address = false;  // came to the other loopback address
};

enum class EndReason {
  kFinished,   // the switch-off sequence was answered
  kIdle,       // no request for idle_timeout
  kTimeLimit,  // time_limit passed
  kStopped,    // Stop() was called
};

std::string_view EndReasonName(EndReason reason);

class Board {
 public:
  // Binds the address and port (and, when a fault needs it, a port of the
  // OS's choosing on the other loopback address). Null with *error set when
  // the address is not loopback or a socket cannot be had.
  static std::unique_ptr<Board> Open(const BoardConfig& config, std::string* error);

  // Stops and joins a thread started by Start().
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  std::uint16_t port() const { return sockets_[0]->port(); }
  // "127.0.0.1:8888"
  std::string Where() const;

  // Receives each log line as it is made, on the board's thread. Set it
  // before Run or Start.
  void OnLog(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
  // Called on the board's thread the moment each request is taken in, before
  // it is answered. Set it before Run or Start.
  void OnRequest(std::function<void(const Request&)> hook) { on_request_ = std::move(hook); }

  // Serves requests on the calling thread until the scenario is over. The
  // clock is platform::env()'s at each reading, as everywhere else: an Env a
  // test installs must stay installed while the board runs.
  EndReason Run();
  // Runs on a thread of its own; Wait() joins it and gives the reason.
  void Start();
  EndReason Wait();
  // Asks Run to end soon, once it has taken in the requests already queued;
  // returns at once.
  void Stop() { stop_ = true; }

  // Every datagram received, byte for byte, in order; lost requests are not
  // among them. These three are empty unless the board keeps records.
  std::vector<std::string> Requests() const;
  // The same with their numbers and the address each came to.
  std::vector<Request> Received() const;
  // The readable log: "#1 recv 5041 (switch?)", "#1 send 1T r051F\r\n", ...;
  // a request the network lost gets no number: "lost 1045 (alive) [loss]".
  std::vector<std::string> Log() const;

 private:
  struct Pending {
    std::chrono::nanoseconds due;
    std::string bytes;
    std::size_t socket;
    platform::SocketAddress to;
    std::string note;
  };

  explicit Board(const BoardConfig& config);
  bool Done() const;
  bool ReceiveReady(std::chrono::milliseconds wait);
  void ReceiveFrom(std::size_t socket);
  void Schedule(const std::string& tag, const Answer& answer, std::size_t socket,
                const platform::SocketAddress& to);
  void SendInstead(const std::string& tag, const std::vector<Outgoing>& datagrams,
                   std::size_t socket, const platform::SocketAddress& to);
  void Enqueue(Pending pending);
  void SendDue();
  void Note(std::string line);

  BoardConfig config_;
  Responder responder_;
  Loss loss_;
  // [0] listens on the configured address; [1], when present, on the other
  // loopback address.
  std::vector<std::unique_ptr<BoardSocket>> sockets_;
  std::size_t active_ = 0;  // the socket the last request came to
  std::unique_ptr<char[]> buffer_;
  std::deque<Pending> outbox_;  // in sending order
  std::chrono::nanoseconds last_request_{};
  int received_ = 0;
  std::atomic<bool> stop_{false};
  std::function<void(const std::string&)> sink_;
  std::function<void(const Request&)> on_request_;
  mutable std::mutex mutex_;  // guards requests_ and log_
  std::vector<Request> requests_;
  std::vector<std::string> log_;
  std::thread thread_;
  EndReason end_ = EndReason::kStopped;
};

}  // namespace boardsim
