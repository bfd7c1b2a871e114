/*
 * Checks the history pieces from the outside: TraceWatcher fed traces built from CR LF lines and
 * ended with a RunEnd, ReadRestartState on state files and history tails, the TimeStamp and
 * HistoryLine formats, and Recorder batches under write failures. Most watcher cases go through
 * Watch, which starts from the restart state of a history tail and feeds the trace in several
 * chunk sizes, so the events must not depend on where reads split the bytes. Times are compared
 * only in EventTimes, where chunk i is read at At(i + 1). The restart tests also write lines with
 * HistoryLine and read them back, which ties the writer to the parser.
 */
#include "history/events.h"
#include "history/recorder.h"

#include <algorithm>
#include <initializer_list>
#include <ostream>

#include <gtest/gtest.h>

namespace history {

// Lets gtest print an Event as the exact history line it would become, time stamp included, so a
// mismatch shows the text a file would hold.
void PrintTo(const Event& event, std::ostream* out) { *out << HistoryLine(event); }

namespace {

// Ends every line with CR LF, the only line end the watcher splits on; a lone CR or LF inside a
// string stays part of its line.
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
// A run's first "returns 1" answer writes start, and after a switch-off restart state it also
// writes switch-on.
const std::string kOn = Lines({"@isSwitchOn", "@isSwitchOn: returns 1"});
// Only a change from no motion adds motion-seen, so repeated answers add nothing.
const std::string kMotion = Lines({"@isMotionDetected", "@isMotionDetected: returns 1"});
// Adds motion-cleared only after motion was seen; a first "returns 0" adds nothing.
const std::string kNoMotion = Lines({"@isMotionDetected", "@isMotionDetected: returns 0"});
// A sound request whose trace lacks the "ok to play the sound" line, so it adds no alarm-started,
// unlike kSound.
const std::string kFirstSound = Lines({"@ledOn", "@playSound", "  initializing"});
const std::string kSound = Lines({"@ledOn", "@playSound", "  ok to play the sound"});
const std::string kNoSound = Lines({"@ledOn", "@playSound"});
// The switch is reported off, the LED is turned off and the release line comes last; with status 0
// this is the orderly end, for which End adds nothing.
const std::string kOrderlyEnd = Lines({"@isSwitchOn", "@isSwitchOn: returns 0", "@ledOff",
                                       "  HR_SocketClose: ", "  HR_SocketClose: "});
// An unanswered query; its last line becomes the last= text of a board-lost.
const std::string kNoReply =
    Lines({"  decodePacket returned false to getstr", "p2a_getStr returned false"});

// Last lines of a history file.
const std::string kPaused = "2026-12-12T20:00:00+01:00 switch-off\n";
// A board-lost whose details equal kLostDetails, so a later run that ends the same way before any
// switch answer writes nothing.
const std::string kLost =
    "2026-12-12T20:00:00+01:00 board-lost status=1 last=\"p2a_getStr returned false\"\n";

const std::string kAddress = "127.0.0.1:8888";
const std::string kLostDetails = R"(status=1 last="p2a_getStr returned false")";

// The first send fails for the address it goes to (port 0 here).
const std::string kFirstSendFails =
    Lines({"@isSwitchOn", "@p2a_i_xmitPacket: packet=5041",
           "  HR_Error: 10049,Cannot assign requested address", "  HR_WriteCount: -1",
           "@p2a_getStr", "  HR_Error: 10060,Connection timed out"}) +
    kNoReply;
// 10049 is one of the address errors, so the details are the connect address followed by the whole
// error text, quoted; the later 10060 error is not the first one and is ignored.
const std::string kUnusable = kAddress + R"( error="10049,Cannot assign requested address")";
// An address-unusable restart state with the same details, so a run whose first send fails the
// same way writes nothing.
const std::string kWasUnusable = "2026-12-12T20:00:00+01:00 address-unusable " + kUnusable + "\n";
// With the 14-byte connect prefix this gives a line of exactly kMaxTraceLine bytes (14 + 65536 + 1
// + 255), so the line is held whole and start carries the address uncut.
const std::string kLongestAddress = std::string(65536, 'a') + ":" + std::string(255, '9');

// Plain exits, neither signalled nor stopped; only kExit0 can be the orderly end.
constexpr RunEnd kExit0{0, false, false};
constexpr RunEnd kExit1{1, false, false};

// An event without its time, for the cases where only order and text count.
struct Said {
  std::string_view word;
  std::string details;

  bool operator==(const Said&) const = default;
};

// Long details shortened, so a failure stays readable.
void PrintTo(const Said& said, std::ostream* out) {
  // Details are shown up to 80 bytes and then by their full size, since the longest-address cases
  // carry details of tens of kilobytes.
  constexpr std::size_t kShown = 80;
  *out << said.word << " " << said.details.substr(0, kShown);
  if (said.details.size() > kShown) *out << "... (" << said.details.size() << " bytes)";
}

// One watcher case: a history tail with no state file, the whole trace, how the run ended, and the
// events expected in order.
struct Case {
  std::string name;
  std::string history;  // the history file's tail (no state file)
  std::string trace;
  RunEnd end;
  std::vector<Said> events;
};

// Prints only the name, so a failing parameter is not dumped with its whole trace.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Restart states come from each history's last line. After kPaused, a run that finds the switch
// off again writes nothing (SwitchStillOff). After kLost, a run failing its first query with
// status 1 matches kLostDetails and writes nothing, while a different last line writes start and a
// new board-lost. A line longer than kMaxTraceLine matches no event, and its last= text is cut to
// kMaxDetailText bytes: the 22 bytes of the switch answer plus 178 x, then the quote and "...".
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
            "ESocketInterfaceError : Error loading Socket interface (ws2_32.dll)!", ""}),
     {217, false, false},
     {{kStart, ""},
      {kBoardLost,
       R"(status=217 last="ESocketInterfaceError : Error loading Socket interface (ws2_32.dll)!")"}}},
    {"KilledBySignal",
     "",
     kSetup + kOn + Lines({"@p2a_i_recvPacket"}),
     {137, true, false},
     {{kStart, kAddress}, {kStopped, R"(status=137 last="@p2a_i_recvPacket")"}}},
    // A run that says anything says "start" first.
    {"StopPassedOnWhilePaused",
     kPaused,
     kSetup,
     {143, true, true},
     {{kStart, kAddress}, {kStopped, R"(status=143 last="On exit from initcomm, lasterror=0")"}}},
    {"StopBeforeTheFirstAnswer",
     "",
     kSetup + Lines({"@isSwitchOn"}),
     {143, true, true},
     {{kStart, kAddress}, {kStopped, R"(status=143 last="@isSwitchOn")"}}},
    {"StopAfterAQuietSwitchOff",
     kPaused,
     kSetup + Lines({"@isSwitchOn", "@isSwitchOn: returns 0", "@ledOff"}),
     {143, true, true},
     {{kStart, kAddress}, {kStopped, R"(status=143 last="@ledOff")"}}},
    {"LostAfterAQuietSwitchOff",
     kPaused,
     kSetup + Lines({"@isSwitchOn", "@isSwitchOn: returns 0", "@ledOff"}) + kNoReply,
     kExit1,
     {{kStart, kAddress}, {kBoardLost, kLostDetails}}},
    {"AddressUnusable",
     "",
     kSetup + kFirstSendFails,
     kExit1,
     {{kStart, kAddress}, {kAddressUnusable, kUnusable}}},
    {"AddressUnusableWhilePaused",
     kPaused,
     kSetup + kFirstSendFails,
     kExit1,
     {{kStart, kAddress}, {kAddressUnusable, kUnusable}}},
    {"AddressStillUnusable", kWasUnusable, kSetup + kFirstSendFails, kExit1, {}},
    {"AddressUnusableAnotherWay",
     kWasUnusable,
     kSetup + Lines({"@isSwitchOn", "  HR_Error: 10039,Destination address required"}) + kNoReply,
     kExit1,
     {{kStart, kAddress},
      {kAddressUnusable, kAddress + R"( error="10039,Destination address required")"}}},
    {"AddressStillUnusableWhenStopped",
     kWasUnusable,
     kSetup + kFirstSendFails,
     {143, true, true},
     {{kStart, kAddress}, {kStopped, R"(status=143 last="p2a_getStr returned false")"}}},
    {"AddressUsableAgain",
     kWasUnusable,
     kSetup + kOn + kNoMotion + kOrderlyEnd,
     kExit0,
     {{kStart, kAddress}, {kSwitchOff, ""}}},
    // Only the first error after the connect line tells of the address.
    {"FirstErrorTimedOut",
     "",
     kSetup +
         Lines({"@isSwitchOn", "  HR_Error: 10060,Connection timed out",
                "  HR_Error: 10049,Cannot assign requested address"}) +
         kNoReply,
     kExit1,
     {{kStart, kAddress}, {kBoardLost, kLostDetails}}},
    {"ErrorBeforeTheConnectLine",
     "",
     Lines({"  HR_Error: 10049,Cannot assign requested address"}) + kSetup + kOn + kNoReply,
     kExit1,
     {{kStart, kAddress}, {kBoardLost, kLostDetails}}},
    {"LongestAddressWhole",
     "",
     Lines({"  HR_Connect: " + kLongestAddress}) + kOn + kNoMotion + kOrderlyEnd,
     kExit0,
     {{kStart, kLongestAddress}, {kSwitchOff, ""}}},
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

// Runs one case with every read at the zero LocalTime, starting from the restart state its history
// gives with no state file, and keeps only words and details.
std::vector<Said> Watch(const Case& c, std::size_t chunk) {
  TraceWatcher watcher(ReadRestartState(std::nullopt, c.history, true), LocalTime{});
  std::vector<Event> events;
  for (std::size_t at = 0; at < c.trace.size(); at += chunk) {
    // The last chunk may be shorter; substr clamps it at the trace's end.
    watcher.Feed(std::string_view(c.trace).substr(at, chunk), LocalTime{}, &events);
  }
  watcher.End(c.end, LocalTime{}, &events);
  std::vector<Said> said;
  for (const Event& event : events) said.push_back({event.word, event.details});
  return said;
}

class HistoryWatcherTest : public testing::TestWithParam<Case> {};

// However the pipe splits the trace, the events are the same.
TEST_P(HistoryWatcherTest, Events) {
  const Case& c = GetParam();
  // Chunks of 1 split every CR from its LF, so the held line and the CR flag must carry across
  // Feed calls; kMaxTraceLine and the whole trace read long lines in one piece.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, kMaxTraceLine,
                            std::max<std::size_t>(c.trace.size(), 1)}) {
    // The chunk size is streamed, so a failure names the split that broke it.
    EXPECT_EQ(Watch(c, chunk), c.events) << "fed in chunks of " << chunk;
  }
}

// Names each instance after its case's name.
INSTANTIATE_TEST_SUITE_P(Runs, HistoryWatcherTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Times in whole seconds of one evening, for the cases that look at them.
LocalTime At(int second) { return {2026, 12, 12, 21, 0, second, 3600}; }

// A case with times: each chunk is fed in its own second, so an event's time tells which chunk
// completed its line.
struct TimedCase {
  std::string name;
  std::string history;
  std::vector<std::string> chunks;  // chunk i is read at At(i + 1)
  RunEnd end;                       // at At(chunks.size() + 1)
  std::vector<Event> events;
};

// Each event has the time its line was read; "start" that of the connect
// line, or of the run's start (At(0)) without one.
TEST(HistoryWatcherTest, EventTimes) {
  // In SwitchOnAfterAPause, start takes the connect line's time, At(1), though it is written when
  // the answer comes at At(3). In ConnectLineSplitOverChunks, the first 150 bytes stop before the
  // connect line, so that line ends in the second chunk and start is At(2). In NoConnectLine,
  // start keeps the run start, At(0), with an empty address.
  const TimedCase cases[] = {
      {"SwitchOnAfterAPause",
       kPaused,
       {kSetup, Lines({"@isSwitchOn"}), Lines({"@isSwitchOn: returns 1"}), kMotion},
       kExit1,
       {{At(1), kStart, kAddress},
        {At(3), kSwitchOn, ""},
        {At(4), kMotionSeen, ""},
        {At(5), kBoardLost, R"(status=1 last="@isMotionDetected: returns 1")"}}},
      {"ConnectLineSplitOverChunks",
       "",
       {kSetup.substr(0, 150), kSetup.substr(150), kOn},
       kExit1,
       {{At(2), kStart, kAddress},
        {At(4), kBoardLost, R"(status=1 last="@isSwitchOn: returns 1")"}}},
      {"NoConnectLine",
       "",
       {Lines({"ESocketInterfaceError : Error loading Socket interface"})},
       {217, false, false},
       {{At(0), kStart, ""},
        {At(2), kBoardLost,
         R"(status=217 last="ESocketInterfaceError : Error loading Socket interface")"}}},
      {"AddressUnusableWhenItsErrorCame",
       "",
       {kSetup, Lines({"@isSwitchOn"}), kFirstSendFails},
       kExit1,
       {{At(1), kStart, kAddress}, {At(3), kAddressUnusable, kUnusable}}},
  };
  // The watcher starts at At(0), the run start used when no connect line comes; End comes one
  // second after the last chunk.
  for (const TimedCase& c : cases) {
    TraceWatcher watcher(ReadRestartState(std::nullopt, c.history, true), At(0));
    std::vector<Event> events;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      watcher.Feed(c.chunks[i], At(static_cast<int>(i) + 1), &events);
    }
    watcher.End(c.end, At(static_cast<int>(c.chunks.size()) + 1), &events);
    EXPECT_EQ(events, c.events) << c.name;
  }
}

// A restart-state case: the state file's text (none when missing), the history tail, whether that
// tail is the whole file, and the line and ends_open expected.
struct StateCase {
  std::string name;
  std::optional<std::string> state_file;
  std::string tail;
  bool from_file_start;
  std::string line;  // the restart state's line
  bool ends_open;
};

TEST(HistoryRestartStateTest, StateFileAndHistoryTail) {
  // Times here are plain tokens: lines are split at blanks only, so T2 stands where a time stamp
  // would.
  const std::string off = "T2 switch-off";
  // In KilledBeforeTheStateWasReplaced the tail starts mid-line, so "T1 start x" is dropped; the
  // state line is found, and "T3 switch-on", the last non-gap line after it, wins. In
  // LastCopyOfTheStateLine the search from the end finds the last copy, which has nothing after
  // it. A state file with no final LF, or with two lines, is unusable, so the history's last event
  // line is used.
  const StateCase cases[] = {
      {"NothingYet", std::nullopt, "", true, "", false},
      {"OlderInstall", std::nullopt, "T1 start 127.0.0.1:8888\n" + off + "\n", true, off, false},
      {"OlderInstallGapLinesSkipped", std::nullopt,
       off + "\nT3 log-gap bytes=5 since=T1\nT3 history-gap events=2 since=T1\n", true, off, false},
      // The tail begins inside a line: not one this filter wrote.
      {"TailStartsInsideALine", std::nullopt, off + "\n", false, "", false},
      {"HistoryEmptied", off + "\n", "", true, off, false},
      {"HistoryRotated", off + "\n", "T7 start x\nT8 board-lost status=1 last=\"\"\n", true, off,
       false},
      {"HistoryAsTheStateSays", off + "\n", "T1 start x\n" + off + "\n", true, off, false},
      {"KilledBeforeTheStateWasReplaced", off + "\n",
       "T1 start x\n" + off + "\nT3 start x\nT3 switch-on\nT4 log-gap bytes=1 since=T3\n", false,
       "T3 switch-on", false},
      {"OnlyGapLinesAfterTheState", off + "\n", off + "\nT4 history-gap events=1 since=T3\n", true,
       off, false},
      {"LastCopyOfTheStateLine", off + "\n", off + "\nT3 switch-on\n" + off + "\n", true, off,
       false},
      {"HistoryCutInsideALine", off + "\n", off + "\nT3 sta", true, off, true},
      {"OlderInstallCut", std::nullopt, off + "\nT3 sta", true, off, true},
      {"StateFileNotALine", std::string("T9 start"), off + "\n", true, off, false},
      {"StateFileOfTwoLines", "T8 start\nT9 switch-on\n", off + "\n", true, off, false},
  };
  // Only line and ends_open are compared; ends_open is true when the tail's last byte is not LF,
  // as in the two cut cases.
  for (const StateCase& c : cases) {
    const RestartState state = ReadRestartState(c.state_file, c.tail, c.from_file_start);
    EXPECT_EQ(state.line, c.line) << c.name;
    EXPECT_EQ(state.ends_open, c.ends_open) << c.name;
  }
}

// What the filter writes, the next run reads back as written: a still-lost
// board is recognised by its details, and so is a still unusable address.
TEST(HistoryRestartStateTest, ReadsBackWhatWasWritten) {
  // The details hold blanks, an escaped quote, an escaped backslash, a hex escape and the cut
  // mark; only the first two blanks split a line, so the details come back whole.
  const Event written[] = {
      {At(1), kBoardLost, R"(status=1 last="x \"y\" \\ \x01"...)"},
      {At(1), kAddressUnusable, kUnusable},
      {At(1), kSwitchOff, ""},
  };
  for (const Event& event : written) {
    const std::string line = HistoryLine(event);
    // Read once with the line as the state file and once with no state file, where the history's
    // last line must give the same state.
    for (const std::optional<std::string>& state_file :
         {std::optional<std::string>(line), std::optional<std::string>()}) {
      const RestartState state = ReadRestartState(state_file, line, true);
      // state.line lacks the LF that HistoryLine appends.
      EXPECT_EQ(state.line + "\n", line);
      EXPECT_EQ(state.word, event.word);
      EXPECT_EQ(state.details, event.details);
    }
  }
}

// Offsets are in seconds and shown as signed hours and minutes: -12600 is 210 minutes, -03:30;
// 20700 is 345 minutes, +05:45. Years are padded to four digits.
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
  // With no details, the word ends the line, with no trailing blank.
  EXPECT_EQ(HistoryLine({time, kMotionSeen, ""}), "2026-12-12T21:05:09+01:00 motion-seen\n");
  EXPECT_EQ(HistoryLine({time, kStart, kAddress}),
            "2026-12-12T21:05:09+01:00 start 127.0.0.1:8888\n");
}

// count copies of one event line without details at At(second), for building expected batch text.
std::string LinesAt(int second, std::string_view word, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text.append(HistoryLine({At(second), word, ""}));
  return text;
}

// Healthy: each batch is the new events, written at once, and the state is
// the last of them.
TEST(HistoryRecorderTest, WritesEventsAsTheyCome) {
  Recorder recorder;
  // The test expects a batch with no events added to have empty text.
  EXPECT_EQ(recorder.Batch(At(1), false).text, "");
  recorder.LogWrite(100, 100, At(1));
  recorder.Add({{At(1), kStart, kAddress}, {At(1), kSwitchOn, ""}});
  const HistoryBatch batch = recorder.Batch(At(2), false);
  EXPECT_EQ(batch.text, HistoryLine({At(1), kStart, kAddress}) + LinesAt(1, kSwitchOn, 1));
  // The last event line of the batch is what the state file is to hold.
  EXPECT_EQ(batch.state_line, LinesAt(1, kSwitchOn, 1));
  // The test expects LossUnwritten to stay true while a batch is built but not yet marked written.
  EXPECT_TRUE(recorder.LossUnwritten());
  recorder.Written(batch);
  EXPECT_FALSE(recorder.LossUnwritten());
  // Once a batch is written, the next one has nothing to repeat.
  EXPECT_EQ(recorder.Batch(At(3), true).text, "");
}

// A history that cannot be written keeps the first events with their times;
// the rest are counted from the first one dropped, and said after the kept
// ones once a write works.
TEST(HistoryRecorderTest, HistoryFullKeepsEventsThenCountsThem) {
  Recorder recorder;
  recorder.Add({{At(1), kMotionSeen, ""}});
  recorder.WriteFailed();
  // 1 + (kMaxPendingEvents - 1) events fill the pending list; the 3 at At(3) and 2 at At(4) after
  // them are dropped and counted as 5 since At(3), in a history-gap stamped with the batch time,
  // At(5).
  recorder.Add(std::vector<Event>(Recorder::kMaxPendingEvents - 1, {At(2), kMotionCleared, ""}));
  recorder.WriteFailed();
  recorder.Add(std::vector<Event>(3, {At(3), kAlarmStarted, ""}));
  recorder.WriteFailed();
  recorder.Add(std::vector<Event>(2, {At(4), kSwitchOff, ""}));
  recorder.WriteFailed();
  const HistoryBatch batch = recorder.Batch(At(5), false);
  EXPECT_EQ(batch.text, LinesAt(1, kMotionSeen, 1) +
                            LinesAt(2, kMotionCleared, Recorder::kMaxPendingEvents - 1) +
                            "2026-12-12T21:00:05+01:00 history-gap events=5 "
                            "since=2026-12-12T21:00:03+01:00\n");
  // A gap line carries no restart state, so state_line is the last kept event, a motion-cleared at
  // At(2).
  EXPECT_EQ(batch.state_line, LinesAt(2, kMotionCleared, 1));
  recorder.Written(batch);
  EXPECT_FALSE(recorder.LossUnwritten());
}

// Log bytes refused are counted from the first; the count goes to the history
// once the log takes bytes again, or at the end.
TEST(HistoryRecorderTest, LogLossSaidWhenOver) {
  // 100 bytes offered with 40 taken, then 50 offered with none taken, refuse 60 + 50 = 110 bytes,
  // counted since At(1), the first refusal.
  const std::string gap =
      "2026-12-12T21:00:04+01:00 log-gap bytes=110 since=2026-12-12T21:00:01+01:00\n";
  for (const bool log_back : {true, false}) {
    Recorder recorder;
    recorder.LogWrite(100, 100, At(0));
    recorder.LogWrite(100, 40, At(1));
    recorder.LogWrite(50, 0, At(2));
    recorder.Add({{At(2), kMotionSeen, ""}});
    // While the log still refuses bytes, the batch holds only the event and no log-gap yet.
    EXPECT_EQ(recorder.Batch(At(2), false).text, LinesAt(2, kMotionSeen, 1)) << "still failing";
    recorder.WriteFailed();
    if (log_back) recorder.LogWrite(10, 10, At(3));
    // Either the log took bytes again at At(3) or Batch is asked with its second argument true;
    // both must give the same gap line, stamped At(4).
    const HistoryBatch batch = recorder.Batch(At(4), !log_back);
    EXPECT_EQ(batch.text, LinesAt(2, kMotionSeen, 1) + gap) << log_back;
    // log_gap marks that this batch carries the log's gap line.
    EXPECT_TRUE(batch.log_gap);
    recorder.Written(batch);
    EXPECT_FALSE(recorder.LossUnwritten());
  }
}

// Both losses: the events kept, then the log's gap, then the history's.
TEST(HistoryRecorderTest, BothGapsAfterTheEvents) {
  Recorder recorder;
  recorder.LogWrite(7, 0, At(1));
  // 7 log bytes are refused at At(1) and one event beyond kMaxPendingEvents is dropped at At(1);
  // the log takes bytes again at At(2).
  recorder.Add(std::vector<Event>(Recorder::kMaxPendingEvents + 1, {At(1), kMotionSeen, ""}));
  recorder.WriteFailed();
  recorder.LogWrite(7, 7, At(2));
  const HistoryBatch batch = recorder.Batch(At(3), false);
  // Kept events come first, then log-gap, then history-gap, both stamped with the batch time,
  // At(3).
  EXPECT_EQ(batch.text,
            LinesAt(1, kMotionSeen, Recorder::kMaxPendingEvents) +
                "2026-12-12T21:00:03+01:00 log-gap bytes=7 since=2026-12-12T21:00:01+01:00\n"
                "2026-12-12T21:00:03+01:00 history-gap events=1 since=2026-12-12T21:00:01+01:00\n");
  // Not written: still waiting, nothing counted twice.
  recorder.WriteFailed();
  // A second failure must neither lose the pending batch nor add its counts again.
  EXPECT_EQ(recorder.Batch(At(3), false).text, batch.text);
}

}  // namespace
}  // namespace history
