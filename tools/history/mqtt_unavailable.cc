// The MQTT outlet where the build has no MQTT library (Windows: Debian has no
// MinGW build of libmosquitto): every --mqtt is refused with the reason, and
// supervision goes on without it.
#include "history/mqtt.h"

namespace history {

const std::string_view kMqttUsage =
    "  This build has no MQTT (there is no Windows build of the MQTT library it\n"
    "  would need): use --hook, whose program may pass events on to a broker\n"
    "  (mosquitto_pub) or any other service.\n";

std::string DefaultMqttHostId() { return {}; }

std::unique_ptr<Outlet> MakeMqttOutlet(const MqttConfig&, std::string* error) {
  *error = "this build has no MQTT: --mqtt is left out (use --hook)";
  return nullptr;
}

}  // namespace history
