// Notices from the real filter: boardwatch restarted by boardwatch-history
// against a simulated board, and a hook that writes down what it is given.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "history/filter_runs_test.h"
#include "support/boardwatch_command.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using testing_support::ReadFile;
using testing_support::SplitLines;
using testing_support::WaitFor;
using testing_support::WriteFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kRunLimit = 90s;
// A flood ends within this instead of never: slow hooks hold up nothing.
constexpr auto kFloodLimit = 30s;

using history_test::Events;

// The event word of a history event (time stamp taken off).
std::string_view Word(std::string_view event) { return event.substr(0, event.find(' ')); }

bool IsGap(std::string_view event) { return Word(event).ends_with("-gap"); }

// The notices the gap lines of this word count ("hook-gap events=N since=..."), summed.
std::uint64_t GapCount(const std::vector<std::string>& events, std::string_view word) {
  const std::string head = std::string(word) + " events=";
  std::uint64_t sum = 0;
  for (const std::string& event : events) {
    if (event.starts_with(head)) sum += std::stoull(event.substr(head.size()));
  }
  return sum;
}

class NoticesFilterTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              ("boardwatch-notices-" + std::string(info->name()) + "-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    hook_ = folder_ / "hook.sh";
    // One line a run: the variables, "|" apart, as the hook sees them.
    WriteFile(hook_,
              "#!/bin/sh\n"
              "printf '%s|%s|%s|%s|%s\\n' \"$BOARDWATCH_EVENT\" \"$BOARDWATCH_BOARD\" "
              "\"$BOARDWATCH_ADDRESS\" \"$BOARDWATCH_TIME\" \"$BOARDWATCH_DETAILS\" >> \"" +
                  (folder_ / "hooks.txt").string() + "\"\n");
    fs::permissions(hook_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string History() const { return ReadFile(folder_ / "hall.history"); }
  std::string Hooks() const { return ReadFile(folder_ / "hooks.txt"); }

  // The filter with these options, on hall.log and hall.history, running command.
  std::vector<std::string> Filter(const std::vector<std::string>& options,
                                  const std::vector<std::string>& command) const {
    std::vector<std::string> argv = {BOARDWATCH_HISTORY_EXE};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(),
                {(folder_ / "hall.log").string(), (folder_ / "hall.history").string(), "--"});
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }

  // The filter as the units run it, restarting boardwatch, with the hook.
  std::vector<std::string> Command(std::uint16_t port, const std::string& grace) const {
    WriteFile(folder_ / "hall.answers", "127.0.0.1\n" + std::to_string(port) + "\n");
    return Filter({"--restart", "--answers", (folder_ / "hall.answers").string(), "--grace", grace,
                   "--hook", hook_.string()},
                  testing_support::BoardwatchCommand());
  }

  fs::path folder_, hook_;
};

// The history keeps every loss; the hook hears of a loss only once the board
// has not been reached for the grace, and of everything else as it comes.
TEST_F(NoticesFilterTest, HookHearsOfLossesPastTheGraceOnly) {
  history_test::RunningBoard board({kRunLimit, kRunLimit, false}, history_test::kGraceScript);
  ASSERT_TRUE(board.ok());
  const std::uint16_t port = board.port();

  std::thread script;
  testing_support::ProcessOptions options;
  options.on_start = [&](int pid) {
    script = std::thread([&, pid] {
      // Paused by the switch, then the board goes away for good.
      EXPECT_TRUE(
          WaitFor([&] { return board.switch_queries() >= history_test::kGraceQuietQuery; }));
      board.Stop();
      EXPECT_TRUE(WaitFor([&] { return Hooks().find("board-lost") != std::string::npos; }));
      kill(pid, SIGTERM);
    });
  };
  const testing_support::ProcessResult result =
      testing_support::RunProcess(Command(port, "5"), "", kRunLimit, options);
  script.join();
  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.errors, "");

  const std::string where = "127.0.0.1:" + std::to_string(port);
  const std::vector<std::string> history = Events(History());
  const std::vector<std::string> expected_history = history_test::GraceHistory(where);
  ASSERT_GE(history.size(), expected_history.size()) << History();
  EXPECT_EQ(std::vector<std::string>(history.begin(), history.begin() + 8), expected_history);

  // What the hook heard; the stop may add a run's own start and stopped
  // after these.
  const std::vector<std::string>& expected_heard = history_test::kGraceHeard;
  const std::vector<std::string> lines = SplitLines(Hooks());
  ASSERT_GE(lines.size(), expected_heard.size()) << Hooks();
  for (std::size_t i = 0; i < expected_heard.size(); ++i) {
    std::vector<std::string> fields;
    std::istringstream parts(lines[i]);
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    ASSERT_GE(fields.size(), 4u) << lines[i];
    EXPECT_EQ(fields[0], expected_heard[i]);
    EXPECT_EQ(fields[1], "hall");
    EXPECT_EQ(fields[2], where);
    EXPECT_EQ(fields[3].size(), 25u) << lines[i];  // 2026-12-13T08:00:00+00:00
  }
}

// A flood of motion through the filter, with a hook far slower than the
// trace: the filter ends with the command's status as soon as the notices'
// stop time allows, the log holds every byte and the history every event;
// of the notices told to the hook, those not run are counted in hook-gap
// lines.
TEST_F(NoticesFilterTest, FloodWithASlowHookLosesNoticesOnly) {
  // Bursts of motion, each far more than the hook's queue holds yet fewer
  // events than the dispatcher takes at once, with a pause after each for
  // the filter to read each: the hook is told thousands of notices however
  // the reads fall.
  constexpr int kBursts = 20;
  constexpr int kPairsPerBurst = 150;
  constexpr int kStatus = 3;
  const std::string head = "  HR_Connect: 127.0.0.1:1\r\n@isSwitchOn: returns 1\r\n";
  const std::string pair = "@isMotionDetected: returns 1\r\n@isMotionDetected: returns 0\r\n";
  const auto awk_text = [](std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
      text.replace(at, 2, "\\r\\n");
    }
    return "\"" + text + "\"";
  };
  const std::vector<std::string> writer = {
      "awk", "BEGIN { printf " + awk_text(head) + "; for (b = 0; b < " + std::to_string(kBursts) +
                 "; b++) { for (i = 0; i < " + std::to_string(kPairsPerBurst) + "; i++) printf " +
                 awk_text(pair) + "; fflush(); system(\"sleep 0.1\") } exit " +
                 std::to_string(kStatus) + " }"};
  const fs::path slow = folder_ / "slow.sh";
  // Writes its line first: a hook the stop ends has been counted as run.
  WriteFile(slow, "#!/bin/sh\necho \"$BOARDWATCH_EVENT\" >> \"" + (folder_ / "hooks.txt").string() +
                      "\"\nsleep 0.05\n");
  fs::permissions(slow, fs::perms::owner_all);

  const auto started = std::chrono::steady_clock::now();
  const testing_support::ProcessResult result =
      testing_support::RunProcess(Filter({"--hook", slow.string()}, writer), "", kFloodLimit);
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, kStatus);
  std::string trace = head;
  for (int i = 0; i < kBursts * kPairsPerBurst; ++i) trace += pair;
  EXPECT_TRUE(ReadFile(folder_ / "hall.log") == trace) << "the log is not the trace byte for byte";

  const std::vector<std::string> history = Events(History());
  std::vector<std::string> events;
  std::ranges::copy_if(history, std::back_inserter(events),
                       [](const std::string& event) { return !IsGap(event); });
  std::vector<std::string> expected = {"start 127.0.0.1:1"};
  for (int i = 0; i < kBursts * kPairsPerBurst; ++i)
    expected.insert(expected.end(), {"motion-seen", "motion-cleared"});
  expected.push_back("board-lost status=" + std::to_string(kStatus) +
                     R"( last="@isMotionDetected: returns 0")");
  EXPECT_TRUE(events == expected) << "the history lacks events";

  // Every event is offered for notice; those the dispatcher could not take
  // are counted in notice-gap lines, the rest are told to the hook.
  const std::uint64_t told = events.size() - GapCount(history, "notice-gap");
  const std::uint64_t run = SplitLines(Hooks()).size();
  const std::uint64_t dropped = GapCount(history, "hook-gap");
  EXPECT_GT(dropped, 0u) << "no flood reached the hook";
  // The one the stop ends as it starts may not have written its line.
  EXPECT_LE(run + dropped, told);
  EXPECT_GE(run + dropped + 1, told);
  std::cout << "[ figures  ] " << events.size() << " events, " << told << " told to the hook, "
            << run << " hooks run, " << dropped << " dropped (hook-gap); ended after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

}  // namespace
