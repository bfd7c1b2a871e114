// boardwatch-history.exe as the Windows field kit runs it: the real
// boardwatch.exe through the filter against simulated boards on ephemeral
// loopback ports, one run after another on the same log and history; the
// filter's statuses; the job object that ends the command with the filter;
// and a batch-file hook told of the board's events.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "boardsim/board.h"
#include "boardsim/scenario.h"
#include "history/answers.h"
#include "history/command_line.h"
#include "history/rotated_files_test.h"
#include "support/boardwatch_command.h"
#include "support/files.h"
#include "support/process_windows.h"

namespace {

using testing_support::ReadFile;
using testing_support::SplitLines;
using testing_support::WaitFor;
using testing_support::WriteFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::WindowsProcess;
using testing_support::WindowsProcessResult;

constexpr auto kRunLimit = 60s;
constexpr auto kBoardIdleLimit = 20s;
constexpr auto kBoardTimeLimit = 60s;
constexpr std::string_view kPortMark = "{PORT}";
// A history's time stamp: 2026-12-13T08:00:00+01:00.
constexpr char kTimeStamp[] = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)";
constexpr unsigned long kFilterFailed = 125;
// How Windows ends a console program on Ctrl-C: STATUS_CONTROL_C_EXIT.
constexpr unsigned long kControlCExit = 0xC000013A;

std::string WithPort(std::string text, std::uint16_t port) {
  const std::string value = std::to_string(port);
  for (std::size_t at = text.find(kPortMark); at != std::string::npos;
       at = text.find(kPortMark, at + value.size())) {
    text.replace(at, kPortMark.size(), value);
  }
  return text;
}

// The history's lines with their time stamps checked and taken off.
std::vector<std::string> Events(const std::string& history) {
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

std::string Transcript(const std::string& dir, const std::string& name) {
  const std::string text = ReadFile(fs::path(dir) / (name + ".txt"));
  EXPECT_FALSE(text.empty()) << "no transcript " << name;
  return text;
}

// A simulated board on an ephemeral loopback port, answering until stopped,
// its script's end included (the switch then stays off).
class RunningBoard {
 public:
  // log: each of the board's log lines, on its thread.
  RunningBoard(int cycles, const std::string& motion, const std::vector<std::string>& faults,
               std::function<void(const std::string&)> log = {}) {
    boardsim::BoardConfig config;
    config.scenario.cycles = cycles;
    config.scenario.motion = motion;
    std::string error;
    EXPECT_TRUE(boardsim::AddFaults(faults, &config.scenario, &error)) << error;
    config.idle_timeout = kBoardIdleLimit;
    config.time_limit = kBoardTimeLimit;
    config.ends_when_finished = false;
    board_ = boardsim::Board::Open(config, &error);
    EXPECT_TRUE(board_) << error;
    if (!board_) return;
    if (log) board_->OnLog(std::move(log));
    board_->Start();
  }
  ~RunningBoard() { Stop(); }
  // The board goes away: it answers no more.
  void Stop() {
    if (!board_) return;
    board_->Stop();
    board_->Wait();
  }
  bool ok() const { return board_ != nullptr; }
  std::uint16_t port() const { return board_->port(); }
  std::string Answers() const { return "127.0.0.1\n" + std::to_string(port()) + "\n"; }

 private:
  std::unique_ptr<boardsim::Board> board_;
};

class HistoryFilterWindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / ("boardwatch-history-" + std::string(info->name()) + "-" +
                                           std::to_string(GetCurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    log_ = folder_ / "board.log";
    history_ = folder_ / "board.history";
    answers_ = folder_ / "answers.txt";
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::unique_ptr<WindowsProcess> Start(const std::vector<std::string>& options,
                                        const std::vector<std::string>& command) const {
    std::vector<std::string> argv = {BOARDWATCH_HISTORY_EXE};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {log_.string(), history_.string(), "--"});
    argv.insert(argv.end(), command.begin(), command.end());
    auto process = WindowsProcess::Start(history::WindowsCommandLine(argv));
    EXPECT_TRUE(process) << "cannot start " << BOARDWATCH_HISTORY_EXE;
    return process;
  }
  WindowsProcessResult Run(const std::vector<std::string>& options,
                           const std::vector<std::string>& command) const {
    const auto process = Start(options, command);
    if (!process) return {"", kFilterFailed, false};
    return process->Wait(kRunLimit);
  }
  // boardwatch.exe through the filter, with these answers in a file.
  WindowsProcessResult RunBoardwatch(const std::string& answers) const {
    WriteFile(answers_, answers);
    return Run({"--answers", answers_.string()}, testing_support::BoardwatchCommand());
  }
  fs::path State() const { return history_.string() + ".state"; }

  fs::path folder_, log_, history_, answers_;
};

// One start of boardwatch by the restart loop: the board it finds and what
// the history gains.
struct LoopStart {
  int cycles;
  std::string motion;
  std::vector<std::string> faults;  // boardsim --fault texts
  std::string transcript;           // the trace, with {PORT}
  unsigned long status;
  std::vector<std::string> events;  // what the history gains, with {PORT}
};

TEST_F(HistoryFilterWindowsTest, HistoryOfRestartedRuns) {
  const std::string lost = R"(board-lost status=1 last="p2a_getStr returned false")";
  const std::string switch_off = Transcript(BOARDWATCH_EXPECTED_DIR, "switch_off_first_poll");
  const std::vector<LoopStart> runs = {
      // Lost in its first cycle.
      {1,
       "0",
       {"2:drop"},
       Transcript(BOARDWATCH_EXPECTED_DIR, "no_reply"),
       1,
       {"start 127.0.0.1:{PORT}", lost}},
      // Back: motion, no motion, motion again with the alarm, switch off.
      {4,
       "1011",
       {},
       Transcript(BOARDWATCH_EXPECTED_DIR, "cycles_with_and_without_motion"),
       0,
       {"start 127.0.0.1:{PORT}", "motion-seen", "motion-cleared", "motion-seen", "alarm-started",
        "switch-off"}},
      // Paused: a restart that finds the switch still off leaves no trace.
      {0, "0", {}, switch_off, 0, {}},
  };
  std::string traces;
  std::vector<std::string> events;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    const LoopStart& run = runs[i];
    const RunningBoard board(run.cycles, run.motion, run.faults);
    ASSERT_TRUE(board.ok());
    const WindowsProcessResult result = RunBoardwatch(board.Answers());

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, run.status);
    EXPECT_EQ(result.output, "");
    const std::string trace = WithPort(run.transcript, board.port());
    const std::string log = ReadFile(log_);
    ASSERT_GE(log.size(), traces.size());
    EXPECT_EQ(log.substr(traces.size()), trace);
    traces += trace;
    for (const std::string& event : run.events) events.push_back(WithPort(event, board.port()));
    const std::string history = ReadFile(history_);
    EXPECT_EQ(Events(history), events);
    // The state file holds the history's last line.
    EXPECT_EQ(ReadFile(State()), history.substr(history.rfind('\n', history.size() - 2) + 1));
  }
  EXPECT_EQ(ReadFile(log_), traces) << "the log is not the traces byte for byte";
}

// The command's status passes through, Windows' 32-bit ones included, and
// the history says it as Windows shows it.
TEST_F(HistoryFilterWindowsTest, EndsWithTheCommandsStatus) {
  const struct {
    std::string exit_argument;
    unsigned long status;
  } cases[] = {
      {"3", 3}, {"217", 217}, {std::to_string(static_cast<long>(kControlCExit)), kControlCExit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fs::remove(history_);
    fs::remove(State());
    const WindowsProcessResult result = Run({}, {"cmd", "/c", "exit " + c.exit_argument});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(Events(ReadFile(history_)),
              (std::vector<std::string>{
                  "start", "board-lost status=" + std::to_string(c.status) + R"( last="")"}));
  }
}

TEST_F(HistoryFilterWindowsTest, OwnFailures) {
  const fs::path not_a_program = folder_ / "not-a-program.exe";
  WriteFile(not_a_program, "data");
  const fs::path missing = folder_ / "missing" / "file";
  const struct {
    std::vector<std::string> argv;
    unsigned long status;
  } cases[] = {
      {{BOARDWATCH_HISTORY_EXE, missing.string(), history_.string(), "--", "cmd", "/c", "exit"},
       kFilterFailed},
      {{BOARDWATCH_HISTORY_EXE, log_.string(), history_.string(), "--", not_a_program.string()},
       126},
      {{BOARDWATCH_HISTORY_EXE, log_.string(), history_.string(), "--",
        "boardwatch-history-no-such-command"},
       127},
      {{BOARDWATCH_HISTORY_EXE, log_.string(), history_.string(), "--",
        (folder_ / "missing" / "boardwatch.exe").string()},
       127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const auto process = WindowsProcess::Start(history::WindowsCommandLine(c.argv));
    ASSERT_TRUE(process);
    const WindowsProcessResult result = process->Wait(kRunLimit);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.output.starts_with("boardwatch-history: ")) << result.output;
    EXPECT_EQ(ReadFile(history_), "");
  }
}

// The filter ended from outside, without a chance to clean up: the job
// object ends the command with it, as no orphaned boardwatch.exe may run on.
TEST_F(HistoryFilterWindowsTest, CommandEndsWithTheFilter) {
  // Idle far longer than the wait below: only the job object ends it in time.
  const auto filter = Start({}, {BOARDSIM_EXE, "--port", "0", "--idle", "600"});
  ASSERT_TRUE(filter);
  const auto give_up = std::chrono::steady_clock::now() + kRunLimit;
  while (ReadFile(log_).find("boardsim listening") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
  }
  const std::vector<unsigned long> children = filter->Children();
  ASSERT_EQ(children.size(), 1u);
  filter->Kill();
  EXPECT_TRUE(testing_support::ProcessEnds(children[0], kRunLimit)) << "boardsim.exe runs on";
  EXPECT_FALSE(filter->Wait(kRunLimit).timed_out);
}

// --restart: the command runs again after each end, with the answers file
// opened again from its start, until the file has become wrong (78, with
// the check's message). The runs lost the same way write one board-lost.
TEST_F(HistoryFilterWindowsTest, RestartRunsAgainUntilTheAnswersGoWrong) {
  const std::string right = "127.0.0.2\r\n8888\r\n";
  WriteFile(answers_, right);
  const fs::path count = folder_ / "count";
  const WindowsProcessResult result =
      Run({"--restart", "--answers", answers_.string()},
          {TRACE_WRITER_EXE, "runs", count.string(), "3", answers_.string()});

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, static_cast<unsigned long>(history::kAnswersRefused));
  EXPECT_TRUE(result.output.starts_with("boardwatch-history: " + answers_.string() + ":3: "))
      << result.output;
  EXPECT_EQ(ReadFile(count), "3");
  EXPECT_EQ(ReadFile(log_), "run 1\r\n" + right + "run 2\r\n" + right + "run 3\r\n" + right);
  EXPECT_EQ(Events(ReadFile(history_)),
            (std::vector<std::string>{"start", R"(board-lost status=1 last="8888")"}));
}

// --rotate under Windows (close, rename, open again) on a fast trace of
// numbered lines: each file holds whole lines and has reached the limit
// before its rotation, and the files kept, oldest first, are the trace's
// last part exactly.
TEST_F(HistoryFilterWindowsTest, RotatedLogLosesNoLine) {
  constexpr int kLines = 50000;
  constexpr std::size_t kLimit = 16 * 1024;
  const std::string trace = history_test::NumberedLines(kLines);
  const std::size_t line_size = trace.size() / kLines;
  const struct {
    std::size_t keep;
    bool keeps_all;
  } cases[] = {{3, false}, {1000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("keep " + std::to_string(c.keep));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const WindowsProcessResult result = Run({"--rotate", "16K," + std::to_string(c.keep)},
                                            {TRACE_WRITER_EXE, "lines", std::to_string(kLines)});

    ASSERT_EQ(result.status, 0u);
    EXPECT_EQ(result.output, "");
    const std::vector<std::string> files = history_test::RotatedFiles(log_, c.keep);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string& file = files[i];
      if (file.empty()) continue;
      EXPECT_TRUE(file.starts_with("trace line ") && file.ends_with("\r\n")) << "file " << i;
      if (i + 1 == files.size()) continue;
      EXPECT_GE(file.size(), kLimit) << "rotated early: file " << i;
      EXPECT_LT(file.size(), kLimit + line_size) << "rotated late: file " << i;
    }
    const std::string kept = history_test::Joined(files);
    ASSERT_TRUE(trace.ends_with(kept)) << "the kept files are not the trace's last part";
    if (!c.keeps_all) {
      EXPECT_EQ(files.size() - 1, c.keep);
      continue;
    }
    const std::size_t lost = (trace.size() - kept.size()) / line_size;
    EXPECT_EQ(lost, 0u);
    std::cout << "[ figures  ] " << kLines << " lines, " << files.size() - 1
              << " rotations, lines lost: " << lost << "\n";
  }
}

// The hook as the field kit runs it, a batch file reading the event through
// delayed expansion, on boardwatch.exe restarted by the filter: it hears of
// every event of the history but a loss shorter than the grace, with the
// board's name (the history's file name) and address.
TEST_F(HistoryFilterWindowsTest, HookHearsOfLossesPastTheGraceOnly) {
  const fs::path heard = folder_ / "heard.txt";
  const fs::path hook = folder_ / "hook.cmd";
  // A line for each variable.
  constexpr const char* kVariables[] = {"BOARDWATCH_EVENT", "BOARDWATCH_BOARD",
                                        "BOARDWATCH_ADDRESS", "BOARDWATCH_TIME"};
  constexpr std::size_t kLinesPerHook = std::size(kVariables);
  std::string script = "@echo off\r\nsetlocal EnableDelayedExpansion\r\n";
  for (const char* variable : kVariables) {
    script += ">>\"" + heard.string() + "\" echo.!" + variable + "!\r\n";
  }
  WriteFile(hook, script);
  // Cycle 6 finds the switch off; cycle 7 is the first quiet run's.
  std::atomic<int> switch_queries = 0;
  // Motion in cycle 3; the first run loses its second request: a short loss.
  RunningBoard board(5, "00100", {"2:drop"}, [&](const std::string& line) {
    if (line.starts_with("#") && line.ends_with("(switch?)")) ++switch_queries;
  });
  ASSERT_TRUE(board.ok());
  WriteFile(answers_, board.Answers());
  const auto filter =
      Start({"--restart", "--answers", answers_.string(), "--grace", "5", "--hook", hook.string()},
            testing_support::BoardwatchCommand());
  ASSERT_TRUE(filter);

  // Paused by the switch, then the board goes away for good: whether the
  // quiet run is answered or not, it ends lost. Once the hook has heard of
  // that, an answers file gone wrong ends the restarts.
  EXPECT_TRUE(WaitFor([&] { return switch_queries >= 7; }));
  board.Stop();
  EXPECT_TRUE(WaitFor([&] { return ReadFile(heard).find("board-lost") != std::string::npos; }));
  std::ofstream(answers_, std::ios::binary | std::ios::app) << "hall\r\n";
  const WindowsProcessResult result = filter->Wait(kRunLimit);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, static_cast<unsigned long>(history::kAnswersRefused));

  const std::string where = "127.0.0.1:" + std::to_string(board.port());
  const std::string lost = R"(board-lost status=1 last="p2a_getStr returned false")";
  const std::vector<std::string> history = Events(ReadFile(history_));
  const std::vector<std::string> expected_history = {
      "start " + where, lost,         "start " + where, "motion-seen",
      "motion-cleared", "switch-off", "start " + where, lost};
  ASSERT_GE(history.size(), expected_history.size()) << ReadFile(history_);
  EXPECT_EQ(std::vector<std::string>(history.begin(), history.begin() + 8), expected_history);

  // The short loss and its new start left out; the restarts after the loss
  // may add more.
  const std::vector<std::string> expected_heard = {"start",      "motion-seen", "motion-cleared",
                                                   "switch-off", "start",       "board-lost"};
  const std::vector<std::string> lines = SplitLines(ReadFile(heard));
  ASSERT_GE(lines.size(), expected_heard.size() * kLinesPerHook) << ReadFile(heard);
  for (std::size_t i = 0; i < expected_heard.size(); ++i) {
    SCOPED_TRACE("hook " + std::to_string(i + 1));
    const auto first = lines.begin() + static_cast<std::ptrdiff_t>(i * kLinesPerHook);
    const std::vector<std::string> variables(first, first + kLinesPerHook);
    EXPECT_EQ(std::vector<std::string>(variables.begin(), variables.begin() + 3),
              (std::vector<std::string>{expected_heard[i], "board", where}));
    EXPECT_TRUE(std::regex_match(variables[3], std::regex(kTimeStamp))) << variables[3];
  }
}

}  // namespace
