// The board's side of the packet: one checksum character, two decimal digits
// giving the whole packet's length, then the payload. Written apart from the
// supervisor's codec on purpose, so each side checks the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace boardsim {

inline constexpr std::string_view kLineEnd = "\r\n";

// The command codes a request's payload carries, for every simulated board
// and benchmark client. The supervisor names its own in
// src/commands/commands.cc on purpose: a board that checks the supervisor
// must not share its definitions.
inline constexpr char kSwitchQuery = '1';
inline constexpr char kMotionQuery = '2';
inline constexpr char kLedOn = '3';
inline constexpr char kLedOff = '4';
inline constexpr char kAlive = '5';
inline constexpr char kFirstCode = kSwitchQuery;
inline constexpr char kLastCode = kAlive;

inline bool IsCommandCode(char c) { return c >= kFirstCode && c <= kLastCode; }

// The checksum character of a packet whose length digits are in place: XOR
// of every character after the first, kept to 7 bits and lifted into
// 0x20..0x7F.
char Checksum(std::string_view packet);

// The packet that carries payload, which holds at most 96 characters so that
// the length fits the two digits.
std::string Frame(std::string_view payload);

// The payload of a well-formed packet: declared length equal to the length
// received, right checksum. Nothing otherwise.
std::optional<std::string> Unframe(std::string_view packet);

// The command code a request carries; nothing when it is not a well-formed
// packet of one known code.
std::optional<char> CommandCode(std::string_view request);

// Bytes as a log shows them: printable ASCII as is, CR and LF as \r and \n,
// the rest as \xNN.
std::string Printable(std::string_view bytes);

}  // namespace boardsim
