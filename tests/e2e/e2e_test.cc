// The real boardwatch executable, run as a separate process against a
// simulated board on an ephemeral loopback port: its whole standard output
// byte for byte, its exit status and the datagrams the board received.
//
// BOARDWATCH_EXE names another executable to run (a sanitizer build, say);
// BOARDWATCH_LAUNCHER, when set, is put in front of it (for example "wine"
// for the Windows build).
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "boardsim/board.h"
#include "boardsim/board_socket.h"
#include "boardsim/loopback.h"
#include "support/boardwatch_command.h"
#include "support/process.h"
#include "support/test_env.h"

namespace {

using boardsim::EndReason;
using testing_support::BoardwatchCommand;
using testing_support::HasLauncher;
using testing_support::Lines;

constexpr std::chrono::seconds kRunLimit{30};
constexpr std::chrono::seconds kBoardIdleLimit{30};
constexpr std::string_view kPortMark = "{PORT}";
// The port answer as typed: the board's port after port_prefix.
constexpr std::string_view kAnswerMark = "{ANSWER}";

struct Case {
  std::string name;
  int cycles;
  std::string motion;
  std::vector<std::string> faults;  // boardsim --fault texts
  std::string transcript;           // expected/<transcript>.txt
  int exit_status;
  std::string requests;          // the command codes the board receives, in order
  std::string board_log_line;    // a line the board's log must hold, with {PORT}
  std::string port_prefix = "";  // typed before the board's port
};

// Names a case by its name alone in test output.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string Replace(std::string text, std::string_view mark, const std::string& value) {
  for (std::size_t at = text.find(mark); at != std::string::npos;
       at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

std::string Expected(const std::string& transcript, const std::string& port,
                     const std::string& port_answer) {
  std::ifstream file(std::string(BOARDWATCH_EXPECTED_DIR) + "/" + transcript + ".txt",
                     std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  EXPECT_FALSE(bytes.str().empty()) << "no transcript " << transcript;
  return Replace(Replace(bytes.str(), kPortMark, port), kAnswerMark, port_answer);
}

// The packets the supervisor sends for the command codes.
std::vector<std::string> Packets(std::string_view codes) {
  static const std::string kPacketOf[] = {"5041", "6042", "7043", "0044", "1045"};
  std::vector<std::string> packets;
  for (char code : codes) packets.push_back(kPacketOf[code - '1']);
  return packets;
}

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, WholeRun) {
  const Case& c = GetParam();

  boardsim::BoardConfig config;
  config.scenario.cycles = c.cycles;
  config.scenario.motion = c.motion;
  config.scenario.delay = testing_support::kTranscriptReplyDelay;
  std::string error;
  ASSERT_TRUE(boardsim::AddFaults(c.faults, &config.scenario, &error)) << error;
  config.idle_timeout = kBoardIdleLimit;
  auto board = boardsim::Board::Open(config, &error);
  ASSERT_TRUE(board) << error;
  const std::string port = std::to_string(board->port());
  board->Start();

  const auto start = std::chrono::steady_clock::now();
  const std::string port_answer = c.port_prefix + port;
  testing_support::ProcessResult run = testing_support::RunProcess(
      BoardwatchCommand(), "127.0.0.1\n" + port_answer + "\n", kRunLimit);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  RecordProperty("elapsed_ms", static_cast<int>(elapsed.count()));
  board->Stop();
  const EndReason board_end = board->Wait();

  ASSERT_TRUE(run.started) << "cannot start " << BoardwatchCommand().back();
  EXPECT_FALSE(run.timed_out);
  const std::string expected = Expected(c.transcript, port, port_answer);
  EXPECT_EQ(Lines(run.output), Lines(expected)) << "standard error: " << run.errors;
  EXPECT_EQ(run.output, expected) << "the same lines, but not the same bytes";
  EXPECT_EQ(run.exit_status, c.exit_status) << "standard error: " << run.errors;
  // A launcher such as Wine has its own say on standard error.
  if (!HasLauncher()) {
    EXPECT_EQ(run.errors, "");
  }
  EXPECT_EQ(board->Requests(), Packets(c.requests));
  EXPECT_EQ(board_end, c.exit_status == 0 ? EndReason::kFinished : EndReason::kStopped);
  if (!c.board_log_line.empty()) {
    const std::vector<std::string> log = board->Log();
    EXPECT_NE(std::find(log.begin(), log.end(), Replace(c.board_log_line, kPortMark, port)),
              log.end());
  }
}

// Every stop ends with exit status 1; the orderly end with 0.
const Case kCases[] = {
    {"SwitchOffAtTheFirstPoll", 0, "0", {}, "switch_off_first_poll", 0, "14", ""},
    {"CyclesWithAndWithoutMotion",
     4,
     "1011",
     {},
     "cycles_with_and_without_motion",
     0,
     "1235"
     "1245"
     "1235"
     "1235"
     "14",
     ""},
    {"NoReply", 1, "0", {"2:drop"}, "no_reply", 1, "12", ""},
    {"WrongEcho", 1, "0", {"1:wrong-echo"}, "wrong_echo", 1, "1", ""},
    {"EmptyPayload", 1, "0", {"1:empty"}, "empty_payload", 1, "1", ""},
    {"BadChecksum", 1, "0", {"1:bad-checksum"}, "bad_checksum", 1, "1", ""},
    {"LineEndedByCrAlone", 1, "0", {"1:cr-only"}, "cr_only", 1, "1", ""},
    {"TwoRepliesInOneDatagram", 1, "0", {"1:double"}, "two_replies_in_one_datagram", 1, "12", ""},
    {"ReplySplitOverTwoDatagrams", 0, "0", {"1:split=3"}, "split_reply", 0, "14", ""},
    // The trace cannot tell; the board sees the next request come to the
    // address the reply came from.
    {"ReplyFromAnotherLoopbackAddress",
     0,
     "0",
     {"1:other-address"},
     "switch_off_first_poll",
     0,
     "14",
     "#2 recv 0044 (led off) at 127.0.0.2"},
    // Leading zeros pass the number check and name the same port.
    {"PortAnswerWithLeadingZeros", 0, "0", {}, "port_with_leading_zeros", 0, "14", "", "000"},
};

INSTANTIATE_TEST_SUITE_P(Boardwatch, EndToEnd, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The command line is answered before anything else: a board on the port
// the answers name hears nothing.
TEST(CommandLine, IsAnsweredBeforeTheLinkIsSetUp) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_status;
    std::string output_start;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: boardwatch [--help | --version]\r\n"},
      {{"--version"}, 0, "boardwatch "},
      {{"--verbose"}, 2, "boardwatch: unknown argument '--verbose'; try 'boardwatch --help'\r\n"},
      {{"--version", "now"}, 2, "boardwatch: too many arguments; try 'boardwatch --help'\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    std::string error;
    auto board = boardsim::BoardSocket::Open(boardsim::Loopback(0), &error);
    ASSERT_TRUE(board) << error;
    std::vector<std::string> command = BoardwatchCommand();
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const testing_support::ProcessResult run = testing_support::RunProcess(
        command, "127.0.0.1\n" + std::to_string(board->port()) + "\n", kRunLimit);

    ASSERT_TRUE(run.started) << "cannot start " << BoardwatchCommand().back();
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_TRUE(run.output.starts_with(c.output_start)) << run.output;
    EXPECT_TRUE(run.output.ends_with("\r\n")) << run.output;
    if (!HasLauncher()) {
      EXPECT_EQ(run.errors, "");
    }
    EXPECT_EQ(board->WaitReadable(std::chrono::milliseconds(0)), platform::kErrTimedOut);
  }
}

}  // namespace
