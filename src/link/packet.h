// The packet that carries every payload between the PC and the board: one
// checksum character, two decimal digits giving the packet's whole length,
// then the payload. Each operation writes its trace lines.
#pragma once

#include <cstdint>
#include <string>

// The largest declared length the decoder accepts; the smallest is 3.
inline constexpr int MAXPACKETLEN = 20;
inline constexpr int MINPACKETLEN = 3;

// The value of the length digits at positions 2 and 3, or -1 when either is
// not a decimal digit. packet holds at least 3 characters.
std::int32_t p2a_i_getPacketLen(const std::string& packet);

// XOR of the characters from position 2 up to the declared length, kept to
// 7 bits and lifted into 0x20..0x7F.
std::uint32_t p2a_i_computeChecksum(const std::string& packet);

// Frames payload s. The length digits hold the length modulo 100.
void p2a_i_encodePacket(const std::string& s, std::string& packet);

// Checks a received packet and extracts its payload into s (emptied first).
// Only the characters received are ever read: a declared length beyond them
// is refused.
bool p2a_i_decodePacket(const std::string& packet, std::string& s);
