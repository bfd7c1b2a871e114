// Address texts as the socket component reads and writes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace platform {

// Four decimal fields 0 to 255 separated by dots, nothing else.
std::optional<SocketAddress> ParseDottedIPv4(std::string_view text);

// Decimal digits only, as many as given, with a value of at most 65535:
// "8888", "0008888". Signs, base marks, blanks and anything else are refused.
std::optional<std::uint16_t> ParsePort(std::string_view text);

// Resolves an address text and a port text for UDP. Each text is read up to
// its first NUL. Dotted IPv4 needs no lookup; texts with blanks or control
// bytes fail without one; anything else is looked up through env().
std::optional<SocketAddress> ResolveUdpAddress(std::string_view host, std::string_view port);

// The address in numeric form: "127.0.0.1", "::1".
std::string FormatHost(const SocketAddress& address);

}  // namespace platform
