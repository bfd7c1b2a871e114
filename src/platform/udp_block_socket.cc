#include "platform/udp_block_socket.h"

#include <algorithm>
#include <chrono>

#include "platform/socket_address.h"

using platform::AddressFamily;

namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string ErrorValue(int code) {
  return std::to_string(code) + "," + platform::DescribeSocketError(code);
}

std::string HostAndPort(const std::string& host, const std::string& port) {
  return host + ":" + port;
}

}  // namespace

TUDPBlockSocket::TUDPBlockSocket() : datagram_(new char[platform::kDatagramBufferSize]) {}

TUDPBlockSocket::~TUDPBlockSocket() { CloseSocket(); }

void TUDPBlockSocket::Status(THookSocketReason reason, std::string_view value) {
  if (OnStatus != nullptr) OnStatus(this, reason, value);
}

void TUDPBlockSocket::RecordError(int code) {
  last_error_ = code;
  Status(HR_Error, ErrorValue(code));
}

void TUDPBlockSocket::Connect(const std::string& ip, const std::string& port) {
  if (socket_) CloseSocket();
  last_error_ = 0;
  Status(HR_ResolvingBegin, HostAndPort(ip, port));
  auto resolved = platform::ResolveUdpAddress(ip, port);
  remote_ = resolved.value_or(platform::SocketAddress{});
  Status(HR_ResolvingEnd,
         resolved ? HostAndPort(platform::FormatHost(*resolved), std::to_string(resolved->port))
                  : ":0");
  // Without a resolved address the socket is still made, as IPv4.
  AddressFamily family =
      remote_.family == AddressFamily::kIPv6 ? AddressFamily::kIPv6 : AddressFamily::kIPv4;
  const int error = platform::env()->OpenDatagramSocket(family, &socket_);
  if (error != platform::kSocketOk) RecordError(error);
  Status(HR_SocketCreate, family == AddressFamily::kIPv6 ? "IPv6" : "IPv4");
  Status(HR_Connect, HostAndPort(ip, port));
}

int TUDPBlockSocket::SendString(std::string_view data) {
  int code = platform::kSocketOk;
  if (!socket_) {
    code = platform::kErrNotSocket;
  } else if (remote_.family == AddressFamily::kNone) {
    code = platform::kErrDestAddrRequired;
  } else if (remote_.port == 0) {
    code = platform::kErrAddrNotAvail;
  } else {
    code = socket_->SendTo(data, remote_);
  }
  if (code != platform::kSocketOk) {
    RecordError(code);
    Status(HR_WriteCount, "-1");
    return -1;
  }
  last_error_ = 0;
  Status(HR_WriteCount, std::to_string(data.size()));
  return static_cast<int>(data.size());
}

bool TUDPBlockSocket::TakeLine(std::string* line) {
  std::size_t end = pending_.find(kLineEnd, scanned_);
  if (end == std::string::npos) {
    // A CR at the very end may yet be followed by its LF.
    scanned_ = pending_.empty() ? 0 : pending_.size() - 1;
    return false;
  }
  line->assign(pending_, 0, end);
  pending_.erase(0, end + kLineEnd.size());
  scanned_ = 0;
  return true;
}

// Reads one queued datagram into pending_. Returns 0 or the read's error.
int TUDPBlockSocket::ReadDatagram() {
  std::size_t received = 0;
  platform::SocketAddress from;
  int code = socket_->ReceiveFrom(datagram_.get(), platform::kDatagramBufferSize, &received, &from);
  if (code != platform::kSocketOk) {
    RecordError(code);
    Status(HR_ReadCount, "-1");
    return code;
  }
  remote_ = from;
  Status(HR_ReadCount, std::to_string(received));
  pending_.append(datagram_.get(), received);
  return platform::kSocketOk;
}

// Waits until a datagram is queued or deadline has passed; a datagram
// already queued is taken even then. Reports HR_CanRead when it had to wait.
int TUDPBlockSocket::WaitForDatagram(std::chrono::nanoseconds deadline) {
  int code = socket_->WaitReadable(std::chrono::milliseconds(0));
  if (code != platform::kErrTimedOut) return code;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - platform::env()->MonotonicNow());
  if (left.count() <= 0) return platform::kErrTimedOut;
  code = socket_->WaitReadable(left);
  if (code == platform::kSocketOk) Status(HR_CanRead, "");
  return code;
}

std::string TUDPBlockSocket::RecvString(int timeout_ms) {
  std::string line;
  last_error_ = 0;
  if (TakeLine(&line)) return line;
  if (!socket_) {
    RecordError(platform::kErrNotSocket);
    return line;
  }
  const auto timeout = std::chrono::milliseconds(std::max(timeout_ms, 0));
  const auto receive_end = platform::env()->MonotonicNow() + kMaxReceiveTime;
  for (;;) {
    const auto now = platform::env()->MonotonicNow();
    int code = now < receive_end
                   ? WaitForDatagram(std::min<std::chrono::nanoseconds>(now + timeout, receive_end))
                   : platform::kErrTimedOut;
    // A failure is reported twice: once where it happened (the wait or the
    // read) and once more as the receive's result.
    if (code == platform::kSocketOk) {
      code = ReadDatagram();
    } else {
      RecordError(code);
    }
    if (code != platform::kSocketOk) {
      RecordError(code);
      return line;
    }
    if (TakeLine(&line)) return line;
    if (pending_.size() > kMaxPendingLine) {
      pending_.clear();
      scanned_ = 0;
      RecordError(platform::kErrMessageTooLong);
      return line;
    }
  }
}

void TUDPBlockSocket::CloseSocket() {
  socket_.reset();
  Status(HR_SocketClose, "");
}
