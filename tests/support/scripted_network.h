// A TestEnv whose network is scripted: the datagram socket the program opens
// is a ScriptedDatagramSocket the test fills beforehand, and name lookup
// answers only "localhost" (through the OS), so no test can reach a real
// host. Header-only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/scripted_socket.h"
#include "support/test_env.h"

namespace testing_support {

// What a board sends back: the packet and its CR LF, arriving during the
// receive's wait.
inline ScriptedDatagram BoardReply(const std::string& packet) { return {packet + "\r\n"}; }

class ScriptedNetworkEnv : public TestEnv {
 public:
  // The socket the next OpenDatagramSocket hands out, then the one it handed
  // out last. Its owner (normally UDP) keeps it alive.
  ScriptedDatagramSocket* board = nullptr;
  // When not 0: opening a socket fails with this code.
  int open_error = 0;
  // Every name the program asked to look up.
  std::vector<std::string> lookups;

  ScriptedNetworkEnv() : next_(std::make_unique<ScriptedDatagramSocket>()) { board = next_.get(); }

  std::unique_ptr<platform::DatagramSocket> OpenDatagramSocket(platform::AddressFamily,
                                                               int* error) override {
    if (open_error != 0) {
      *error = open_error;
      return nullptr;
    }
    if (!next_) {
      next_ = std::make_unique<ScriptedDatagramSocket>();
      board = next_.get();
    }
    return std::move(next_);
  }

  bool LookupHost(const std::string& name, platform::SocketAddress* address) override {
    lookups.push_back(name);
    return name == "localhost" && TestEnv::LookupHost(name, address);
  }

 private:
  std::unique_ptr<ScriptedDatagramSocket> next_;
};

}  // namespace testing_support
