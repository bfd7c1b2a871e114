// The MQTT outlet against a real mosquitto broker that each test starts on a
// free loopback port, with subscribers of the tests' own: what Home
// Assistant finds there, what a subscriber receives, and how the outlet
// rides out a broker that goes away, refuses its login or speaks TLS.
#include "history/mqtt.h"

#include <mosquitto.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "history/loopback_port_test.h"
#include "history/mqtt_broker_test_support.h"
#include "support/process.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace broker_testing;
using Json = nlohmann::json;

// Time limit for each external tool run: mosquitto_passwd and openssl.
constexpr auto kToolLimit = 30s;
// The outlet's report when the broker refuses the credentials; the broker's reason follows this
// prefix.
constexpr std::string_view kRefusedLogin = "boardwatch-history: MQTT broker refused the login: ";

// Runs a helper program with empty input and fails when it exits non-zero, showing its error
// output. The ASSERT only returns from this helper, so a caller goes on after a failure.
void RunTool(const std::vector<std::string>& argv) {
  const testing_support::ProcessResult result = testing_support::RunProcess(argv, "", kToolLimit);
  ASSERT_EQ(result.exit_status, 0) << argv[0] << ": " << result.errors;
}

// The outlet's reports, as its thread makes them.
class Reports {
 public:
  // The sink is called on the outlet's thread, so every append and read holds mutex_. The lambda
  // captures this, so the Reports must outlive any thread that may still report.
  MqttReport Sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  // Returns a copy, so callers iterate without holding the lock while the outlet keeps reporting.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t CountStartingWith(std::string_view start) {
    std::size_t count = 0;
    // The bool adds as 0 or 1.
    for (const std::string& line : Lines()) count += line.starts_with(start);
    return count;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A fixed local time with a 3600 s offset, varied only by its second.
LocalTime At(int second) { return {2026, 12, 13, 7, 30, second, 3600}; }

// On a refused config this records a failure with the error text and returns null without starting
// anything.
std::unique_ptr<Outlet> StartedOutlet(const MqttConfig& config, Reports* reports) {
  std::string error;
  std::unique_ptr<Outlet> outlet = MakeMqttOutlet(config, reports->Sink(), &error);
  EXPECT_NE(outlet, nullptr) << error;
  if (outlet) outlet->Start();
  return outlet;
}

class MqttOutletTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set for the whole suite before mosquitto initialises. A write to a closed socket then fails
    // with EPIPE instead of killing the test process.
    signal(SIGPIPE, SIG_IGN);  // as the filter has it: a broken connection is an error, not an end
    mosquitto_lib_init();
  }

  // host_id "pc.example" sanitises to pc_example, which gives kBase and every expected topic
  // below.
  MqttConfig ConfigFor(const Broker& broker, std::string board = "hall") const {
    MqttConfig config;
    config.url = broker.Url();
    config.host_id = "pc.example";
    config.board = std::move(board);
    config.version = "9.9.9";
    return config;
  }

  ScratchDir scratch_;
  Reports reports_;
};

constexpr char kBase[] = "boardwatch/pc_example/hall";

// Every optional field is set, so States yields all five entity topics.
BoardState WatchedState() {
  BoardState state;
  state.reachable = true;
  state.motion = true;
  state.last_alarm = At(5);
  state.unannounced_losses = 3;
  state.address = "127.0.0.1:8888";
  return state;
}

TEST_F(MqttOutletTest, HomeAssistantFindsOneDeviceWithItsEntities) {
  Broker broker(scratch_.path(), "allow_anonymous true\n");
  // A board name with a space checks that topics and ids use hall_2 while the device name keeps
  // "hall 2".
  MqttConfig config = ConfigFor(broker, "hall 2");
  std::unique_ptr<Outlet> outlet = StartedOutlet(config, &reports_);
  outlet->Tell(WatchedState(), {});

  struct Expected {
    std::string_view component;
    std::string_view object;
    std::string_view device_class;  // empty: none
    std::string_view state_class;   // empty: none
  };
  const Expected kEntities[] = {
      {"binary_sensor", "motion", "motion", ""},
      {"binary_sensor", "reachable", "connectivity", ""},
      {"binary_sensor", "paused", "", ""},
      {"sensor", "last_alarm", "timestamp", ""},
      {"sensor", "unannounced_losses", "", "total_increasing"},
  };
  const std::string node = "boardwatch_pc_example_hall_2";
  Retained configs;
  // Configs arrive asynchronously, so this polls until exactly five are retained under
  // homeassistant/#, the discovery prefix MqttConfig ends up with here.
  ASSERT_TRUE(Eventually([&] {
    configs = RetainedUnder(broker.port(), "homeassistant/#");
    return configs.size() == std::size(kEntities);
  })) << configs.size();
  const Retained states = RetainedUnder(broker.port(), "boardwatch/#");
  for (const Expected& entity : kEntities) {
    SCOPED_TRACE(entity.object);
    const std::string topic = "homeassistant/" + std::string(entity.component) + "/" + node + "/" +
                              std::string(entity.object) + "/config";
    ASSERT_TRUE(configs.contains(topic));
    const Json json = Json::parse(configs[topic]);
    EXPECT_TRUE(json.at("name").is_string());
    EXPECT_EQ(json.at("unique_id"), node + "_" + std::string(entity.object));
    EXPECT_EQ(json.at("availability_topic"), "boardwatch/pc_example/hall_2/availability");
    EXPECT_EQ(json.at("payload_available"), "online");
    EXPECT_EQ(json.at("payload_not_available"), "offline");
    EXPECT_EQ(json.value("device_class", ""), entity.device_class);
    EXPECT_EQ(json.value("state_class", ""), entity.state_class);
    const bool binary = entity.component == "binary_sensor";
    EXPECT_EQ(json.value("payload_on", ""), binary ? "ON" : "");
    EXPECT_EQ(json.value("payload_off", ""), binary ? "OFF" : "");
    // Each config must carry the same device object, built around the sanitised node id and the
    // raw board name.
    EXPECT_EQ(json.at("device"), Json::parse(R"({"identifiers":["boardwatch_pc_example_hall_2"],
        "name":"hall 2","manufacturer":"The boardwatch authors","model":"boardwatch",
        "sw_version":"9.9.9"})"));
    // The state topic it names holds the entity's state.
    EXPECT_TRUE(states.contains(json.at("state_topic").get<std::string>()));
  }
  // Availability is retained as "online" while the outlet is connected.
  EXPECT_EQ(states.at("boardwatch/pc_example/hall_2/availability"), "online");
}

TEST_F(MqttOutletTest, StatesAreRetainedAsTheLatestTellHasThem) {
  Broker broker(scratch_.path(), "allow_anonymous true\n");
  BoardState fresh;
  // A default state: reachable and last_alarm unknown, motion and paused off, no losses.
  BoardState paused_and_lost = fresh;
  paused_and_lost.paused = true;
  paused_and_lost.reachable = false;
  paused_and_lost.unannounced_losses = 12;
  struct Case {
    std::string_view board;
    BoardState state;
    Retained expected;  // under boardwatch/pc_example/<board>/
  };
  // Each case uses its own board and so its own base topic, letting all three outlets share one
  // broker without overlapping.
  const Case kCases[] = {
      // Unknown: nothing for reachable and last_alarm.
      {"fresh", fresh, {{"motion", "OFF"}, {"paused", "OFF"}, {"unannounced_losses", "0"}}},
      {"watched",
       WatchedState(),
       {{"motion", "ON"},
        {"reachable", "ON"},
        {"paused", "OFF"},
        {"last_alarm", "2026-12-13T07:30:05+01:00"},
        {"unannounced_losses", "3"}}},
      {"paused",
       paused_and_lost,
       {{"motion", "OFF"}, {"reachable", "OFF"}, {"paused", "ON"}, {"unannounced_losses", "12"}}},
  };
  // Outlets are kept alive so every board stays connected while later cases and the change below
  // are checked.
  std::vector<std::unique_ptr<Outlet>> outlets;
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.board);
    outlets.push_back(StartedOutlet(ConfigFor(broker, std::string(test.board)), &reports_));
    outlets.back()->Tell(test.state, {});
    const std::string base = "boardwatch/pc_example/" + std::string(test.board) + "/";
    // Availability is expected alongside the case's states under the same base.
    Retained expected = {{base + "availability", "online"}};
    for (const auto& [object, payload] : test.expected) expected[base + object] = payload;
    EXPECT_EQ(RetainedSoon(broker.port(), base + "#", expected), expected);
  }
  // A change replaces what was retained.
  BoardState calm = WatchedState();
  calm.motion = false;
  calm.unannounced_losses = 4;
  // outlets[1] is the "watched" board.
  outlets[1]->Tell(calm, {});
  const std::string base = "boardwatch/pc_example/watched/";
  // Only motion and losses changed. The other entities keep their values, republished or still
  // retained.
  const Retained expected = {{base + "availability", "online"},
                             {base + "motion", "OFF"},
                             {base + "reachable", "ON"},
                             {base + "paused", "OFF"},
                             {base + "last_alarm", "2026-12-13T07:30:05+01:00"},
                             {base + "unannounced_losses", "4"}};
  EXPECT_EQ(RetainedSoon(broker.port(), base + "#", expected), expected);
}

TEST_F(MqttOutletTest, EventsArriveAsJsonInOrder) {
  Broker broker(scratch_.path(), "allow_anonymous true\n");
  Client subscriber(broker.port(), {std::string(kBase) + "/event"});
  std::unique_ptr<Outlet> outlet = StartedOutlet(ConfigFor(broker), &reports_);
  BoardState state = WatchedState();
  // A raw string: a literal backslash followed by x01, not a control byte, so the escaped
  // backslash must survive the round trip.
  state.address = R"(10.0.0.\x01:88)";
  const std::vector<Event> notices = {
      {At(1), kStart, state.address},
      {At(2), kMotionSeen, ""},
      {At(3), kBoardLost, R"(status=1 last="a \"b\" & c | 50% ^ d\\e")"},
  };
  outlet->Tell(state, notices);
  ASSERT_TRUE(subscriber.WaitFor([&](const std::vector<Delivery>& deliveries) {
    return deliveries.size() >= notices.size();
  }));
  const std::vector<Delivery> deliveries = subscriber.Deliveries();
  ASSERT_EQ(deliveries.size(), notices.size());
  for (std::size_t i = 0; i < notices.size(); ++i) {
    SCOPED_TRACE(i);
    // Events are published without the retained flag.
    EXPECT_FALSE(deliveries[i].retained);
    EXPECT_EQ(Json::parse(deliveries[i].payload), Json({{"event", notices[i].word},
                                                        {"time", TimeStamp(notices[i].time)},
                                                        {"board", "hall"},
                                                        {"address", state.address},
                                                        {"details", notices[i].details}}));
  }
}

TEST_F(MqttOutletTest, KilledProcessLeavesItsLastWillOffline) {
  Broker broker(scratch_.path(), "allow_anonymous true\n");
  const MqttConfig config = ConfigFor(broker);
  // A process of its own to kill, made before this one has other threads.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    std::unique_ptr<Outlet> outlet = MakeMqttOutlet(
        config, [](const std::string&) {}, &error);
    if (outlet) {
      outlet->Start();
      outlet->Tell(WatchedState(), {});
    }
    // The child stays connected for kPatience and then exits without destructors; the kill below
    // normally comes first.
    std::this_thread::sleep_for(kPatience);
    _exit(0);
  }
  Client subscriber(broker.port(), {std::string(kBase) + "/availability"});
  const auto last_is = [](std::string_view payload) {
    return [payload](const std::vector<Delivery>& deliveries) {
      return !deliveries.empty() && deliveries.back().payload == payload;
    };
  };
  // "online" is awaited before the kill but asserted only after the child is reaped, so a failure
  // never leaves the child running.
  const bool online = subscriber.WaitFor(last_is("online"));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(online);
  // The child never reached Stop, so "offline" can only be the broker publishing the last will.
  EXPECT_TRUE(subscriber.WaitFor(last_is("offline")));
}

TEST_F(MqttOutletTest, StopSendsWhatIsQueuedThenGoesOffline) {
  Broker broker(scratch_.path(), "allow_anonymous true\n");
  Client subscriber(broker.port(), {std::string(kBase) + "/#"});
  std::unique_ptr<Outlet> outlet = StartedOutlet(ConfigFor(broker), &reports_);
  // More than may be in flight at once.
  constexpr int kEvents = 50;
  std::vector<Event> notices;
  for (int i = 0; i < kEvents; ++i) notices.push_back({At(1), kMotionSeen, std::to_string(i)});
  // Waiting for "online" first means the events are told to a connected outlet, not one still
  // connecting.
  ASSERT_TRUE(subscriber.WaitFor([](const std::vector<Delivery>& deliveries) {
    return !deliveries.empty() && deliveries.back().payload == "online";
  }));
  outlet->Tell(WatchedState(), notices);
  // Stop with a deadline must flush every queued event before it publishes "offline".
  outlet->Stop(std::chrono::steady_clock::now() + kPatience);

  EXPECT_TRUE(subscriber.WaitFor([](const std::vector<Delivery>& deliveries) {
    return deliveries.back().payload == "offline";
  }));
  // Event details were 0 to 49 in the order told, so each event must arrive with the next number
  // and none may be missing.
  int next = 0;
  for (const Delivery& delivery : subscriber.Deliveries()) {
    if (delivery.topic != std::string(kBase) + "/event") continue;
    EXPECT_EQ(Json::parse(delivery.payload).at("details"), std::to_string(next));
    ++next;
  }
  EXPECT_EQ(next, kEvents);
}

// A listener on 127.0.0.1 whose queue of connections is full: the kernel
// drops further connection requests, so a connect to it hangs as one to a
// host that drops everything does.
class FullListener {
 public:
  FullListener() {
    port_.Listen(0);
    // The one connection the queue holds, never accepted.
    filler_ = port_.Connect();
  }
  // Releases the connection made in the constructor, which was never accepted.
  ~FullListener() { close(filler_); }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  std::string Url() const { return port_.MqttUrl(); }

 private:
  history_test::LoopbackPort port_;
  int filler_ = -1;
};

TEST_F(MqttOutletTest, StopLeavesBehindAConnectThatHangs) {
  const FullListener listener;
  MqttConfig config;
  config.url = listener.Url();
  config.host_id = "pc.example";
  config.board = "hall";
  // Outlives the test: the thread left behind may report once its connect fails.
  static Reports* const late_reports = new Reports;
  // The outlet's sink points at late_reports, so a report from the abandoned thread after the test
  // ends still has a live object.
  const std::unique_ptr<Outlet> outlet = StartedOutlet(config, late_reports);
  ASSERT_NE(outlet, nullptr);
  // The sleep makes Stop come while the connect hangs, not before it starts.
  std::this_thread::sleep_for(500ms);  // into the connect
  const auto asked = std::chrono::steady_clock::now();
  // The deadline is 100 ms; the check below only rules out waiting as long as the OS would.
  outlet->Stop(asked + 100ms);
  // Not the OS's two minutes of connection attempts.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
}

TEST_F(MqttOutletTest, HomeAssistantStartingAgainGetsEverythingAgain) {
  Broker broker(scratch_.path(), "allow_anonymous true\n");
  std::unique_ptr<Outlet> outlet = StartedOutlet(ConfigFor(broker), &reports_);
  outlet->Tell(WatchedState(), {});
  // Five configs, one availability topic and five states, since WatchedState has a value for every
  // entity.
  constexpr std::size_t kRetainedTopics = 5 + 1 + 5;  // configs, availability, states
  Retained before;
  ASSERT_TRUE(Eventually([&] {
    before = RetainedUnder(broker.port(), "#");
    return before.size() == kRetainedTopics;
  }));
  // Home Assistant's broker lost them all (a broker without persistence).
  Client home_assistant(broker.port(), {});
  // An empty retained payload deletes the retained message, which empties the broker as a restart
  // without persistence would.
  for (const auto& [topic, payload] : before) home_assistant.Publish(topic, "", true);
  // The broker is confirmed empty first, so everything retained afterwards comes from the outlet's
  // answer.
  ASSERT_TRUE(Eventually([&] { return RetainedUnder(broker.port(), "#").empty(); }));

  // A non-retained "online" on homeassistant/status, as Home Assistant publishes when it starts.
  home_assistant.Publish("homeassistant/status", "online", false);
  EXPECT_EQ(RetainedSoon(broker.port(), "#", before), before);
}

// Events the broker refuses (not authorised, as MQTT 5's acknowledgement
// says) or cannot take (larger than its packets may be) are owed as a gap;
// the events after them still go.
TEST_F(MqttOutletTest, EventsTheBrokerRefusesOrCannotTakeAreOwedAsAGap) {
  const std::string events = std::string(kBase) + "/event";
  const fs::path acl = scratch_.path() / "acl";
  // Every topic is allowed except the board's event topic, so states and configs still go through.
  WriteFile(acl, "topic readwrite #\ntopic deny " + events + "\n",
            fs::perms::owner_read | fs::perms::owner_write);
  // 4096 bytes of details cannot fit the 2048-byte packets of the "small" broker.
  const std::string large(4096, 'x');
  struct Case {
    std::string_view broker;
    std::string settings;
    std::vector<std::string> details;  // an event's each
    std::uint64_t lost;                // the first ones
  };
  // "refusing" has all three events denied: 3 lost, 0 arrive. "small" has the first two too large
  // and the empty third one fits: 2 lost, 1 arrives.
  const Case kCases[] = {
      {"refusing", "acl_file " + acl.string() + "\n", {"", "", ""}, 3},
      {"small", "max_packet_size 2048\n", {large, large, ""}, 2},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.broker);
    Broker broker(scratch_.path(), "allow_anonymous true\n" + test.settings);
    Client subscriber(broker.port(), {events});
    std::unique_ptr<Outlet> outlet = StartedOutlet(ConfigFor(broker), &reports_);
    std::vector<Event> notices;
    for (const std::string& details : test.details) {
      // Events get times At(1), At(2), At(3), so a gap over the first events starts at At(1).
      notices.push_back({At(static_cast<int>(notices.size()) + 1), kMotionSeen, details});
    }
    outlet->Tell(WatchedState(), notices);
    std::vector<Event> gaps;
    EXPECT_TRUE(Eventually([&] {
      // Refusals come back asynchronously, so this polls TakeGaps until the gap is owed.
      outlet->TakeGaps(At(59), &gaps);
      return !gaps.empty();
    }));
    // Exactly one gap event, counting test.lost events from At(1) and stamped with the time passed
    // to TakeGaps.
    EXPECT_EQ(gaps, std::vector<Event>({GapEvent(kMqttGap, "events", {test.lost, At(1)}, At(59))}));
    const std::size_t arriving = notices.size() - test.lost;
    if (arriving > 0) {
      EXPECT_TRUE(subscriber.WaitFor(
          [&](const std::vector<Delivery>& deliveries) { return deliveries.size() >= arriving; }));
    }
    // Exactly the events after the lost ones arrive, no more.
    EXPECT_EQ(subscriber.Deliveries().size(), arriving);
  }
}

// Home Assistant's status flooded with "online" for 6 s: the outlet answers
// the first request at once and the rest, the last among them, once with
// everything again as its 10 s are over, not thousands of times.
TEST_F(MqttOutletTest, RequestsForEverythingAgainAreAnsweredAtMostOnceInTenSeconds) {
  // The broker queues every request for its subscribers, however many.
  Broker broker(scratch_.path(), "allow_anonymous true\nmax_queued_messages 0\n");
  // One subscriber on both topics sees requests and answers interleaved in the broker's order.
  const std::string availability = std::string(kBase) + "/availability";
  const std::string status = "homeassistant/status";
  Client subscriber(broker.port(), {availability, status});
  std::unique_ptr<Outlet> outlet = StartedOutlet(ConfigFor(broker), &reports_);
  // The outlet's first "online" is its own connection, not an answer.
  ASSERT_TRUE(subscriber.WaitFor([](const std::vector<Delivery>& deliveries) {
    return !deliveries.empty() && deliveries.back().payload == "online";
  }));

  constexpr int kBursts = 50;
  constexpr int kRequestsPerBurst = 200;
  // 50 bursts of 200, one every 120 ms: 10000 requests over 6 s.
  constexpr auto kBurstEvery = 120ms;
  Client home_assistant(broker.port(), {});
  const auto flood_start = std::chrono::steady_clock::now();
  for (int burst = 0; burst < kBursts; ++burst) {
    for (int i = 0; i < kRequestsPerBurst; ++i) home_assistant.Publish(status, "online", false);
    // Sleeping until absolute times keeps the bursts from drifting later as publishing takes time.
    std::this_thread::sleep_until(flood_start + (burst + 1) * kBurstEvery);
  }
  // In the subscriber's order of messages: the requests, and the answers
  // after the first "online" (the connection's own).
  struct Tally {
    std::size_t requests = 0;
    std::size_t answers = 0;
    bool last_request_answered = false;
  };
  // Each request clears last_request_answered, and each "online" after the first counts as an
  // answer and sets it. For example, online, request, request, online gives 2 requests, 1 answer
  // and answered true.
  const auto tally = [&](const std::vector<Delivery>& deliveries) {
    Tally counted;
    bool connected = false;
    for (const Delivery& delivery : deliveries) {
      if (delivery.topic == status) {
        ++counted.requests;
        counted.last_request_answered = false;
      } else if (delivery.topic == availability && delivery.payload == "online") {
        // connected is false only for the first "online", so the connection's own one adds 0.
        counted.answers += connected;
        connected = true;
        counted.last_request_answered = true;
      }
    }
    return counted;
  };
  constexpr std::size_t kRequests = kBursts * kRequestsPerBurst;
  // Waits until all 10000 requests are seen and an answer has followed the last one.
  EXPECT_TRUE(subscriber.WaitFor([&](const std::vector<Delivery>& deliveries) {
    const Tally counted = tally(deliveries);
    return counted.requests == kRequests && counted.last_request_answered;
  }));
  const Tally counted = tally(subscriber.Deliveries());
  const auto answered_after = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - flood_start);
  std::printf("[ figures  ] %zu requests over %lld ms: %zu answers, the last one %lld ms in\n",
              counted.requests,
              static_cast<long long>((kBurstEvery * kBursts) / std::chrono::milliseconds(1)),
              counted.answers, static_cast<long long>(answered_after.count()));
  EXPECT_EQ(counted.requests, kRequests);
  EXPECT_TRUE(counted.last_request_answered);
  EXPECT_GE(counted.answers, 1u);
  // The first request is answered at once and the rest once after the 10 s window. The flood lasts
  // only 6 s, so a third answer is not allowed.
  EXPECT_LE(counted.answers, 2u);
}

TEST_F(MqttOutletTest, BrokerBackAfterAStopGetsTheQueueAndTheGapIsOwed) {
  // Persistence in the scratch directory keeps the retained messages and the subscriber's session
  // across the broker's restart.
  Broker broker(scratch_.path(), "allow_anonymous true\npersistence true\npersistence_location " +
                                     scratch_.path().string() + "/\n");
  // A session the broker keeps across its restart: what is published while
  // the subscriber is away still reaches it.
  Client subscriber(broker.port(), {std::string(kBase) + "/#"},
                    {.persistent_id = "boardwatch-test-subscriber"});
  std::unique_ptr<Outlet> outlet = StartedOutlet(ConfigFor(broker), &reports_);
  ASSERT_TRUE(subscriber.WaitFor([](const std::vector<Delivery>& deliveries) {
    return !deliveries.empty() && deliveries.back().payload == "online";
  }));

  // Once the broker stops, the outlet's first report must say it lost the broker at this URL.
  broker.Stop();
  ASSERT_TRUE(Eventually([&] { return !reports_.Lines().empty(); }));
  EXPECT_TRUE(reports_.Lines().front().starts_with("boardwatch-history: lost the MQTT broker at " +
                                                   broker.Url() + ": "))
      << reports_.Lines().front();
  const std::size_t seen_before = subscriber.Deliveries().size();
  // One more than the queue holds, and then four more.
  constexpr int kQueued = 100;
  constexpr int kDropped = 5;
  for (int i = 0; i < kQueued + kDropped; ++i) {
    // Times wrap modulo 60 to stay a valid second; the details carry the index 0 to 104.
    outlet->Tell(WatchedState(), {{At(i % 60), kMotionSeen, std::to_string(i)}});
  }
  std::vector<Event> gaps;
  // While the broker is down, nothing is owed yet.
  outlet->TakeGaps(At(59), &gaps);
  EXPECT_TRUE(gaps.empty()) << "owed only once the broker has the queue";

  broker.Start();
  const auto events_after = [&](const std::vector<Delivery>& deliveries) {
    std::vector<std::string> details;
    // Only deliveries after the restart count; seen_before marks where they start.
    for (std::size_t i = seen_before; i < deliveries.size(); ++i) {
      if (deliveries[i].topic == std::string(kBase) + "/event") {
        details.push_back(Json::parse(deliveries[i].payload).at("details"));
      }
    }
    return details;
  };
  EXPECT_TRUE(subscriber.WaitFor([&](const std::vector<Delivery>& deliveries) {
    return events_after(deliveries).size() >= kQueued;
  }));
  const std::vector<Delivery> deliveries = subscriber.Deliveries();
  const std::vector<std::string> details = events_after(deliveries);
  ASSERT_EQ(details.size(), static_cast<std::size_t>(kQueued));
  // The first 100 told arrive in order; the last 5 are dropped.
  for (int i = 0; i < kQueued; ++i) EXPECT_EQ(details[i], std::to_string(i));
  // "online" published anew, not the retained one of before the restart.
  bool online_again = false;
  for (std::size_t i = seen_before; i < deliveries.size(); ++i) {
    // A non-retained "online" is a live publish from the outlet's new session, not the persisted
    // retained copy.
    online_again |= deliveries[i].topic == std::string(kBase) + "/availability" &&
                    deliveries[i].payload == "online" && !deliveries[i].retained;
  }
  EXPECT_TRUE(online_again);

  ASSERT_TRUE(Eventually([&] {
    outlet->TakeGaps(At(59), &gaps);
    return !gaps.empty();
  }));
  ASSERT_EQ(gaps.size(), 1u);
  // The gap counts the 5 dropped events from the first one's time, At(100 % 60) = At(40).
  EXPECT_EQ(gaps[0], GapEvent(kMqttGap, "events", {kDropped, At(kQueued % 60)}, At(59)));
  // A second TakeGaps adds nothing, so gaps keeps its one entry.
  outlet->TakeGaps(At(59), &gaps);
  EXPECT_EQ(gaps.size(), 1u) << "owed once";
}

// Home Assistant's updates restart its broker: whether it was away for
// seconds or longer, the outlet reaches it again soon after it listens, its
// back-off grown or not. The restarted broker holds no retained message (no
// persistence), so an "online" can only come from the outlet's new session.
TEST_F(MqttOutletTest, LongBrokerBackIsReachedSoonAfterItListens) {
  constexpr auto kReachedAgainWithin = 10s;
  Broker broker(scratch_.path(), "allow_anonymous true\n");
  std::unique_ptr<Outlet> outlet = StartedOutlet(ConfigFor(broker), &reports_);
  const std::string availability = std::string(kBase) + "/availability";
  const auto online = [](const std::vector<Delivery>& deliveries) {
    return !deliveries.empty() && deliveries.back().payload == "online";
  };
  ASSERT_TRUE(Client(broker.port(), {availability}).WaitFor(online));
  // Two outages: the second is long enough for the reconnect back-off to have grown, if it grows.
  for (const std::chrono::seconds away : {5s, 20s}) {
    broker.Stop();
    std::this_thread::sleep_for(away);
    broker.Start();
    // The time is measured from the moment the broker listens again, not from its stop.
    const auto listening = std::chrono::steady_clock::now();
    // A new subscriber each round; without persistence, any "online" it sees was published after
    // the restart.
    Client subscriber(broker.port(), {availability});
    ASSERT_TRUE(subscriber.WaitFor(online)) << "away for " << away.count() << " s";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - listening);
    std::printf("broker away for %lld s: reached again %lld ms after it listened\n",
                static_cast<long long>(away.count()), static_cast<long long>(took.count()));
    EXPECT_LE(took, kReachedAgainWithin) << "away for " << away.count() << " s";
  }
}

TEST_F(MqttOutletTest, RefusedLoginIsReportedOnceAndRetried) {
  const fs::path passwords = scratch_.path() / "passwords";
  // -c recreates the file with watcher's password, then viewer is added. The file is made
  // owner-only and handed to the broker's user.
  const auto set_passwords = [&](std::string_view watcher_password) {
    RunTool({"mosquitto_passwd", "-b", "-c", passwords.string(), "watcher",
             std::string(watcher_password)});
    RunTool({"mosquitto_passwd", "-b", passwords.string(), "viewer", "look"});
    fs::permissions(passwords, fs::perms::owner_read | fs::perms::owner_write);
    GiveToBroker(passwords);
  };
  // The broker expects "right" while the credentials file below says "wrong", so each login is
  // refused.
  set_passwords("right");
  Broker broker(scratch_.path(),
                "allow_anonymous false\npassword_file " + passwords.string() + "\n");
  const fs::path credentials = scratch_.path() / "credentials";
  // The credentials file holds the user on its first line and the password on its second.
  WriteFile(credentials, "watcher\nwrong\n", fs::perms::owner_read | fs::perms::owner_write);
  MqttConfig config = ConfigFor(broker);
  config.credentials_file = credentials.string();
  std::unique_ptr<Outlet> outlet = StartedOutlet(config, &reports_);

  // Tried again, and refused again, without a second report.
  constexpr std::string_view kRefusal = "not authorised";
  ASSERT_TRUE(Eventually([&] {
    const std::string log = broker.Log();
    // find differs from rfind only when the refusal occurs at least twice, proving a retry. When
    // it is absent, both are npos.
    return log.find(kRefusal) != log.rfind(kRefusal);
  })) << broker.Log();
  // Retries that are refused again add no second report.
  ASSERT_EQ(reports_.CountStartingWith(kRefusedLogin), 1u);
  // MQTT 5's reason.
  EXPECT_EQ(reports_.Lines().front(), std::string(kRefusedLogin) + "Not authorized");

  // The broker now knows the password: the outlet's next try gets in.
  broker.Stop();
  // Watcher's password is now "wrong", matching the credentials file.
  set_passwords("wrong");
  broker.Start();
  // Anonymous access is off, so reading the retained availability needs the viewer login.
  const ClientOptions viewer = {.user = "viewer", .password = "look"};
  const std::string availability = std::string(kBase) + "/availability";
  EXPECT_EQ(RetainedSoon(broker.port(), availability, {{availability, "online"}}, viewer),
            Retained({{availability, "online"}}));
  // The successful login adds no refusal report.
  EXPECT_EQ(reports_.CountStartingWith(kRefusedLogin), 1u);
}

// A CA and a certificate for 127.0.0.1 signed by it, made with openssl.
fs::path MakeCertificates(const fs::path& dir, std::string_view name) {
  // Files are named <name>-ca.crt and so on. The returned dir/name is the prefix that callers
  // append these suffixes to.
  const fs::path ca = dir / (std::string(name) + "-ca.crt");
  const fs::path ca_key = dir / (std::string(name) + "-ca.key");
  const fs::path key = dir / (std::string(name) + "-server.key");
  const fs::path request = dir / (std::string(name) + "-server.csr");
  const fs::path certificate = dir / (std::string(name) + "-server.crt");
  const fs::path extensions = dir / (std::string(name) + "-server.ext");
  // An unencrypted (-nodes) EC key on the P-256 curve, for both the CA and the server.
  const std::vector<std::string> kKey = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> make_ca = {
      "openssl", "req",           "-x509", "-days",    "2", "-subj", "/CN=boardwatch test CA",
      "-keyout", ca_key.string(), "-out",  ca.string()};
  make_ca.insert(make_ca.end(), kKey.begin(), kKey.end());
  RunTool(make_ca);
  std::vector<std::string> make_request = {"openssl", "req",        "-subj", "/CN=127.0.0.1",
                                           "-keyout", key.string(), "-out",  request.string()};
  make_request.insert(make_request.end(), kKey.begin(), kKey.end());
  RunTool(make_request);
  WriteFile(extensions, "subjectAltName=IP:127.0.0.1\n",
            fs::perms::owner_read | fs::perms::owner_write);
  RunTool({"openssl", "x509", "-req", "-days", "2", "-in", request.string(), "-CA", ca.string(),
           "-CAkey", ca_key.string(), "-CAcreateserial", "-extfile", extensions.string(), "-out",
           certificate.string()});
  for (const fs::path& file : {ca, key, certificate}) {
    // others_read lets the broker, running as another user, read the files.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    GiveToBroker(file);
  }
  return dir / std::string(name);
}

TEST_F(MqttOutletTest, TlsBrokerIsReachedWithItsCaOnly) {
  // Two independent CAs: the broker's certificate is signed by ours, which theirs cannot verify.
  const std::string ours = MakeCertificates(scratch_.path(), "ours").string();
  const std::string theirs = MakeCertificates(scratch_.path(), "theirs").string();
  Broker broker(scratch_.path(), "allow_anonymous true\ncafile " + ours + "-ca.crt\ncertfile " +
                                     ours + "-server.crt\nkeyfile " + ours + "-server.key\n");
  // libmosquitto sets its TLS up at the first TLS connection and not safely
  // on two threads at once: this thread's first, before the outlet's.
  const ClientOptions trusting = {.ca_file = ours + "-ca.crt"};
  EXPECT_EQ(RetainedUnder(broker.port(), "#", trusting), Retained());
  struct Case {
    std::string_view board;
    std::string ca_file;
    bool reached;
  };
  // The doubting outlet trusts only the other CA, so the TLS handshake must fail.
  const Case kCases[] = {{"trusting", ours + "-ca.crt", true},
                         {"doubting", theirs + "-ca.crt", false}};
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.board);
    MqttConfig config = ConfigFor(broker, std::string(test.board));
    config.url = broker.Url("mqtts");
    config.ca_file = test.ca_file;
    // Each case has its own Reports, declared before its outlet so the outlet is destroyed first
    // and never reports into a freed object.
    Reports reports;
    std::unique_ptr<Outlet> outlet = StartedOutlet(config, &reports);
    if (test.reached) {
      const std::string availability = "boardwatch/pc_example/trusting/availability";
      EXPECT_EQ(RetainedSoon(broker.port(), availability, {{availability, "online"}}, trusting),
                Retained({{availability, "online"}}));
    } else {
      ASSERT_TRUE(Eventually([&] { return !reports.Lines().empty(); }));
      EXPECT_TRUE(
          reports.Lines().front().starts_with("boardwatch-history: cannot reach the "
                                              "MQTT broker at " +
                                              config.url + ": "))
          << reports.Lines().front();
    }
    // Reached: no report at all. Not reached: exactly one cannot-reach report, even though the
    // outlet keeps trying.
    EXPECT_EQ(reports.Lines().size(), test.reached ? 0u : 1u);
  }
}

// Test-only: a broker of MQTT 3.1.1 as far as a login goes. It refuses a
// login in MQTT 5 as such a broker does (CONNACK "unacceptable protocol
// version"), accepts one in 3.1.1 and hangs up at once, and notes the
// protocol level of each.
class Mqtt311LoginStub {
 public:
  Mqtt311LoginStub() {
    port_.Listen(kBacklog);
    // The thread accepts until the destructor sets stop_.
    thread_ = std::thread([this] { Serve(); });
  }
  ~Mqtt311LoginStub() {
    stop_ = true;
    thread_.join();
  }
  Mqtt311LoginStub(const Mqtt311LoginStub&) = delete;
  Mqtt311LoginStub& operator=(const Mqtt311LoginStub&) = delete;

  std::string Url() const { return port_.MqttUrl(); }
  std::vector<int> Levels() {
    std::lock_guard lock(mutex_);
    return levels_;
  }

 private:
  static constexpr int kBacklog = 4;
  static constexpr int kWaitMilliseconds = 100;
  // The CONNACK packet type byte.
  static constexpr unsigned char kConnack = 0x20;
  static constexpr unsigned char kAccepted = 0;
  static constexpr unsigned char kUnacceptableProtocolVersion = 1;

  void Serve() {
    while (!stop_) {
      const int client = port_.Accept(kWaitMilliseconds);
      if (client < 0) continue;
      if (const std::optional<int> level = ProtocolLevel(client)) {
        {
          std::lock_guard lock(mutex_);
          levels_.push_back(*level);
        }
        // CONNACK: type, remaining length 2, flags 0, then the return code. MQTT 3.1.1 is
        // accepted; anything else is refused with code 1.
        const unsigned char answer[] = {
            kConnack, 2, 0,
            *level == MQTT_PROTOCOL_V311 ? kAccepted : kUnacceptableProtocolVersion};
        // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE.
        send(client, answer, sizeof answer, MSG_NOSIGNAL);
      }
      // Even an accepted client is closed at once, so the outlet must reconnect, which gives the
      // later logins.
      close(client);
    }
  }

  // The protocol level of the CONNECT that comes first on client: the byte
  // after the fixed header (a type byte, then the remaining length in 1 to 4
  // bytes of 7 bits) and the protocol name ("MQTT" after its 2-byte length).
  std::optional<int> ProtocolLevel(int client) const {
    // The last length byte itself, the 2-byte name length and the 4 bytes of "MQTT". With one
    // length byte at index 1, the level is at index 8.
    constexpr std::size_t kFromLastLengthByte = 1 + 2 + 4;
    std::string bytes;
    for (;;) {
      std::size_t last_length_byte = 1;
      // A length byte with 0x80 set is followed by another, so this finds the last one among the
      // bytes read so far.
      while (last_length_byte < bytes.size() && (bytes[last_length_byte] & 0x80) != 0) {
        ++last_length_byte;
      }
      const std::size_t level_at = last_length_byte + kFromLastLengthByte;
      // The level is returned only once the bytes reach its offset; until then more is read.
      if (bytes.size() > level_at) return static_cast<unsigned char>(bytes[level_at]);
      pollfd ready{client, POLLIN, 0};
      char chunk[256];
      // A timeout just loops, so stop_ is checked every 100 ms. A poll error gives up on this
      // client.
      if (stop_ || poll(&ready, 1, kWaitMilliseconds) < 0) return std::nullopt;
      if ((ready.revents & POLLIN) == 0) continue;
      const ssize_t got = recv(client, chunk, sizeof chunk, 0);
      // The client closed or the read failed before the level arrived.
      if (got <= 0) return std::nullopt;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
  }

  history_test::LoopbackPort port_;
  // Atomic because the destructor sets it while Serve reads it on the other thread.
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::vector<int> levels_;
  std::thread thread_;
};

// A broker that refuses MQTT 5 gets MQTT 3.1.1 at once, and at every
// reconnect after; the outlet says so once.
TEST_F(MqttOutletTest, BrokerRefusingMqtt5GetsMqtt311AndTheBoundIsSaidLost) {
  Mqtt311LoginStub broker;
  MqttConfig config;
  config.url = broker.Url();
  config.host_id = "pc.example";
  config.board = "hall";
  std::unique_ptr<Outlet> outlet = StartedOutlet(config, &reports_);
  // The refused login, the one right after it, and the one after a reconnect.
  constexpr std::size_t kLogins = 3;
  EXPECT_TRUE(Eventually([&] { return broker.Levels().size() >= kLogins; }));
  // Destroying the outlet first means no further logins arrive while the levels are checked.
  outlet.reset();
  const std::vector<int> levels = broker.Levels();
  ASSERT_GE(levels.size(), kLogins);
  EXPECT_EQ(levels.front(), MQTT_PROTOCOL_V5);
  // Every login after the first is 3.1.1, so the outlet never goes back to trying MQTT 5.
  EXPECT_EQ(static_cast<std::size_t>(std::count(levels.begin(), levels.end(), MQTT_PROTOCOL_V311)),
            levels.size() - 1);
  const std::string fallback = "boardwatch-history: the MQTT broker at " + config.url +
                               " does not take MQTT 5: using MQTT 3.1.1, which cannot ask it to "
                               "hold back large messages (the broker's message_size_limit can)";
  EXPECT_EQ(reports_.CountStartingWith(fallback), 1u);
  ASSERT_FALSE(reports_.Lines().empty());
  // The fallback report is the first line, before any other report.
  EXPECT_EQ(reports_.Lines().front(), fallback);
}

TEST(MqttOutletConfig, UnusableConfigsAreRefusedWithTheReason) {
  ScratchDir scratch;
  const fs::path credentials = scratch.path() / "credentials";
  const fs::path open_credentials = scratch.path() / "open-credentials";
  const fs::path one_line = scratch.path() / "one-line";
  const fs::path large = scratch.path() / "large";
  const fs::path ca = scratch.path() / "ca.crt";
  const auto kPrivate = fs::perms::owner_read | fs::perms::owner_write;
  // Written with CRLF line endings, and the case using this file is accepted.
  WriteFile(credentials, "user\r\npassword\r\n", kPrivate);
  WriteFile(open_credentials, "user\npassword\n", kPrivate | fs::perms::others_read);
  WriteFile(one_line, "user\n", kPrivate);
  // A 2000-byte password puts the file over the 1024-byte limit.
  WriteFile(large, "user\n" + std::string(2000, 'p') + "\n", kPrivate);
  // Not a real certificate; the case using it expects the config to be accepted.
  WriteFile(ca, "a CA", kPrivate);
  struct Case {
    std::string url;
    std::string credentials_file;
    std::string ca_file;
    std::string error;  // a part of it; empty: accepted
  };
  const std::string kBadUrl = "URL must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
  const std::string kCaRule = "an mqtts:// URL needs the CA file";
  // Refused URLs include ports 0 and 65536, an empty port, a path, a user and password, and a
  // 300-byte host.
  const Case kCases[] = {
      {"mqtt://127.0.0.1", "", "", ""},
      {"mqtt://broker.example:1884", credentials.string(), "", ""},
      {"mqtts://127.0.0.1:65535", "", ca.string(), ""},
      {"http://127.0.0.1", "", "", kBadUrl},
      {"mqtt://", "", "", kBadUrl},
      {"mqtt://127.0.0.1:0", "", "", kBadUrl},
      {"mqtt://127.0.0.1:65536", "", "", kBadUrl},
      {"mqtt://127.0.0.1:", "", "", kBadUrl},
      {"mqtt://127.0.0.1/topic", "", "", kBadUrl},
      {"mqtt://user:pw@127.0.0.1", "", "", kBadUrl},
      {"mqtt://" + std::string(300, 'a'), "", "", kBadUrl},
      {"mqtt://127.0.0.1", open_credentials.string(), "", "is open to others"},
      {"mqtt://127.0.0.1", one_line.string(), "", "must hold two lines"},
      {"mqtt://127.0.0.1", large.string(), "", "is larger than 1024 bytes"},
      {"mqtt://127.0.0.1", (scratch.path() / "missing").string(), "",
       "cannot read the MQTT credentials file"},
      {"mqtt://127.0.0.1", scratch.path().string(), "", "is not a regular file"},
      {"mqtts://127.0.0.1", "", "", kCaRule},
      {"mqtt://127.0.0.1", "", ca.string(), kCaRule},
      {"mqtts://127.0.0.1", "", (scratch.path() / "missing").string(),
       "cannot read the MQTT CA file"},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.url + " " + test.credentials_file + " " + test.ca_file);
    MqttConfig config{.url = test.url,
                      .credentials_file = test.credentials_file,
                      .ca_file = test.ca_file,
                      .host_id = "pc",
                      .board = "hall",
                      .version = "1"};
    std::string error;
    const std::unique_ptr<Outlet> outlet = MakeMqttOutlet(config, &error);
    // The outlet is null exactly when an error is expected. For accepted cases, test.error is
    // empty and find returns 0, so the next check passes whatever error holds.
    EXPECT_EQ(outlet == nullptr, !test.error.empty());
    EXPECT_NE(error.find(test.error), std::string::npos) << error;
    // The reason must fit on one line.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace history
