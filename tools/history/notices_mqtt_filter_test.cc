// The MQTT outlet through the real filter: boardwatch restarted by
// boardwatch-history against simulated boards, a real mosquitto broker, and
// a subscriber that sees what Home Assistant sees.
#include <mosquitto.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "boardsim/board.h"
#include "history/loopback_port_test.h"
#include "history/mqtt_broker_test_support.h"
#include "support/boardwatch_command.h"
#include "support/files.h"
#include "support/process.h"

namespace history {
namespace {

using testing_support::SplitLines;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace broker_testing;
using Json = nlohmann::json;

// The filter's and the boards' bound: an end instead of never.
constexpr auto kRunLimit = 90s;
constexpr auto kMeasureRunLimit = 200s;
// How long a board's scripted cycles may take to come to a point.
constexpr auto kScriptPatience = 60s;
// How long each half of the measured run lasts.
constexpr auto kMeasuredHalf = 60s;
constexpr char kHostId[] = "pc1";
constexpr char kBase[] = "boardwatch/pc1/hall";
constexpr char kNode[] = "boardwatch_pc1_hall";
// A switch that stays on for as long as any test runs.
constexpr int kSwitchAlwaysOn = 100000;
// Short, so that the board gone is announced soon; long enough that a
// restart one second after a lost run reaches the board again within it.
constexpr char kShortGrace[] = "4";

std::string Topic(std::string_view object) {
  return std::string(kBase) + "/" + std::string(object);
}

// The history's event words, in order.
std::vector<std::string> HistoryWords(const std::string& history) {
  std::vector<std::string> words;
  for (const std::string& line : SplitLines(history)) {
    std::istringstream fields(line);
    std::string time, word;
    fields >> time >> word;
    words.push_back(word);
  }
  return words;
}

// The time stamp of the history's first line with word.
std::string HistoryTimeOf(const std::string& history, std::string_view word) {
  for (const std::string& line : SplitLines(history)) {
    const std::size_t blank = line.find(' ');
    if (line.compare(blank + 1, word.size(), word) == 0) return line.substr(0, blank);
  }
  return "";
}

// The event words the subscriber received, in order. A message of QoS 1
// comes twice when a connection breaks before its acknowledgement: the same
// event twice in a row counts once.
std::vector<std::string> EventWords(const std::vector<Delivery>& deliveries) {
  std::vector<std::string> words;
  const std::string* previous = nullptr;
  for (const Delivery& delivery : deliveries) {
    if (delivery.topic != Topic("event")) continue;
    if (!previous || *previous != delivery.payload) {
      words.push_back(Json::parse(delivery.payload).at("event"));
    }
    previous = &delivery.payload;
  }
  return words;
}

// The messages published while the subscriber was subscribed, from the
// first'th on: not the retained ones a new subscription is given.
std::vector<Delivery> LiveFrom(const std::vector<Delivery>& deliveries, std::size_t first) {
  std::vector<Delivery> live;
  for (std::size_t i = first; i < deliveries.size(); ++i) {
    if (!deliveries[i].retained) live.push_back(deliveries[i]);
  }
  return live;
}

std::vector<std::string> PayloadsOn(const std::vector<Delivery>& deliveries,
                                    const std::string& topic) {
  std::vector<std::string> payloads;
  for (const Delivery& delivery : deliveries) {
    if (delivery.topic == topic) payloads.push_back(delivery.payload);
  }
  return payloads;
}

bool LastPayloadIs(const std::vector<Delivery>& deliveries, const std::string& topic,
                   std::string_view payload) {
  const std::vector<std::string> payloads = PayloadsOn(deliveries, topic);
  return !payloads.empty() && payloads.back() == payload;
}

// The subscriber's view, one "topic payload" line a message, for people to read.
void WriteView(const std::vector<Delivery>& deliveries, const fs::path& path) {
  std::ofstream view(path, std::ios::binary);
  for (const Delivery& delivery : deliveries) {
    view << delivery.topic << ' ' << delivery.payload << (delivery.retained ? " [retained]" : "")
         << '\n';
  }
}

boardsim::BoardConfig BoardFor(int cycles, std::string motion, std::uint16_t port = 0) {
  boardsim::BoardConfig config;
  config.port = port;
  config.scenario.cycles = cycles;
  config.scenario.motion = std::move(motion);
  config.ends_when_finished = false;
  config.idle_timeout = kMeasureRunLimit;
  config.time_limit = kMeasureRunLimit;
  return config;
}

std::unique_ptr<boardsim::Board> StartedBoard(const boardsim::BoardConfig& config,
                                              const std::function<void(const std::string&)>& log) {
  std::string error;
  std::unique_ptr<boardsim::Board> board = boardsim::Board::Open(config, &error);
  EXPECT_TRUE(board) << error;
  if (!board) return nullptr;
  if (log) board->OnLog(log);
  board->Start();
  return board;
}

// The descriptors a process holds, by number, with what each names
// ("socket:[123]", "pipe:[456]", a path).
std::map<int, std::string> Descriptors(int pid) {
  std::map<int, std::string> descriptors;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    descriptors[std::stoi(entry.path().filename().string())] =
        fs::read_symlink(entry.path(), error).string();
  }
  return descriptors;
}

// The filter's child that runs boardwatch, by id; 0 when there is none.
int BoardwatchOf(int filter) {
  std::error_code error;
  for (const fs::directory_entry& task :
       fs::directory_iterator("/proc/" + std::to_string(filter) + "/task", error)) {
    std::istringstream children(ReadFile(task.path() / "children"));
    for (int child = 0; children >> child;) {
      if (ReadFile("/proc/" + std::to_string(child) + "/comm") == "boardwatch\n") return child;
    }
  }
  return 0;
}

// Runs the filter, and script(pid) beside it on a thread of its own; script
// ends the filter. With sample_every, its peak memory is looked at so often.
testing_support::ProcessResult RunFilter(const std::vector<std::string>& argv,
                                         std::chrono::seconds limit,
                                         const std::function<void(int pid)>& script,
                                         std::chrono::milliseconds sample_every = {}) {
  std::thread thread;
  testing_support::ProcessOptions options;
  options.sample_every = sample_every;
  options.on_start = [&](int pid) { thread = std::thread(script, pid); };
  testing_support::ProcessResult result = testing_support::RunProcess(argv, "", limit, options);
  if (thread.joinable()) thread.join();
  return result;
}

// A command that writes the trace of a run that reaches the board and sees
// motion come and go in bursts of so many pairs, pause seconds apart, then
// ends with status 3: board-lost. Two events a pair, and two more.
std::vector<std::string> TraceWriter(const std::vector<int>& bursts, std::string_view pause) {
  std::string counts;
  for (const int pairs : bursts) {
    counts += ' ';
    counts += std::to_string(pairs);
  }
  return {"sh", "-c",
          "printf '  HR_Connect: 127.0.0.1:1\\r\\n@isSwitchOn: returns 1\\r\\n'; for n in" +
              counts + "; do [ -z \"$again\" ] || sleep " + std::string(pause) +
              "; again=1; i=0; while [ $i -lt $n ]; do printf '@isMotionDetected: returns "
              "1\\r\\n@isMotionDetected: returns 0\\r\\n'; i=$((i + 1)); done; done; exit 3"};
}

class NoticesMqttFilterTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { mosquitto_lib_init(); }

  std::string History() const { return ReadFile(scratch_.path() / "hall.history"); }
  std::size_t HistoryLineCount() const { return SplitLines(History()).size(); }
  bool HistoryHas(std::string_view word) const {
    const std::vector<std::string> words = HistoryWords(History());
    return std::find(words.begin(), words.end(), word) != words.end();
  }
  // Runs of boardwatch so far: each traces its connect.
  std::size_t Runs() const {
    const std::string log = ReadFile(scratch_.path() / "hall.log");
    std::size_t runs = 0;
    for (std::size_t at = log.find("HR_Connect:"); at != std::string::npos;
         at = log.find("HR_Connect:", at + 1)) {
      ++runs;
    }
    return runs;
  }

  // The filter as the units run it, restarting boardwatch, with MQTT and
  // notice_options.
  std::vector<std::string> Command(std::uint16_t board_port, const Broker& broker,
                                   const std::vector<std::string>& notice_options = {}) const {
    const fs::path answers = scratch_.path() / "hall.answers";
    WriteFile(answers, "127.0.0.1\n" + std::to_string(board_port) + "\n",
              fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> argv = {BOARDWATCH_HISTORY_EXE, "--restart", "--answers",
                                     answers.string(),       "--mqtt",    broker.Url(),
                                     "--mqtt-host",          kHostId};
    argv.insert(argv.end(), notice_options.begin(), notice_options.end());
    const std::vector<std::string> files = {(scratch_.path() / "hall.log").string(),
                                            (scratch_.path() / "hall.history").string(), "--"};
    argv.insert(argv.end(), files.begin(), files.end());
    const std::vector<std::string> boardwatch = testing_support::BoardwatchCommand();
    argv.insert(argv.end(), boardwatch.begin(), boardwatch.end());
    return argv;
  }

  // The filter once, without restarts, with MQTT to url, its files in dir
  // (the board "hall"), running command.
  std::vector<std::string> OneRun(const std::string& url, const fs::path& dir,
                                  const std::vector<std::string>& command) const {
    std::vector<std::string> argv = {BOARDWATCH_HISTORY_EXE, "--mqtt", url, "--mqtt-host", kHostId};
    argv.insert(argv.end(), {(dir / "hall.log").string(), (dir / "hall.history").string(), "--"});
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }

  ScratchDir scratch_;
};

// A day of the board: motion with the alarm, one request lost (a loss
// shorter than the grace), the switch off and, after a quiet run, on again,
// then the board gone for longer than the grace. The subscriber finds the
// device, sees every event but the short loss's, and the retained states
// tell the day's end.
TEST_F(NoticesMqttFilterTest, SubscriberSeesTheDayWithoutTheShortLoss) {
  Broker broker(scratch_.path(), "allow_anonymous true\n");
  Client subscriber(broker.port(), {"homeassistant/#", "boardwatch/#"});
  boardsim::BoardConfig first = BoardFor(6, "001110");
  std::string error;
  // The first run loses its second request.
  ASSERT_TRUE(boardsim::AddFaults({"2:drop"}, &first.scenario, &error)) << error;
  // Cycle 7 finds the switch off; cycle 8 is the first quiet run's, which
  // ends once its LED-off request is answered.
  constexpr int kQuietCycle = 8;
  std::atomic<int> switch_queries = 0;
  std::atomic<bool> quiet_run_over = false;
  bool led_off_asked = false;  // the board's thread's
  std::unique_ptr<boardsim::Board> board = StartedBoard(first, [&](const std::string& line) {
    if (!line.starts_with("#")) return;
    if (line.ends_with("(switch?)")) ++switch_queries;
    if (line.find(" send ") != std::string::npos && led_off_asked) quiet_run_over = true;
    led_off_asked = switch_queries >= kQuietCycle && line.ends_with("(led off)");
  });
  ASSERT_TRUE(board);
  const std::uint16_t port = board->port();

  const testing_support::ProcessResult result =
      RunFilter(Command(port, broker, {"--grace", kShortGrace}), kRunLimit, [&](int pid) {
        // Between that run and the next, a board whose switch is on takes
        // the port; once seen on, it goes away.
        EXPECT_TRUE(Eventually([&] { return quiet_run_over.load(); }, kScriptPatience));
        board.reset();
        board = StartedBoard(BoardFor(kSwitchAlwaysOn, "0", port), nullptr);
        EXPECT_TRUE(Eventually([&] { return HistoryHas("switch-on"); })) << History();
        if (board) board->Stop();
        EXPECT_TRUE(subscriber.WaitFor([](const std::vector<Delivery>& deliveries) {
          const std::vector<std::string> words = EventWords(deliveries);
          return std::find(words.begin(), words.end(), "board-lost") != words.end();
        }));
        kill(pid, SIGTERM);
      });
  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(subscriber.WaitFor([](const std::vector<Delivery>& deliveries) {
    return LastPayloadIs(deliveries, Topic("availability"), "offline");
  }));
  const std::vector<Delivery> deliveries = subscriber.Deliveries();
  WriteView(deliveries, MQTT_SUBSCRIBER_VIEW);

  // The history has the short loss; the subscriber does not. The stop may
  // add a run's own start and stopped after these.
  const std::vector<std::string> history = HistoryWords(History());
  const std::vector<std::string> expected_history = {
      "start",          "board-lost", "start", "motion-seen", "alarm-started",
      "motion-cleared", "switch-off", "start", "switch-on",   "board-lost"};
  ASSERT_GE(history.size(), expected_history.size()) << History();
  EXPECT_EQ(std::vector(history.begin(), history.begin() + expected_history.size()),
            expected_history)
      << History();
  const std::vector<std::string> expected_events = {
      "start",      "motion-seen", "alarm-started", "motion-cleared",
      "switch-off", "start",       "switch-on",     "board-lost"};
  const std::vector<std::string> events = EventWords(deliveries);
  ASSERT_GE(events.size(), expected_events.size());
  EXPECT_EQ(std::vector(events.begin(), events.begin() + expected_events.size()), expected_events);

  // One connection: "online" once, and the last will at the end.
  EXPECT_EQ(PayloadsOn(deliveries, Topic("availability")),
            std::vector<std::string>({"online", "offline"}));
  const Retained configs = RetainedUnder(broker.port(), "homeassistant/#");
  EXPECT_EQ(configs.size(), 5u);
  for (const auto& [topic, config] : configs) {
    EXPECT_NE(topic.find(std::string("/") + kNode + "/"), std::string::npos) << topic;
  }
  const Retained expected_states = {
      {Topic("availability"), "offline"},
      {Topic("motion"), "OFF"},
      {Topic("reachable"), "OFF"},
      {Topic("paused"), "OFF"},
      {Topic("last_alarm"), HistoryTimeOf(History(), "alarm-started")},
      {Topic("unannounced_losses"), "1"}};
  EXPECT_EQ(RetainedUnder(broker.port(), Topic("#")), expected_states);
}

TEST_F(NoticesMqttFilterTest, KilledFilterLeavesItsLastWillOffline) {
  Broker broker(scratch_.path(), "allow_anonymous true\n");
  Client subscriber(broker.port(), {Topic("availability")});
  const std::unique_ptr<boardsim::Board> board =
      StartedBoard(BoardFor(kSwitchAlwaysOn, "0"), nullptr);
  ASSERT_TRUE(board);
  const auto last_is = [](std::string_view payload) {
    return [payload](const std::vector<Delivery>& deliveries) {
      return LastPayloadIs(deliveries, Topic("availability"), payload);
    };
  };
  bool offline = false;
  const testing_support::ProcessResult result =
      RunFilter(Command(board->port(), broker), kRunLimit, [&](int pid) {
        EXPECT_TRUE(subscriber.WaitFor(last_is("online")));
        kill(pid, SIGKILL);
        offline = subscriber.WaitFor(last_is("offline"));
        // boardwatch, left without its filter.
        kill(-pid, SIGKILL);
      });
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_TRUE(offline);
}

// boardwatch holds none of the filter's descriptors but its standard ones,
// not the broker connection nor libmosquitto's socket pair, which kept the
// connection, and with it the last will, alive after a kill -9 of the filter
// until boardwatch's next write. Seen in a run started after the connection
// was made, with a hook.
TEST_F(NoticesMqttFilterTest, BoardwatchGetsOnlyTheStandardDescriptors) {
  Broker broker(scratch_.path(), "allow_anonymous true\n");
  Client subscriber(broker.port(), {Topic("availability")});
  const std::unique_ptr<boardsim::Board> board =
      StartedBoard(BoardFor(kSwitchAlwaysOn, "0"), nullptr);
  ASSERT_TRUE(board);
  const fs::path hook = scratch_.path() / "hook";
  WriteFile(hook, "#!/bin/sh\nexit 0\n", fs::perms::owner_all);
  std::map<int, std::string> boardwatch;
  std::map<int, std::string> filter;
  const testing_support::ProcessResult result =
      RunFilter(Command(board->port(), broker, {"--hook", hook.string()}), kRunLimit, [&](int pid) {
        EXPECT_TRUE(subscriber.WaitFor([](const std::vector<Delivery>& deliveries) {
          return LastPayloadIs(deliveries, Topic("availability"), "online");
        }));
        // The first run may have started before the connection: it ends,
        // and the next starts a second later, its start written once it
        // has made its socket.
        const int first = BoardwatchOf(pid);
        ASSERT_NE(first, 0);
        kill(first, SIGKILL);
        int second = 0;
        EXPECT_TRUE(Eventually([&] {
          const std::vector<std::string> words = HistoryWords(History());
          const auto stopped = std::find(words.begin(), words.end(), "stopped");
          second = BoardwatchOf(pid);
          return std::find(stopped, words.end(), "start") != words.end() && second != 0;
        }));
        boardwatch = Descriptors(second);
        filter = Descriptors(pid);
        kill(pid, SIGTERM);
      });
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.errors, "");

  // The filter's: the broker connection and libmosquitto's socket pair among them.
  EXPECT_GE(std::count_if(filter.begin(), filter.end(),
                          [](const auto& fd) { return fd.second.starts_with("socket:"); }),
            3)
      << testing::PrintToString(filter);
  // boardwatch's: the answers, the pipe to the filter, the filter's standard
  // error, and the socket it made itself, its only one.
  ASSERT_EQ(boardwatch.size(), 4u) << testing::PrintToString(boardwatch);
  EXPECT_EQ(boardwatch[0], (scratch_.path() / "hall.answers").string());
  EXPECT_TRUE(boardwatch[1].starts_with("pipe:")) << boardwatch[1];
  EXPECT_TRUE(boardwatch[3].starts_with("socket:")) << boardwatch[3];
  for (const auto& [number, what] : filter) EXPECT_NE(what, boardwatch[3]) << number;
}

// The measure of the outlet's one connection: a board paused by its switch
// (boardwatch ends every second and is started again), then gone (every run
// is lost). Neither costs the broker a new connection, and Home Assistant
// never sees the device offline.
TEST_F(NoticesMqttFilterTest, LongOneConnectionWhilePausedAndWhileLost) {
  Broker broker(scratch_.path(), "allow_anonymous true\n");
  Client subscriber(broker.port(), {Topic("availability")});
  std::unique_ptr<boardsim::Board> board = StartedBoard(BoardFor(0, "0"), nullptr);
  ASSERT_TRUE(board);
  std::vector<std::string> availability;  // during the measured time
  std::size_t connections = 0;
  std::size_t paused_runs = 0;
  std::size_t lost_runs = 0;
  const testing_support::ProcessResult result =
      RunFilter(Command(board->port(), broker), kMeasureRunLimit, [&](int pid) {
        EXPECT_TRUE(subscriber.WaitFor([](const std::vector<Delivery>& deliveries) {
          return LastPayloadIs(deliveries, Topic("availability"), "online");
        }));
        std::this_thread::sleep_for(kMeasuredHalf);
        paused_runs = Runs();
        board->Stop();
        board->Wait();
        std::this_thread::sleep_for(kMeasuredHalf);
        lost_runs = Runs() - paused_runs;
        availability = PayloadsOn(subscriber.Deliveries(), Topic("availability"));
        const std::vector<std::string> log = SplitLines(broker.Log());
        connections = std::count_if(log.begin(), log.end(), [](const std::string& line) {
          return line.find("New client connected") != std::string::npos &&
                 line.find(std::string(" as ") + kNode + " ") != std::string::npos;
        });
        kill(pid, SIGTERM);
      });
  std::printf(
      "runs while paused: %zu, while lost: %zu; broker connections: %zu; "
      "availability: %zu messages\n",
      paused_runs, lost_runs, connections, availability.size());
  EXPECT_FALSE(result.timed_out);
  // Evidence of the restarts: about one run a second while paused, one in
  // two seconds while lost.
  EXPECT_GE(paused_runs, 20u);
  EXPECT_GE(lost_runs, 10u);
  EXPECT_EQ(connections, 1u) << broker.Log();
  EXPECT_EQ(availability, std::vector<std::string>({"online"}));
}

// The broker stops and starts again while the board is watched: the outlet
// logs in again, says "online" again, retains the states again, and the
// events of the broker's absence arrive, in order, with every other.
TEST_F(NoticesMqttFilterTest, BrokerBackGetsTheStatesAgainAndTheEventsOfItsAbsence) {
  Broker broker(scratch_.path(), "allow_anonymous true\npersistence true\npersistence_location " +
                                     scratch_.path().string() + "/\n");
  // A session the broker keeps across its restart: what is published while
  // the subscriber is away still reaches it.
  Client subscriber(broker.port(), {Topic("#")}, {.persistent_id = "boardwatch-test-subscriber"});
  // Motion every other cycle: an event a second.
  const std::unique_ptr<boardsim::Board> board =
      StartedBoard(BoardFor(kSwitchAlwaysOn, "01"), nullptr);
  ASSERT_TRUE(board);
  constexpr std::size_t kEventsWhileAway = 3;
  std::size_t seen_before_stop = 0;
  Retained retained_again;
  const testing_support::ProcessResult result =
      RunFilter(Command(board->port(), broker), kRunLimit, [&](int pid) {
        EXPECT_TRUE(subscriber.WaitFor([](const std::vector<Delivery>& deliveries) {
          return LastPayloadIs(deliveries, Topic("availability"), "online");
        }));
        seen_before_stop = subscriber.Deliveries().size();
        const std::size_t history_before = HistoryLineCount();
        broker.Stop();
        EXPECT_TRUE(
            Eventually([&] { return HistoryLineCount() >= history_before + kEventsWhileAway; }));
        broker.Start();
        EXPECT_TRUE(subscriber.WaitFor([&](const std::vector<Delivery>& deliveries) {
          return LastPayloadIs(LiveFrom(deliveries, seen_before_stop), Topic("availability"),
                               "online");
        }));
        retained_again = RetainedUnder(broker.port(), Topic("#"));
        kill(pid, SIGTERM);
      });
  EXPECT_FALSE(result.timed_out);
  EXPECT_NE(result.errors.find("lost the MQTT broker at " + broker.Url()), std::string::npos)
      << result.errors;

  // Every event of the history, those of the broker's absence among them.
  const std::vector<std::string> history = HistoryWords(History());
  EXPECT_TRUE(subscriber.WaitFor([&](const std::vector<Delivery>& deliveries) {
    return EventWords(deliveries).size() >= history.size();
  }));
  const std::vector<Delivery> deliveries = subscriber.Deliveries();
  EXPECT_EQ(EventWords(deliveries), history);
  // After the restart the states are told again, not only kept.
  const std::vector<Delivery> after = LiveFrom(deliveries, seen_before_stop);
  for (std::string_view state : {"reachable", "paused", "unannounced_losses"}) {
    EXPECT_FALSE(PayloadsOn(after, Topic(state)).empty()) << state;
  }
  for (const auto& [object, payload] : {std::pair{"availability", "online"},
                                        {"reachable", "ON"},
                                        {"paused", "OFF"},
                                        {"unannounced_losses", "0"}}) {
    EXPECT_EQ(retained_again[Topic(object)], payload) << object;
  }
}

// A filter whose broker never answered ends: every event's notice is owed
// in one mqtt-gap line, dated by the first, whether the broker took the
// connection and said nothing or nothing listened. The outlet's queue holds
// 100; the events after the first 99 come a second later, so the first it
// drops is younger than the first it kept.
TEST_F(NoticesMqttFilterTest, FilterEndingUnheardOwesEveryNoticeInOneGapLine) {
  constexpr int kPairsBefore = 49;
  constexpr int kPairsAfter = 100;
  constexpr std::size_t kEvents = 2 * (kPairsBefore + kPairsAfter) + 2;
  constexpr std::size_t kFirstAfterThePause = 2 * kPairsBefore + 1;
  struct Case {
    std::string_view broker;
    bool listens;
  };
  for (const Case test : {Case{"silent", true}, Case{"gone", false}}) {
    SCOPED_TRACE(test.broker);
    history_test::LoopbackPort port;
    if (test.listens) {
      port.Listen(1);
    } else {
      port.Close();
    }
    const fs::path dir = scratch_.path() / test.broker;
    fs::create_directories(dir);
    const testing_support::ProcessResult result =
        RunFilter(OneRun(port.MqttUrl(), dir, TraceWriter({kPairsBefore, kPairsAfter}, "1.1")),
                  kRunLimit, [](int) {});
    EXPECT_EQ(result.exit_status, 3) << result.errors;
    const std::string history = ReadFile(dir / "hall.history");
    const std::vector<std::string> lines = SplitLines(history);
    ASSERT_EQ(lines.size(), kEvents + 1) << history;
    const auto time_of = [](const std::string& line) { return line.substr(0, line.find(' ')); };
    ASSERT_NE(time_of(lines[kFirstAfterThePause]), time_of(lines.front()));
    EXPECT_EQ(HistoryWords(history).back(), "mqtt-gap");
    EXPECT_TRUE(lines.back().ends_with(" mqtt-gap events=" + std::to_string(kEvents) +
                                       " since=" + time_of(lines.front())))
        << lines.back();
    std::printf("[ figures  ] %s broker: %s\n", std::string(test.broker).c_str(),
                lines.back().c_str());
  }
}

// A retained message of 32 MiB on Home Assistant's status topic, which the
// broker hands whole to a client of MQTT 3.1.1: the filter, which asks for
// no message over 64 KiB, is not given it. Its peak memory stays that of a
// run without it, and its events go on reaching the broker.
TEST_F(NoticesMqttFilterTest, HugeRetainedStatusNeverReachesTheFilter) {
  Broker broker(scratch_.path(), "allow_anonymous true\n");
  const std::string status = "homeassistant/status";
  constexpr std::size_t kHuge = 32 << 20;
  constexpr long kSlackKib = 1024;
  constexpr std::size_t kEventsSeen = 10;
  const auto peak_kib = [&](std::string_view name) {
    const fs::path dir = scratch_.path() / name;
    fs::create_directories(dir);
    Client subscriber(broker.port(), {Topic("event")});
    bool events_seen = false;
    const testing_support::ProcessResult result = RunFilter(
        OneRun(broker.Url(), dir, TraceWriter(std::vector<int>(100, 1), "0.1")), kRunLimit,
        [&](int pid) {
          events_seen = subscriber.WaitFor([&](const std::vector<Delivery>& deliveries) {
            return deliveries.size() >= kEventsSeen;
          });
          kill(pid, SIGTERM);
        },
        20ms);
    EXPECT_TRUE(events_seen) << name;
    EXPECT_FALSE(result.timed_out) << name;
    EXPECT_EQ(result.errors, "") << name;
    return result.max_resident_kib;
  };
  const long normal = peak_kib("normal");

  Client home_assistant(broker.port(), {});
  home_assistant.Publish(status, std::string(kHuge, 'x'), true);
  // The broker holds it, and gives it whole to a client of MQTT 3.1.1 (the
  // tests' own).
  const Retained held = RetainedSoon(broker.port(), status, {{status, std::string(kHuge, 'x')}});
  ASSERT_EQ(held.contains(status) ? held.at(status).size() : 0, kHuge);

  const long with_huge = peak_kib("huge");
  std::printf(
      "[ figures  ] the filter's peak: %ld KiB, %ld KiB with a retained status of %zu MiB\n",
      normal, with_huge, kHuge >> 20);
  EXPECT_GT(normal, 0);
  EXPECT_LE(with_huge, normal + kSlackKib);
}

}  // namespace
}  // namespace history
