// The bookkeeping both runners share, on files held in memory that fail
// when told to.
#include "history/history_keeper.h"

#include <gtest/gtest.h>

namespace history {
namespace {

constexpr LocalTime kNow = {2026, 12, 13, 8, 0, 0, 3600};
// The trace of a run's start ("start" once the switch is known), then of a
// motion ("motion-seen").
constexpr std::string_view kStarted = "  HR_Connect: 127.0.0.1:9\r\n@isSwitchOn: returns 1\r\n";
constexpr std::string_view kMotion = "@isMotionDetected: returns 1\r\n";

LocalTime Now() { return kNow; }

std::string Line(std::string_view word, std::string details = "") {
  return HistoryLine(Event{kNow, word, std::move(details)});
}

// The filter's files as strings, with failures to order.
class MemoryFiles : public HistoryFiles {
 public:
  std::string log;
  std::string history;
  std::optional<std::string> state;
  int appends_to_fail = 0;  // the next appends to the history fail, leaving a torn part
  std::string torn;         // the last torn part
  int saves_to_fail = 0;    // the next saves of the state file fail
  int rotations = 0;

  RotatingFile Log() override {
    return {[this](std::string_view part) {
              log += part;
              return part.size();
            },
            [this]() -> std::optional<std::uint64_t> { return log.size(); }, [] { return true; }};
  }
  void NoteLogWrite(bool) override {}
  bool AppendHistory(std::string_view text, bool* cut_failed) override {
    if (appends_to_fail == 0) {
      history += text;
      return true;
    }
    --appends_to_fail;
    torn = text.substr(0, text.size() / 2);
    history += torn;
    *cut_failed = true;
    return false;
  }
  std::optional<std::uint64_t> HistorySize() override { return history.size(); }
  bool ReadHistory(std::uint64_t offset, std::size_t limit, std::string* bytes) override {
    *bytes = history.substr(offset, limit);
    return true;
  }
  bool HistoryEndsOpen() override { return !history.empty() && history.back() != '\n'; }
  bool RotateHistory() override {
    ++rotations;
    history.clear();
    return true;
  }
  bool ReadSavedState(std::optional<std::string>* saved) override {
    *saved = state;
    return true;
  }
  bool SaveState(std::string_view line) override {
    if (saves_to_fail > 0) {
      --saves_to_fail;
      return false;
    }
    state = line;
    return true;
  }
};

class HistoryKeeperTest : public testing::Test {
 protected:
  // A run of boardwatch whose trace comes in these chunks.
  void Run(std::initializer_list<std::string_view> chunks) {
    keeper_.StartRun(kNow);
    for (std::string_view chunk : chunks) keeper_.Copy(chunk);
    keeper_.EndRun({.status = 1});
  }

  RunConfig config_;
  MemoryFiles files_;
  HistoryKeeper keeper_{config_, &files_, Now};
};

// A write that fails half way leaves a torn part the filter could not cut
// off: the events wait, and the next write starts with a line end so that
// they stand on lines of their own.
TEST_F(HistoryKeeperTest, AfterATornWriteTheEventsFollowOnALineOfTheirOwn) {
  ASSERT_TRUE(keeper_.ReadState());
  files_.appends_to_fail = 1;
  Run({kStarted, kMotion});

  EXPECT_EQ(files_.history,
            files_.torn + "\n" + Line("start", "127.0.0.1:9") + Line("motion-seen") +
                Line("board-lost", R"(status=1 last="@isMotionDetected: returns 1")"));
  EXPECT_FALSE(keeper_.LossUnwritten());
  EXPECT_EQ(files_.log, std::string(kStarted) + std::string(kMotion));
}

// While the state file lags behind the history, the history is not rotated:
// its tail is where the next start would find the newer state.
TEST_F(HistoryKeeperTest, NoRotationWhileTheStateFileLagsBehind) {
  config_.history_rotation = RotationLimit{1, 1};
  ASSERT_TRUE(keeper_.ReadState());
  files_.saves_to_fail = 1;
  keeper_.StartRun(kNow);

  keeper_.Copy(kStarted);
  EXPECT_EQ(files_.rotations, 0);
  EXPECT_EQ(files_.history, Line("start", "127.0.0.1:9"));
  EXPECT_FALSE(files_.state);

  keeper_.Copy(kMotion);
  EXPECT_EQ(files_.rotations, 1);
  EXPECT_EQ(files_.state, Line("motion-seen"));
}

// An older install has a history and no state file: the history's last
// event line becomes the state, saved at once.
TEST_F(HistoryKeeperTest, AHistoryWithoutAStateFileGivesItsLastEventAsTheState) {
  files_.history = Line("start", "127.0.0.1:9") + Line("switch-off");

  ASSERT_TRUE(keeper_.ReadState());

  EXPECT_EQ(files_.state, Line("switch-off"));
}

}  // namespace
}  // namespace history
