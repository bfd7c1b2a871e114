/*
 * Frames payloads into packets and checks received ones. Encoding writes "000" plus the payload,
 * fills the two length digits, then computes the checksum over the filled packet and stores it at
 * position 0. Decoding checks the minimum size, then the declared length against the limits and
 * the characters received, then recomputes and compares the checksum before cutting out the
 * payload. Every checksum call reads the length itself, so each one writes a length line.
 */
#include "link/packet.h"

#include <algorithm>

#include "platform/console.h"

namespace {

constexpr std::size_t kHeaderLength = 3;  // checksum character and two digits

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int32_t p2a_i_getPacketLen(const std::string& packet) {
  platform::WriteLine("@p2a_i_getPacketLen");
  std::int32_t length = 0;
  // For "?12" the loop gives 1, then 1*10+2 = 12.
  for (std::size_t position = 1; position <= 2; ++position) {
    if (position >= packet.size() || !isDigit(packet[position])) return -1;
    length = length * 10 + (packet[position] - '0');
  }
  platform::WriteLine(" returning len as " + std::to_string(length));
  return length;
}

std::uint32_t p2a_i_computeChecksum(const std::string& packet) {
  platform::WriteLine("p2a_i_computeChecksum: ");
  // Positions past the characters present are never read.
  std::size_t end = std::min<std::size_t>(std::max(p2a_i_getPacketLen(packet), 0), packet.size());
  std::uint32_t c = 0;
  for (std::size_t position = 1; position < end; ++position) {
    c ^= static_cast<unsigned char>(packet[position]);
  }
  // For example "?04\x81": 0x30^0x34^0x81 = 0x85, masked to 0x05, then lifted to 0x25.
  c &= 0x7F;
  if (c < 0x20) c |= 0x20;
  std::string line = "  cksum=" + std::to_string(c) + "/";
  line.push_back(static_cast<char>(c));
  platform::WriteLine(line);
  return c;
}

void p2a_i_encodePacket(const std::string& s, std::string& packet) {
  platform::WriteLine("@p2a_i_encodePacket: s=" + s);
  // The length counts the three header characters too, and it is reduced modulo 100: a packet of
  // 100 characters declares "00".
  packet = "000" + s;
  std::size_t length = packet.size();
  packet[2] = static_cast<char>('0' + length % 10);
  packet[1] = static_cast<char>('0' + length / 10 % 10);
  // The checksum comes last because it covers the length digits. The placeholder at position 0 is
  // never read, since the sum starts at position 1.
  packet[0] = static_cast<char>(p2a_i_computeChecksum(packet));
}

bool p2a_i_decodePacket(const std::string& packet, std::string& s) {
  // The trace's word, not this function's name, on purpose: see src/README.md.
  platform::WriteLine("@p2a_i_decode4Packet: packet=" + packet);
  s.clear();
  // At least one character past the header is required, so "#03" is refused even though it frames
  // the empty payload, while "#03X" is accepted.
  if (packet.size() < kHeaderLength + 1) {
    platform::WriteLine("  length packet < 4");
    return false;
  }
  std::int32_t length = p2a_i_getPacketLen(packet);
  if (length < MINPACKETLEN || length > MAXPACKETLEN) return false;
  // A length declared beyond the characters received is refused before any checksum is computed.
  if (static_cast<std::size_t>(length) > packet.size()) return false;
  std::uint32_t c = p2a_i_computeChecksum(packet);
  if (static_cast<char>(c & 0xFF) != packet[0]) return false;
  // The payload runs from position 3 up to the declared length, and anything after it is ignored:
  // "5041XYZ" gives "1".
  s.assign(packet, kHeaderLength, static_cast<std::size_t>(length) - kHeaderLength);
  return true;
}
