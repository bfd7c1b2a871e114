/*
 * Drives Responder with framed requests and checks the reply payloads, datagram bytes, delays and
 * finish flag it produces. Each scenario gets a fresh Responder, since it keeps request and cycle
 * counts. The tests cover the cycle script, when the run finishes, each fault kind alone and
 * combined, faults aimed by cycle and code, malformed requests, and the soak's seeded randomness.
 */
#include "boardsim/responder.h"

#include <gtest/gtest.h>

#include "boardsim/framing.h"

namespace boardsim {
namespace {

using std::chrono::milliseconds;

// Scenario's default delay, which OnFor leaves in place, so every reply without a fault leaves
// this long after its request.
constexpr milliseconds kDelay{30};

// The other fields keep their defaults: 30 ms delay, seed 1, no faults, no soak, no loss.
Scenario OnFor(int cycles, std::string motion = "0") {
  Scenario scenario;
  scenario.cycles = cycles;
  scenario.motion = std::move(motion);
  return scenario;
}

// Aims kind at the request-th request received; cycle and code stay 0, so Fault::AppliesTo matches
// by number alone.
Fault On(int request, FaultKind kind, int value = 0) { return {request, 0, 0, kind, value}; }

// The payloads of the replies to a run of command codes.
std::vector<std::string> Replies(Responder& responder, std::string_view codes) {
  std::vector<std::string> replies;
  // Each code becomes a one-character payload framed as a packet, so every request sent here is
  // well formed.
  for (char code : codes) replies.push_back(responder.Respond(Frame(std::string(1, code))).reply);
  return replies;
}

// With motion "10", cycles 1 and 3 see motion and cycle 2 does not. The fourth switch query gets
// "1F" because only three cycles are on, and the "4" after it finishes the run.
TEST(Responder, PlaysCyclesWithTheMotionPatternThenSwitchesOff) {
  Responder responder(OnFor(3, "10"));
  EXPECT_EQ(Replies(responder,
                    "1235"
                    "1245"
                    "1235"
                    "14"),
            (std::vector<std::string>{"1T", "2T", "3", "5", "1T", "2F", "4", "5", "1T", "2T", "3",
                                      "5", "1F", "4"}));
  EXPECT_TRUE(responder.finished());
}

// Reporting the switch off is not enough: finished() turns true only once the "4" after "1F" is
// answered.
TEST(Responder, FinishesOnlyAtTheLedOffAfterTheSwitchWentOff) {
  Responder responder(OnFor(1));
  Replies(responder, "1245");
  EXPECT_FALSE(responder.finished());
  Replies(responder, "1");
  EXPECT_FALSE(responder.finished());
  Replies(responder, "4");
  EXPECT_TRUE(responder.finished());
}

TEST(Responder, SendsEachReplyAsOneLineInOneDatagramAfterTheDelay) {
  // Zero cycles on, so the very first switch query already gets the off reply "1F", sent as a raw
  // packet rather than through Frame.
  Responder responder(OnFor(0));
  Answer answer = responder.Respond("5041");
  EXPECT_EQ(answer.meaning, "switch?");
  ASSERT_EQ(answer.datagrams.size(), 1u);
  EXPECT_EQ(answer.datagrams[0].bytes, "r051F\r\n");
  EXPECT_EQ(answer.datagrams[0].after, kDelay);
  EXPECT_FALSE(answer.datagrams[0].from_other_address);
}

// Each case uses a fresh one-cycle Responder and its first request, whose sound payload is "1T".
// answer.reply keeps that payload whatever the faults do to the datagrams. A split past the end
// still sends a second, empty datagram. With wrong echo and split=1 together, the split cuts the
// already altered line. A fault on request 2 leaves request 1 alone.
TEST(Responder, ShapesTheReplyAsEachFaultSays) {
  struct Case {
    std::string name;
    std::vector<Fault> faults;
    std::vector<Outgoing> expected;
  };
  // The switch query's sound reply is "1T": the packet "`051T".
  const std::vector<Case> cases = {
      {"drop", {On(1, FaultKind::kDrop)}, {}},
      {"late", {On(1, FaultKind::kLate, 1100)}, {{"`051T\r\n", milliseconds(1100)}}},
      {"wrong echo", {On(1, FaultKind::kWrongEcho)}, {{"c052T\r\n", kDelay}}},
      {"bad checksum", {On(1, FaultKind::kBadChecksum)}, {{"a051T\r\n", kDelay}}},
      {"split", {On(1, FaultKind::kSplit, 3)}, {{"`05", kDelay}, {"1T\r\n", kDelay + kSplitGap}}},
      {"split past the end",
       {On(1, FaultKind::kSplit, 99)},
       {{"`051T\r\n", kDelay}, {"", kDelay + kSplitGap}}},
      {"double", {On(1, FaultKind::kDouble)}, {{"`051T\r\n`051T\r\n", kDelay}}},
      {"cr only", {On(1, FaultKind::kCrOnly)}, {{"`051T\r", kDelay}}},
      {"empty", {On(1, FaultKind::kEmpty)}, {{"#03X\r\n", kDelay}}},
      {"other address", {On(1, FaultKind::kOtherAddress)}, {{"`051T\r\n", kDelay, true}}},
      {"two at once",
       {On(1, FaultKind::kWrongEcho), On(1, FaultKind::kSplit, 1)},
       {{"c", kDelay}, {"052T\r\n", kDelay + kSplitGap}}},
      {"another request's", {On(2, FaultKind::kDrop)}, {{"`051T\r\n", kDelay}}},
  };
  for (const Case& c : cases) {
    Scenario scenario = OnFor(1);
    scenario.faults = c.faults;
    Responder responder(scenario);
    Answer answer = responder.Respond("5041");
    EXPECT_EQ(answer.reply, "1T") << c.name;
    ASSERT_EQ(answer.datagrams.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(answer.datagrams[i].bytes, c.expected[i].bytes) << c.name;
      EXPECT_EQ(answer.datagrams[i].after, c.expected[i].after) << c.name;
      EXPECT_EQ(answer.datagrams[i].from_other_address, c.expected[i].from_other_address) << c.name;
    }
  }
}

TEST(Responder, AimsAFaultByCycleAndCode) {
  Scenario scenario = OnFor(3);
  // Request 0 makes this a cycle-and-code fault. It hits the '5' of cycle 2, the eighth request
  // below, since each '1' starts a cycle.
  scenario.faults = {{0, 2, '5', FaultKind::kDrop, 0}};
  Responder responder(scenario);
  std::vector<bool> answered;
  for (char code : std::string_view("1245"
                                    "1245"
                                    "1245")) {
    answered.push_back(!responder.Respond(Frame(std::string(1, code))).datagrams.empty());
  }
  EXPECT_EQ(answered, (std::vector<bool>{1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1}));
}

// "6041" and "5041X" fail as packets. Frame("6") holds a code the board lacks, Frame("12") two
// codes and Frame("") none, so those three are unknown commands. None gets a datagram.
TEST(Responder, LeavesMalformedRequestsUnanswered) {
  const std::pair<std::string, std::string> cases[] = {
      {"6041", "bad packet"},
      {"5041X", "bad packet"},
      {"", "bad packet"},
      {Frame("6"), "unknown command"},
      {Frame("12"), "unknown command"},
      {Frame(""), "unknown command"},
  };
  for (const auto& [request, meaning] : cases) {
    Responder responder(OnFor(1));
    Answer answer = responder.Respond(request);
    EXPECT_EQ(answer.meaning, meaning) << Printable(request);
    EXPECT_TRUE(answer.datagrams.empty()) << Printable(request);
  }
}

// A soak must be repeatable from its seed, vary motion, and spoil replies
// only in ways the supervisor copes with: every reply still arrives whole,
// well inside its one-second wait.
TEST(Responder, SoaksWithRepeatableHarmlessFaults) {
  // 200 cycles of "1245" make 800 requests, with motion and faults chosen from seed alone.
  auto soak = [](std::uint32_t seed) {
    Scenario scenario = OnFor(200);
    scenario.soak = true;
    scenario.seed = seed;
    Responder responder(scenario);
    std::vector<Answer> answers;
    for (int cycle = 0; cycle < 200; ++cycle) {
      for (char code : std::string_view("1245")) {
        answers.push_back(responder.Respond(Frame(std::string(1, code))));
      }
    }
    return answers;
  };
  std::vector<Answer> answers = soak(7);
  int motion = 0, split = 0, late = 0;
  for (const Answer& answer : answers) {
    std::string whole;
    for (const Outgoing& datagram : answer.datagrams) {
      whole += datagram.bytes;
      EXPECT_LT(datagram.after, milliseconds(500));
    }
    // The joined datagrams must equal the sound line, so soak faults may only split or delay a
    // reply, never alter its bytes.
    EXPECT_EQ(whole, Frame(answer.reply) + "\r\n");
    motion += answer.reply == "2T";
    split += answer.datagrams.size() == 2;
    // A single datagram later than kDelay can only be a late reply, since a split always sends
    // two.
    late += answer.datagrams.size() == 1 && answer.datagrams[0].after > kDelay;
  }
  // One "2" per cycle, so these bounds count how many of the 200 cycles saw motion.
  EXPECT_GT(motion, 50);
  EXPECT_LT(motion, 150);
  EXPECT_GT(split, 10);
  EXPECT_GT(late, 10);

  std::vector<Answer> again = soak(7);
  std::vector<Answer> other = soak(8);
  // Compares only payloads and fault lists, not timing. Both runs hold 800 answers, so indexing b
  // by a's size stays in range.
  auto same = [](const std::vector<Answer>& a, const std::vector<Answer>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].reply != b[i].reply || a[i].faults != b[i].faults) return false;
    }
    return true;
  };
  EXPECT_TRUE(same(answers, again));
  // A different seed must change at least one reply or fault list.
  EXPECT_FALSE(same(answers, other));
}

}  // namespace
}  // namespace boardsim
