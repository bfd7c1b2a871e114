// The hook outlet with real programs: shell scripts that write what they
// found to files in the test's folder, which the tests name to them through
// the environment the filter passes on.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "history/hook.h"
#include "history/hook_outlet_test.h"
#include "support/files.h"

namespace {

using testing_support::ReadFile;
using testing_support::WaitFor;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using history::Event;
using history::LocalTime;
using history::SteadyClock;
using history_test::kAddress;
using history_test::kBoard;
using history_test::kEnoughTime;
using history_test::kWaitLimit;

constexpr char kDirVariable[] = "HOOK_DIR";
// Signals 1 to 31 in the sets of /proc/PID/status (signal N is bit N - 1).
constexpr std::uint64_t kClassicSignals = 0x7fffffff;

LocalTime At(int second) { return {2026, 12, 13, 7, second / 60, second % 60, 3600}; }

Event Notice(std::string_view word, std::string details, int second = 0) {
  return {At(second), word, std::move(details)};
}

// A folder of its own for each test, named to the hooks in HOOK_DIR, and the
// process's standard error in a file there, where hooks and the outlet write.
class HookTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = history_test::HookFolder(getpid());
    setenv(kDirVariable, dir_.c_str(), 1);
    saved_stderr_ = dup(STDERR_FILENO);
    const int file =
        open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(file, STDERR_FILENO);
    close(file);
  }
  void TearDown() override {
    dup2(saved_stderr_, STDERR_FILENO);
    close(saved_stderr_);
    fs::remove_all(dir_);
  }

  std::string Stderr() const { return ReadFile(dir_ / "stderr"); }

  // An executable shell script in the folder.
  fs::path Script(std::string_view body) const {
    const fs::path path = dir_ / "hook";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  fs::path dir_;
  int saved_stderr_ = -1;
};

TEST_F(HookTest, EachNoticeRunsTheHookWithTheEventInItsEnvironment) {
  // A value the filter had is replaced, the rest of its environment kept.
  setenv("BOARDWATCH_DETAILS", "the filter's own", 1);
  const fs::path hook = Script(
      "cat >>\"$HOOK_DIR/seen\"\n"  // the null device: nothing, and no wait
      "printf '%s\\n' \"$BOARDWATCH_EVENT\" \"$BOARDWATCH_TIME\" \"$BOARDWATCH_BOARD\" "
      "\"$BOARDWATCH_ADDRESS\" \"$BOARDWATCH_DETAILS\" >>\"$HOOK_DIR/seen\"\n"
      "echo \"said by $BOARDWATCH_EVENT\"\n"
      "echo \"complained by $BOARDWATCH_EVENT\" >&2");
  const std::string awkward = R"(status=1 last="a & b | c % d ^ e !f" 'g' $h `i`)";
  testing::internal::CaptureStdout();
  history_test::RunAllHooks(hook,
                            {Notice("board-lost", awkward, 5), Notice("motion-seen", "", 61)});
  const std::string stdout_text = testing::internal::GetCapturedStdout();
  unsetenv("BOARDWATCH_DETAILS");

  EXPECT_EQ(ReadFile(dir_ / "seen"), "board-lost\n2026-12-13T07:00:05+01:00\ngarage\n" +
                                         std::string(kAddress) + "\n" + awkward + "\n" +
                                         "motion-seen\n2026-12-13T07:01:01+01:00\ngarage\n" +
                                         kAddress + "\n\n");
  // Both standard output and error of the hook go to the filter's standard
  // error, never where the trace goes.
  EXPECT_EQ(Stderr(),
            "said by board-lost\ncomplained by board-lost\n"
            "said by motion-seen\ncomplained by motion-seen\n");
  EXPECT_EQ(stdout_text, "");
}

// The filter's threads run with its signals blocked, one of them ignored,
// and it may hold descriptors without close-on-exec: none of it reaches the
// hook.
TEST_F(HookTest, TheHookStartsWithACleanSignalStateAndOnlyTheStandardDescriptors) {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGCHLD}) sigaddset(&blocked, signal);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action;
  sigaction(SIGUSR2, &ignore, &old_action);
  const int leaked = open("/dev/null", O_RDONLY);
  // No shell between: dash clears its signal mask as it starts. Its output
  // goes to the standard error.
  const fs::path signal_hook = dir_ / "signal-hook";
  std::ofstream(signal_hook) << "#!/usr/bin/env -S grep -h ^Sig[BI][lg][kn]: /proc/self/status\n";
  fs::permissions(signal_hook, fs::perms::owner_all);
  // ls itself opens the folder as descriptor 3.
  const fs::path fd_hook = Script("exec ls /proc/self/fd >\"$HOOK_DIR/fds\"");
  // Their threads inherit the mask.
  std::vector<std::unique_ptr<history::Outlet>> outlets;
  outlets.push_back(history_test::StartedHook(signal_hook));
  outlets.push_back(history_test::StartedHook(fd_hook));
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  for (const auto& outlet : outlets) {
    outlet->Tell(history_test::HookState(), {Notice("switch-on", "")});
    outlet->Stop(SteadyClock::now() + kEnoughTime);
  }
  close(leaked);
  sigaction(SIGUSR2, &old_action, nullptr);

  std::istringstream signals(Stderr());
  std::string blocked_field, ignored_field;
  std::uint64_t blocked_set = 1, ignored_set = 1;
  signals >> blocked_field >> std::hex >> blocked_set >> ignored_field >> ignored_set;
  EXPECT_EQ(blocked_field, "SigBlk:");
  EXPECT_EQ(blocked_set, 0u);
  EXPECT_EQ(ignored_field, "SigIgn:");
  // Of the signals below the real-time ones: glibc's posix_spawn leaves its
  // own two internal signals (32 and 33) ignored, whatever it is asked.
  EXPECT_EQ(ignored_set & kClassicSignals, 0u);
  EXPECT_EQ(ReadFile(dir_ / "fds"), "0\n1\n2\n3\n");
}

// A failing hook is reported on its first failure, and again only after a run
// that worked; the notices after it get their hooks all the same.
struct FailingHook {
  std::string name;
  std::string failing_body;  // run for the notices whose details are "fail"
  std::string report;        // what the standard error says of it
};

class FailingHookTest : public HookTest, public testing::WithParamInterface<FailingHook> {};

TEST_P(FailingHookTest, IsReportedOncePerEpisodeAndTheNextRuns) {
  const fs::path hook =
      Script("if [ \"$BOARDWATCH_DETAILS\" = fail ]; then\n" + GetParam().failing_body +
             "\nfi\necho \"$BOARDWATCH_TIME\" >>\"$HOOK_DIR/worked\"");
  history_test::RunAllHooks(
      hook,
      {Notice(history::kMotionSeen, "fail", 1), Notice(history::kMotionSeen, "fail", 2),
       Notice(history::kMotionSeen, "ok", 3), Notice(history::kMotionSeen, "fail", 4),
       Notice(history::kMotionSeen, "ok", 5)},
      300ms);

  const std::string line =
      "boardwatch-history: hook " + hook.string() + ": " + GetParam().report + "\n";
  EXPECT_EQ(Stderr(), line + line);
  EXPECT_EQ(ReadFile(dir_ / "worked"), "2026-12-13T07:00:03+01:00\n2026-12-13T07:00:05+01:00\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FailingHookTest,
                         testing::Values(FailingHook{"status", "exit 3", "ended with status 3"},
                                         FailingHook{"signal", "kill -KILL $$",
                                                     "ended by signal 9"},
                                         FailingHook{"time_limit", "exec sleep 60",
                                                     "still running after 300 ms: ended it"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(HookTest, AMissingProgramIsReportedOnceForAllItsNotices) {
  const fs::path missing = dir_ / "missing";
  history_test::RunAllHooks(
      missing, {Notice("switch-on", ""), Notice("switch-off", ""), Notice("switch-on", "")});

  EXPECT_EQ(Stderr(), "boardwatch-history: hook " + missing.string() +
                          ": cannot run it: No such file or directory\n");
}

// Ended at its limit, the hook takes along what it started, so nothing it
// left waits on a network or a device.
TEST_F(HookTest, AHookAtItsLimitIsEndedWithWhatItStarted) {
  const fs::path hook = Script("sleep 60 &\necho $! >\"$HOOK_DIR/child\"\nwait");
  const auto start = SteadyClock::now();
  history_test::RunAllHooks(hook, {Notice("alarm-started", "")}, 300ms);

  EXPECT_LT(SteadyClock::now() - start, kWaitLimit) << "the hook ran to its end";
  const std::string child = ReadFile(dir_ / "child");
  ASSERT_FALSE(child.empty());
  const fs::path stat_path = "/proc/" + child.substr(0, child.find('\n')) + "/stat";
  // Gone, or a zombie where nobody reaps orphans.
  EXPECT_TRUE(WaitFor([&] {
    const std::string stat = ReadFile(stat_path);
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  })) << ReadFile(stat_path);
}

// What a hook leaves behind in a session of its own (setsid), out of its
// process group, ends with the hook all the same: at its time limit, whether
// the hook program still runs or has ended, and at the filter's end.
struct LeftBehind {
  std::string name;
  std::string rest;  // the hook's body once the grandchild is started
  std::chrono::milliseconds limit;
  std::chrono::milliseconds stop_after;  // the outlet's stop (the filter's end) gives it this long
};

void PrintTo(const LeftBehind& c, std::ostream* out) { *out << c.name; }

class LeftBehindTest : public HookTest, public testing::WithParamInterface<LeftBehind> {};

TEST_P(LeftBehindTest, EndsWithTheHook) {
  const LeftBehind& c = GetParam();
  const fs::path hook =
      Script("setsid sh -c 'echo $$ >\"$HOOK_DIR/grandchild\"; exec sleep 300' &\n" + c.rest);
  auto outlet = history_test::StartedHook(hook, c.limit);
  outlet->Tell(history_test::HookState(), {Notice("motion-seen", "")});
  ASSERT_TRUE(WaitFor([&] { return ReadFile(dir_ / "grandchild").ends_with("\n"); }));
  const std::string grandchild = ReadFile(dir_ / "grandchild");
  outlet->Stop(SteadyClock::now() + c.stop_after);

  // The outlet is done with a hook once nothing it started is left.
  EXPECT_FALSE(fs::exists("/proc/" + grandchild.substr(0, grandchild.find('\n'))))
      << "the grandchild runs on";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftBehindTest,
    testing::Values(LeftBehind{"AtTheLimitWhileTheHookRuns", "exec sleep 60", 300ms, kEnoughTime},
                    LeftBehind{"AtTheLimitOnceTheHookEnded", "exit 0", 300ms, kEnoughTime},
                    LeftBehind{"AtTheFiltersEnd", "exit 0", kEnoughTime, 100ms}),
    [](const auto& info) { return info.param.name; });

// Notices beyond the queue while a hook holds the worker: Tell returns at
// once, the drops are counted, and owed as one gap line once the queue has
// room again.
TEST_F(HookTest, AFloodIsDroppedBeyondTheQueueAndOwedAsOneGap) {
  const fs::path gate = dir_ / "gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // The first hook waits for the gate to close; the others count their runs.
  const fs::path hook = Script(
      "if [ \"$BOARDWATCH_DETAILS\" = held ]; then cat \"$HOOK_DIR/gate\"; exit; fi\n"
      "echo >>\"$HOOK_DIR/runs\"");
  auto outlet = history_test::StartedHook(hook, kEnoughTime);
  outlet->Tell(history_test::HookState(), {Notice("motion-seen", "held", 0)});
  int gate_in = -1;
  ASSERT_TRUE(WaitFor([&] { return (gate_in = open(gate.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
      << "the first hook never ran";

  constexpr int kFlood = 999;
  for (int i = 1; i <= kFlood; ++i)
    outlet->Tell(history_test::HookState(), {Notice("motion-seen", "", i)});
  std::vector<Event> gaps;
  outlet->TakeGaps(At(3000), &gaps);
  EXPECT_TRUE(gaps.empty()) << "the queue is still full";
  close(gate_in);
  EXPECT_TRUE(WaitFor([&] {
    outlet->TakeGaps(At(3000), &gaps);
    return !gaps.empty();
  }));
  outlet->Stop(SteadyClock::now() + kEnoughTime);
  outlet->TakeGaps(At(3001), &gaps);

  const std::size_t dropped = kFlood - history::kMaxQueuedHooks;
  const Event gap = history::GapEvent(history::kHookGap, "events",
                                      {dropped, At(history::kMaxQueuedHooks + 1)}, At(3000));
  EXPECT_EQ(gaps, std::vector<Event>{gap});
  EXPECT_EQ(ReadFile(dir_ / "runs"), std::string(history::kMaxQueuedHooks, '\n'));
}

// At the stop's deadline the running hook is ended and what still waits is
// dropped, owed as a gap like any other loss.
TEST_F(HookTest, StopEndsTheRunningHookAtItsDeadlineAndOwesTheRest) {
  const fs::path hook = Script("echo >>\"$HOOK_DIR/started\"\nexec sleep 60");
  auto outlet = history_test::StartedHook(hook, kEnoughTime);
  outlet->Tell(history_test::HookState(), {Notice("switch-on", "", 1), Notice("motion-seen", "", 2),
                                           Notice("motion-cleared", "", 3)});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "started"); }));
  const auto stop = SteadyClock::now();
  outlet->Stop(stop + 100ms);

  EXPECT_LT(SteadyClock::now() - stop, kWaitLimit) << "the hook ran to its end";
  std::vector<Event> gaps;
  outlet->TakeGaps(At(100), &gaps);
  EXPECT_EQ(gaps, std::vector<Event>{
                      history::GapEvent(history::kHookGap, "events", {2, At(2)}, At(100))});
  EXPECT_EQ(ReadFile(dir_ / "started"), "\n");
}

}  // namespace
