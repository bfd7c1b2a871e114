#include "platform/socket_address.h"

#include <algorithm>
#include <cstdio>

namespace platform {
namespace {

std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

constexpr std::size_t kPortDigits = 5;
constexpr unsigned kLargestPort = 65535;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of 1 to max_digits decimal digits with a value of at most max_value.
std::optional<unsigned> ParseDecimal(std::string_view text, std::size_t max_digits,
                                     unsigned max_value) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max_value) return std::nullopt;
  return value;
}

bool HasBlankOrControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7F;
  });
}

}  // namespace

std::optional<SocketAddress> ParseDottedIPv4(std::string_view text) {
  SocketAddress address;
  address.family = AddressFamily::kIPv4;
  for (int field = 0; field < 4; ++field) {
    std::size_t end = field < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    auto value = ParseDecimal(text.substr(0, end), 3, 255);
    if (!value) return std::nullopt;
    address.bytes[field] = static_cast<std::uint8_t>(*value);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return address;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  // Leading zeros add nothing, however many: "0008888" is 8888.
  if (text.size() > 1) text.remove_prefix(std::min(text.find_first_not_of('0'), text.size() - 1));
  auto value = ParseDecimal(text, kPortDigits, kLargestPort);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<SocketAddress> ResolveUdpAddress(std::string_view host, std::string_view port) {
  host = UpToNul(host);
  auto port_number = ParsePort(UpToNul(port));
  if (!port_number) return std::nullopt;
  auto address = ParseDottedIPv4(host);
  if (!address) {
    if (host.empty() || HasBlankOrControl(host)) return std::nullopt;
    address.emplace();
    if (env()->LookupHost(std::string(host), &*address) != kSocketOk) return std::nullopt;
  }
  address->port = *port_number;
  return address;
}

std::string FormatHost(const SocketAddress& address) {
  char text[48];
  const auto& b = address.bytes;
  if (address.family == AddressFamily::kIPv4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
  }
  if (address.family != AddressFamily::kIPv6) return "";
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = b[2 * i] << 8 | b[2 * i + 1];
  // The longest run of two or more zero groups is written as "::".
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string result;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      result += "::";
      i += best_length - 1;
      continue;
    }
    if (!result.empty() && result.back() != ':') result += ':';
    std::snprintf(text, sizeof text, "%x", groups[i]);
    result += text;
  }
  return result;
}

}  // namespace platform
