#include "boardsim/framing.h"

#include <cstdio>

#include "boardsim/decimal.h"

namespace boardsim {
namespace {

constexpr std::size_t kHeaderLength = 3;
constexpr std::size_t kLongestPacket = 99;

}  // namespace

char Checksum(std::string_view packet) {
  unsigned sum = 0;
  for (std::size_t i = 1; i < packet.size(); ++i) sum ^= static_cast<unsigned char>(packet[i]);
  sum &= 0x7F;
  if (sum < 0x20) sum |= 0x20;
  return static_cast<char>(sum);
}

std::string Frame(std::string_view payload) {
  const std::size_t length = kHeaderLength + payload.size();
  std::string packet = "?";
  packet += static_cast<char>('0' + length / 10);
  packet += static_cast<char>('0' + length % 10);
  packet += payload;
  packet[0] = Checksum(packet);
  return packet;
}

std::optional<std::string> Unframe(std::string_view packet) {
  if (packet.size() < kHeaderLength || packet.size() > kLongestPacket) return std::nullopt;
  if (!IsDigit(packet[1]) || !IsDigit(packet[2])) return std::nullopt;
  const std::size_t declared = static_cast<std::size_t>((packet[1] - '0') * 10 + (packet[2] - '0'));
  if (declared != packet.size() || Checksum(packet) != packet[0]) return std::nullopt;
  return std::string(packet.substr(kHeaderLength));
}

std::optional<char> CommandCode(std::string_view request) {
  std::optional<std::string> payload = Unframe(request);
  if (!payload || payload->size() != 1 || !IsCommandCode((*payload)[0])) return std::nullopt;
  return (*payload)[0];
}

std::string Printable(std::string_view bytes) {
  std::string shown;
  for (char c : bytes) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\\') {
      shown += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      shown += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      shown += escaped;
    }
  }
  return shown;
}

}  // namespace boardsim
