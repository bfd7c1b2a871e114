/*
 * Checks that the address is loopback before any OS call, then lets the per-OS OpenBound bind it;
 * either failure leaves *error naming the host and returns null.
 */
#include "boardsim/board_socket.h"

#include "boardsim/loopback.h"
#include "platform/socket_address.h"
#include "platform/socket_error.h"

namespace boardsim {

std::unique_ptr<BoardSocket> BoardSocket::Open(const platform::SocketAddress& at,
                                               std::string* error) {
  const std::string host = platform::FormatHost(at);
  if (!IsLoopback(at)) {
    *error = host + " is not a loopback address (127.x.x.x)";
    return nullptr;
  }
  Handle handle{};
  platform::SocketAddress bound;
  if (int code = OpenBound(at, &handle, &bound); code != platform::kSocketOk) {
    *error = "cannot listen on " + host + ":" + std::to_string(at.port) + ": " +
             platform::DescribeSocketError(code);
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<BoardSocket>(new BoardSocket(handle, bound));
}

}  // namespace boardsim
