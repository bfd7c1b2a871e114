// SocketAddress to and from the OS's socket address structures, and the host
// lookup, for the two Env implementations: the Berkeley socket structures and
// getaddrinfo are the same under POSIX and Windows Sockets. Only env_posix.cc
// and env_windows.cc include this.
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

#include <cstring>
#include <string>

#include "platform/env.h"

namespace platform {

inline int OsFamily(AddressFamily family) {
  return family == AddressFamily::kIPv6 ? AF_INET6 : AF_INET;
}

inline socklen_t ToSockaddr(const SocketAddress& address, sockaddr_storage* storage) {
  std::memset(storage, 0, sizeof *storage);
  if (address.family == AddressFamily::kIPv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    return sizeof *in6;
  }
  auto* in = reinterpret_cast<sockaddr_in*>(storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(address.port);
  std::memcpy(&in->sin_addr, address.bytes.data(), 4);
  return sizeof *in;
}

inline SocketAddress FromSockaddr(const sockaddr* from) {
  SocketAddress address;
  if (from->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(from);
    address.family = AddressFamily::kIPv6;
    address.port = ntohs(in6->sin6_port);
    std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
  } else if (from->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(from);
    address.family = AddressFamily::kIPv4;
    address.port = ntohs(in->sin_port);
    std::memcpy(address.bytes.data(), &in->sin_addr, 4);
  }
  return address;
}

// getaddrinfo's first IPv4 answer, else its first IPv6 one. False when none.
inline bool LookupHostAddress(const std::string& name, SocketAddress* address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
  const addrinfo* chosen = nullptr;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      chosen = entry;
      break;
    }
    if (entry->ai_family == AF_INET6 && chosen == nullptr) chosen = entry;
  }
  if (chosen != nullptr) *address = FromSockaddr(chosen->ai_addr);
  freeaddrinfo(found);
  return chosen != nullptr;
}

}  // namespace platform
