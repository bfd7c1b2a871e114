// The socket of a simulated board: a UDP socket bound to a loopback address.
// The board listens and answers on it; tests and benchmarks that play a board
// by hand use it too. The product never binds a socket, so this lives with
// the simulated board, with its own per-OS files (board_socket_posix.cc,
// board_socket_windows.cc), rather than in platform/.
//
// Like the product's sockets it is close-on-exec (not inheritable on
// Windows), and its results are Windows-socket-style codes on every OS, so
// platform::DescribeSocketError reads them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace boardsim {

class BoardSocket {
 public:
#ifdef _WIN32
  using Handle = std::uintptr_t;  // a SOCKET
#else
  using Handle = int;
#endif

  // A socket bound to at, which must be an IPv4 address in 127.0.0.0/8;
  // port 0: the OS picks one. Null with *error set ("cannot listen on
  // 127.0.0.1:8888: Address already in use") when at is not loopback
  // or the socket cannot be had.
  static std::unique_ptr<BoardSocket> Open(const platform::SocketAddress& at, std::string* error);

  ~BoardSocket();
  BoardSocket(const BoardSocket&) = delete;
  BoardSocket& operator=(const BoardSocket&) = delete;

  // Where it is bound, with the port the OS chose.
  const platform::SocketAddress& address() const { return address_; }
  std::uint16_t port() const { return address_.port; }
  // For a caller that waits on many sockets at once with the OS's own calls.
  Handle handle() const { return handle_; }

  // Waits until a datagram (or an error) is queued, at most timeout; zero
  // only looks. kSocketOk, kErrTimedOut, or the wait's own error.
  int WaitReadable(std::chrono::milliseconds timeout);
  // Takes the next datagram, blocking until one is there; a longer one than
  // capacity is cut to it.
  int ReceiveFrom(char* buffer, std::size_t capacity, std::size_t* received,
                  platform::SocketAddress* from);
  // Sends data as one datagram. A socket bound to loopback reaches only
  // loopback peers.
  int SendTo(std::string_view data, const platform::SocketAddress& to);

 private:
  BoardSocket(Handle handle, const platform::SocketAddress& address)
      : handle_(handle), address_(address) {}
  // The OS part of Open: a bound socket in *handle and where it ended up, or
  // the error's code.
  static int OpenBound(const platform::SocketAddress& at, Handle* handle,
                       platform::SocketAddress* bound);

  Handle handle_;
  platform::SocketAddress address_;
};

}  // namespace boardsim
