// The real boardwatch executable under hostile datagrams, answers and faults,
// one row per case: what the board sends in place of some replies, what
// standard input holds and how the standard streams are set up, and what
// must come of it: the exit status, the last lines of the trace, pieces it
// must (or must not) hold, the requests the board saw, and a peak memory
// that a flood or a long answer does not raise.
//
// Where the kernel may drop datagrams of a burst, only outcomes that do not
// depend on how many arrived are checked.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/link_setup.h"
#include "boardsim/framing.h"
#include "boardwatch_run.h"
#include "hostile_board.h"
#include "platform/console.h"
#include "support/boardwatch_command.h"

namespace reliability {
namespace {

using boardsim::Frame;
using boardsim::Outgoing;
using std::chrono::milliseconds;

constexpr milliseconds kRunLimit{20000};
// The usual reply delay: the supervisor is always already waiting.
constexpr milliseconds kReplyDelay{30};
// What a flood may add to a quiet run's peak: a carry-over at the cap, one
// datagram and the copies a traced reply line goes through.
constexpr long kFloodHeadroomKib = 1024;
constexpr std::size_t kLargestDatagram = 65507;  // the most one IPv4 UDP datagram carries
constexpr std::size_t kFloodDatagram = 60000;
constexpr int kFloodDatagrams = 100;  // 6 MB: far more than the headroom
constexpr int kBurstDatagrams = 10000;
constexpr int kOtherAddressFlood = 200;
// Datagrams without a line end, slow enough that each restarts boardwatch's
// wait, for longer than its whole receive may last (5 s).
constexpr milliseconds kSlowFloodSpacing{200};
constexpr int kSlowFloodDatagrams = 30;
// Part of a slow flood that ends in good time, followed by the reply:
// about 3 s, well inside the 5 s a receive may last.
constexpr int kSlowFloodBeforeTheReply = 15;
// Late replies, well inside and well past boardwatch's time-out of 1000 ms,
// so a busy machine that holds either process back cannot turn one into the
// other.
constexpr milliseconds kLateWithinTheTimeOut{500};
constexpr milliseconds kLatePastTheTimeOut{2000};
// Long enough for boardwatch to have read all of a burst that was queued.
constexpr milliseconds kAfterTheBurst{300};
// An answer longer than any sane one: boardwatch keeps only its start.
constexpr std::size_t kLongAnswerBytes = std::size_t{100} << 20;
constexpr std::size_t kFillerBlock = std::size_t{1} << 16;
// The most boardwatch may hold at once whatever an answer's length.
constexpr long kLongAnswerPeakKib = 8 * 1024;

std::string Reply(std::string_view payload) { return Frame(payload) + "\r\n"; }

Outgoing Send(std::string bytes, milliseconds after = kReplyDelay, bool other_address = false) {
  return {std::move(bytes), after, other_address};
}

// count copies of bytes, the first after kReplyDelay, then spaced apart.
std::vector<Outgoing> Copies(int count, const std::string& bytes, milliseconds spacing,
                             bool other_address = false) {
  std::vector<Outgoing> copies;
  for (int i = 0; i < count; ++i) {
    copies.push_back(Send(bytes, kReplyDelay + i * spacing, other_address));
  }
  return copies;
}

std::vector<Outgoing> Then(std::vector<Outgoing> first, Outgoing last) {
  first.push_back(std::move(last));
  return first;
}

const std::vector<std::string> kOrderlyEnd = {"  cksum=48/0",
                                              "  HR_SocketClose: ", "  HR_SocketClose: "};
const std::vector<std::string> kTimedOut = {
    "  HR_Error: 10060,Connection timed out",  "  HR_Error: 10060,Connection timed out",
    "@p2a_i_decode4Packet: packet=",           "  length packet < 4",
    "  decodePacket returned false to getstr", "p2a_getStr returned false"};

// The decoder's refusal of a packet whose declared length it does not take.
std::vector<std::string> Refused(const std::string& packet, const std::string& declared) {
  return {"@p2a_i_decode4Packet: packet=" + packet, "@p2a_i_getPacketLen",
          " returning len as " + declared, "  decodePacket returned false to getstr",
          "p2a_getStr returned false"};
}

// The prompts and the first line of a link setup that took both defaults,
// after prompts_for_port port prompts.
std::string DefaultSetup(int prompts_for_port) {
  std::string setup = std::string("Enter Arduino IP Address: [") + DEFAULTADDRESS + "]: ";
  for (int i = 0; i < prompts_for_port; ++i) setup += "Enter the Arduino's UDP port[8888]: ";
  return setup + "  HR_ResolvingBegin: " + DEFAULTADDRESS + ":" + DEFAULTPORT + "\r\n";
}

// How boardwatch's standard streams are set up: the part of
// testing_support::ProcessOptions a case chooses, kept plain so the table stays a
// table of values.
struct Streams {
  bool stdin_open = true;
  bool stdout_open = true;
  std::optional<std::size_t> reader_leaves_after{};

  testing_support::ProcessOptions Options() const {
    testing_support::ProcessOptions options;
    options.stdin_open = stdin_open;
    options.stdout_open = stdout_open;
    options.stdout_reader_leaves_after = reader_leaves_after;
    return options;
  }
};

// Where standard input holds a long answer: a good answer, a NUL, and filler
// up to kLongAnswerBytes, then the line end.
enum class LongAnswer { kNone, kAtTheAddressPrompt, kAtThePortPrompt };

struct Case {
  std::string name{};
  SpoiledReplies spoiled{};
  // Standard input; nothing: answers that point boardwatch at the board on
  // an ephemeral port. With input given, boardwatch takes the default port
  // and the board listens there.
  std::optional<std::string> input{};
  // Made piece by piece as boardwatch reads it, so the test never holds it;
  // the board listens on an ephemeral port.
  LongAnswer long_answer = LongAnswer::kNone;
  Streams streams{};
  int exit_status = 0;
  // The command codes of the requests the board receives; "*": unchecked.
  std::string requests{};
  std::vector<std::string> last_lines{};
  std::vector<std::string> pieces{};  // byte strings the trace holds
  std::vector<std::string> absent{};  // byte strings it must not hold
  // From this request on (1-based), the requests come to 127.0.0.2.
  int first_request_at_other_address = 0;
  int cycles = 1;  // the board's switch is on for this many cycles
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string Codes(const std::vector<ReceivedRequest>& requests) {
  std::string codes;
  for (const ReceivedRequest& request : requests) {
    auto payload = boardsim::Unframe(request.bytes);
    codes += payload && payload->size() == 1 ? (*payload)[0] : '?';
  }
  return codes;
}

// Standard input with a long answer: head is given as the input, the filler
// and the rest come from the returned source.
struct LongInput {
  std::string head;
  std::function<std::string_view()> more;
};

LongInput LongAnswerInput(LongAnswer where, std::uint16_t port) {
  const bool at_address = where == LongAnswer::kAtTheAddressPrompt;
  const std::string port_answer = std::to_string(port);
  const std::string good = at_address ? "127.0.0.1" : port_answer;
  std::string head = (at_address ? "" : "127.0.0.1\n") + good + '\0';
  auto more = [block = std::string(kFillerBlock, 'x'), left = kLongAnswerBytes - good.size() - 1,
               tail = "\n" + port_answer + "\n", tail_given = false]() mutable -> std::string_view {
    if (left > 0) {
      const std::size_t size = std::min(left, block.size());
      left -= size;
      return std::string_view(block).substr(0, size);
    }
    if (tail_given) return {};
    tail_given = true;
    return tail;
  };
  return {std::move(head), std::move(more)};
}

std::vector<Case> Cases() {
  const std::string big_line =
      Frame("1T") + std::string(kLargestDatagram - Frame("1T").size() - 2, 'x');
  const std::string odd_bytes_packet =
      Frame(std::string("1\0\x80\xFF", 4)) + std::string("\xFE\0", 2);
  const std::string length_21 = Frame("1T" + std::string(16, 'x'));
  const std::string length_20 = Frame("1T" + std::string(15, 'x'));
  const std::string one_cycle = "124514";
  const std::string port_prompt = "Enter the Arduino's UDP port[8888]: ";
  const std::string kept_address =
      std::string("127.0.0.1\0", 10) + std::string(platform::kMaxAnswerBytes - 10, 'x');
  return {
      {.name = "BiggestDatagramCarriesTheReply",
       .spoiled = {{1, {Send(big_line + "\r\n")}}},
       .requests = one_cycle,
       .last_lines = kOrderlyEnd,
       .pieces = {"  HR_ReadCount: 65507\r\n", "@p2a_i_decode4Packet: packet=" + big_line + "\r\n",
                  "@isSwitchOn: returns 1\r\n"}},
      {.name = "ZeroLengthDatagramRestartsTheWait",
       .spoiled = {{1, {Send(""), Send(Reply("1T"), 2 * kReplyDelay)}}},
       .requests = one_cycle,
       .last_lines = kOrderlyEnd,
       .pieces = {"@p2a_i_recvPacket\r\n  HR_CanRead: \r\n  HR_ReadCount: 0\r\n"
                  "  HR_CanRead: \r\n  HR_ReadCount: 7\r\n"}},
      // The switch reads as off: the second payload character is a NUL.
      {.name = "NulAndHighBytesAreTracedAsTheyCame",
       .spoiled = {{1, {Send(odd_bytes_packet + "\r\n")}}},
       .requests = "14",
       .last_lines = kOrderlyEnd,
       .pieces = {"@p2a_i_decode4Packet: packet=" + odd_bytes_packet + "\r\n",
                  "@isSwitchOn: returns 0\r\n"}},
      {.name = "DeclaredLength21IsRefused",
       .spoiled = {{1, {Send(length_21 + "\r\n")}}},
       .exit_status = 1,
       .requests = "1",
       .last_lines = Refused(length_21, "21")},
      {.name = "DeclaredLength20IsTaken",
       .spoiled = {{1, {Send(length_20 + "\r\n")}}},
       .requests = one_cycle,
       .last_lines = kOrderlyEnd,
       .pieces = {"@p2a_i_decode4Packet: packet=" + length_20 + "\r\n",
                  "@isSwitchOn: returns 1\r\n"}},
      {.name = "DeclaredLengthBeyondTheBytesReceived",
       .spoiled = {{1, {Send("?191T\r\n")}}},
       .exit_status = 1,
       .requests = "1",
       .last_lines = Refused("?191T", "19")},
      {.name = "FloodWithoutLineEndsPastTheCap",
       .spoiled = {{1, Copies(kFloodDatagrams, std::string(kFloodDatagram, 'A'), milliseconds(1))}},
       .exit_status = 1,
       .requests = "1",
       .last_lines = {"  HR_ReadCount: 60000", "  HR_Error: 10040,Message too long",
                      "@p2a_i_decode4Packet: packet=", "  length packet < 4",
                      "  decodePacket returned false to getstr", "p2a_getStr returned false"}},
      // The first copy answers the switch query and moves the link to
      // 127.0.0.2; the next copy, already queued, fails the motion query's
      // echo.
      {.name = "RepliesFloodInFromAnotherAddress",
       .spoiled = {{1, Copies(kOtherAddressFlood, Reply("1T"), milliseconds(0), true)}},
       .exit_status = 1,
       .requests = "12",
       .last_lines = {"isMotionDetected received bad response"},
       .pieces = {"@isSwitchOn: returns 1\r\n"},
       .first_request_at_other_address = 2},
      {.name = "BurstOf10000Datagrams",
       .spoiled = {{1, Then(Copies(kBurstDatagrams, "", milliseconds(0)),
                            Send(Reply("1T"), kAfterTheBurst))}},
       .requests = one_cycle,
       .last_lines = kOrderlyEnd,
       .pieces = {"  HR_ReadCount: 0\r\n", "@isSwitchOn: returns 1\r\n"}},
      // Each datagram restarts the wait, but the receive as a whole ends
      // at its bound, as a time-out.
      {.name = "EmptyDatagramsEvery200msEndTheReceive",
       .spoiled = {{1, Copies(kSlowFloodDatagrams, "", kSlowFloodSpacing)}},
       .exit_status = 1,
       .requests = "1",
       .last_lines = kTimedOut,
       .pieces =
           {"  HR_CanRead: \r\n  HR_ReadCount: 0\r\n  HR_CanRead: \r\n  HR_ReadCount: 0\r\n"}},
      {.name = "BytesWithoutLineEndsEvery200msEndTheReceive",
       .spoiled = {{1, Copies(kSlowFloodDatagrams, "A", kSlowFloodSpacing)}},
       .exit_status = 1,
       .requests = "1",
       .last_lines = kTimedOut,
       .pieces =
           {"  HR_CanRead: \r\n  HR_ReadCount: 1\r\n  HR_CanRead: \r\n  HR_ReadCount: 1\r\n"}},
      {.name = "EmptyDatagramsFromAnotherAddressEvery200msEndTheReceive",
       .spoiled = {{1, Copies(kSlowFloodDatagrams, "", kSlowFloodSpacing, true)}},
       .exit_status = 1,
       .requests = "1",
       .last_lines = kTimedOut,
       .pieces =
           {"  HR_CanRead: \r\n  HR_ReadCount: 0\r\n  HR_CanRead: \r\n  HR_ReadCount: 0\r\n"}},
      {.name = "ReplyAfterEmptyDatagramsWithinTheBoundIsTaken",
       .spoiled = {{1, Then(Copies(kSlowFloodBeforeTheReply, "", kSlowFloodSpacing),
                            Send(Reply("1T"),
                                 kReplyDelay + kSlowFloodBeforeTheReply * kSlowFloodSpacing))}},
       .requests = one_cycle,
       .last_lines = kOrderlyEnd,
       .pieces = {"  HR_ReadCount: 0\r\n  HR_CanRead: \r\n  HR_ReadCount: 7\r\n",
                  "@isSwitchOn: returns 1\r\n"},
       .absent = {"10060"}},
      {.name = "BoardFallsSilentMidCycle",
       .spoiled = {{3, {}}},
       .exit_status = 1,
       .requests = "124",
       .last_lines = kTimedOut},
      {.name = "LateReplyWithinTheTimeOut",
       .spoiled = {{2, {Send(Reply("2F"), kLateWithinTheTimeOut)}}},
       .requests = one_cycle,
       .last_lines = kOrderlyEnd,
       .pieces = {"@p2a_i_recvPacket\r\n  HR_CanRead: \r\n  HR_ReadCount: 7\r\n"
                  "@p2a_i_decode4Packet: packet=" +
                  Frame("2F") + "\r\n"},
       .absent = {"10060"}},
      // Motion, had the late reply been taken, would have lit the LED.
      {.name = "LateReplyPastTheTimeOut",
       .spoiled = {{2, {Send(Reply("2T"), kLatePastTheTimeOut)}}},
       .exit_status = 1,
       .requests = "12",
       .last_lines = kTimedOut,
       .absent = {"packet=" + Frame("2T")}},
      {.name = "StandardOutputNotOpen",
       .streams = {.stdout_open = false},
       .exit_status = 217,
       .requests = ""},
      {.name = "ReaderOfStandardOutputGoesAway",
       .streams = {.reader_leaves_after = 1000},
       .exit_status = 217,
       .requests = "*",
       .pieces = {"Enter Arduino IP Address: ["}},
      // Only the answer's start is kept, and it still reaches the board: the
      // address is read up to its NUL.
      {.name = "AnswerOf100MiBAtTheAddressPrompt",
       .long_answer = LongAnswer::kAtTheAddressPrompt,
       .requests = one_cycle,
       .last_lines = kOrderlyEnd,
       .pieces = {"  HR_ResolvingBegin: " + kept_address + ":"}},
      // Refused for its length, whatever comes before the NUL.
      {.name = "AnswerOf100MiBAtThePortPrompt",
       .long_answer = LongAnswer::kAtThePortPrompt,
       .requests = one_cycle,
       .last_lines = kOrderlyEnd,
       .pieces = {port_prompt + port_prompt + "  HR_ResolvingBegin: 127.0.0.1:"}},
      {.name = "StandardInputEndsAtTheAddressPrompt",
       .input = "",
       .requests = "14",
       .last_lines = kOrderlyEnd,
       .pieces = {DefaultSetup(1)},
       .cycles = 0},
      {.name = "StandardInputEndsAtThePortPrompt",
       .input = "127.0.0.1\n",
       .requests = "14",
       .last_lines = kOrderlyEnd,
       .pieces = {DefaultSetup(1)},
       .cycles = 0},
      {.name = "StandardInputEndsAtARepeatedPortPrompt",
       .input = "127.0.0.1\nabc\n",
       .requests = "14",
       .last_lines = kOrderlyEnd,
       .pieces = {DefaultSetup(2)},
       .cycles = 0},
      {.name = "StandardInputNotOpen",
       .input = "",
       .streams = {.stdin_open = false},
       .requests = "14",
       .last_lines = kOrderlyEnd,
       .pieces = {DefaultSetup(1)},
       .cycles = 0},
  };
}

// boardwatch's peak in a short quiet run: the switch is off at once.
long QuietPeakKib() {
  boardsim::Scenario scenario;
  scenario.cycles = 0;
  std::string error;
  auto board = HostileBoard::Open(scenario, {}, 0, &error);
  if (!board) return 0;
  board->Start();
  return RunBoardwatch(AnswersFor(board->port()), kRunLimit).max_resident_kib;
}

class HostileInput : public testing::TestWithParam<Case> {};

TEST_P(HostileInput, EndsOrGoesOnAsItShould) {
  const Case& c = GetParam();
  const std::uint16_t default_port = static_cast<std::uint16_t>(std::stoi(DEFAULTPORT));
  if (c.input && std::string_view(DEFAULTADDRESS) != "127.0.0.1") {
    GTEST_SKIP() << "the default address is not loopback: " << DEFAULTADDRESS;
  }
  boardsim::Scenario scenario;
  scenario.cycles = c.cycles;
  scenario.delay = kReplyDelay;
  std::string error;
  auto board = HostileBoard::Open(scenario, c.spoiled, c.input ? default_port : 0, &error);
  if (!board && c.input) GTEST_SKIP() << "the default port is taken here: " << error;
  ASSERT_TRUE(board) << error;
  board->Start();

  testing_support::ProcessOptions options = c.streams.Options();
  std::string input = c.input.value_or(AnswersFor(board->port()));
  if (c.long_answer != LongAnswer::kNone) {
    LongInput long_input = LongAnswerInput(c.long_answer, board->port());
    input = std::move(long_input.head);
    options.more_input = std::move(long_input.more);
  }
  const testing_support::ProcessResult run = RunBoardwatch(input, kRunLimit, options);
  board->Stop();
  const std::vector<ReceivedRequest> requests = board->Requests();

  ASSERT_TRUE(run.started) << testing_support::BoardwatchCommand().back();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, c.exit_status);
  EXPECT_EQ(run.errors, "");
  if (!c.streams.stdout_open) {
    EXPECT_EQ(run.output, "");
  }
  if (!c.last_lines.empty()) {
    EXPECT_EQ(LastLines(run.output, c.last_lines.size()), c.last_lines);
  }
  for (const std::string& piece : c.pieces) {
    EXPECT_NE(run.output.find(piece), std::string::npos) << "missing: " << piece.substr(0, 200);
  }
  for (const std::string& piece : c.absent) {
    EXPECT_EQ(run.output.find(piece), std::string::npos) << "present: " << piece.substr(0, 200);
  }
  if (c.requests != "*") {
    EXPECT_EQ(Codes(requests), c.requests);
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const bool expected_at_other =
        c.first_request_at_other_address != 0 && number >= c.first_request_at_other_address;
    EXPECT_EQ(requests[i].at_other_address, expected_at_other) << "request " << number;
  }

  const long peak = run.max_resident_kib;
  const long quiet = QuietPeakKib();
  RecordProperty("peak_kib", static_cast<int>(peak));
  RecordProperty("quiet_peak_kib", static_cast<int>(quiet));
  std::printf("[ figures ] %s: %zu datagrams read, peak %ld KiB, quiet run %ld KiB\n",
              c.name.c_str(), Occurrences(run.output, "  HR_ReadCount: "), peak, quiet);
  if (!kSanitized) {
    EXPECT_LE(peak, quiet + kFloodHeadroomKib);
    // A launcher such as Wine brings memory of its own.
    if (c.long_answer != LongAnswer::kNone && !testing_support::HasLauncher()) {
      EXPECT_LT(peak, kLongAnswerPeakKib);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boardwatch, HostileInput, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace reliability
