#include "boardsim/cli.h"

#include <algorithm>

#include "boardsim/decimal.h"
#include "boardsim/loss.h"
#include "platform/command_line.h"
#include "platform/socket_address.h"

namespace boardsim {
namespace {

constexpr long long kMostCycles = 1000000;
constexpr long long kLongestDelayMs = 60000;
constexpr long long kLargestSeed = 0xFFFFFFFF;
constexpr long long kLongestWaitSeconds = 7 * 24 * 3600;
constexpr std::string_view kHelpFlag = "--help";

// Applies value to options; false when the value is bad.
using Setter = bool (*)(Options& options, std::string_view value, std::string* error);

struct Flag {
  std::string_view name;
  std::string_view value_name;  // empty: the flag takes no value
  std::string_view help;
  Setter set;
};

template <typename T>
bool SetNumber(std::string_view value, long long low, long long high, T* target) {
  auto number = ParseDecimal(value, low, high);
  if (number) *target = static_cast<T>(*number);
  return number.has_value();
}

bool SetSeconds(std::string_view value, std::chrono::milliseconds* target) {
  long long seconds = 0;
  if (!SetNumber(value, 1, kLongestWaitSeconds, &seconds)) return false;
  *target = std::chrono::seconds(seconds);
  return true;
}

const Flag kFlags[] = {
    {"--address", "A", "listen on A, within 127.0.0.0/8 (default 127.0.0.1)",
     [](Options& o, std::string_view v, std::string*) {
       o.board.address = v;
       return true;
     }},
    {"--port", "P", "listen on UDP port P; 0 picks a free one (default 8888)",
     [](Options& o, std::string_view v, std::string*) {
       auto port = platform::ParsePort(v);
       if (port) o.board.port = *port;
       return port.has_value();
     }},
    {"--cycles", "N", "switch on for N cycles, then off (default 3)",
     [](Options& o, std::string_view v, std::string*) {
       return SetNumber(v, 0, kMostCycles, &o.board.scenario.cycles);
     }},
    {"--motion", "PATTERN", "motion per cycle, 1 seen and 0 not, repeated (default 0)",
     [](Options& o, std::string_view v, std::string*) {
       o.board.scenario.motion = v;
       return IsMotionPattern(v);
     }},
    {"--fault", "FAULT", "spoil chosen replies (below); repeatable",
     [](Options& o, std::string_view v, std::string* error) {
       auto fault = ParseFault(v, error);
       if (fault) o.board.scenario.faults.push_back(*fault);
       return fault.has_value();
     }},
    {"--delay", "MS", "answer each request after MS milliseconds (default 30)",
     [](Options& o, std::string_view v, std::string*) {
       long long ms = 0;
       if (!SetNumber(v, 0, kLongestDelayMs, &ms)) return false;
       o.board.scenario.delay = std::chrono::milliseconds(ms);
       return true;
     }},
    {"--soak", "N", "soak for N cycles: random motion, some split or late replies",
     [](Options& o, std::string_view v, std::string*) {
       o.board.scenario.soak = true;
       return SetNumber(v, 0, kMostCycles, &o.board.scenario.cycles);
     }},
    {"--loss", "P", "lose each request with probability P, 0 to 1 (0.01: 1 %)",
     [](Options& o, std::string_view v, std::string*) {
       auto loss = ParseLossFraction(v);
       if (loss) o.board.scenario.loss_per_billion = *loss;
       return loss.has_value();
     }},
    {"--seed", "S", "seed of the soak's and the loss's random choices (default 1)",
     [](Options& o, std::string_view v, std::string*) {
       return SetNumber(v, 0, kLargestSeed, &o.board.scenario.seed);
     }},
    {"--idle", "S", "give up after S seconds without a request (default 10)",
     [](Options& o, std::string_view v, std::string*) {
       return SetSeconds(v, &o.board.idle_timeout);
     }},
    {"--time-limit", "S", "give up after S seconds in all (default: 5 s a cycle, and more)",
     [](Options& o, std::string_view v, std::string*) {
       return SetSeconds(v, &o.board.time_limit);
     }},
    {"--log", "FILE", "write the log to FILE instead of standard output",
     [](Options& o, std::string_view v, std::string*) {
       o.log_path = v;
       return !v.empty();
     }},
    {"--quiet", "", "no log, only the listening line",
     [](Options& o, std::string_view, std::string*) { return o.quiet = true; }},
    {kHelpFlag, "", "show this and end",
     [](Options& o, std::string_view, std::string*) { return o.help = true; }},
    {"--version", "", "show the version and end",
     [](Options& o, std::string_view, std::string*) { return o.version = true; }},
};

const Flag* FindFlag(std::string_view name) {
  for (const Flag& flag : kFlags) {
    // "--help" has the OS's other spellings too ("/?" on Windows).
    const bool help = flag.name == kHelpFlag && platform::IsHelpArgument(name);
    if (flag.name == name || help) return &flag;
  }
  return nullptr;
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string_view>& args, std::string* error) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Flag* flag = FindFlag(args[i]);
    if (flag == nullptr) {
      *error = "unknown option '" + std::string(args[i]) + "'";
      return std::nullopt;
    }
    std::string_view value;
    if (!flag->value_name.empty()) {
      if (++i == args.size()) {
        *error = std::string(flag->name) + " needs " + std::string(flag->value_name);
        return std::nullopt;
      }
      value = args[i];
    }
    error->clear();
    if (!flag->set(options, value, error)) {
      if (error->empty()) {
        *error = "bad value '" + std::string(value) + "' for " + std::string(flag->name);
      }
      return std::nullopt;
    }
  }
  return options;
}

std::string Usage() {
  std::string usage =
      "Usage: boardsim [OPTION]...\n"
      "A simulated board for boardwatch: answers its UDP requests on loopback as the\n"
      "scenario says, logs what it receives and sends, and ends once the switch-off\n"
      "sequence is answered, or when idle or out of time (exit status 0 only in the\n"
      "first case). It prints \"boardsim listening on A:P\" once it listens.\n\n"
      "Options:\n";
  for (const Flag& flag : kFlags) {
    std::string left = "  ";
    left += flag.name;
    if (!flag.value_name.empty()) left.append(" ").append(flag.value_name);
    left.resize(std::max<std::size_t>(left.size() + 1, 22), ' ');
    usage += left + std::string(flag.help) + "\n";
  }
  return usage + "\n" + std::string(ScenarioSyntax());
}

}  // namespace boardsim
