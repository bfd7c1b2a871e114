// What the simulated board does: how many cycles its switch stays on, which
// cycles see motion, how long it takes to answer, and which replies it spoils.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

enum class FaultKind {
  kDrop,          // no reply at all
  kLate,          // reply after value milliseconds instead of the usual delay
  kWrongEcho,     // reply led by the next command code (1->2 ... 5->1)
  kBadChecksum,   // checksum character off by one bit
  kSplit,         // two datagrams: the first value bytes, the rest a moment later
  kDouble,        // the reply line twice in one datagram
  kCrOnly,        // line ended by CR alone
  kEmpty,         // a packet with an empty payload that still decodes: "#03X"
  kOtherAddress,  // sent from another loopback address and port
};

std::string_view FaultName(FaultKind kind);

// One spoiled reply. It applies either to the request-th request received
// (1-based) or, when request is 0, to every request carrying code during
// cycle (a cycle starts with each switch query, the first being cycle 1).
struct Fault {
  int request = 0;
  int cycle = 0;
  char code = 0;
  FaultKind kind = FaultKind::kDrop;
  int value = 0;  // milliseconds for kLate, bytes for kSplit

  bool AppliesTo(int request_number, int cycle_number, char request_code) const;
};

struct Scenario {
  // The switch answers "on" for this many cycles, then "off".
  int cycles = 3;
  // Motion per cycle, '1' seen and '0' not, repeated as needed.
  std::string motion = "0";
  // How long after a request its reply leaves; long enough that the
  // supervisor is always already waiting for it.
  std::chrono::milliseconds delay{30};
  std::vector<Fault> faults;
  // Soak: motion drawn at random each cycle and occasional harmless faults
  // (split and slightly late replies), all from seed.
  bool soak = false;
  // Each request is lost on its way to the board with this probability, in
  // parts per billion (see loss.h): the board never sees it.
  std::uint32_t loss_per_billion = 0;
  // Seeds the soak's and the loss's random choices.
  std::uint32_t seed = 1;
};

// The benchmarks' board: the switch on for cycles cycles, then off; never
// motion; every reply at once.
Scenario AnswerAtOnce(int cycles);

// One or more of '0' and '1'.
bool IsMotionPattern(std::string_view pattern);

// Reads "WHEN:KIND[=VALUE]" (see ScenarioSyntax). On a bad fault returns
// nothing and says why in *error.
std::optional<Fault> ParseFault(std::string_view text, std::string* error);

// Adds each of texts to scenario's faults. On the first bad one stops, says
// why in *error and returns false.
bool AddFaults(const std::vector<std::string>& texts, Scenario* scenario, std::string* error);

// The fault syntax, as --help shows it.
std::string_view ScenarioSyntax();

}  // namespace boardsim
