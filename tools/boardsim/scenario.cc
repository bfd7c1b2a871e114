/*
 * Turns --fault texts of the form WHEN:KIND[=VALUE] into Fault values. Each kind is looked up in
 * one table, which also gives FaultName its names and sets which kinds take a value and how large
 * it may be. Fault::AppliesTo then picks a fault's requests by number or by cycle and code.
 * AddFaults gathers parsed faults into a Scenario, and ScenarioSyntax holds the help text for the
 * same syntax.
 */
#include "boardsim/scenario.h"

#include "boardsim/decimal.h"
#include "boardsim/framing.h"

namespace boardsim {
namespace {

// One row per fault kind: its --fault name, whether it needs =VALUE, and the largest value
// accepted.
struct KindEntry {
  std::string_view name;
  FaultKind kind;
  bool takes_value;
  long long max_value;
};

constexpr long long kLongestLateMs = 60000;
constexpr long long kLargestSplit = 65535;
// Bounds request and cycle numbers so that the casts to int in ParseTarget cannot overflow.
constexpr long long kMostRequests = 1000000;

// FindKind and FaultName both scan this table; a kind left out here is refused by ParseFault and
// named "?" by FaultName.
constexpr KindEntry kKinds[] = {
    {"drop", FaultKind::kDrop, false, 0},
    {"late", FaultKind::kLate, true, kLongestLateMs},
    {"wrong-echo", FaultKind::kWrongEcho, false, 0},
    {"bad-checksum", FaultKind::kBadChecksum, false, 0},
    {"split", FaultKind::kSplit, true, kLargestSplit},
    {"double", FaultKind::kDouble, false, 0},
    {"cr-only", FaultKind::kCrOnly, false, 0},
    {"empty", FaultKind::kEmpty, false, 0},
    {"other-address", FaultKind::kOtherAddress, false, 0},
};

const KindEntry* FindKind(std::string_view name) {
  for (const KindEntry& entry : kKinds) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// "N" or "cC.K" into fault's target.
bool ParseTarget(std::string_view when, Fault* fault) {
  // A leading 'c' selects the cycle form; anything else must be a plain request number.
  if (!when.empty() && when[0] == 'c') {
    std::size_t dot = when.find('.');
    // The dot must be the second-last character, so exactly one code follows it: "c3.5" passes
    // (dot at 2, size 4), while "c3.55" and "c3" fail.
    if (dot == std::string_view::npos || dot + 2 != when.size()) return false;
    // Cycles count from 1, so "c0.1" fails.
    auto cycle = ParseDecimal(when.substr(1, dot - 1), 1, kMostRequests);
    char code = when.back();
    if (!cycle || !IsCommandCode(code)) return false;
    fault->cycle = static_cast<int>(*cycle);
    fault->code = code;
    return true;
  }
  // Request 0 would read as a cycle-and-code fault in AppliesTo, so the range starts at 1.
  auto request = ParseDecimal(when, 1, kMostRequests);
  if (!request) return false;
  fault->request = static_cast<int>(*request);
  return true;
}

}  // namespace

std::string_view FaultName(FaultKind kind) {
  for (const KindEntry& entry : kKinds) {
    if (entry.kind == kind) return entry.name;
  }
  // Reached only for a kind missing from kKinds.
  return "?";
}

// Delay 0 and motion "0"; faults, soak and loss keep their empty defaults.
Scenario AnswerAtOnce(int cycles) {
  Scenario scenario;
  scenario.cycles = cycles;
  scenario.motion = "0";
  scenario.delay = std::chrono::milliseconds(0);
  return scenario;
}

bool Fault::AppliesTo(int request_number, int cycle_number, char request_code) const {
  // A nonzero request selects by arrival number alone and ignores cycle and code: {3, 0, 0, ...}
  // hits only the third request.
  if (request != 0) return request == request_number;
  // Otherwise both must match: cycle 2 with code '5' misses the '5' of cycle 3 and the '4' of
  // cycle 2.
  return cycle == cycle_number && code == request_code;
}

bool IsMotionPattern(std::string_view pattern) {
  // An empty string fails, even though it holds no other character.
  return !pattern.empty() && pattern.find_first_not_of("01") == std::string_view::npos;
}

std::optional<Fault> ParseFault(std::string_view text, std::string* error) {
  // The first colon splits WHEN from KIND; any later colon stays in the kind text and fails
  // FindKind.
  std::size_t colon = text.find(':');
  Fault fault;
  if (colon == std::string_view::npos || !ParseTarget(text.substr(0, colon), &fault)) {
    *error = "fault '" + std::string(text) + "': expected N:KIND or cC.K:KIND";
    return std::nullopt;
  }
  std::string_view what = text.substr(colon + 1);
  std::size_t equals = what.find('=');
  // With no '=', substr(0, npos) takes the whole rest of the text as the name.
  const KindEntry* kind = FindKind(what.substr(0, equals));
  if (kind == nullptr) {
    *error = "fault '" + std::string(text) + "': unknown kind";
    return std::nullopt;
  }
  fault.kind = kind->kind;
  // A value must appear exactly when the kind takes one, so "drop=1" and "late" both fail here.
  if (kind->takes_value != (equals != std::string_view::npos)) {
    *error = "fault '" + std::string(text) + "': " + std::string(kind->name) +
             (kind->takes_value ? " needs =VALUE" : " takes no value");
    return std::nullopt;
  }
  if (kind->takes_value) {
    // Zero is accepted, so "split=0" and "late=0" both parse.
    auto value = ParseDecimal(what.substr(equals + 1), 0, kind->max_value);
    if (!value) {
      *error = "fault '" + std::string(text) + "': value must be 0 to " +
               std::to_string(kind->max_value);
      return std::nullopt;
    }
    fault.value = static_cast<int>(*value);
  }
  return fault;
}

// Stops at the first bad text; faults parsed before it stay appended to scenario, and *error is
// written only on that failure.
bool AddFaults(const std::vector<std::string>& texts, Scenario* scenario, std::string* error) {
  for (const std::string& text : texts) {
    auto fault = ParseFault(text, error);
    if (!fault) return false;
    scenario->faults.push_back(*fault);
  }
  return true;
}

// The text restates the kind names in kKinds and the 200 ms of kSplitGap, so they must change
// together.
std::string_view ScenarioSyntax() {
  return "Scenario:\n"
         "  A cycle starts with each switch query (\"1\"); the first is cycle 1. The switch\n"
         "  answers on (\"1T\") for --cycles cycles, then off (\"1F\"). The motion query\n"
         "  (\"2\") answers \"2T\" or \"2F\" from --motion, one character per cycle, repeated.\n"
         "  \"3\", \"4\" and \"5\" are echoed. Every reply is a packet and CR LF in one datagram,\n"
         "  sent --delay ms after its request, to the address and port it came from.\n"
         "  The board ends once the switch was reported off and the next \"4\" answered.\n"
         "  With --loss P, each request is lost on its way in with probability P, drawn\n"
         "  from --seed: the board logs it as \"lost ...\" with no number, never answers\n"
         "  it, and counts only the requests that arrive (for N below and --idle).\n"
         "\n"
         "Faults (--fault FAULT, repeatable; several may hit the same request):\n"
         "  WHEN:KIND[=VALUE]\n"
         "  WHEN  N            the N-th request received (1-based)\n"
         "        cC.K         every request with code K (1-5) in cycle C\n"
         "  KIND  drop           no reply\n"
         "        late=MS        reply after MS milliseconds instead of --delay\n"
         "        wrong-echo     reply led by the next code (1->2 ... 5->1)\n"
         "        bad-checksum   reply with a wrong checksum character\n"
         "        split=K        the first K bytes in one datagram, the rest 200 ms later\n"
         "        double         the reply line twice in one datagram\n"
         "        cr-only        reply line ended by CR alone\n"
         "        empty          a packet with an empty payload: \"#03X\"\n"
         "        other-address  reply from 127.0.0.2 (or 127.0.0.1), another port\n"
         "  Examples: --fault 2:drop  --fault c3.5:late=1100  --fault 1:split=3\n";
}

}  // namespace boardsim
