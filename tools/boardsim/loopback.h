// Addresses on the loopback network 127.0.0.0/8, the only one the simulated
// boards, tests, tools and benchmarks ever send to or listen on.
#pragma once

#include <cstdint>

#include "platform/env.h"

namespace boardsim {

inline constexpr std::uint8_t kLoopbackNet = 127;

// 127.0.0.<host>:port.
inline platform::SocketAddress Loopback(std::uint16_t port, std::uint8_t host = 1) {
  platform::SocketAddress address;
  address.family = platform::AddressFamily::kIPv4;
  address.bytes[0] = kLoopbackNet;
  address.bytes[3] = host;
  address.port = port;
  return address;
}

inline bool IsLoopback(const platform::SocketAddress& address) {
  return address.family == platform::AddressFamily::kIPv4 && address.bytes[0] == kLoopbackNet;
}

}  // namespace boardsim
