// A long run of the real boardwatch against the simulated board's soak mode
// (random motion, occasional split and late replies): it must end in order,
// and its memory and open descriptors must be as flat late in the run as
// early on.
//
// BOARDWATCH_SOAK_CYCLES sets the number of cycles (default 60, about a
// minute; 3000 run about an hour).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boardsim/board.h"
#include "boardwatch_run.h"
#include "support/boardwatch_command.h"

namespace reliability {
namespace {

using std::chrono::milliseconds;

constexpr int kDefaultCycles = 60;
constexpr std::uint32_t kSeed = 20240601;
constexpr milliseconds kSampleEvery{250};
// A cycle takes a little over a second; this leaves room for slow machines.
constexpr milliseconds kLongestCycle{3000};
constexpr milliseconds kRoomToStartAndEnd{60000};
// Early samples are taken from this part of the run on (after start-up)...
constexpr double kEarlyFrom = 0.1;
constexpr double kEarlyTo = 0.2;
// ...late ones from this part to the end.
constexpr double kLateFrom = 0.9;
// How far resident memory may move between early and late: the allocator's
// own rounding, never a growth per cycle.
constexpr long kDriftKib = 64;

int Cycles() {
  const char* text = std::getenv("BOARDWATCH_SOAK_CYCLES");
  return text != nullptr ? std::max(1, std::atoi(text)) : kDefaultCycles;
}

struct Window {
  long resident_kib = 0;  // the most seen
  int open_descriptors = 0;
};

// The samples of the fraction [from, to) of the run, by their position.
Window Sampled(const std::vector<testing_support::ProcessSample>& samples, double from, double to) {
  Window window;
  const auto first = static_cast<std::size_t>(from * static_cast<double>(samples.size()));
  const auto last = static_cast<std::size_t>(to * static_cast<double>(samples.size()));
  for (std::size_t i = first; i < last; ++i) {
    window.resident_kib = std::max(window.resident_kib, samples[i].resident_kib);
    window.open_descriptors = std::max(window.open_descriptors, samples[i].open_descriptors);
  }
  return window;
}

TEST(Soak, MemoryAndDescriptorsStayFlat) {
  const int cycles = Cycles();
  boardsim::BoardConfig config;
  config.scenario.soak = true;
  config.scenario.seed = kSeed;
  config.scenario.cycles = cycles;
  std::string error;
  auto board = boardsim::Board::Open(config, &error);
  ASSERT_TRUE(board) << error;
  board->Start();

  const testing_support::ProcessResult run = RunBoardwatch(
      AnswersFor(board->port()), kLongestCycle * cycles + kRoomToStartAndEnd, {}, kSampleEvery);
  board->Stop();
  const boardsim::EndReason board_end = board->Wait();

  ASSERT_TRUE(run.started) << testing_support::BoardwatchCommand().back();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(board_end, boardsim::EndReason::kFinished);
  EXPECT_EQ(LastLines(run.output, 2),
            std::vector<std::string>({"  HR_SocketClose: ", "  HR_SocketClose: "}));

  ASSERT_GE(run.samples.size(), 10u);
  const Window early = Sampled(run.samples, kEarlyFrom, kEarlyTo);
  const Window late = Sampled(run.samples, kLateFrom, 1.0);
  std::printf(
      "[ figures ] soak: %d cycles, %zu samples; early: VmRSS %ld KiB, %d descriptors; "
      "late: VmRSS %ld KiB, %d descriptors; peak %ld KiB\n",
      cycles, run.samples.size(), early.resident_kib, early.open_descriptors, late.resident_kib,
      late.open_descriptors, run.max_resident_kib);
  RecordProperty("early_rss_kib", static_cast<int>(early.resident_kib));
  RecordProperty("late_rss_kib", static_cast<int>(late.resident_kib));
  EXPECT_EQ(late.open_descriptors, early.open_descriptors);
  if (!kSanitized) {
    EXPECT_LE(late.resident_kib, early.resident_kib + kDriftKib);
  }
}

}  // namespace
}  // namespace reliability
