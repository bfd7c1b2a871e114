// boardwatch-history.exe as the Windows field kit runs it: the real
// boardwatch.exe through the filter against simulated boards on ephemeral
// loopback ports, one run after another on the same log and history; the
// filter's statuses; the job object that ends the command with the filter;
// and a batch-file hook told of the board's events.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "history/command_line.h"
#include "history/filter_runs_test.h"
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
// Bounds for a test that goes wrong; a board answers on after its script.
constexpr history_test::BoardLimits kBoardLimits = {20s, 60s, false};
constexpr unsigned long kFilterFailed = 125;
// How Windows ends a console program on Ctrl-C: STATUS_CONTROL_C_EXIT.
constexpr unsigned long kControlCExit = 0xC000013A;

using history_test::Events;
using history_test::RunningBoard;
using history_test::ServiceStart;
using history_test::Transcript;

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

TEST_F(HistoryFilterWindowsTest, HistoryOfRestartedRuns) {
  const std::string lost = history_test::kLostEvent;
  const std::string switch_off = Transcript(BOARDWATCH_EXPECTED_DIR, "switch_off_first_poll");
  const std::vector<ServiceStart> runs = {
      // Lost in its first cycle.
      {{1, "0", {"2:drop"}},
       Transcript(BOARDWATCH_EXPECTED_DIR, "no_reply"),
       1,
       {"start 127.0.0.1:{PORT}", lost}},
      // Back: motion, no motion, motion again with the alarm, switch off.
      {{4, "1011", {}},
       Transcript(BOARDWATCH_EXPECTED_DIR, "cycles_with_and_without_motion"),
       0,
       {"start 127.0.0.1:{PORT}", "motion-seen", "motion-cleared", "motion-seen", "alarm-started",
        "switch-off"}},
      // Paused: a restart that finds the switch still off leaves no trace.
      {{0, "0", {}}, switch_off, 0, {}},
  };
  history_test::RunsSoFar so_far(log_, history_);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    const ServiceStart& run = runs[i];
    const RunningBoard board(kBoardLimits, run.board);
    ASSERT_TRUE(board.ok());
    const WindowsProcessResult result = RunBoardwatch(board.Answers());

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, static_cast<unsigned long>(run.exit_status));
    EXPECT_EQ(result.output, "");
    ASSERT_NO_FATAL_FAILURE(so_far.Expect(run, board.port()));
  }
  EXPECT_EQ(ReadFile(log_), so_far.traces()) << "the log is not the traces byte for byte";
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
// opened again from its start. A file that has become wrong ends nothing:
// said once, on standard error and in the history, the runs wait for it,
// and the first run once it is mended writes start again. The runs lost the
// same way write one board-lost.
TEST_F(HistoryFilterWindowsTest, RestartWaitsForAnswersGoneWrong) {
  const std::string right = "127.0.0.2\r\n8888\r\n";
  WriteFile(answers_, right);
  const fs::path count = folder_ / "count";
  const auto filter = Start({"--restart", "--answers", answers_.string()},
                            {TRACE_WRITER_EXE, "runs", count.string(), "3", answers_.string()});
  ASSERT_TRUE(filter);
  const std::string lost = R"(board-lost status=1 last="8888")";
  const auto lost_twice = [&] {
    const std::vector<std::string> events = Events(ReadFile(history_));
    return std::count(events.begin(), events.end(), lost) == 2;
  };
  EXPECT_TRUE(
      WaitFor([&] { return ReadFile(history_).find(" answers-unusable ") != std::string::npos; }));
  // Mended as an editor saves it: a new file renamed over the old.
  const fs::path mended = folder_ / "answers.new";
  WriteFile(mended, right);
  fs::rename(mended, answers_);
  EXPECT_TRUE(WaitFor(lost_twice));
  filter->Kill();
  const WindowsProcessResult result = filter->Wait(kRunLimit);

  EXPECT_FALSE(result.timed_out);
  const std::string mistake = "line 3: a third line: the file holds the address and the port only";
  EXPECT_TRUE(result.output.starts_with("boardwatch-history: " + answers_.string() + ": " +
                                        mistake + "; boardwatch runs again once it is right"))
      << result.output;
  EXPECT_TRUE(ReadFile(log_).starts_with("run 1\r\n" + right + "run 2\r\n" + right + "run 3\r\n" +
                                         right + "run 4\r\n" + right));
  std::string escaped_path;
  for (const char c : answers_.string())
    escaped_path += c == '\\' ? std::string(2, c) : std::string(1, c);
  const std::vector<std::string> events = Events(ReadFile(history_));
  const std::vector<std::string> expected = {
      "start", lost, "answers-unusable file=\"" + escaped_path + "\" reason=\"" + mistake + "\"",
      "start", lost};
  ASSERT_GE(events.size(), expected.size()) << ReadFile(history_);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + expected.size()), expected);
}

// --rotate under Windows (close, rename, open again) on a fast trace of
// numbered lines.
TEST_F(HistoryFilterWindowsTest, RotatedLogLosesNoLine) {
  constexpr int kLines = 50000;
  constexpr std::size_t kLimit = 16 * 1024;
  const std::string trace = history_test::NumberedLines(kLines);
  for (const history_test::RotationCase& c : history_test::kRotationCases) {
    SCOPED_TRACE("keep " + std::to_string(c.keep));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const WindowsProcessResult result = Run({"--rotate", "16K," + std::to_string(c.keep)},
                                            {TRACE_WRITER_EXE, "lines", std::to_string(kLines)});

    ASSERT_EQ(result.status, 0u);
    EXPECT_EQ(result.output, "");
    history_test::ExpectRotatedLog(log_, trace, kLimit, c);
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
  RunningBoard board(kBoardLimits, history_test::kGraceScript);
  ASSERT_TRUE(board.ok());
  WriteFile(answers_, board.Answers());
  const auto filter =
      Start({"--restart", "--answers", answers_.string(), "--grace", "5", "--hook", hook.string()},
            testing_support::BoardwatchCommand());
  ASSERT_TRUE(filter);

  // Paused by the switch, then the board goes away for good, until the
  // hook has heard of its loss.
  EXPECT_TRUE(WaitFor([&] { return board.switch_queries() >= history_test::kGraceQuietQuery; }));
  board.Stop();
  EXPECT_TRUE(WaitFor([&] { return ReadFile(heard).find("board-lost") != std::string::npos; }));
  filter->Kill();
  EXPECT_FALSE(filter->Wait(kRunLimit).timed_out);

  const std::string where = "127.0.0.1:" + std::to_string(board.port());
  const std::vector<std::string> history = Events(ReadFile(history_));
  const std::vector<std::string> expected_history = history_test::GraceHistory(where);
  ASSERT_GE(history.size(), expected_history.size()) << ReadFile(history_);
  EXPECT_EQ(std::vector<std::string>(history.begin(), history.begin() + 8), expected_history);

  // The restarts after the loss may add more.
  const std::vector<std::string>& expected_heard = history_test::kGraceHeard;
  const std::vector<std::string> lines = SplitLines(ReadFile(heard));
  ASSERT_GE(lines.size(), expected_heard.size() * kLinesPerHook) << ReadFile(heard);
  for (std::size_t i = 0; i < expected_heard.size(); ++i) {
    SCOPED_TRACE("hook " + std::to_string(i + 1));
    const auto first = lines.begin() + static_cast<std::ptrdiff_t>(i * kLinesPerHook);
    const std::vector<std::string> variables(first, first + kLinesPerHook);
    EXPECT_EQ(std::vector<std::string>(variables.begin(), variables.begin() + 3),
              (std::vector<std::string>{expected_heard[i], "board", where}));
    EXPECT_TRUE(std::regex_match(variables[3], std::regex(history_test::kTimeStamp)))
        << variables[3];
  }
}

}  // namespace
