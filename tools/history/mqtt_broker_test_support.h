// A real mosquitto broker for the MQTT tests, started on a free loopback port
// of its own with the test's settings, and subscribers of the tests' own on
// libmosquitto's threads: for the outlet's tests and for those of the whole
// filter. Test-only: no shipped program links it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

struct mosquitto;
struct mosquitto_message;

namespace history::broker_testing {

// How long "soon" may take: a bound instead of never.
inline constexpr std::chrono::seconds kPatience{20};

// Polls done until it holds, for at most patience.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience);

using testing_support::ReadFile;
// Writes text to path with mode, and gives the file to the broker's user.
void WriteFile(const std::filesystem::path& path, std::string_view text,
               std::filesystem::perms mode);
// Running as root, the broker drops to its own user: what it reads or writes
// must be that user's.
void GiveToBroker(const std::filesystem::path& path);

// A loopback TCP port free at the time of asking.
std::uint16_t FreePort();

// A fresh directory the broker may use, removed at the end unless KEEP is
// set in the environment.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// mosquitto on a loopback port of its own, with settings added to its
// listener, and its log (everything it reports) in dir/broker.log.
class Broker {
 public:
  Broker(const std::filesystem::path& dir, std::string_view settings);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Again on the same port.
  void Start();
  void Stop();

  std::uint16_t port() const { return port_; }
  // scheme://127.0.0.1:PORT
  std::string Url(std::string_view scheme = "mqtt") const;
  std::string Log() const;

 private:
  bool Launch();

  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = 0;
};

struct Delivery {
  std::string topic;
  std::string payload;
  bool retained = false;
};

struct ClientOptions {
  std::string user = {};
  std::string password = {};
  std::string ca_file = {};
  std::string persistent_id = {};  // a session the broker keeps while the client is away
  std::string probe = {};          // a topic published to right after subscribing
};

// A subscriber on a thread of libmosquitto's, reconnecting by itself; it
// keeps every message it receives, in order.
class Client {
 public:
  // Returns once the broker has taken every filter's subscription, so what is
  // published from then on reaches the client.
  Client(std::uint16_t port, std::vector<std::string> filters, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Publish(const std::string& topic, std::string_view payload, bool retained);
  std::vector<Delivery> Deliveries();
  // Polls the deliveries until done holds, for at most kPatience.
  bool WaitFor(const std::function<bool(const std::vector<Delivery>&)>& done);

 private:
  static void OnConnect(mosquitto* handle, void* client, int connack);
  static void OnMessage(mosquitto*, void* client, const mosquitto_message* message);
  static void OnSubscribe(mosquitto*, void* client, int, int, const int*);

  const std::vector<std::string> filters_;
  const ClientOptions options_;
  mosquitto* handle_;
  std::mutex mutex_;
  std::vector<Delivery> deliveries_;
  std::size_t subscriptions_taken_ = 0;  // counted again after a reconnect
};

// Topic to payload.
using Retained = std::map<std::string, std::string>;

// The retained messages under filter, all of them.
Retained RetainedUnder(std::uint16_t port, const std::string& filter, ClientOptions options = {});
// Polls until the retained messages under filter are expected; returns the
// last seen.
Retained RetainedSoon(std::uint16_t port, const std::string& filter, const Retained& expected,
                      const ClientOptions& options = {});

}  // namespace history::broker_testing
