#include "history/events.h"

#include <algorithm>
#include <initializer_list>
#include <ostream>

#include <gtest/gtest.h>

namespace history {

void PrintTo(const Event& event, std::ostream* out) {
  *out << event.word << (event.details.empty() ? "" : " ") << event.details;
}

namespace {

std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) text.append(line).append("\r\n");
  return text;
}

// Link setup with the answers 127.0.0.1 and 8888, as boardwatch traces it.
const std::string kSetup = Lines({
    "Enter Arduino IP Address: [127.0.0.1]: Enter the Arduino's UDP port[8888]:   "
    "HR_ResolvingBegin: 127.0.0.1:8888",
    "  HR_ResolvingEnd: 127.0.0.1:8888",
    "  HR_SocketCreate: IPv4",
    "  HR_Connect: 127.0.0.1:8888",
    "On exit from initcomm, lasterror=0",
});
const std::string kOn = Lines({"@isSwitchOn", "@isSwitchOn: returns 1"});
const std::string kMotion = Lines({"@isMotionDetected", "@isMotionDetected: returns 1"});
const std::string kNoMotion = Lines({"@isMotionDetected", "@isMotionDetected: returns 0"});
const std::string kFirstSound = Lines({"@ledOn", "@playSound", "  initializing"});
const std::string kSound = Lines({"@ledOn", "@playSound", "  ok to play the sound"});
const std::string kNoSound = Lines({"@ledOn", "@playSound"});
const std::string kOrderlyEnd = Lines({"@isSwitchOn", "@isSwitchOn: returns 0", "@ledOff",
                                       "  HR_SocketClose: ", "  HR_SocketClose: "});
const std::string kNoReply =
    Lines({"  decodePacket returned false to getstr", "p2a_getStr returned false"});

// Last lines of a history file.
const std::string kPaused = "2026-12-12T20:00:00+01:00 switch-off\n";
const std::string kLost =
    "2026-12-12T20:00:00+01:00 board-lost status=1 last=\"p2a_getStr returned false\"\n";

const std::string kAddress = "127.0.0.1:8888";
const std::string kLostDetails = R"(status=1 last="p2a_getStr returned false")";

constexpr RunEnd kExit0{0, false, false};
constexpr RunEnd kExit1{1, false, false};

struct Case {
  std::string name;
  std::string history;  // the history file's tail
  std::string trace;
  RunEnd end;
  std::vector<Event> events;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"FirstRunSupervisesUntilTheSwitchOff",
     "",
     kSetup + kOn + kMotion + kFirstSound + kOn + kMotion + kSound + kOn + kMotion + kNoSound +
         kOn + kNoMotion + kOrderlyEnd,
     kExit0,
     {{kStart, kAddress},
      {kMotionSeen, ""},
      {kAlarmStarted, ""},
      {kMotionCleared, ""},
      {kSwitchOff, ""}}},
    {"FirstRunFindsTheSwitchOff",
     "",
     kSetup + kOrderlyEnd,
     kExit0,
     {{kStart, kAddress}, {kSwitchOff, ""}}},
    {"SwitchStillOff", kPaused, kSetup + kOrderlyEnd, kExit0, {}},
    {"SwitchOnAgain",
     kPaused,
     kSetup + kOn + kNoMotion + kOrderlyEnd,
     kExit0,
     {{kStart, kAddress}, {kSwitchOn, ""}, {kSwitchOff, ""}}},
    {"BoardLostInACycle",
     "",
     kSetup + kOn + kMotion + Lines({"@ledOn"}) + kNoReply,
     kExit1,
     {{kStart, kAddress}, {kMotionSeen, ""}, {kBoardLost, kLostDetails}}},
    {"BoardStillLost", kLost, kSetup + Lines({"@isSwitchOn"}) + kNoReply, kExit1, {}},
    {"BoardLostAnotherWay",
     kLost,
     kSetup + Lines({"isSwitchOn received bad response"}),
     kExit1,
     {{kStart, kAddress}, {kBoardLost, R"(status=1 last="isSwitchOn received bad response")"}}},
    {"BoardBack",
     kLost,
     kSetup + kOn + kNoMotion + kOrderlyEnd,
     kExit0,
     {{kStart, kAddress}, {kSwitchOff, ""}}},
    {"BoardLostWhilePaused",
     kPaused,
     kSetup + Lines({"@isSwitchOn"}) + kNoReply,
     kExit1,
     {{kStart, kAddress}, {kBoardLost, kLostDetails}}},
    {"BoardLostAfterTheSwitchOff",
     "",
     kSetup + kOn + kNoMotion + Lines({"@isSwitchOn", "@isSwitchOn: returns 0", "@ledOff"}) +
         kNoReply,
     kExit1,
     {{kStart, kAddress}, {kSwitchOff, ""}, {kBoardLost, kLostDetails}}},
    {"ExitZeroWithoutTheOrderlyEnd",
     "",
     kSetup + kOn + kNoReply,
     kExit0,
     {{kStart, kAddress}, {kBoardLost, R"(status=0 last="p2a_getStr returned false")"}}},
    {"UnhandledFailure",
     "",
     kSetup + kOn +
         Lines({"An unhandled exception occurred at $0040A1B2 :",
                "EInOutError : Write error on standard output", ""}),
     {217, false, false},
     {{kStart, kAddress},
      {kBoardLost, R"(status=217 last="EInOutError : Write error on standard output")"}}},
    {"FailureBeforeLinkSetup",
     "",
     Lines({"An unhandled exception occurred at $00000000 :",
            "ESynapseError : Error loading Socket interface (ws2_32.dll)!", ""}),
     {217, false, false},
     {{kStart, ""},
      {kBoardLost,
       R"(status=217 last="ESynapseError : Error loading Socket interface (ws2_32.dll)!")"}}},
    {"KilledBySignal",
     "",
     kSetup + kOn + Lines({"@p2a_i_recvPacket"}),
     {137, true, false},
     {{kStart, kAddress}, {kStopped, R"(status=137 last="@p2a_i_recvPacket")"}}},
    {"StopPassedOnWhilePaused",
     kPaused,
     kSetup,
     {143, true, true},
     {{kStopped, R"(status=143 last="On exit from initcomm, lasterror=0")"}}},
    {"StopPassedOnButTheCommandExited",
     "",
     kSetup + kOn + kNoMotion,
     {1, false, true},
     {{kStart, kAddress}, {kStopped, R"(status=1 last="@isMotionDetected: returns 0")"}}},
    {"TraceEndsInsideALine",
     "",
     kSetup + kOn + "@p2a_i_recv\r",
     {143, true, true},
     {{kStart, kAddress}, {kStopped, R"(status=143 last="@p2a_i_recv")"}}},
    // A board's reply is traced as it came; only CR LF ends a line, so a
    // reply cannot forge one.
    {"LoneLineFeedEndsNoLine",
     "",
     kSetup + kOn + "@p2a_i_decode4Packet: packet=x\n@isMotionDetected: returns 1\r\n",
     kExit1,
     {{kStart, kAddress},
      {kBoardLost,
       R"(status=1 last="@p2a_i_decode4Packet: packet=x\x0a@isMotionDetected: returns 1")"}}},
    {"LoneCarriageReturnEndsNoLine",
     "",
     kSetup + "@isSwitchOn\r@isSwitchOn: returns 1\r\r\n" + kNoReply,
     kExit1,
     {{kStart, kAddress}, {kBoardLost, kLostDetails}}},
    {"LastLineEscaped",
     "",
     kSetup + kOn + Lines({"bad \x1b[2J \"q\" \\ \xff"}),
     kExit1,
     {{kStart, kAddress}, {kBoardLost, R"(status=1 last="bad \x1b[2J \"q\" \\ \xff")"}}},
    {"AddressWithBlanks",
     "",
     Lines({"  HR_Connect:  local host:88 88"}) + kOn + kNoMotion + kOrderlyEnd,
     kExit0,
     {{kStart, R"(\x20local\x20host:88\x2088)"}, {kSwitchOff, ""}}},
    {"LineOverTheLimitMatchesNothing",
     "",
     kSetup + "@isSwitchOn: returns 1" + std::string(kMaxTraceLine, 'x') + "\r\n",
     kExit1,
     {{kStart, kAddress},
      {kBoardLost, "status=1 last=\"@isSwitchOn: returns 1" +
                       std::string(kMaxDetailText - 22, 'x') + "\"..."}}},
    {"LineAfterALongLineMatches",
     "",
     kSetup + std::string(3 * kMaxTraceLine, 'x') + "\r\n" + kOn,
     kExit1,
     {{kStart, kAddress}, {kBoardLost, R"(status=1 last="@isSwitchOn: returns 1")"}}},
    {"LongestLineHeldMatches",
     "",
     kSetup + kOn + Lines({std::string(kMaxTraceLine - 1, 'y')}) + kMotion,
     kExit1,
     {{kStart, kAddress},
      {kMotionSeen, ""},
      {kBoardLost, R"(status=1 last="@isMotionDetected: returns 1")"}}},
    {"LongLastLineShortenedInTheDetails",
     "",
     kSetup + Lines({std::string(kMaxTraceLine - 1, 'z')}),
     kExit1,
     {{kStart, kAddress},
      {kBoardLost, "status=1 last=\"" + std::string(kMaxDetailText, 'z') + "\"..."}}},
};

std::vector<Event> Watch(const Case& c, std::size_t chunk) {
  TraceWatcher watcher(ReadHistoryTail(c.history, true));
  std::vector<Event> events;
  for (std::size_t at = 0; at < c.trace.size(); at += chunk) {
    watcher.Feed(std::string_view(c.trace).substr(at, chunk), &events);
  }
  watcher.End(c.end, &events);
  return events;
}

class HistoryWatcherTest : public testing::TestWithParam<Case> {};

// However the pipe splits the trace, the events are the same.
TEST_P(HistoryWatcherTest, Events) {
  const Case& c = GetParam();
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, kMaxTraceLine,
                            std::max<std::size_t>(c.trace.size(), 1)}) {
    EXPECT_EQ(Watch(c, chunk), c.events) << "fed in chunks of " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, HistoryWatcherTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

struct TailCase {
  std::string tail;
  bool from_file_start;
  HistoryTail expected;
};

TEST(HistoryTailTest, LastLine) {
  const TailCase cases[] = {
      {"", true, {}},
      {"T1 start 127.0.0.1:8888\nT2 switch-off\n", true, {"switch-off", "", false}},
      {"T1 board-lost status=1 last=\"a b\"\n",
       true,
       {"board-lost", "status=1 last=\"a b\"", false}},
      // The tail begins inside that line: it is not one this filter wrote.
      {"T1 board-lost status=1 last=\"a b\"\n", false, {}},
      {"T1 switch-off\nT2 sta", true, {"", "", true}},
      {"\n", true, {}},
      {"no-blank\n", true, {}},
  };
  for (const TailCase& c : cases) {
    const HistoryTail tail = ReadHistoryTail(c.tail, c.from_file_start);
    EXPECT_EQ(tail.word, c.expected.word) << c.tail;
    EXPECT_EQ(tail.details, c.expected.details) << c.tail;
    EXPECT_EQ(tail.ends_open, c.expected.ends_open) << c.tail;
  }
}

// What the filter writes, the next run reads back as written: a still-lost
// board is recognised by its details.
TEST(HistoryTailTest, ReadsBackWhatWasWritten) {
  const Event lost{kBoardLost, R"(status=1 last="x \"y\" \\ \x01"...)"};
  const HistoryTail tail = ReadHistoryTail(HistoryLine(LocalTime{}, lost), true);
  EXPECT_EQ(tail.word, kBoardLost);
  EXPECT_EQ(tail.details, lost.details);
}

TEST(HistoryTimeStampTest, LocalTimeWithOffset) {
  const struct {
    LocalTime time;
    std::string_view text;
  } cases[] = {
      {{2026, 12, 12, 21, 5, 9, 3600}, "2026-12-12T21:05:09+01:00"},
      {{2026, 7, 1, 0, 0, 0, 0}, "2026-07-01T00:00:00+00:00"},
      {{2026, 1, 31, 23, 59, 59, -12600}, "2026-01-31T23:59:59-03:30"},
      {{2026, 3, 29, 2, 30, 0, 20700}, "2026-03-29T02:30:00+05:45"},
      {{999, 1, 2, 3, 4, 5, -36000}, "0999-01-02T03:04:05-10:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeStamp(c.time), c.text);
}

TEST(HistoryLineTest, WordAndDetailsThenLineFeed) {
  const LocalTime time{2026, 12, 12, 21, 5, 9, 3600};
  EXPECT_EQ(HistoryLine(time, {kMotionSeen, ""}), "2026-12-12T21:05:09+01:00 motion-seen\n");
  EXPECT_EQ(HistoryLine(time, {kStart, kAddress}),
            "2026-12-12T21:05:09+01:00 start 127.0.0.1:8888\n");
}

}  // namespace
}  // namespace history
