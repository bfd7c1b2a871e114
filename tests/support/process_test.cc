#include "support/process.h"

#include <sched.h>
#include <signal.h>

#include <gtest/gtest.h>

namespace testing_support {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLimit{10000};

ProcessResult Shell(const std::string& script, std::string_view input = "",
                    milliseconds limit = kLimit) {
  return RunProcess({"sh", "-c", script}, input, limit);
}

TEST(RunProcess, ReportsExitStatusAndKeepsTheStreamsApart) {
  ProcessResult result = Shell("printf 'out\\r\\n'; printf err >&2; exit 3");
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.output, "out\r\n");
  EXPECT_EQ(result.errors, "err");
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.signal, 0);
  EXPECT_FALSE(result.timed_out);
}

// More than any pipe holds, both ways at once: feeding and collecting must
// interleave or the two processes would wait on each other.
TEST(RunProcess, PassesLargeInputThroughWhileCollectingOutput) {
  std::string input(4 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 977) input[i] = static_cast<char>(i);
  ProcessResult result = RunProcess({"cat"}, input, kLimit);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(result.output == input);
}

// Pieces larger than a pipe, an empty first input, and the end of input
// once more_input gives nothing.
TEST(RunProcess, FeedsTheInputThenMoreInputsPieces) {
  const std::string pieces[] = {std::string(100000, 'a'), std::string(70000, 'b'), "c"};
  std::size_t next = 0;
  ProcessOptions options;
  options.more_input = [&]() -> std::string_view {
    if (next == std::size(pieces)) return {};
    return pieces[next++];
  };
  ProcessResult result = RunProcess({"sh", "-c", "cat; echo end"}, "", kLimit, options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(result.output == pieces[0] + pieces[1] + pieces[2] + "end\n");
  EXPECT_EQ(next, std::size(pieces));
}

TEST(RunProcess, ClosesStandardInputAfterTheInput) {
  ProcessResult result = Shell("cat; echo end", "a\nb");
  EXPECT_EQ(result.output, "a\nbend\n");
}

TEST(RunProcess, KillsAChildStillRunningAtTheTimeLimit) {
  ProcessResult result = Shell("sleep 30 & sleep 30; echo never", "", milliseconds(200));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.exit_status, -1);
  EXPECT_EQ(result.output, "");
}

// A grandchild that keeps the output pipe open (as a detached sound player
// could) must not hold the result back.
TEST(RunProcess, EndsWithTheChildNotWithItsPipes) {
  ProcessResult result = Shell("(sleep 3; echo late) & echo early");
  EXPECT_EQ(result.output, "early\n");
  EXPECT_EQ(result.exit_status, 0);
}

// The launcher itself ignores SIGPIPE; a shell that inherited that could
// not even kill itself with it.
TEST(RunProcess, GivesTheChildSigpipeAtItsDefault) {
  EXPECT_EQ(Shell("kill -PIPE $$").signal, SIGPIPE);
}

TEST(RunProcess, TimesTheFirstOutputAndTheEndOfOutput) {
  ProcessResult result = Shell("sleep 0.2; echo one; sleep 0.2; echo two");
  ASSERT_TRUE(result.first_output_at && result.output_ended_at);
  EXPECT_GE(*result.first_output_at - result.started_at, milliseconds(200));
  EXPECT_GE(*result.output_ended_at - *result.first_output_at, milliseconds(200));
  EXPECT_FALSE(Shell("exit 0").first_output_at);
}

// The OS's figures for the whole run, and a look at the running child's
// processor time from the moment it starts.
TEST(RunProcess, AccountsTheChildsProcessorTimeAndMemory) {
  std::optional<std::chrono::nanoseconds> at_start;
  ProcessOptions options;
  options.on_start = [&](int pid) { at_start = ProcessCpuTime(pid); };
  options.sample_every = milliseconds(5);
  ProcessResult result = RunProcess(
      {"sh", "-c", "i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done"}, "", kLimit, options);
  ASSERT_TRUE(at_start);
  EXPECT_GT(result.user_cpu + result.system_cpu, milliseconds(10));
  EXPECT_GT(result.max_resident_kib, 0);
}

// Collected in batches, the output is still whole and its end still seen.
TEST(RunProcess, CollectsOutputInBatches) {
  ProcessOptions options;
  options.batch_output_reads = true;
  ProcessResult result = RunProcess({"sh", "-c", "echo one; sleep 0.05; echo two; echo three >&2"},
                                    "", kLimit, options);
  EXPECT_EQ(result.output, "one\ntwo\n");
  EXPECT_EQ(result.errors, "three\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(result.first_output_at);
  EXPECT_TRUE(result.output_ended_at);
}

TEST(RunProcess, SaysWhenTheProgramCannotStart) {
  ProcessResult result = RunProcess({"/nonexistent/boardwatch-test-program"}, "", kLimit);
  EXPECT_FALSE(result.started);
  EXPECT_FALSE(RunProcess({}, "", kLimit).started);
}

}  // namespace
}  // namespace testing_support
