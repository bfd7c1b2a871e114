#include "commands/commands.h"

#include <string>

#include "link/exchange.h"
#include "link/stop.h"
#include "platform/console.h"

namespace {

struct Command {
  const char* name;
  char code;
};

constexpr Command kSwitchQuery{"isSwitchOn", '1'};
constexpr Command kMotionQuery{"isMotionDetected", '2'};
constexpr Command kLedOn{"ledOn", '3'};
constexpr Command kLedOff{"ledOff", '4'};
constexpr Command kAlive{"sendAliveMsg", '5'};

// Sends the command's code and returns the board's reply, whose first
// character has been checked to echo the code.
std::string exchange(const Command& command) {
  platform::WriteLine(std::string("@") + command.name);
  p2a_sendStr(std::string(1, command.code));
  std::string reply;
  if (!p2a_getStr(reply)) stopProgram("p2a_getStr returned false");
  // An empty reply echoes nothing, so it is as wrong as a wrong echo.
  if (reply.empty() || reply[0] != command.code) {
    stopProgram(std::string(command.name) + " received bad response");
  }
  return reply;
}

// A query's answer is its reply's second character: "T" or "t" for yes.
bool query(const Command& command) {
  std::string reply = exchange(command);
  bool yes = reply.size() >= 2 && (reply[1] == 'T' || reply[1] == 't');
  platform::WriteLine(std::string("@") + command.name + ": returns " + (yes ? "1" : "0"));
  return yes;
}

}  // namespace

bool isSwitchOn() { return query(kSwitchQuery); }
bool isMotionDetected() { return query(kMotionQuery); }
void ledOn() { exchange(kLedOn); }
void ledOff() { exchange(kLedOff); }
void sendAliveMsg() { exchange(kAlive); }
