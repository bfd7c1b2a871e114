#include "report/board_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace report {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The report's time: 18:00 on the window's last day, so today has 216 slots.
constexpr std::string_view kNow = "2026-12-13T18:00:00+01:00";
constexpr int kNowSlot = 18 * 12;

Window LastDays(int days) { return Window::Ending(*ParseStamp(kNow), days); }

// History lines of the report's day: each "HH:MM:SS word [details]".
std::string Today(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const std::string_view line : lines) {
    const std::size_t blank = line.find(' ');
    text += "2026-12-13T" + std::string(line.substr(0, blank)) + "+01:00" +
            std::string(line.substr(blank)) + "\n";
  }
  return text;
}

BoardHistory ReadFiles(std::initializer_list<std::string_view> files, int days = 1) {
  BoardHistory board("hall", LastDays(days));
  for (const std::string_view file : files) {
    board.BeginFile("hall.history");
    board.Feed(file);
    board.EndFile();
  }
  board.Finish();
  return board;
}

BoardHistory Read(std::string_view history, int days = 1) { return ReadFiles({history}, days); }

TEST(Window, EndsWithTheDayOfNowAtItsOffset) {
  const Window window = LastDays(7);
  EXPECT_EQ(window.first_day, ParseStamp("2026-12-07T00:00:00+01:00")->utc);
  EXPECT_EQ(window.End(), ParseStamp(kNow)->utc);
  EXPECT_EQ(LastDays(0).days, 1);
  EXPECT_EQ(LastDays(kMaxDays + 1).days, kMaxDays);
}

struct Case {
  std::string_view name;
  std::string history;
  std::vector<Span> spans;
  std::int64_t supervised_permille;
  std::uint64_t motions = 0;
  std::uint64_t alarms = 0;
  std::uint64_t losses = 0;
  std::uint64_t gaps = 0;
};

constexpr State kSup = State::kSupervised;
constexpr State kPaused = State::kPaused;
constexpr State kLost = State::kLost;

TEST(BoardHistory, TurnsEventsIntoSpansAndCounts) {
  const Case cases[] = {
      {"nothing yet", "", {}, 0},
      {"supervised from start, paused from switch-off",
       Today({"07:00:00 start 127.0.0.1:8888", "09:00:00 switch-off"}),
       {{kSup, 84, 108}, {kPaused, 108, kNowSlot}},
       111},
      {"switch-on resumes supervision",
       Today({"07:00:00 start 127.0.0.1:8888", "09:00:00 switch-off", "10:00:00 start",
              "10:00:00 switch-on"}),
       {{kSup, 84, 108}, {kPaused, 108, 120}, {kSup, 120, kNowSlot}},
       556},
      {"lost until the next start",
       Today({"07:00:00 start", "12:00:00 board-lost status=1", "12:30:00 start"}),
       {{kSup, 84, 144}, {kLost, 144, 150}, {kSup, 150, kNowSlot}},
       583,
       0,
       0,
       1},
      {"an unusable address is a loss",
       Today({"07:00:00 start", "07:00:01 address-unusable error=\"x\""}),
       {{kLost, 84, kNowSlot}},
       0,
       0,
       0,
       1},
      {"unusable answers are a loss",
       Today({"07:00:00 start", "07:00:01 answers-unusable file=\"x\" reason=\"y\""}),
       {{kLost, 84, kNowSlot}},
       0,
       0,
       0,
       1},
      {"a loss of a minute still shows",
       Today({"07:00:00 start", "07:01:00 board-lost", "07:02:00 start"}),
       {{kLost, 84, 85}, {kSup, 85, kNowSlot}},
       610,
       0,
       0,
       1},
      {"stopped ends supervision",
       Today({"07:00:00 start", "08:00:00 stopped status=143"}),
       {{kSup, 84, 96}},
       56},
      {"a start before the window carries in",
       "2026-12-12T20:00:00+01:00 start\n",
       {{kSup, 0, kNowSlot}},
       1000},
      {"another offset is the same moment",
       "2026-12-13T05:00:00+00:00 start\n2026-12-13T04:00:00-05:00 switch-off\n",
       {{kSup, 72, 120}, {kPaused, 120, kNowSlot}},
       222},
      {"motion, alarms and gap lines are marked",
       Today({"07:00:00 start", "07:10:00 motion-seen", "07:10:01 alarm-started",
              "07:11:00 motion-cleared", "08:00:00 motion-seen",
              "08:00:05 log-gap bytes=8325 since=2026-12-13T07:59:00+01:00",
              "08:00:06 mqtt-gap events=2 since=2026-12-13T07:59:00+01:00",
              "08:00:07 hook-gap events=1 since=2026-12-13T07:59:00+01:00",
              "08:00:08 history-gap events=1 since=2026-12-13T07:59:00+01:00"}),
       {{kSup, 84, kNowSlot}},
       611,
       2,
       1,
       0,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BoardHistory board = Read(c.history);
    EXPECT_THAT(board.Spans(0), ElementsAreArray(c.spans));
    const DayTally day = board.Day(0);
    EXPECT_EQ(day.elapsed_seconds, 18 * 3600);
    EXPECT_EQ(day.SupervisedPermille(), c.supervised_permille);
    EXPECT_EQ(day.motions, c.motions);
    EXPECT_EQ(day.alarms, c.alarms);
    EXPECT_EQ(day.losses, c.losses);
    EXPECT_EQ(day.gaps, c.gaps);
    ASSERT_EQ(board.files().size(), 1u);
    EXPECT_EQ(board.files()[0].unreadable, 0u);
    EXPECT_EQ(board.files()[0].out_of_order, 0u);
  }
}

TEST(BoardHistory, SplitsTimeAtMidnightAndCountsEachDayInItsWindow) {
  const BoardHistory board = Read(
      "2026-12-11T09:00:00+01:00 motion-seen\n"  // before the window: not counted
      "2026-12-12T22:00:00+01:00 start\n"
      "2026-12-12T23:00:00+01:00 motion-seen\n"
      "2026-12-13T01:00:00+01:00 motion-seen\n",
      2);
  EXPECT_THAT(board.Spans(0), ElementsAre(Span{kSup, 22 * 12, kSlotsPerDay}));
  EXPECT_THAT(board.Spans(1), ElementsAre(Span{kSup, 0, kNowSlot}));
  EXPECT_EQ(board.Day(0).elapsed_seconds, kDaySeconds);
  EXPECT_EQ(board.Day(0).SupervisedPermille(), 83);
  EXPECT_EQ(board.Day(0).motions, 1u);
  EXPECT_EQ(board.Day(1).SupervisedPermille(), 1000);
  EXPECT_EQ(board.Day(1).motions, 1u);
}

std::vector<std::string> TalliesOf(const BoardHistory& board) {
  std::vector<std::string> tallies;
  for (const FileTally& file : board.files()) {
    tallies.push_back(std::to_string(file.lines) + " read, " + std::to_string(file.unreadable) +
                      " unreadable, " + std::to_string(file.out_of_order) + " out of order");
  }
  return tallies;
}

TEST(BoardHistory, CountsUnreadableAndOutOfOrderLinesPerFileAndGoesOn) {
  const std::string longest_details(
      history::kMaxHistoryLine - Today({"07:00:00 board-lost"}).size(), 'x');
  const std::string longest = Today({"07:00:00 board-lost " + longest_details});
  ASSERT_EQ(longest.size(), history::kMaxHistoryLine + 1);  // with its line end
  const struct {
    std::string_view name;
    std::vector<std::string> files;
    std::vector<std::string> tallies;
    std::uint64_t motions;
  } cases[] = {
      {"lines that are not history lines",
       {"hello\n\n2026-12-13T07:00:00+01:00 exploded\n" + Today({"07:10:00 motion-seen"}) +
        "2026-02-30T07:00:00+01:00 motion-seen\n"},
       {"1 read, 4 unreadable, 0 out of order"},
       1},
      {"a line earlier than the one before is left out",
       {Today({"08:00:00 motion-seen", "07:00:00 motion-seen", "08:00:00 motion-seen"})},
       {"2 read, 0 unreadable, 1 out of order"},
       2},
      {"order holds across the files of a board",
       {Today({"09:00:00 motion-seen"}), Today({"08:00:00 motion-seen", "09:30:00 motion-seen"})},
       {"1 read, 0 unreadable, 0 out of order", "1 read, 0 unreadable, 1 out of order"},
       2},
      {"the history's longest line is read, a longer one is not",
       {longest + "2026-12-13T07:00:00+01:00 board-lost x" + longest_details + "\n" +
        Today({"07:10:00 motion-seen"})},
       {"2 read, 1 unreadable, 0 out of order"},
       1},
      {"a last line without its line end counts",
       {Today({"07:10:00 motion-seen"}) + "2026-12-13T07:20:00+01:00 motion-seen", "garbage"},
       {"2 read, 0 unreadable, 0 out of order", "0 read, 1 unreadable, 0 out of order"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardHistory board("hall", LastDays(1));
    for (const std::string& file : c.files) {
      board.BeginFile("hall.history");
      board.Feed(file);
      board.EndFile();
    }
    board.Finish();
    EXPECT_THAT(TalliesOf(board), ElementsAreArray(c.tallies));
    EXPECT_EQ(board.Day(0).motions, c.motions);
  }
}

TEST(BoardHistory, ReadsTheSameWhateverPiecesTheBytesComeIn) {
  const std::string history =
      Today({"07:00:00 start", "07:10:00 motion-seen", "08:00:00 board-lost status=1"}) + "junk\n" +
      std::string(history::kMaxHistoryLine + 5, 'y') + "\n" + Today({"09:00:00 start"});
  const BoardHistory whole = Read(history);
  BoardHistory bytewise("hall", LastDays(1));
  bytewise.BeginFile("hall.history");
  for (const char byte : history) bytewise.Feed(std::string_view(&byte, 1));
  bytewise.EndFile();
  bytewise.Finish();
  EXPECT_EQ(TalliesOf(bytewise), TalliesOf(whole));
  EXPECT_EQ(TalliesOf(whole), std::vector<std::string>{"4 read, 2 unreadable, 0 out of order"});
  EXPECT_EQ(bytewise.Spans(0), whole.Spans(0));
}

TEST(BoardHistory, KeepsTheLatestLossesWithTheirDetailsCut) {
  std::string history;
  for (int minute = 0; minute < 12; ++minute) {
    history += "2026-12-13T07:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) +
               ":00+01:00 board-lost n=" + std::to_string(minute) + "\n";
  }
  history += Today({"08:00:00 address-unusable error=\"" + std::string(500, 'e') + "\""});
  const BoardHistory board = Read(history);
  ASSERT_EQ(board.losses().size(), kKeptLosses);
  EXPECT_EQ(board.losses().front().details, "n=3");
  EXPECT_FALSE(board.losses().front().details_cut);
  const LossNote& last = board.losses().back();
  EXPECT_EQ(last.word, "address-unusable");
  EXPECT_EQ(last.details.size(), kKeptDetails);
  EXPECT_TRUE(last.details_cut);
  EXPECT_EQ(last.time, ParseStamp("2026-12-13T08:00:00+01:00")->utc);
}

TEST(BoardHistory, AFailedFileKeepsWhatItGaveAndItsReason) {
  BoardHistory board("hall", LastDays(1));
  board.BeginFile("hall.history.1.gz");
  board.Feed(Today({"07:00:00 start"}) + "2026-12-13T07:10:00+01:00 mot");
  board.FailFile("cannot read: data error");
  board.Finish();
  ASSERT_EQ(board.files().size(), 1u);
  EXPECT_EQ(board.files()[0].error, "cannot read: data error");
  EXPECT_THAT(TalliesOf(board), ElementsAre("1 read, 1 unreadable, 0 out of order"));
  EXPECT_THAT(board.losses(), IsEmpty());
  EXPECT_THAT(board.Spans(0), ElementsAre(Span{kSup, 84, kNowSlot}));
}

}  // namespace
}  // namespace report
