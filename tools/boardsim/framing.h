// The board's side of the packet: one checksum character, two decimal digits
// giving the whole packet's length, then the payload. Written apart from the
// supervisor's codec on purpose, so each side checks the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace boardsim {

inline constexpr std::string_view kLineEnd = "\r\n";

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

// Bytes as a log shows them: printable ASCII as is, CR and LF as \r and \n,
// the rest as \xNN.
std::string Printable(std::string_view bytes);

}  // namespace boardsim
