// A DatagramSocket that plays a script of datagrams instead of the network,
// so the socket component's real line assembly can be driven exactly: which
// datagrams were already queued, which arrived during a wait, which reads or
// waits failed. Header-only, for tests, benchmarks and fuzz targets alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "boardsim/loopback.h"
#include "platform/env.h"

namespace testing_support {

struct ScriptedDatagram {
  std::string bytes;
  platform::SocketAddress from = boardsim::Loopback(8888);
  // Already queued when the receive first looks; otherwise it arrives during
  // the receive's wait.
  bool queued = false;
  // When not 0: the wait for this entry fails with the code.
  int wait_error = 0;
  // When not 0: the read of this entry fails with the code.
  int read_error = 0;
  // When longer than bytes: the datagram is bytes repeated, the last copy cut,
  // up to this length. It is made only when read, straight into the reader's
  // buffer, so a script of floods costs no memory until played.
  std::size_t repeated_to = 0;
  // With the socket's clock set: it arrives once the waits that look for it
  // have lasted this long in all.
  std::chrono::milliseconds after{0};
};

// Fills size bytes at destination with piece repeated, doubling each copy.
inline void FillRepeated(char* destination, std::size_t size, std::string_view piece) {
  std::size_t filled = std::min(size, piece.size());
  std::memcpy(destination, piece.data(), filled);
  while (filled < size) {
    const std::size_t more = std::min(filled, size - filled);
    std::memcpy(destination + filled, destination, more);
    filled += more;
  }
}

class ScriptedDatagramSocket : public platform::DatagramSocket {
 public:
  std::deque<ScriptedDatagram> script;
  std::vector<std::string> sent;
  std::vector<platform::SocketAddress> sent_to;
  int send_error = 0;
  // The sender of every datagram read, in order.
  std::vector<platform::SocketAddress> received_from;
  // When set: every byte read is appended here too. The caller keeps it, so
  // its memory can serve socket after socket.
  std::string* received_bytes = nullptr;
  // When set: a driven clock (a TestEnv's) that each wait moves on by the
  // time it lasts: until the next datagram's arrival, or its whole timeout.
  std::chrono::nanoseconds* clock = nullptr;

  int WaitReadable(std::chrono::milliseconds timeout) override {
    if (script.empty()) {
      Pass(timeout);
      return platform::kErrTimedOut;
    }
    ScriptedDatagram& next = script.front();
    if (next.wait_error != 0) {
      int code = next.wait_error;
      script.pop_front();
      return code;
    }
    if (next.queued) return platform::kSocketOk;
    if (timeout.count() == 0) return platform::kErrTimedOut;
    if (clock != nullptr && next.after > timeout) {
      Pass(timeout);
      next.after -= timeout;
      return platform::kErrTimedOut;
    }
    Pass(next.after);
    next.queued = true;
    return platform::kSocketOk;
  }

  int ReceiveFrom(char* buffer, std::size_t capacity, std::size_t* received,
                  platform::SocketAddress* from) override {
    if (script.empty()) return platform::kErrTimedOut;
    ScriptedDatagram next = std::move(script.front());
    script.pop_front();
    if (next.read_error != 0) return next.read_error;
    const std::size_t length =
        next.bytes.empty() ? 0 : std::max(next.bytes.size(), next.repeated_to);
    *received = std::min(capacity, length);
    FillRepeated(buffer, *received, next.bytes);
    *from = next.from;
    received_from.push_back(next.from);
    if (received_bytes != nullptr) received_bytes->append(buffer, *received);
    return platform::kSocketOk;
  }

  int SendTo(std::string_view data, const platform::SocketAddress& to) override {
    if (send_error != 0) return send_error;
    sent.emplace_back(data);
    sent_to.push_back(to);
    return platform::kSocketOk;
  }

 private:
  void Pass(std::chrono::milliseconds span) {
    if (clock != nullptr) *clock += span;
  }
};

}  // namespace testing_support
