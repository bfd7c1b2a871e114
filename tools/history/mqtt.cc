#include "history/mqtt.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "history/mqtt_messages.h"

namespace history {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPlainScheme = "mqtt://";
constexpr std::string_view kTlsScheme = "mqtts://";
constexpr int kPlainPort = 1883;
constexpr int kTlsPort = 8883;
constexpr int kMaxPort = 65535;
constexpr std::size_t kMaxPortDigits = 5;
constexpr std::size_t kMaxUrlLength = 300;
constexpr std::size_t kMaxCredentialsBytes = 1024;

// Event notices waiting for the broker; more are dropped and counted.
constexpr std::size_t kMaxQueuedEvents = 100;
// Messages published and not yet acknowledged; the rest wait in the queue.
constexpr std::size_t kMaxInFlight = 20;
constexpr int kQos = 1;
constexpr int kKeepAliveSeconds = 30;
// How long one wait for the network lasts: new notices are published at the
// latest this much after they were told.
constexpr int kLoopMilliseconds = 100;
// A connection whose broker has not answered the login by then is given up.
constexpr auto kLoginTimeout = 20s;
// Attempts to reach the broker again wait 1 s, doubling up to 5 s: a broker
// back from a restart (Home Assistant's updates restart theirs) is reached
// within 5 s of listening, at the cost of one refused connect each 5 s while
// it is away.
constexpr std::chrono::milliseconds kFirstRetry = 1s;
constexpr std::chrono::milliseconds kLongestRetry = 5s;
// The largest packet the outlet takes from the broker, announced at login
// (MQTT 5): a broker that keeps to the protocol drops a larger message for
// this client instead of sending it, so that a huge retained message on Home
// Assistant's status topic cannot fill the filter's memory. What the outlet
// receives (Home Assistant's status, acknowledgements) is a few bytes.
constexpr std::uint32_t kMaxIncomingPacket = 64 * 1024;
// Home Assistant's requests for everything again are answered at most once
// in this time; the last request within it is answered as it ends.
constexpr auto kRepublishInterval = 10s;
constexpr std::string_view kProgram = "boardwatch-history: ";

struct Broker {
  bool tls = false;
  std::string host;
  int port = 0;
};

struct Credentials {
  std::string user;
  std::string password;
};

bool IsHostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

std::optional<int> ParsePort(std::string_view digits) {
  if (digits.empty() || digits.size() > kMaxPortDigits) return std::nullopt;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port == 0 || port > kMaxPort) return std::nullopt;
  return port;
}

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT]: a host name or IPv4 address,
// nothing else (no user, path or query).
std::optional<Broker> ParseBrokerUrl(std::string_view url) {
  if (url.size() > kMaxUrlLength) return std::nullopt;
  Broker broker;
  if (url.starts_with(kTlsScheme)) {
    broker.tls = true;
    url.remove_prefix(kTlsScheme.size());
  } else if (url.starts_with(kPlainScheme)) {
    url.remove_prefix(kPlainScheme.size());
  } else {
    return std::nullopt;
  }
  const std::size_t colon = url.find(':');
  broker.host = std::string(url.substr(0, colon));
  if (broker.host.empty() || !std::all_of(broker.host.begin(), broker.host.end(), IsHostByte)) {
    return std::nullopt;
  }
  if (colon == std::string_view::npos) {
    broker.port = broker.tls ? kTlsPort : kPlainPort;
    return broker;
  }
  const std::optional<int> port = ParsePort(url.substr(colon + 1));
  if (!port) return std::nullopt;
  broker.port = *port;
  return broker;
}

// An open descriptor of the regular file at path, or -1 with what is wrong
// in *error.
int OpenRegularFile(const std::string& path, std::string_view what, struct stat* about,
                    std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read the " + std::string(what) + " " + path + ": " + std::strerror(errno);
    return -1;
  }
  if (fstat(fd, about) != 0 || !S_ISREG(about->st_mode)) {
    *error = "the " + std::string(what) + " " + path + " is not a regular file";
    close(fd);
    return -1;
  }
  return fd;
}

// The whole of a file that holds a secret: its owner's (others have no
// access) and small.
std::optional<std::string> ReadPrivateFile(const std::string& path, std::string_view what,
                                           std::string* error) {
  struct stat about {};
  const int fd = OpenRegularFile(path, what, &about, error);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  if ((about.st_mode & S_IRWXO) != 0) {
    *error = "the " + std::string(what) + " " + path +
             " is open to others: make it its owner's only (chmod 600)";
  } else if (static_cast<std::size_t>(about.st_size) > kMaxCredentialsBytes) {
    *error = "the " + std::string(what) + " " + path + " is larger than " +
             std::to_string(kMaxCredentialsBytes) + " bytes";
  } else {
    std::string text(static_cast<std::size_t>(about.st_size), '\0');
    const ssize_t got = read(fd, text.data(), text.size());
    if (got < 0 || static_cast<std::size_t>(got) != text.size()) {
      *error = "cannot read the " + std::string(what) + " " + path;
    } else {
      bytes = std::move(text);
    }
  }
  close(fd);
  return bytes;
}

bool IsReadableFile(const std::string& path, std::string_view what, std::string* error) {
  struct stat about {};
  const int fd = OpenRegularFile(path, what, &about, error);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The next line of text from at, without its LF or CR LF.
std::string_view NextLine(std::string_view text, std::size_t* at) {
  const std::size_t end = std::min(text.find('\n', *at), text.size());
  std::string_view line = text.substr(*at, end - *at);
  *at = std::min(end + 1, text.size());
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::optional<Credentials> ReadCredentials(const std::string& path, std::string* error) {
  constexpr std::string_view kWhat = "MQTT credentials file";
  const std::optional<std::string> text = ReadPrivateFile(path, kWhat, error);
  if (!text) return std::nullopt;
  std::size_t at = 0;
  Credentials credentials;
  credentials.user = NextLine(*text, &at);
  const bool has_second_line = at < text->size();
  credentials.password = NextLine(*text, &at);
  if (credentials.user.empty() || !has_second_line || at < text->size()) {
    *error = "the " + std::string(kWhat) + " " + path +
             " must hold two lines: the user, then the password";
    return std::nullopt;
  }
  return credentials;
}

// What a failed libmosquitto call says, errno read right after it.
std::string Reason(int result) {
  if (result == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(result);
}

// MQTT 5's reason codes from this on say a refusal; those of MQTT 3.1.1's
// CONNACK are below it, so one test of a login refusal serves both.
constexpr int kFirstRefusalCode = 128;

bool IsLoginRefusal(int connack) {
  return connack == CONNACK_REFUSED_BAD_USERNAME_PASSWORD ||
         connack == CONNACK_REFUSED_NOT_AUTHORIZED || connack == MQTT_RC_BAD_USERNAME_OR_PASSWORD ||
         connack == MQTT_RC_NOT_AUTHORIZED;
}

std::string ConnackText(int connack) {
  return connack >= kFirstRefusalCode ? mosquitto_reason_string(connack)
                                      : mosquitto_connack_string(connack);
}

// MQTT 5's CONNECT properties for the outlet: the largest packet it takes.
struct PropertiesFree {
  void operator()(mosquitto_property* list) const { mosquitto_property_free_all(&list); }
};
using Properties = std::unique_ptr<mosquitto_property, PropertiesFree>;

Properties IncomingPacketBound() {
  mosquitto_property* list = nullptr;
  mosquitto_property_add_int32(&list, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaxIncomingPacket);
  return Properties(list);
}

void ReportOnStandardError(const std::string& line) {
  const std::string whole = line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

// An event notice on its way to the broker, with its place in the order told
// and its time, for the gap line should it never get there.
struct PendingEvent {
  std::uint64_t number = 0;
  LocalTime time;
  MqttMessage message;
};

// Event notices that never reached the broker, dated by the first of them
// told, whatever the order they are found lost in.
class LostEvents {
 public:
  void Add(std::uint64_t number, const LocalTime& time) {
    if (loss_.count == 0 || number < first_number_) {
      first_number_ = number;
      loss_.since = time;
    }
    ++loss_.count;
  }
  bool Empty() const { return loss_.count == 0; }
  // The loss so far; none is left.
  Loss Take() { return std::exchange(loss_, {}); }

 private:
  Loss loss_;
  std::uint64_t first_number_ = 0;
};

// The broker connection and what waits for it: everything the outlet's
// thread uses, shared with the thread, so that a thread still blocked in a
// connect when the filter ends can be left behind with what it needs.
class Connection {
 public:
  Connection(Broker broker, std::optional<Credentials> credentials, std::string ca_file,
             MqttBoardMessages messages, std::string url, MqttReport report)
      : broker_(std::move(broker)),
        credentials_(std::move(credentials)),
        ca_file_(std::move(ca_file)),
        messages_(std::move(messages)),
        url_(std::move(url)),
        report_(std::move(report)) {}

  void Tell(const BoardState& state, const std::vector<Event>& notices) {
    std::lock_guard lock(mutex_);
    state_ = state;
    // Queued or dropped, they are not with the broker yet.
    if (!notices.empty()) drained_ = false;
    for (const Event& notice : notices) {
      const std::uint64_t number = told_++;
      if (events_.size() >= kMaxQueuedEvents) {
        dropped_.Add(number, notice.time);
      } else {
        events_.push_back({number, notice.time, messages_.EventMessage(notice, state)});
      }
    }
  }

  // The drops are owed once the broker has the queue, or once the outlet has
  // stopped and will send nothing more.
  void TakeGaps(const LocalTime& now, std::vector<Event>* gaps) {
    std::lock_guard lock(mutex_);
    if ((!drained_ && !ended_) || dropped_.Empty()) return;
    gaps->push_back(GapEvent(kMqttGap, "events", dropped_.Take(), now));
  }

  // The thread's whole work, then a note that it is over.
  void RunToTheEnd() {
    Run();
    std::lock_guard lock(mutex_);
    finished_ = true;
    wake_.notify_all();
  }

  // Asks the thread to send what is queued until deadline, then end; true
  // once it has ended by wait_until. The events not delivered by then are
  // dropped.
  bool Stop(SteadyClock::time_point deadline, SteadyClock::time_point wait_until) {
    std::unique_lock lock(mutex_);
    if (!stopping_) deadline_ = deadline;
    stopping_ = true;
    wake_.notify_all();
    const bool finished = wake_.wait_until(lock, wait_until, [this] { return finished_; });
    DropUndelivered();
    return finished;
  }

 private:
  enum class Trouble { kNone, kUnreachable, kRefused };

  // Guarded. The events in flight or queued join those dropped; a thread
  // left behind (in a connect, see kStopSlack) finds none to send.
  void DropUndelivered() {
    for (const auto& [id, event] : events_in_flight_) dropped_.Add(event.number, event.time);
    for (const PendingEvent& event : events_) dropped_.Add(event.number, event.time);
    events_in_flight_.clear();
    events_.clear();
    ended_ = true;
  }

  // The outlet's thread: connects, serves the connection until it breaks or
  // the outlet stops, and waits a growing time before each new attempt.
  void Run() {
    std::chrono::milliseconds retry = kFirstRetry;
    while (!StopAsked()) {
      if (Connect()) {
        retry = kFirstRetry;
        Serve();
      }
      CloseHandle();
      if (!WaitBeforeRetry(retry)) break;
      retry = std::min(retry * 2, kLongestRetry);
    }
  }

  bool StopAsked() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Queued work is over: the outlet stops and its deadline has come, or
  // nothing is left to send.
  bool StopDue() {
    std::lock_guard lock(mutex_);
    return stopping_ && (drained_ || SteadyClock::now() >= deadline_);
  }

  // False when the outlet stops meanwhile.
  bool WaitBeforeRetry(std::chrono::milliseconds retry) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, retry, [this] { return stopping_; });
  }

  // A new handle logged in to the broker; false after a failure (reported).
  // A broker that refuses MQTT 5 is asked again at once with MQTT 3.1.1,
  // which the outlet keeps to from then on.
  bool Connect() {
    std::optional<std::string> failure = LogIn();
    if (!logged_in_ && protocol_ == MQTT_PROTOCOL_V5 &&
        connack_refusal_ == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION) {
      FallBackToMqtt311();
      CloseHandle();
      failure = LogIn();
    }
    if (logged_in_) {
      trouble_ = Trouble::kNone;
      return true;
    }
    ReportFailedLogin(failure);
    return false;
  }

  // Opens a new handle and waits for the broker's answer to its login; why
  // the connection failed, if it did.
  std::optional<std::string> LogIn() {
    OpenHandle();
    const Properties bound = protocol_ == MQTT_PROTOCOL_V5 ? IncomingPacketBound() : nullptr;
    const int result = mosquitto_connect_bind_v5(handle_, broker_.host.c_str(), broker_.port,
                                                 kKeepAliveSeconds, nullptr, bound.get());
    if (result != MOSQ_ERR_SUCCESS) return Reason(result);
    const SteadyClock::time_point give_up = SteadyClock::now() + kLoginTimeout;
    std::optional<std::string> failure;
    while (!logged_in_ && !connack_refusal_ && !failure && !StopAsked() &&
           SteadyClock::now() < give_up) {
      failure = Loop();
    }
    return failure;
  }

  // Said once: from here on a huge message can reach the outlet whole.
  void FallBackToMqtt311() {
    protocol_ = MQTT_PROTOCOL_V311;
    report_(std::string(kProgram) + "the MQTT broker at " + url_ +
            " does not take MQTT 5: using MQTT 3.1.1, which cannot ask it to hold back large "
            "messages (the broker's message_size_limit can)");
  }

  // One wait for the network and what came; why the connection failed, if it did.
  std::optional<std::string> Loop() {
    const int result = mosquitto_loop(handle_, kLoopMilliseconds, 1);
    if (result == MOSQ_ERR_SUCCESS) return std::nullopt;
    return Reason(result);
  }

  void ReportFailedLogin(const std::optional<std::string>& failure) {
    if (connack_refusal_ && IsLoginRefusal(*connack_refusal_)) {
      ReportTrouble(Trouble::kRefused,
                    "MQTT broker refused the login: " + ConnackText(*connack_refusal_));
    } else if (connack_refusal_) {
      ReportTrouble(Trouble::kUnreachable, "MQTT broker at " + url_ + " refused the connection: " +
                                               ConnackText(*connack_refusal_));
    } else if (failure) {
      ReportTrouble(Trouble::kUnreachable,
                    "cannot reach the MQTT broker at " + url_ + ": " + *failure);
    } else if (!StopAsked()) {
      ReportTrouble(Trouble::kUnreachable,
                    "the MQTT broker at " + url_ + " did not answer the login");
    }
  }

  // One report per episode of trouble of one kind; a login ends the episode.
  void ReportTrouble(Trouble trouble, const std::string& what) {
    if (trouble_ == trouble) return;
    trouble_ = trouble;
    report_(std::string(kProgram) + what);
  }

  // Publishes while logged in, until the connection breaks or the stop is due.
  void Serve() {
    session_owed_ = true;
    republish_asked_ = false;  // the new session answers it
    published_states_.clear();
    const std::string status_topic = messages_.HomeAssistantStatusTopic();
    std::optional<std::string> failure;
    if (mosquitto_subscribe(handle_, nullptr, status_topic.c_str(), kQos) != MOSQ_ERR_SUCCESS) {
      failure = Reason(MOSQ_ERR_CONN_LOST);
    }
    while (!failure) {
      if (!PublishOwed()) {
        failure = Reason(MOSQ_ERR_CONN_LOST);
        break;
      }
      NoteDrained(!session_owed_ && in_flight_.empty());
      if (StopDue()) return;
      failure = Loop();
    }
    ReportTrouble(Trouble::kUnreachable, "lost the MQTT broker at " + url_ + ": " + *failure);
  }

  void NoteDrained(bool nothing_in_flight) {
    std::lock_guard lock(mutex_);
    drained_ = nothing_in_flight && events_.empty();
  }

  // What is owed, in order, as far as the bound on messages in flight lets:
  // the discovery configs and "online", the states that changed, the events.
  // False when the connection failed.
  bool PublishOwed() {
    AnswerRepublishRequest();
    if (session_owed_) {
      std::vector<MqttMessage> session = messages_.DiscoveryConfigs();
      session.push_back({messages_.AvailabilityTopic(), std::string(kMqttOnline)});
      if (!in_flight_.empty() && in_flight_.size() + session.size() > kMaxInFlight) return true;
      for (const MqttMessage& message : session) {
        if (!Publish(message)) return false;
      }
      session_owed_ = false;
    }
    return PublishStates() && PublishEvents();
  }

  // Home Assistant asked for everything again: it is owed once the last
  // answer is kRepublishInterval old.
  void AnswerRepublishRequest() {
    if (!republish_asked_) return;
    const SteadyClock::time_point now = SteadyClock::now();
    if (last_republish_ && now < *last_republish_ + kRepublishInterval) return;
    republish_asked_ = false;
    last_republish_ = now;
    session_owed_ = true;
    published_states_.clear();
  }

  bool PublishStates() {
    std::optional<BoardState> state;
    {
      std::lock_guard lock(mutex_);
      state = state_;
    }
    if (!state) return true;
    for (const MqttMessage& message : messages_.States(*state)) {
      std::string& published = published_states_[message.topic];
      if (published == message.payload) continue;
      if (in_flight_.size() >= kMaxInFlight) return true;
      if (!Publish(message)) return false;
      published = message.payload;
    }
    return true;
  }

  bool PublishEvents() {
    while (in_flight_.size() < kMaxInFlight) {
      PendingEvent event;
      {
        std::lock_guard lock(mutex_);
        if (events_.empty()) return true;
        event = std::move(events_.front());
        events_.pop_front();
      }
      int id = 0;
      const int result = PublishWithId(event.message, &id);
      std::lock_guard lock(mutex_);
      // Larger than the broker takes (it said so at login): never sent.
      if (result == MOSQ_ERR_OVERSIZE_PACKET) {
        dropped_.Add(event.number, event.time);
        continue;
      }
      events_in_flight_.emplace_back(id, std::move(event));
      if (result != MOSQ_ERR_SUCCESS) return false;
    }
    return true;
  }

  bool Publish(const MqttMessage& message) {
    int id = 0;
    return PublishWithId(message, &id) == MOSQ_ERR_SUCCESS;
  }

  // Publishes message with its id in *id; libmosquitto's result.
  int PublishWithId(const MqttMessage& message, int* id) {
    const int result = mosquitto_publish(handle_, id, message.topic.c_str(),
                                         static_cast<int>(message.payload.size()),
                                         message.payload.data(), kQos, message.retained);
    if (result == MOSQ_ERR_SUCCESS) in_flight_.insert(*id);
    return result;
  }

  void OpenHandle() {
    handle_ = mosquitto_new(messages_.ClientId().c_str(), true, this);
    mosquitto_int_option(handle_, MOSQ_OPT_PROTOCOL_VERSION, protocol_);
    logged_in_ = false;
    connack_refusal_.reset();
    const std::string availability = messages_.AvailabilityTopic();
    mosquitto_will_set(handle_, availability.c_str(), static_cast<int>(kMqttOffline.size()),
                       kMqttOffline.data(), kQos, true);
    if (credentials_) {
      mosquitto_username_pw_set(handle_, credentials_->user.c_str(),
                                credentials_->password.c_str());
    }
    if (broker_.tls) {
      mosquitto_tls_set(handle_, ca_file_.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    mosquitto_connect_callback_set(handle_, &Connection::OnConnect);
    mosquitto_publish_v5_callback_set(handle_, &Connection::OnPublish);
    mosquitto_message_callback_set(handle_, &Connection::OnMessage);
  }

  // Leaves without a goodbye, so the broker publishes the last will. Events
  // not acknowledged go back to the queue's front, to be sent again.
  void CloseHandle() {
    mosquitto_destroy(handle_);
    handle_ = nullptr;
    logged_in_ = false;
    in_flight_.clear();
    std::lock_guard lock(mutex_);
    drained_ = false;
    for (auto event = events_in_flight_.rbegin(); event != events_in_flight_.rend(); ++event) {
      events_.push_front(std::move(event->second));
    }
    events_in_flight_.clear();
  }

  static Connection& Of(void* outlet) { return *static_cast<Connection*>(outlet); }

  static void OnConnect(mosquitto*, void* outlet, int connack) {
    if (connack == 0) {
      Of(outlet).logged_in_ = true;
    } else {
      Of(outlet).connack_refusal_ = connack;
    }
  }

  // The broker has the message, or with MQTT 5 may say it refused it (not
  // authorised, too large): an event so refused is lost.
  static void OnPublish(mosquitto*, void* outlet, int id, int reason, const mosquitto_property*) {
    Connection& self = Of(outlet);
    self.in_flight_.erase(id);
    std::lock_guard lock(self.mutex_);
    const auto event = std::find_if(self.events_in_flight_.begin(), self.events_in_flight_.end(),
                                    [id](const auto& in_flight) { return in_flight.first == id; });
    if (event == self.events_in_flight_.end()) return;
    if (reason >= kFirstRefusalCode) self.dropped_.Add(event->second.number, event->second.time);
    self.events_in_flight_.erase(event);
  }

  // Home Assistant started again: it has forgotten what is not retained
  // and may have lost the retained configs, so they are all sent again.
  static void OnMessage(mosquitto*, void* outlet, const mosquitto_message* message) {
    Connection& self = Of(outlet);
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   static_cast<std::size_t>(message->payloadlen));
    if (message->topic == self.messages_.HomeAssistantStatusTopic() && payload == kMqttOnline) {
      self.republish_asked_ = true;
    }
  }

  const Broker broker_;
  const std::optional<Credentials> credentials_;
  const std::string ca_file_;  // mqtts: the CA that signed the broker's certificate
  const MqttBoardMessages messages_;
  const std::string url_;
  const MqttReport report_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<BoardState> state_;  // the latest told; guarded by mutex_
  std::uint64_t told_ = 0;           // event notices told so far; guarded by mutex_
  std::deque<PendingEvent> events_;  // guarded by mutex_; see kMaxQueuedEvents
  // Published, by id, in order, and not yet acknowledged; guarded by mutex_.
  std::deque<std::pair<int, PendingEvent>> events_in_flight_;
  LostEvents dropped_;  // guarded by mutex_
  // Logged in, and nothing queued or in flight; guarded by mutex_.
  bool drained_ = false;
  bool stopping_ = false;             // guarded by mutex_
  SteadyClock::time_point deadline_;  // guarded by mutex_
  bool finished_ = false;             // the thread's work is over; guarded by mutex_
  bool ended_ = false;                // the outlet has stopped: nothing more is sent; guarded

  // The outlet's thread's own (the callbacks run on it, within mosquitto_loop).
  mosquitto* handle_ = nullptr;
  int protocol_ = MQTT_PROTOCOL_V5;  // MQTT 3.1.1 once the broker refused 5
  bool logged_in_ = false;
  std::optional<int> connack_refusal_;
  Trouble trouble_ = Trouble::kNone;
  bool session_owed_ = false;                              // the discovery configs and "online"
  bool republish_asked_ = false;                           // by Home Assistant, not yet answered
  std::optional<SteadyClock::time_point> last_republish_;  // the last answer's
  std::map<std::string, std::string> published_states_;    // topic to payload, this session
  std::set<int> in_flight_;                                // ids not yet acknowledged
};

// A connect blocks until the broker answers or the OS gives up, which for a
// host that drops everything takes about two minutes: a stop waits this much
// past its deadline, then leaves the thread to end with the process.
constexpr std::chrono::seconds kStopSlack{1};

class MqttOutlet final : public Outlet {
 public:
  explicit MqttOutlet(std::shared_ptr<Connection> connection)
      : connection_(std::move(connection)) {}
  ~MqttOutlet() override { Stop(SteadyClock::now()); }

  void Start() override {
    if (!thread_.joinable())
      thread_ = std::thread([connection = connection_] { connection->RunToTheEnd(); });
  }
  void Tell(const BoardState& state, const std::vector<Event>& notices) override {
    connection_->Tell(state, notices);
  }
  void TakeGaps(const LocalTime& now, std::vector<Event>* gaps) override {
    connection_->TakeGaps(now, gaps);
  }
  void Stop(SteadyClock::time_point deadline) override {
    if (!thread_.joinable()) return;
    if (connection_->Stop(deadline, deadline + kStopSlack)) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

 private:
  const std::shared_ptr<Connection> connection_;
  std::thread thread_;
};

}  // namespace

const std::string_view kMqttUsage =
    "  --mqtt URL            also publish to the MQTT broker at URL, mqtt://HOST[:PORT]\n"
    "                        (1883) or mqtts://HOST[:PORT] (TLS, 8883), with Home\n"
    "                        Assistant's discovery: one device per board. MQTT 5,\n"
    "                        taking no message over 64 KiB (a broker that refuses\n"
    "                        5 gets 3.1.1, said once, with no such bound); Home\n"
    "                        Assistant's requests for everything again answered\n"
    "                        at most once in 10 s\n"
    "  --mqtt-credentials FILE\n"
    "                        log in with the user on FILE's line 1 and the password\n"
    "                        on line 2; refused when others may read FILE\n"
    "  --mqtt-ca FILE        with mqtts://, the CA that signed the broker's certificate\n"
    "  --mqtt-prefix PREFIX  Home Assistant's discovery prefix (homeassistant)\n"
    "  --mqtt-host HOSTID    this PC in topics and ids (default: its host name)\n";

std::string DefaultMqttHostId() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::unique_ptr<Outlet> MakeMqttOutlet(const MqttConfig& config, std::string* error) {
  return MakeMqttOutlet(config, ReportOnStandardError, error);
}

std::unique_ptr<Outlet> MakeMqttOutlet(const MqttConfig& config, MqttReport report,
                                       std::string* error) {
  const std::optional<Broker> broker = ParseBrokerUrl(config.url);
  if (!broker) {
    *error = "the MQTT broker's URL must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (" +
             std::to_string(kMaxUrlLength) + " bytes at most)";
    return nullptr;
  }
  if (config.board.empty() || config.board.size() > kMaxMqttIdLength || config.host_id.empty() ||
      config.host_id.size() > kMaxMqttIdLength) {
    *error = "the board name and the MQTT host id must have 1 to " +
             std::to_string(kMaxMqttIdLength) + " bytes";
    return nullptr;
  }
  if (!IsValidDiscoveryPrefix(config.discovery_prefix)) {
    *error = "the MQTT discovery prefix must be topic levels of A-Z a-z 0-9 _ - split by /";
    return nullptr;
  }
  std::optional<Credentials> credentials;
  if (!config.credentials_file.empty()) {
    credentials = ReadCredentials(config.credentials_file, error);
    if (!credentials) return nullptr;
  }
  if (broker->tls != !config.ca_file.empty()) {
    *error =
        "an mqtts:// URL needs the CA file that signed the broker's certificate, and only "
        "mqtts:// takes one";
    return nullptr;
  }
  if (broker->tls && !IsReadableFile(config.ca_file, "MQTT CA file", error)) return nullptr;
  static std::once_flag library_ready;
  std::call_once(library_ready, [] { mosquitto_lib_init(); });
  return std::make_unique<MqttOutlet>(std::make_shared<Connection>(
      *broker, std::move(credentials), config.ca_file,
      MqttBoardMessages(config.discovery_prefix, config.host_id, config.board, config.version),
      config.url, std::move(report)));
}

}  // namespace history
