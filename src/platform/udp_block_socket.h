// The socket component: a blocking UDP socket that sends datagrams and reads
// CR LF ended lines, reporting every step through a status callback.
//
// Errors never raise: each operation records its code in LastError() and
// reports it with an HR_Error event. Codes and texts are Windows-socket style
// on every OS ("10060,Connection timed out").
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

// The steps a socket reports, in their fixed order.
enum THookSocketReason {
  HR_ResolvingBegin,
  HR_ResolvingEnd,
  HR_SocketCreate,
  HR_SocketClose,
  HR_Bind,
  HR_Connect,
  HR_CanRead,
  HR_CanWrite,
  HR_Listen,
  HR_Accept,
  HR_ReadCount,
  HR_WriteCount,
  HR_Wait,
  HR_Error,
};
inline constexpr int kHookSocketReasonCount = HR_Error + 1;

class TUDPBlockSocket;

// Called synchronously, inside the operation that raised the event.
using THookSocketStatus = void (*)(TUDPBlockSocket* Sender, THookSocketReason Reason,
                                   std::string_view Value);

class TUDPBlockSocket {
 public:
  // The longest pending reply line kept; past it the pending bytes are dropped
  // with 10040, so a flood without line ends cannot exhaust memory.
  static constexpr std::size_t kMaxPendingLine = 65536;
  // The longest one RecvString lasts, however often its wait starts again: a
  // sender that keeps sending datagrams without a line end, even empty ones,
  // must not hold the receive, and so a silent board, for ever.
  static constexpr std::chrono::seconds kMaxReceiveTime{5};

  // Reaches the OS through platform::env() at each call that needs it.
  TUDPBlockSocket();
  // Release: closes once more, reporting HR_SocketClose.
  ~TUDPBlockSocket();
  TUDPBlockSocket(const TUDPBlockSocket&) = delete;
  TUDPBlockSocket& operator=(const TUDPBlockSocket&) = delete;

  THookSocketStatus OnStatus = nullptr;

  // Resolves ip and port, creates the OS socket and makes the result the
  // remote address. Sends nothing and binds nothing. A failed resolution
  // leaves the remote address empty and LastError 0.
  void Connect(const std::string& ip, const std::string& port);

  // Sends data as one datagram to the remote address. Returns the byte count
  // or -1.
  int SendString(std::string_view data);

  // Returns the text before the next CR LF, waiting at most timeout_ms for
  // each datagram and kMaxReceiveTime in all; past either it times out.
  // Empty on time-out or error; what arrived stays pending. The sender of
  // each datagram becomes the remote address.
  std::string RecvString(int timeout_ms);

  int LastError() const { return last_error_; }

  // Closes the OS socket if there is one; always reports HR_SocketClose.
  void CloseSocket();

 private:
  void Status(THookSocketReason reason, std::string_view value);
  void RecordError(int code);
  bool TakeLine(std::string* line);
  int WaitForDatagram(std::chrono::nanoseconds deadline);
  int ReadDatagram();

  std::unique_ptr<platform::DatagramSocket> socket_;
  platform::SocketAddress remote_;
  int last_error_ = 0;
  std::string pending_;
  // How far pending_ is known to hold no CR LF, so each byte is scanned once.
  std::size_t scanned_ = 0;
  std::unique_ptr<char[]> datagram_;
};
