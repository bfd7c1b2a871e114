#include "boardsim/responder.h"

#include <algorithm>
#include <optional>

#include "boardsim/framing.h"

namespace boardsim {
namespace {

// Makes "#03" decodable: a packet must hold four characters or more.
constexpr char kEmptyPayloadFiller = 'X';

// Soak: one reply in kSoakFaultOdds is split, one in as many is a little
// late; both stay well inside the supervisor's one-second wait.
constexpr unsigned kSoakFaultOdds = 12;
constexpr unsigned kSoakLongestSplit = 6;
constexpr unsigned kSoakLateBaseMs = 100;
constexpr unsigned kSoakLateSpreadMs = 300;

// How one reply goes out, built up by the faults that hit it.
struct Shape {
  std::string payload;
  std::chrono::milliseconds delay{0};
  bool drop = false;
  bool empty = false;
  bool bad_checksum = false;
  bool cr_only = false;
  bool twice = false;
  bool other_address = false;
  std::optional<std::size_t> split;
};

void Apply(const Fault& fault, Shape* shape) {
  switch (fault.kind) {
    case FaultKind::kDrop:
      shape->drop = true;
      break;
    case FaultKind::kLate:
      shape->delay = std::chrono::milliseconds(fault.value);
      break;
    case FaultKind::kWrongEcho:
      shape->payload[0] = shape->payload[0] == kLastCode ? kFirstCode : shape->payload[0] + 1;
      break;
    case FaultKind::kBadChecksum:
      shape->bad_checksum = true;
      break;
    case FaultKind::kSplit:
      shape->split = static_cast<std::size_t>(fault.value);
      break;
    case FaultKind::kDouble:
      shape->twice = true;
      break;
    case FaultKind::kCrOnly:
      shape->cr_only = true;
      break;
    case FaultKind::kEmpty:
      shape->empty = true;
      break;
    case FaultKind::kOtherAddress:
      shape->other_address = true;
      break;
  }
}

std::vector<Outgoing> Render(const Shape& shape) {
  if (shape.drop) return {};
  std::string packet = shape.empty ? Frame("") + kEmptyPayloadFiller : Frame(shape.payload);
  // Flipping the lowest bit keeps the character within 0x20..0x7F.
  if (shape.bad_checksum) packet[0] ^= 1;
  std::string line = packet + std::string(shape.cr_only ? kLineEnd.substr(0, 1) : kLineEnd);
  std::string bytes = shape.twice ? line + line : line;
  if (!shape.split) return {{bytes, shape.delay, shape.other_address}};
  std::size_t first = std::min(*shape.split, bytes.size());
  return {{bytes.substr(0, first), shape.delay, shape.other_address},
          {bytes.substr(first), shape.delay + kSplitGap, shape.other_address}};
}

std::string Describe(const Fault& fault) {
  std::string name(FaultName(fault.kind));
  if (fault.kind == FaultKind::kLate || fault.kind == FaultKind::kSplit) {
    name += '=';
    name += std::to_string(fault.value);
  }
  return name;
}

}  // namespace

std::string Meaning(std::string_view request) {
  static constexpr std::string_view kMeanings[] = {"switch?", "motion?", "led on", "led off",
                                                   "alive"};
  if (std::optional<char> code = CommandCode(request)) {
    return std::string(kMeanings[*code - kFirstCode]);
  }
  return Unframe(request) ? "unknown command" : "bad packet";
}

Responder::Responder(Scenario scenario) : scenario_(std::move(scenario)), random_(scenario_.seed) {}

Answer Responder::Respond(std::string_view request) {
  ++requests_;
  Answer answer;
  answer.meaning = Meaning(request);
  const std::optional<char> maybe_code = CommandCode(request);
  if (!maybe_code) return answer;
  const char code = *maybe_code;
  if (code == kSwitchQuery) StartCycle();
  answer.reply = ReplyTo(code);
  Shape shape;
  shape.payload = answer.reply;
  shape.delay = scenario_.delay;
  for (const Fault& fault : FaultsFor(code)) {
    Apply(fault, &shape);
    answer.faults.push_back(Describe(fault));
  }
  answer.datagrams = Render(shape);
  if (code == kLedOff && switched_off_) finished_ = true;
  return answer;
}

void Responder::StartCycle() {
  ++cycle_;
  switch_on_ = cycle_ <= scenario_.cycles;
  switched_off_ = switched_off_ || !switch_on_;
  motion_ = MotionInCycle();
}

bool Responder::MotionInCycle() {
  if (scenario_.soak) return (random_() & 1) != 0;
  const std::string& pattern = scenario_.motion;
  return pattern[static_cast<std::size_t>(cycle_ - 1) % pattern.size()] == '1';
}

std::vector<Fault> Responder::FaultsFor(char code) {
  std::vector<Fault> chosen;
  for (const Fault& fault : scenario_.faults) {
    if (fault.AppliesTo(requests_, cycle_, code)) chosen.push_back(fault);
  }
  if (scenario_.soak) {
    switch (random_() % kSoakFaultOdds) {
      case 0:
        chosen.push_back({requests_, 0, 0, FaultKind::kSplit,
                          static_cast<int>(1 + random_() % kSoakLongestSplit)});
        break;
      case 1:
        chosen.push_back({requests_, 0, 0, FaultKind::kLate,
                          static_cast<int>(kSoakLateBaseMs + random_() % kSoakLateSpreadMs)});
        break;
      default:
        break;
    }
  }
  return chosen;
}

std::string Responder::ReplyTo(char code) const {
  std::string reply(1, code);
  if (code == kSwitchQuery) reply += switch_on_ ? 'T' : 'F';
  if (code == kMotionQuery) reply += motion_ ? 'T' : 'F';
  return reply;
}

}  // namespace boardsim
