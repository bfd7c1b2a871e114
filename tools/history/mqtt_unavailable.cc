// The MQTT outlet where the build has no MQTT library (Windows: Debian has no
// MinGW build of libmosquitto; Linux: configured without it, see
// BOARDWATCH_MQTT): every --mqtt is refused with the reason, and supervision
// goes on without it.
#include "history/mqtt.h"

namespace history {

// Why this build has none, as --help says it.
#ifdef _WIN32
#define HISTORY_NO_MQTT_REASON "there is no Windows build of the MQTT library it\n  would need"
#else
#define HISTORY_NO_MQTT_REASON "it was built without libmosquitto, the MQTT\n  library"
#endif

const std::string_view kMqttUsage = "  This build has no MQTT (" HISTORY_NO_MQTT_REASON
                                    "): use --hook, whose program may pass events on to a broker\n"
                                    "  (mosquitto_pub) or any other service.\n";

std::string DefaultMqttHostId() { return {}; }

std::unique_ptr<Outlet> MakeMqttOutlet(const MqttConfig&, std::string* error) {
  *error = "this build has no MQTT: --mqtt is left out (use --hook)";
  return nullptr;
}

}  // namespace history
