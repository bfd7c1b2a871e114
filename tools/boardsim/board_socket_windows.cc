// The board socket on Windows. Unlike the product, which loads the socket
// library at run time to report its absence, the simulated board links ws2_32.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "boardsim/board_socket.h"
#include "platform/berkeley_sockets.h"

namespace boardsim {
namespace {

constexpr WORD kWinsockVersion = MAKEWORD(2, 2);

// Starts the socket library once for the process; its code.
int StartOnce() {
  static const int code = [] {
    WSADATA data;
    return WSAStartup(kWinsockVersion, &data);
  }();
  return code;
}

int ClampToInt(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

int BoardSocket::OpenBound(const platform::SocketAddress& at, Handle* handle,
                           platform::SocketAddress* bound) {
  if (int code = StartOnce(); code != 0) return code;
  const SOCKET socket =
      WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return WSAGetLastError();
  sockaddr_storage os;
  int length = platform::ToSockaddr(at, &os);
  if (bind(socket, reinterpret_cast<sockaddr*>(&os), length) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&os), &length) != 0) {
    const int code = WSAGetLastError();
    closesocket(socket);
    return code;
  }
  *handle = socket;
  *bound = platform::FromSockaddr(reinterpret_cast<sockaddr*>(&os));
  return platform::kSocketOk;
}

BoardSocket::~BoardSocket() { closesocket(handle_); }

// select may end a little early; a board only ever waits again then.
int BoardSocket::WaitReadable(std::chrono::milliseconds timeout) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(handle_, &readable);
  const auto micros = std::chrono::microseconds(timeout).count();
  timeval wait{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
  const int ready = select(0, &readable, nullptr, nullptr, &wait);
  if (ready == SOCKET_ERROR) return WSAGetLastError();
  return ready > 0 ? platform::kSocketOk : platform::kErrTimedOut;
}

// A reset (10054, after an earlier send found its port closed) is returned
// as the read's error.
int BoardSocket::ReceiveFrom(char* buffer, std::size_t capacity, std::size_t* received,
                             platform::SocketAddress* from) {
  sockaddr_storage os;
  int length = sizeof os;
  int count =
      recvfrom(handle_, buffer, ClampToInt(capacity), 0, reinterpret_cast<sockaddr*>(&os), &length);
  if (count == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    if (error != WSAEMSGSIZE) return error;
    count = ClampToInt(capacity);
  }
  *received = static_cast<std::size_t>(count);
  *from = platform::FromSockaddr(reinterpret_cast<sockaddr*>(&os));
  return platform::kSocketOk;
}

int BoardSocket::SendTo(std::string_view data, const platform::SocketAddress& to) {
  if (data.size() > INT_MAX) return WSAEMSGSIZE;
  sockaddr_storage os;
  const int length = platform::ToSockaddr(to, &os);
  const int sent = sendto(handle_, data.data(), static_cast<int>(data.size()), 0,
                          reinterpret_cast<sockaddr*>(&os), length);
  return sent == SOCKET_ERROR ? WSAGetLastError() : platform::kSocketOk;
}

}  // namespace boardsim
