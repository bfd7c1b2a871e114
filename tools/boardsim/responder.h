// The board's behaviour without its sockets: which datagrams answer each
// request, and when, as the scenario says.
#pragma once

#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "boardsim/scenario.h"

namespace boardsim {

// How far apart the two halves of a split reply leave, so that the
// supervisor is always waiting again when the second one comes: long enough
// for boardwatch.exe under Wine on a loaded machine to have traced the first
// half (30 ms was not), well inside the receive's 1000 ms time-out.
inline constexpr std::chrono::milliseconds kSplitGap{200};

struct Outgoing {
  std::string bytes;
  std::chrono::milliseconds after{0};  // counted from the request's arrival
  bool from_other_address = false;
};

struct Answer {
  std::string meaning;              // "switch?", "led on", "bad packet", ...
  std::string reply;                // the payload a sound board would send
  std::vector<std::string> faults;  // what spoiled it: "drop", "split=3", ...
  std::vector<Outgoing> datagrams;  // none: no reply
};

// What a request asks, as the log shows it: "switch?", "alive", ..., or
// "bad packet" and "unknown command" for requests the board cannot answer.
std::string Meaning(std::string_view request);

class Responder {
 public:
  explicit Responder(Scenario scenario);

  // Answers the next request (one received datagram). Requests that are not
  // a well-formed packet of one command code get no reply.
  Answer Respond(std::string_view request);

  // The switch was reported off and the LED-off request after it answered:
  // the supervisor has nothing more to ask.
  bool finished() const { return finished_; }

 private:
  void StartCycle();
  bool MotionInCycle();
  std::vector<Fault> FaultsFor(char code);
  std::string ReplyTo(char code) const;

  Scenario scenario_;
  std::mt19937 random_;
  int requests_ = 0;
  int cycle_ = 0;
  bool switch_on_ = false;
  bool motion_ = false;
  bool switched_off_ = false;
  bool finished_ = false;
};

}  // namespace boardsim
