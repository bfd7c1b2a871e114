/*
 * Opens a test listening socket only on a loopback address, reporting any refusal or bind failure
 * through error and a null result.
 */
#include "support/board_socket.h"

#include "platform/socket_address.h"
#include "support/loopback.h"

namespace testing_support {

std::unique_ptr<BoardSocket> BoardSocket::Open(const platform::SocketAddress& at,
                                               std::string* error) {
  const std::string where = platform::FormatHost(at) + ":" + std::to_string(at.port);
  if (!IsLoopback(at)) {
    *error = "'" + platform::FormatHost(at) + "' is not a loopback address (127.x.x.x)";
    return nullptr;
  }
  Handle handle{};
  platform::SocketAddress bound;
  // The socket keeps the address OpenBound reports rather than the one asked for, so callers see
  // where it actually listens.
  if (int code = OpenBound(at, &handle, &bound); code != platform::kSocketOk) {
    *error = "cannot listen on " + where + ": " + platform::DescribeSocketError(code);
    return nullptr;
  }
  return std::unique_ptr<BoardSocket>(new BoardSocket(handle, bound));
}

}  // namespace testing_support
