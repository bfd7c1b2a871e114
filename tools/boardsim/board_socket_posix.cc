// The board socket on POSIX.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "boardsim/board_socket.h"
#include "platform/berkeley_sockets.h"
#include "platform/env_posix.h"

namespace boardsim {
namespace {

// errno as a Windows-socket-style code, by the product's own map.
int LastError() { return platform::SocketErrorFromErrno(errno); }

// EINTR means a signal broke the call before it did anything, so each call below repeats it rather
// than report an error.
bool Interrupted() { return errno == EINTR; }

}  // namespace

int BoardSocket::OpenBound(const platform::SocketAddress& at, Handle* handle,
                           platform::SocketAddress* bound) {
  // SOCK_CLOEXEC sets close-on-exec in the same call, so no child started meanwhile inherits the
  // descriptor.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return LastError();
  sockaddr_storage os;
  // length is bind's input and then getsockname's in-out size; getsockname rewrites os with the
  // bound address, which gives the port the OS chose when at's port was 0.
  socklen_t length = platform::ToSockaddr(at, &os);
  if (bind(fd, reinterpret_cast<sockaddr*>(&os), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&os), &length) != 0) {
    // The code is read before close, which may itself change errno.
    const int code = LastError();
    close(fd);
    return code;
  }
  *handle = fd;
  *bound = platform::FromSockaddr(reinterpret_cast<sockaddr*>(&os));
  return platform::kSocketOk;
}

BoardSocket::~BoardSocket() { close(handle_); }

// An interrupted wait starts again with the whole time-out: a board's waits
// are short, and a board only ever waits again when one ends early.
int BoardSocket::WaitReadable(std::chrono::milliseconds timeout) {
  for (;;) {
    pollfd entry{handle_, POLLIN, 0};
    // poll takes whole milliseconds as an int; a zero timeout only looks.
    const int ready = poll(&entry, 1, static_cast<int>(timeout.count()));
    if (ready > 0) return platform::kSocketOk;
    if (ready == 0) return platform::kErrTimedOut;
    if (!Interrupted()) return LastError();
  }
}

int BoardSocket::ReceiveFrom(char* buffer, std::size_t capacity, std::size_t* received,
                             platform::SocketAddress* from) {
  for (;;) {
    sockaddr_storage os;
    socklen_t length = sizeof os;
    // A datagram longer than capacity is cut to it and the rest is discarded; a count of 0 is an
    // empty datagram and still succeeds.
    const ssize_t count =
        recvfrom(handle_, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&os), &length);
    if (count >= 0) {
      *received = static_cast<std::size_t>(count);
      *from = platform::FromSockaddr(reinterpret_cast<sockaddr*>(&os));
      return platform::kSocketOk;
    }
    if (!Interrupted()) return LastError();
  }
}

int BoardSocket::SendTo(std::string_view data, const platform::SocketAddress& to) {
  sockaddr_storage os;
  const socklen_t length = platform::ToSockaddr(to, &os);
  // The address is converted once, outside the retry loop.
  for (;;) {
    if (sendto(handle_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&os), length) >=
        0) {
      return platform::kSocketOk;
    }
    if (!Interrupted()) return LastError();
  }
}

}  // namespace boardsim
