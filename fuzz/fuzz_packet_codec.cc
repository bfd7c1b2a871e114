// The packet codec on arbitrary bytes. The input is read two ways: as a
// received packet, and as a payload to frame.
//
// Every result is compared with the wire format worked out here a second,
// independent way (length digits, checksum, payload), never only with the
// codec's own encoder, so a fault the encoder and decoder share is still seen.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "link/packet.h"

namespace {

constexpr std::size_t kHeaderLength = 3;  // checksum character, two length digits
constexpr std::size_t kShortestReceived = 4;
constexpr int kShortestDeclared = 3;
constexpr int kLongestDeclared = 20;
// Payloads framed: past the length digits' wraps at 100 and 200 characters,
// longer ones add nothing but time.
constexpr std::size_t kLongestFramed = 300;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the two length digits (positions 2 and 3), if both are digits.
std::optional<int> DeclaredLength(std::string_view packet) {
  if (packet.size() < kHeaderLength || !IsDigit(packet[1]) || !IsDigit(packet[2])) {
    return std::nullopt;
  }
  return (packet[1] - '0') * 10 + (packet[2] - '0');
}

// The checksum of the wire format: the XOR of the characters from position 2
// up to the declared length (none when that is below 2 or not digits), kept
// to 7 bits, and lifted by OR 0x20 when below 0x20. Nothing when the declared
// length reaches past the characters present.
std::optional<std::uint32_t> WireChecksum(std::string_view packet) {
  const int declared = DeclaredLength(packet).value_or(-1);
  if (declared > static_cast<int>(packet.size())) return std::nullopt;
  std::uint32_t total = 0;
  for (int position = 2; position <= declared; ++position) {
    total ^= static_cast<unsigned char>(packet[position - 1]);
  }
  total &= 0x7F;
  if (total < 0x20) total |= 0x20;
  return total;
}

// The payload a received packet carries, or nothing when it is refused: too
// short, length digits that are not digits or declare less than 3, more than
// 20 or more than was received, or a checksum character that differs.
std::optional<std::string> WirePayload(std::string_view packet) {
  if (packet.size() < kShortestReceived) return std::nullopt;
  const std::optional<int> declared = DeclaredLength(packet);
  if (!declared || *declared < kShortestDeclared || *declared > kLongestDeclared) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> checksum = WireChecksum(packet);
  if (!checksum || static_cast<char>(*checksum) != packet[0]) return std::nullopt;
  return std::string(packet.substr(kHeaderLength, *declared - kHeaderLength));
}

// The decoder refuses a packet of exactly 3 characters as too short, so the
// empty payload's own packet "#03" needs one trailing byte to be accepted.
std::string decodable(std::string packet) {
  if (packet.size() == kHeaderLength) packet.push_back('X');
  return packet;
}

void CheckDecode(const std::string& bytes) {
  std::string payload = "stale";
  const bool accepted = p2a_i_decodePacket(bytes, payload);
  const std::optional<std::string> expected = WirePayload(bytes);
  FUZZ_CHECK(accepted == expected.has_value());
  FUZZ_CHECK(payload == expected.value_or(""));
}

void CheckChecksum(const std::string& bytes) {
  if (bytes.size() < kHeaderLength) return;
  FUZZ_CHECK(p2a_i_getPacketLen(bytes) == DeclaredLength(bytes).value_or(-1));
  const std::uint32_t checksum = p2a_i_computeChecksum(bytes);
  FUZZ_CHECK(checksum >= 0x20 && checksum <= 0x7F);
  // Past the characters present the codec's choice is its own.
  if (const std::optional<std::uint32_t> expected = WireChecksum(bytes)) {
    FUZZ_CHECK(checksum == *expected);
  }
}

// Framing: "000" and the payload, the length digits holding the packet's
// length modulo 100, then the checksum of that in front. A packet the decoder
// may accept gives the payload back.
void CheckEncode(const std::string& payload) {
  std::string packet;
  p2a_i_encodePacket(payload, packet);
  FUZZ_CHECK(packet.size() == payload.size() + kHeaderLength);
  FUZZ_CHECK(packet.compare(kHeaderLength, std::string::npos, payload) == 0);
  const std::size_t length = packet.size() % 100;
  FUZZ_CHECK(DeclaredLength(packet) == static_cast<int>(length));
  const std::optional<std::uint32_t> checksum = WireChecksum(packet);
  FUZZ_CHECK(checksum && static_cast<char>(*checksum) == packet[0]);
  if (packet.size() <= static_cast<std::size_t>(kLongestDeclared)) {
    // Whatever follows the declared length is neither checked nor copied.
    std::string decoded;
    FUZZ_CHECK(p2a_i_decodePacket(decodable(packet) + payload, decoded));
    FUZZ_CHECK(decoded == payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::CapturedEnv();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckDecode(bytes);
  CheckChecksum(bytes);
  if (bytes.size() <= kLongestFramed) CheckEncode(bytes);
  return 0;
}
