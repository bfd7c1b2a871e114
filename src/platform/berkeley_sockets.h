// The Berkeley socket structures and getaddrinfo, which POSIX and Windows
// Sockets share, for the per-OS files: SocketAddress to and from the OS's
// socket address structures, and the host lookup. Only the per-OS files
// include this: env_posix.cc and env_windows.cc, and the simulated board's
// socket (board_socket_posix.cc, board_socket_windows.cc).
//
// Nothing here calls the socket library by name: env_windows.cc loads it at
// run time and passes its functions in, so the program imports none of it.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/env.h"

namespace platform {

inline int OsFamily(AddressFamily family) {
  return family == AddressFamily::kIPv6 ? AF_INET6 : AF_INET;
}

// A port as the socket structures hold it: most significant byte first.
inline std::uint16_t PortToNetwork(std::uint16_t port) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(port >> 8),
                                 static_cast<std::uint8_t>(port & 0xFF)};
  std::uint16_t network;
  std::memcpy(&network, bytes, sizeof network);
  return network;
}

inline std::uint16_t PortFromNetwork(std::uint16_t network) {
  std::uint8_t bytes[2];
  std::memcpy(bytes, &network, sizeof bytes);
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

inline socklen_t ToSockaddr(const SocketAddress& address, sockaddr_storage* storage) {
  std::memset(storage, 0, sizeof *storage);
  if (address.family == AddressFamily::kIPv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = PortToNetwork(address.port);
    std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    return sizeof *in6;
  }
  auto* in = reinterpret_cast<sockaddr_in*>(storage);
  in->sin_family = AF_INET;
  in->sin_port = PortToNetwork(address.port);
  std::memcpy(&in->sin_addr, address.bytes.data(), 4);
  return sizeof *in;
}

inline SocketAddress FromSockaddr(const sockaddr* from) {
  SocketAddress address;
  if (from->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(from);
    address.family = AddressFamily::kIPv6;
    address.port = PortFromNetwork(in6->sin6_port);
    std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
  } else if (from->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(from);
    address.family = AddressFamily::kIPv4;
    address.port = PortFromNetwork(in->sin_port);
    std::memcpy(address.bytes.data(), &in->sin_addr, 4);
  }
  return address;
}

// getaddrinfo's first IPv4 answer, else its first IPv6 one; kErrAddrNotAvail
// when none. lookup and release are the OS's getaddrinfo and freeaddrinfo.
template <typename Lookup, typename Release>
int LookupHostAddress(const std::string& name, SocketAddress* address, Lookup lookup,
                      Release release) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (lookup(name.c_str(), nullptr, &hints, &found) != 0) return kErrAddrNotAvail;
  const addrinfo* chosen = nullptr;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      chosen = entry;
      break;
    }
    if (entry->ai_family == AF_INET6 && chosen == nullptr) chosen = entry;
  }
  if (chosen != nullptr) *address = FromSockaddr(chosen->ai_addr);
  release(found);
  return chosen != nullptr ? kSocketOk : kErrAddrNotAvail;
}

}  // namespace platform
