// The MQTT outlet: the board's states and events on an MQTT broker, with
// Home Assistant's discovery, so that a board shows up there as a device
// with its entities. Only in builds with libmosquitto (Linux, BOARDWATCH_MQTT);
// the others, Windows' among them, refuse --mqtt with the reason.
//
// One thread of the outlet's own owns the connection: it connects (and
// reconnects with a back-off of 1 s doubling to 5 s), publishes and reads
// the acknowledgements; Tell and TakeGaps only queue and read under a lock.
// On every connect it publishes the discovery configs, "online" on the
// availability topic and the states (all retained), then the queued events;
// again when Home Assistant asks, at most once in 10 s. The broker publishes
// the last will, "offline", when the connection breaks without a goodbye
// (the process is killed, the network fails).
//
// It logs in with MQTT 5 and takes no message over 64 KiB, which a broker
// that keeps to the protocol then holds back; a broker that refuses MQTT 5
// gets MQTT 3.1.1, without that bound (reported once). Every event notice
// that does not reach the broker (dropped from the full queue, refused or too
// large for it, still queued when the outlet stops) is owed as an mqtt-gap.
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

// The --help text of the MQTT options; in a build without MQTT, lines that
// say so.
extern const std::string_view kMqttUsage;

// This machine's host name, the default host id; "localhost" when it has none.
std::string DefaultMqttHostId();

// One line about the broker, without a line end, for the outlet's own
// thread to report (a refused login, a broker out of reach).
using MqttReport = std::function<void(const std::string& line)>;

// An outlet for config whose reports go to standard error; null, with a
// one-line reason in *error, when the config cannot work: a URL not of the
// form above, a credentials file that is missing, unreadable, malformed or
// open to others, mqtts without a readable CA file or a CA file without mqtts.
std::unique_ptr<Outlet> MakeMqttOutlet(const MqttConfig& config, std::string* error);
// The same with the reports going to report, called on the outlet's thread.
std::unique_ptr<Outlet> MakeMqttOutlet(const MqttConfig& config, MqttReport report,
                                       std::string* error);

}  // namespace history
