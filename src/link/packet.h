// The packet that carries every payload between the PC and the board: one
// checksum character, two decimal digits giving the packet's whole length,
// then the payload. Positions count from 0: the checksum is at position 0,
// the length digits at 1 and 2, the payload from 3. Each operation writes
// its trace lines (their words are the trace's own: see src/README.md).
#pragma once

#include <cstdint>
#include <string>

// The largest declared length the decoder accepts; the smallest is 3.
inline constexpr int MAXPACKETLEN = 20;
inline constexpr int MINPACKETLEN = 3;

// The value of the length digits at positions 1 and 2, or -1 when either is
// missing or not a decimal digit.
std::int32_t p2a_i_getPacketLen(const std::string& packet);

// XOR of the characters from position 1 up to, not including, the declared
// length (never past the characters present), kept to 7 bits and lifted
// into 0x20..0x7F.
std::uint32_t p2a_i_computeChecksum(const std::string& packet);

// Frames payload s. The length digits hold the length modulo 100.
void p2a_i_encodePacket(const std::string& s, std::string& packet);

// Checks a received packet and extracts its payload into s (emptied first).
// Only the characters received are ever read: a declared length beyond them
// is refused.
bool p2a_i_decodePacket(const std::string& packet, std::string& s);
