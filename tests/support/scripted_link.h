// The global link UDP for in-process tests. The program leaves UDP open when
// it stops, so every test that reaches UDP releases it at the end, while its
// TestEnv still captures the output. Header-only.
#pragma once

#include <memory>

#include "link/exchange.h"
#include "link/status_trace.h"
#include "support/scripted_socket.h"

namespace testing_support {

// Deletes whatever UDP holds, without trace, and leaves it empty.
inline void ReleaseUdp() {
  if (UDP == nullptr) return;
  UDP->OnStatus = nullptr;
  delete UDP;
  UDP = nullptr;
}

// Releases UDP when the test ends; declare it after the TestEnv.
struct UdpGuard {
  UdpGuard() { ReleaseUdp(); }
  ~UdpGuard() { ReleaseUdp(); }
  UdpGuard(const UdpGuard&) = delete;
  UdpGuard& operator=(const UdpGuard&) = delete;
};

// UDP as link setup leaves it (status trace installed, remote address
// 127.0.0.1:8888), over a scripted board socket.
class ScriptedUdp : public UdpGuard {
 public:
  explicit ScriptedUdp(
      std::unique_ptr<ScriptedDatagramSocket> socket = std::make_unique<ScriptedDatagramSocket>())
      : board(socket.get()) {
    UDP = new TUDPBlockSocket;
    UDP->OnStatus = TMyEventObject::MyStatus;
    UDP->AttachForTesting(std::move(socket), Loopback(8888));
  }

  // Owned by UDP.
  ScriptedDatagramSocket* board;
};

}  // namespace testing_support
