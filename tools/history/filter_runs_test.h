// What the filter's tests on both OSes share: simulated boards on ephemeral
// loopback ports for boardwatch to supervise, the runs played against them,
// and the log and history those runs leave.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "boardsim/board.h"
#include "boardsim/scenario.h"
#include "support/boardwatch_command.h"
#include "support/files.h"

namespace history_test {

inline constexpr std::string_view kPortMark = "{PORT}";
// A history's time stamp: 2026-12-13T08:00:00+01:00.
inline constexpr char kTimeStamp[] = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)";

// text with each kPortMark replaced by port.
inline std::string WithPort(std::string text, std::uint16_t port) {
  const std::string value = std::to_string(port);
  for (std::size_t at = text.find(kPortMark); at != std::string::npos;
       at = text.find(kPortMark, at + value.size())) {
    text.replace(at, kPortMark.size(), value);
  }
  return text;
}

// The history's lines with their time stamps and LF line ends checked and
// taken off.
inline std::vector<std::string> Events(const std::string& history) {
  static const std::regex kStamp("^" + std::string(kTimeStamp) + " ");
  std::vector<std::string> events;
  std::istringstream lines(history);
  for (std::string line; std::getline(lines, line);) {
    std::smatch stamp;
    EXPECT_TRUE(std::regex_search(line, stamp, kStamp)) << "no time stamp: " << line;
    EXPECT_FALSE(line.ends_with("\r")) << "not an LF line end: " << line;
    events.push_back(stamp.suffix());
  }
  EXPECT_TRUE(history.empty() || history.back() == '\n') << "the last line has no line end";
  return events;
}

// The trace boardwatch writes for a scenario: dir/name.txt, with kPortMark
// for the board's port.
inline std::string Transcript(const std::string& dir, const std::string& name) {
  const std::string text = testing_support::ReadFile(std::filesystem::path(dir) / (name + ".txt"));
  EXPECT_FALSE(text.empty()) << "no transcript " << name;
  return text;
}

// What a simulated board plays.
struct BoardScript {
  int cycles;
  std::string motion;
  std::vector<std::string> faults;  // boardsim --fault texts
};

// How long a simulated board lives: bounds for a test that goes wrong, the
// slower OS's longer.
struct BoardLimits {
  std::chrono::milliseconds idle;   // it gives up after this long without a request...
  std::chrono::milliseconds total;  // ...and after this long in all
  // Ends once its script is over; otherwise it answers on (the switch then
  // stays off) until stopped.
  bool ends_when_finished = true;
};

// A simulated board on an ephemeral loopback port, answering until stopped.
class RunningBoard {
 public:
  RunningBoard(const BoardLimits& limits, const BoardScript& script) {
    boardsim::BoardConfig config;
    config.scenario.cycles = script.cycles;
    config.scenario.motion = script.motion;
    config.scenario.delay = testing_support::kTranscriptReplyDelay;
    std::string error;
    EXPECT_TRUE(boardsim::AddFaults(script.faults, &config.scenario, &error)) << error;
    config.idle_timeout = limits.idle;
    config.time_limit = limits.total;
    config.ends_when_finished = limits.ends_when_finished;
    board_ = boardsim::Board::Open(config, &error);
    EXPECT_TRUE(board_) << error;
    if (!board_) return;
    board_->OnLog([this](const std::string& line) {
      if (line.starts_with("#") && line.ends_with("(switch?)")) ++switch_queries_;
    });
    board_->Start();
  }
  RunningBoard(const RunningBoard&) = delete;
  RunningBoard& operator=(const RunningBoard&) = delete;
  ~RunningBoard() { Stop(); }

  // The board goes away: it answers no more.
  void Stop() {
    if (!board_) return;
    board_->Stop();
    board_->Wait();
  }
  bool ok() const { return board_ != nullptr; }
  std::uint16_t port() const { return board_->port(); }
  // An answers file that names the board.
  std::string Answers() const { return "127.0.0.1\n" + std::to_string(port()) + "\n"; }
  // The switch queries that have reached it so far.
  int switch_queries() const { return switch_queries_; }

 private:
  std::atomic<int> switch_queries_ = 0;
  std::unique_ptr<boardsim::Board> board_;
};

// One start of boardwatch, by the service or by the filter's restart loop:
// the board it finds and what the log and the history gain.
struct ServiceStart {
  BoardScript board;
  std::string transcript;  // the trace, with kPortMark
  int exit_status;
  std::vector<std::string> events;  // what the history gains, with kPortMark
};

// The log and the history over runs one after another on the same files.
class RunsSoFar {
 public:
  RunsSoFar(std::filesystem::path log, std::filesystem::path history)
      : log_(std::move(log)), history_(std::move(history)) {}

  // After run, against a board on port: the log has gained its trace byte
  // for byte, the history its events, and the state file holds the
  // history's last line.
  void Expect(const ServiceStart& run, std::uint16_t port) {
    const std::string trace = WithPort(run.transcript, port);
    const std::string log = testing_support::ReadFile(log_);
    ASSERT_GE(log.size(), traces_.size());
    EXPECT_EQ(log.substr(traces_.size()), trace);
    traces_ += trace;
    for (const std::string& event : run.events) events_.push_back(WithPort(event, port));
    const std::string history = testing_support::ReadFile(history_);
    EXPECT_EQ(Events(history), events_);
    EXPECT_EQ(testing_support::ReadFile(history_.string() + ".state"),
              history.substr(history.rfind('\n', history.size() - 2) + 1));
  }
  // All the runs' traces, one after another.
  const std::string& traces() const { return traces_; }

 private:
  std::filesystem::path log_;
  std::filesystem::path history_;
  std::string traces_;
  std::vector<std::string> events_;
};

// The scenario of the hook and its grace: five cycles with motion in cycle
// 3, the first run losing its second request (a loss shorter than the
// grace). Cycle 6 finds the switch off; the kGraceQuietQuery-th switch query
// is the first quiet run's, after which the test takes the board away for
// good: whether that run is answered or not, it ends lost.
inline const BoardScript kGraceScript = {5, "00100", {"2:drop"}};
inline constexpr int kGraceQuietQuery = 7;

inline constexpr char kLostEvent[] = R"(board-lost status=1 last="p2a_getStr returned false")";

// The first events of the scenario's history, for a board at where.
inline std::vector<std::string> GraceHistory(const std::string& where) {
  return {"start " + where, kLostEvent,   "start " + where, "motion-seen",
          "motion-cleared", "switch-off", "start " + where, kLostEvent};
}

// What the hook hears of them first: the short loss and its new start left
// out.
inline const std::vector<std::string> kGraceHeard = {"start",      "motion-seen", "motion-cleared",
                                                     "switch-off", "start",       "board-lost"};

}  // namespace history_test
