/*
 * Builds, as plain strings, each MQTT message one board's outlet publishes: Home Assistant
 * discovery configs, retained per-entity states and non-retained events, plus the availability and
 * Home Assistant status topics. The kEntities table drives both DiscoveryConfigs and States, so an
 * entity's config names the same topic, base_ + "/" + object, that States later fills, and States
 * keeps the table's order. JSON is assembled by hand: JsonString quotes and escapes text, and
 * JsonObject joins escaped keys with values that must already be JSON. The constructor sanitises
 * host and board once into base_ and node_id_, which every later call reads.
 */
#include "history/mqtt_messages.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace history {
namespace {

constexpr std::string_view kTopicRoot = "boardwatch";
constexpr std::string_view kEventObject = "event";
constexpr std::string_view kOn = "ON";
constexpr std::string_view kOff = "OFF";

// The same kOn and kOff are announced as payload_on and payload_off in DiscoveryConfigs, so state
// payloads and configs stay in step.
std::string OnOff(bool on) { return std::string(on ? kOn : kOff); }

// What Home Assistant shows of a board: one entity per object.
struct Entity {
  std::string_view object;     // the last level of its state topic
  std::string_view component;  // Home Assistant's platform
  std::string_view name;
  std::string_view device_class;                           // empty: none applies
  std::string_view state_class;                            // empty: none
  // A nullopt result means the state does not know the value yet; States then publishes nothing
  // for the entity, so whatever the broker retained stays.
  std::optional<std::string> (*value)(const BoardState&);  // none: publish nothing
};

constexpr std::string_view kBinarySensor = "binary_sensor";

// States publishes in this order. Each entry adds one config topic and one state topic, and the
// tests expect exactly these five, with these components and classes.
constexpr Entity kEntities[] = {
    {"motion", kBinarySensor, "Motion", "motion", "",
     [](const BoardState& s) -> std::optional<std::string> { return OnOff(s.motion); }},
    {"reachable", kBinarySensor, "Reachable", "connectivity", "",
     [](const BoardState& s) -> std::optional<std::string> {
       // Unknown reachability publishes nothing rather than OFF.
       if (!s.reachable) return std::nullopt;
       return OnOff(*s.reachable);
     }},
    {"paused", kBinarySensor, "Supervision paused", "", "",
     [](const BoardState& s) -> std::optional<std::string> { return OnOff(s.paused); }},
    {"last_alarm", "sensor", "Last alarm", "timestamp", "",
     [](const BoardState& s) -> std::optional<std::string> {
       if (!s.last_alarm) return std::nullopt;
       // For At(5) with offset 3600 the tests expect 2026-12-13T07:30:05+01:00.
       return TimeStamp(*s.last_alarm);
     }},
    {"unannounced_losses", "sensor", "Unannounced losses", "", "total_increasing",
     [](const BoardState& s) -> std::optional<std::string> {
       return std::to_string(s.unannounced_losses);
     }},
};

// Only ASCII letters, digits, '_' and '-' pass. '/', '+', '#', '.', spaces and each byte of a
// multi-byte UTF-8 character fail, so a sanitised id cannot add topic levels or wildcards.
bool IsIdByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// A JSON object from keys and values that are JSON already.
std::string JsonObject(const std::vector<std::pair<std::string_view, std::string>>& members) {
  std::string json = "{";
  for (const auto& [key, value] : members) {
    // json is just "{" (size 1) until the first member, so every member but the first gets a
    // leading comma. Values go in unescaped: callers pass JsonString output or a complete JSON
    // value such as "[...]".
    if (json.size() > 1) json += ',';
    json += JsonString(key);
    json += ':';
    json += value;
  }
  json += '}';
  return json;
}

}  // namespace

std::string SanitiseMqttId(std::string_view id) {
  // One output byte per input byte: "pc.example" becomes "pc_example", and "hall 2" becomes
  // "hall_2".
  std::string sanitised(id);
  for (char& c : sanitised) {
    if (!IsIdByte(c)) c = '_';
  }
  return sanitised;
}

bool IsValidDiscoveryPrefix(std::string_view prefix) {
  // Rejects empty and overlong prefixes and a '/' at either end. Because only '/' and id bytes
  // pass the loop, the wildcards '+' and '#' are also rejected.
  if (prefix.empty() || prefix.size() > kMaxDiscoveryPrefixLength) return false;
  if (prefix.front() == '/' || prefix.back() == '/') return false;
  for (char c : prefix) {
    if (c != '/' && !IsIdByte(c)) return false;
  }
  return true;
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20 || byte > 0x7e) {
      char escaped[8];
      // The output is always six characters plus the terminator, which fits the 8-byte buffer.
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += c;
    }
  }
  json += '"';
  return json;
}

MqttBoardMessages::MqttBoardMessages(std::string_view discovery_prefix, std::string_view host_id,
                                     std::string_view board, std::string_view version)
    : prefix_(discovery_prefix),
      board_(board),
      base_(std::string(kTopicRoot) + "/" + SanitiseMqttId(host_id) + "/" + SanitiseMqttId(board)),
      node_id_(std::string(kTopicRoot) + "_" + SanitiseMqttId(host_id) + "_" +
               SanitiseMqttId(board)),
      version_(version) {}

// prefix_ is used as given. With "homeassistant" this gives homeassistant/status, where the tests
// publish "online".
std::string MqttBoardMessages::HomeAssistantStatusTopic() const { return prefix_ + "/status"; }

std::string MqttBoardMessages::AvailabilityTopic() const { return base_ + "/availability"; }

std::vector<MqttMessage> MqttBoardMessages::DiscoveryConfigs() const {
  // Every entity config embeds this one device object, so Home Assistant groups them under one
  // device. The name keeps the unsanitised board_, e.g. "hall 2".
  const std::string device = JsonObject({
      {"identifiers", std::string("[").append(JsonString(node_id_)).append("]")},
      {"name", JsonString(board_)},
      {"manufacturer", JsonString("The boardwatch authors")},
      {"model", JsonString("boardwatch")},
      {"sw_version", JsonString(version_)},
  });
  std::vector<MqttMessage> configs;
  for (const Entity& entity : kEntities) {
    std::vector<std::pair<std::string_view, std::string>> members = {
        {"name", JsonString(entity.name)},
        {"unique_id", JsonString(node_id_ + "_" + std::string(entity.object))},
        {"state_topic", JsonString(base_ + "/" + std::string(entity.object))},
        {"availability_topic", JsonString(AvailabilityTopic())},
        {"payload_available", JsonString(kMqttOnline)},
        {"payload_not_available", JsonString(kMqttOffline)},
        {"device", device},
    };
    // Empty class fields mean the key is left out altogether, not sent as an empty string.
    if (!entity.device_class.empty()) {
      members.emplace_back("device_class", JsonString(entity.device_class));
    }
    if (!entity.state_class.empty()) {
      members.emplace_back("state_class", JsonString(entity.state_class));
    }
    if (entity.component == kBinarySensor) {
      members.emplace_back("payload_on", JsonString(kOn));
      members.emplace_back("payload_off", JsonString(kOff));
    }
    // Topic <prefix>/<component>/<node_id>/<object>/config, e.g.
    // homeassistant/binary_sensor/boardwatch_pc_example_hall_2/motion/config. The message is
    // retained by MqttMessage's default.
    configs.push_back({prefix_ + "/" + std::string(entity.component) + "/" + node_id_ + "/" +
                           std::string(entity.object) + "/config",
                       JsonObject(members)});
  }
  return configs;
}

std::vector<MqttMessage> MqttBoardMessages::States(const BoardState& state) const {
  std::vector<MqttMessage> states;
  for (const Entity& entity : kEntities) {
    // Entities without a value are skipped, so a default BoardState yields only motion, paused and
    // unannounced_losses.
    if (std::optional<std::string> value = entity.value(state)) {
      states.push_back({base_ + "/" + std::string(entity.object), std::move(*value)});
    }
  }
  return states;
}

MqttMessage MqttBoardMessages::EventMessage(const Event& event, const BoardState& state) const {
  // This uses the states' base with the object "event". The trailing false marks the message not
  // retained, so a subscriber that joins later is not handed an old event.
  return {base_ + "/" + std::string(kEventObject),
          JsonObject({
              {"event", JsonString(event.word)},
              {"time", JsonString(TimeStamp(event.time))},
              {"board", JsonString(board_)},
              {"address", JsonString(state.address)},
              {"details", JsonString(event.details)},
          }),
          false};
}

}  // namespace history
