// The MQTT outlet (see notices.h), with Home Assistant discovery.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "history/notices.h"

namespace history {

struct MqttConfig {
  std::string url;               // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
  std::string credentials_file;  // empty: anonymous; else line 1 user, line 2 password
  std::string ca_file;           // mqtts only: the CA that signed the broker's certificate
  std::string discovery_prefix = "homeassistant";
  std::string host_id;  // names this host in topics and ids (see DefaultMqttHostId)
  std::string board;    // names the board
  std::string version;  // the program's, shown on the device
};

// The --help text of the MQTT options; in a build without MQTT, a line that
// says so.
extern const std::string_view kMqttUsage;

std::string DefaultMqttHostId();

// The outlet, or none with *error set (a bad URL, a credentials file that
// cannot be read or that others can read, a build without MQTT).
std::unique_ptr<Outlet> MakeMqttOutlet(const MqttConfig& config, std::string* error);

}  // namespace history
