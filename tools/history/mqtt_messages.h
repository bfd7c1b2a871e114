// What the MQTT outlet publishes for one board: its topics, Home Assistant's
// discovery configs, the board's states and its events as JSON.
//
// Portable: no OS calls and no MQTT library; the outlet (mqtt.cc) sends them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "history/events.h"
#include "history/notices.h"

namespace history {

// The longest host id and board name taken, before sanitising.
inline constexpr std::size_t kMaxMqttIdLength = 64;
// The longest discovery prefix taken.
inline constexpr std::size_t kMaxDiscoveryPrefixLength = 128;

// The id as topics and Home Assistant's ids take it: every byte outside
// [A-Za-z0-9_-] becomes '_'.
std::string SanitiseMqttId(std::string_view id);

// A discovery prefix is a topic of one or more levels without wildcards.
bool IsValidDiscoveryPrefix(std::string_view prefix);

// Text as a JSON string with its quotes: quote, backslash and every byte
// outside printable ASCII escaped.
std::string JsonString(std::string_view text);

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained = true;

  bool operator==(const MqttMessage&) const = default;
};

// The availability payloads: the last will says "offline".
inline constexpr std::string_view kMqttOnline = "online";
inline constexpr std::string_view kMqttOffline = "offline";

// The messages of one board, seen from one host.
class MqttBoardMessages {
 public:
  // host_id and board as given (sanitised here); version: the program's.
  MqttBoardMessages(std::string_view discovery_prefix, std::string_view host_id,
                    std::string_view board, std::string_view version);

  // A client id of its own for each board on each host.
  const std::string& ClientId() const { return node_id_; }
  // Home Assistant announces its own start here with "online".
  std::string HomeAssistantStatusTopic() const;
  std::string AvailabilityTopic() const;

  // One retained config per entity.
  std::vector<MqttMessage> DiscoveryConfigs() const;
  // The retained state of each entity the board's state has a value for, in
  // the order of the configs.
  std::vector<MqttMessage> States(const BoardState& state) const;
  // An event, not retained: {"event","time","board","address","details"}.
  MqttMessage EventMessage(const Event& event, const BoardState& state) const;

 private:
  std::string prefix_;
  std::string board_;    // as given, for the device's name and the events
  std::string base_;     // boardwatch/<host>/<board>
  std::string node_id_;  // boardwatch_<host>_<board>
  std::string version_;
};

}  // namespace history
