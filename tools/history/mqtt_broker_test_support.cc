/*
 * Runs a real mosquitto process and libmosquitto subscribers for the MQTT tests. Broker writes a
 * config whose first line is a loopback listener on a chosen port, followed by the test's
 * settings. It then spawns mosquitto with all its output going to broker.log, and waits until the
 * log says it is running or the process ends. Client subscribes from its connect callback on
 * libmosquitto's thread and counts the acknowledgements, so its constructor returns only once the
 * broker holds every filter. Deliveries are appended under a mutex and read as copies, and
 * RetainedUnder uses a probe topic to mark where the retained messages end.
 */
#include "history/mqtt_broker_test_support.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "history/loopback_port_test.h"

// Passed to posix_spawnp so the broker inherits the test's environment.
extern char** environ;

namespace history::broker_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPollEvery = 20ms;
constexpr char kLoopback[] = "127.0.0.1";
constexpr char kBrokerUser[] = "mosquitto";
constexpr char kProbeTopic[] = "boardwatch-test/probe";
constexpr int kKeepAliveSeconds = 30;

}  // namespace

// done is checked before the deadline, so a condition that already holds succeeds even with zero
// patience; otherwise it polls every 20 ms.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(kPollEvery);
  }
  return true;
}

void GiveToBroker(const fs::path& path) {
  // Only root can chown; without root, or without a mosquitto user, the file keeps its owner.
  if (geteuid() != 0) return;
  if (const passwd* user = getpwnam(kBrokerUser)) {
    ASSERT_EQ(chown(path.c_str(), user->pw_uid, user->pw_gid), 0) << path;
  }
}

void WriteFile(const fs::path& path, std::string_view text, fs::perms mode) {
  // The temporary stream closes at the end of this statement, so the text is flushed before the
  // mode is set.
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
  GiveToBroker(path);
}

// The port is released when free goes out of scope, so another process may take it before the
// broker binds; the Broker constructor retries for that. A zero port fails the test but is still
// returned.
std::uint16_t FreePort() {
  const history_test::LoopbackPort free;
  EXPECT_NE(free.port(), 0) << "no loopback port to be had";
  return free.port();
}

ScratchDir::ScratchDir() {
  // mkdtemp fills in the XXXXXX inside pattern's buffer; mode 0755 lets both the test and the
  // broker's user enter and list the directory.
  std::string pattern = (fs::temp_directory_path() / "boardwatch-mqtt-XXXXXX").string();
  path_ = mkdtemp(pattern.data());
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  GiveToBroker(path_);
}

ScratchDir::~ScratchDir() {
  // Any KEEP value, even an empty one, keeps the directory.
  if (!std::getenv("KEEP")) {
    fs::remove_all(path_);
  } else {
    std::printf("kept %s\n", path_.c_str());
  }
}

Broker::Broker(const fs::path& dir, std::string_view settings) : dir_(dir) {
  // A free port can be taken by another between its choice and the
  // broker's start: then another is chosen.
  constexpr int kPortChoices = 3;
  bool running = false;
  // Each attempt rewrites mosquitto.conf for the new port, so the final file matches the final
  // port.
  for (int choice = 0; choice < kPortChoices && !running; ++choice) {
    port_ = FreePort();
    WriteFile(dir_ / "mosquitto.conf",
              "listener " + std::to_string(port_) + " " + kLoopback + "\n" + std::string(settings),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    running = Launch();
  }
  EXPECT_TRUE(running) << Log();
}

Broker::~Broker() { Stop(); }

void Broker::Start() { ASSERT_TRUE(Launch()) << Log(); }

void Broker::Stop() {
  // pid_ is zero after a stop or a failed launch, so Stop and the destructor may both run.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Reaping waits for the exit, so Start can launch again on the same port afterwards.
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

std::string Broker::Url(std::string_view scheme) const {
  return std::string(scheme) + "://" + kLoopback + ":" + std::to_string(port_);
}

std::string Broker::Log() const { return ReadFile(dir_ / "broker.log"); }

// True once the broker runs with its listener open; false when it ended.
bool Broker::Launch() {
  // broker.log is appended across launches; only text past this offset counts, or a previous
  // launch's " running" would end the wait at once.
  const std::size_t log_before = Log().size();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (dir_ / "broker.log").string();
  // stdout opens broker.log for appending and stderr is duplicated onto it, so everything
  // mosquitto reports lands in one file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const std::string config = (dir_ / "mosquitto.conf").string();
  const char* argv[] = {"mosquitto", "-c", config.c_str(), nullptr};
  const int spawned =
      posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  bool ended = false;
  const bool settled = Eventually([&] {
    // A broker that exits (for instance because its port was taken) is reaped here and pid_ is
    // cleared below, so Stop never signals a stale pid.
    ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
    return ended || Log().find(" running", log_before) != std::string::npos;
  });
  if (ended) pid_ = 0;
  // On a timeout pid_ stays set, so the destructor still stops the process.
  return settled && !ended;
}

Client::Client(std::uint16_t port, std::vector<std::string> filters, ClientOptions options)
    : filters_(std::move(filters)), options_(std::move(options)) {
  const bool persistent = !options_.persistent_id.empty();
  // With a persistent id the broker keeps the session (clean session off); without one,
  // libmosquitto picks an id and the session must be clean.
  handle_ = mosquitto_new(persistent ? options_.persistent_id.c_str() : nullptr, !persistent, this);
  if (!options_.user.empty()) {
    mosquitto_username_pw_set(handle_, options_.user.c_str(), options_.password.c_str());
  }
  if (!options_.ca_file.empty()) {
    mosquitto_tls_set(handle_, options_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
  }
  mosquitto_connect_callback_set(handle_, &Client::OnConnect);
  mosquitto_message_callback_set(handle_, &Client::OnMessage);
  mosquitto_subscribe_callback_set(handle_, &Client::OnSubscribe);
  // A fixed 1 s reconnect delay with no back-off brings the client back soon after a broker
  // restart.
  mosquitto_reconnect_delay_set(handle_, 1, 1, false);
  EXPECT_EQ(mosquitto_connect(handle_, kLoopback, port, kKeepAliveSeconds), MOSQ_ERR_SUCCESS);
  mosquitto_loop_start(handle_);
  // Messages published before the broker has the subscription never reach
  // the client: a test would miss them when the machine is slow.
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(mutex_);
    return subscriptions_taken_ >= filters_.size();
  })) << "the broker did not take the subscriptions";
}

Client::~Client() {
  mosquitto_disconnect(handle_);
  // The disconnect ends the loop, so the thread is joined without being forced.
  mosquitto_loop_stop(handle_, false);
  mosquitto_destroy(handle_);
}

void Client::Publish(const std::string& topic, std::string_view payload, bool retained) {
  mosquitto_publish(handle_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                    payload.data(), 1, retained);
}

std::vector<Delivery> Client::Deliveries() {
  std::lock_guard lock(mutex_);
  // A copy, so callers read without the lock while the loop thread keeps appending.
  return deliveries_;
}

bool Client::WaitFor(const std::function<bool(const std::vector<Delivery>&)>& done) {
  return Eventually([&] { return done(Deliveries()); });
}

void Client::OnConnect(mosquitto* handle, void* client, int connack) {
  const Client& self = *static_cast<Client*>(client);
  // On a refused connect nothing is subscribed, and the constructor then waits out its whole
  // patience.
  if (connack != 0) return;
  for (const std::string& filter : self.filters_) {
    mosquitto_subscribe(handle, nullptr, filter.c_str(), 1);
  }
  if (!self.options_.probe.empty()) {
    // Sent after the subscribe requests on the same connection, so it returns after the broker has
    // sent the retained messages for the filters.
    mosquitto_publish(handle, nullptr, self.options_.probe.c_str(), 0, nullptr, 1, false);
  }
}

void Client::OnSubscribe(mosquitto*, void* client, int, int, const int*) {
  Client& self = *static_cast<Client*>(client);
  std::lock_guard lock(self.mutex_);
  ++self.subscriptions_taken_;
}

void Client::OnMessage(mosquitto*, void* client, const mosquitto_message* message) {
  Client& self = *static_cast<Client*>(client);
  std::lock_guard lock(self.mutex_);
  // The payload is copied by its length because MQTT payloads carry no terminator.
  self.deliveries_.push_back({message->topic,
                              std::string(static_cast<const char*>(message->payload),
                                          static_cast<std::size_t>(message->payloadlen)),
                              message->retain});
}

// The broker sends the retained messages as it takes the subscription, so
// they come before the probe subscribed and published after it.
Retained RetainedUnder(std::uint16_t port, const std::string& filter, ClientOptions options) {
  // options is a copy, so setting probe leaves the caller's options unchanged; the probe topic is
  // also subscribed so that the probe comes back.
  options.probe = kProbeTopic;
  Client client(port, {filter, options.probe}, options);
  const auto is_probe = [&](const Delivery& delivery) { return delivery.topic == options.probe; };
  const bool probed = client.WaitFor([&](const std::vector<Delivery>& deliveries) {
    return std::any_of(deliveries.begin(), deliveries.end(), is_probe);
  });
  EXPECT_TRUE(probed) << "the probe never came back";
  Retained retained;
  for (const Delivery& delivery : client.Deliveries()) {
    // Example: deliveries [config A (retained), live B, probe, config C] give {A}, since B is not
    // retained and C comes after the probe.
    if (is_probe(delivery)) break;
    if (delivery.retained) retained[delivery.topic] = delivery.payload;
  }
  return retained;
}

Retained RetainedSoon(std::uint16_t port, const std::string& filter, const Retained& expected,
                      const ClientOptions& options) {
  Retained seen;
  // Each poll uses a new client because the broker sends retained messages only when a
  // subscription is made.
  Eventually([&] {
    seen = RetainedUnder(port, filter, options);
    return seen == expected;
  });
  return seen;
}

}  // namespace history::broker_testing
