// The packet codec on arbitrary bytes. The input is read two ways: as a
// received packet, and (when short enough) as a payload to frame.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "link/packet.h"

namespace {

// Payloads whose packet stays within the decoder's limit.
constexpr std::size_t kMaxRoundTripPayload = MAXPACKETLEN - 3;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decoder reads a packet of exactly 3 characters as too short, so the
// empty payload's own packet "#03" needs one trailing byte to be accepted.
std::string decodable(std::string packet) {
  if (packet.size() == 3) packet.push_back('X');
  return packet;
}

void checkAcceptedPacket(const std::string& packet, const std::string& payload) {
  FUZZ_CHECK(packet.size() >= 4);
  FUZZ_CHECK(isDigit(packet[1]) && isDigit(packet[2]));
  const std::size_t declared = static_cast<std::size_t>((packet[1] - '0') * 10 + packet[2] - '0');
  FUZZ_CHECK(declared >= MINPACKETLEN && declared <= MAXPACKETLEN);
  FUZZ_CHECK(declared <= packet.size());
  FUZZ_CHECK(payload == packet.substr(3, declared - 3));

  // Framing the payload again gives back exactly the declared part.
  std::string reframed;
  p2a_i_encodePacket(payload, reframed);
  FUZZ_CHECK(reframed == packet.substr(0, declared));
  std::string again;
  FUZZ_CHECK(p2a_i_decodePacket(decodable(reframed), again));
  FUZZ_CHECK(again == payload);
}

void checkRoundTrip(const std::string& payload) {
  std::string packet;
  p2a_i_encodePacket(payload, packet);
  FUZZ_CHECK(packet.size() == payload.size() + 3);
  FUZZ_CHECK(packet.substr(3) == payload);
  // Whatever follows the declared length is neither checked nor copied.
  std::string decoded;
  FUZZ_CHECK(p2a_i_decodePacket(decodable(packet) + payload, decoded));
  FUZZ_CHECK(decoded == payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::CapturedEnv();
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  std::string payload = "stale";
  if (p2a_i_decodePacket(bytes, payload)) {
    checkAcceptedPacket(bytes, payload);
  } else {
    FUZZ_CHECK(payload.empty());
  }

  if (bytes.size() >= 3) {
    const std::int32_t declared = p2a_i_getPacketLen(bytes);
    FUZZ_CHECK(declared == -1 || (declared >= 0 && declared <= 99));
    const std::uint32_t checksum = p2a_i_computeChecksum(bytes);
    FUZZ_CHECK(checksum >= 0x20 && checksum <= 0x7F);
  }

  if (bytes.size() <= kMaxRoundTripPayload) checkRoundTrip(bytes);
  return 0;
}
