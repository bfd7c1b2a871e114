// A DatagramSocket that plays a script of datagrams instead of the network,
// so the socket component's real line assembly can be driven exactly: which
// datagrams were already queued, which arrived during a wait, which reads or
// waits failed. Header-only, for tests and fuzz targets alike.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/loopback.h"

namespace testing_support {

struct ScriptedDatagram {
  std::string bytes;
  platform::SocketAddress from = Loopback(8888);
  // Already queued when the receive first looks; otherwise it arrives during
  // the receive's wait.
  bool queued = false;
  // When not 0: the wait for this entry fails with the code.
  int wait_error = 0;
  // When not 0: the read of this entry fails with the code.
  int read_error = 0;
};

class ScriptedDatagramSocket : public platform::DatagramSocket {
 public:
  std::deque<ScriptedDatagram> script;
  std::vector<std::string> sent;
  std::vector<platform::SocketAddress> sent_to;
  int send_error = 0;

  int WaitReadable(std::chrono::milliseconds timeout) override {
    if (script.empty()) return platform::kErrTimedOut;
    ScriptedDatagram& next = script.front();
    if (next.wait_error != 0) {
      int code = next.wait_error;
      script.pop_front();
      return code;
    }
    if (next.queued) return platform::kSocketOk;
    if (timeout.count() == 0) return platform::kErrTimedOut;
    next.queued = true;
    return platform::kSocketOk;
  }

  int ReceiveFrom(char* buffer, std::size_t capacity, std::size_t* received,
                  platform::SocketAddress* from) override {
    if (script.empty()) return platform::kErrTimedOut;
    ScriptedDatagram next = std::move(script.front());
    script.pop_front();
    if (next.read_error != 0) return next.read_error;
    *received = std::min(capacity, next.bytes.size());
    std::memcpy(buffer, next.bytes.data(), *received);
    *from = next.from;
    return platform::kSocketOk;
  }

  int SendTo(std::string_view data, const platform::SocketAddress& to) override {
    if (send_error != 0) return send_error;
    sent.emplace_back(data);
    sent_to.push_back(to);
    return platform::kSocketOk;
  }

  int Bind(const platform::SocketAddress&) override { return platform::kSocketOk; }
  int LocalAddress(platform::SocketAddress* local) override {
    *local = Loopback(0);
    return platform::kSocketOk;
  }
};

}  // namespace testing_support
