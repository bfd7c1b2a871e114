// A TestEnv whose network is scripted: each datagram socket the program opens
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
  // out last. The env keeps it, so what was sent can still be read after the
  // program has released its socket.
  ScriptedDatagramSocket* board = nullptr;
  // When not 0: opening a socket fails with this code.
  int open_error = 0;
  // Every name the program asked to look up.
  std::vector<std::string> lookups;

  // first: the board the first OpenDatagramSocket hands out.
  explicit ScriptedNetworkEnv(
      std::unique_ptr<ScriptedDatagramSocket> first = std::make_unique<ScriptedDatagramSocket>()) {
    AddBoard(std::move(first));
  }

  int OpenDatagramSocket(platform::AddressFamily,
                         std::unique_ptr<platform::DatagramSocket>* socket) override {
    if (open_error != platform::kSocketOk) return open_error;
    if (handed_out_) AddBoard(std::make_unique<ScriptedDatagramSocket>());
    handed_out_ = true;
    *socket = std::make_unique<Forwarder>(board);
    return platform::kSocketOk;
  }

  int LookupHost(const std::string& name, platform::SocketAddress* address) override {
    lookups.push_back(name);
    if (name != "localhost") return platform::kErrAddrNotAvail;
    return TestEnv::LookupHost(name, address);
  }

 private:
  // What the program owns: a stand-in for a board the env keeps.
  class Forwarder : public platform::DatagramSocket {
   public:
    explicit Forwarder(ScriptedDatagramSocket* target) : target_(target) {}
    int WaitReadable(std::chrono::milliseconds timeout) override {
      return target_->WaitReadable(timeout);
    }
    int ReceiveFrom(char* buffer, std::size_t capacity, std::size_t* received,
                    platform::SocketAddress* from) override {
      return target_->ReceiveFrom(buffer, capacity, received, from);
    }
    int SendTo(std::string_view data, const platform::SocketAddress& to) override {
      return target_->SendTo(data, to);
    }

   private:
    ScriptedDatagramSocket* target_;
  };

  void AddBoard(std::unique_ptr<ScriptedDatagramSocket> next) {
    boards_.push_back(std::move(next));
    board = boards_.back().get();
    handed_out_ = false;
  }

  std::vector<std::unique_ptr<ScriptedDatagramSocket>> boards_;
  bool handed_out_ = false;
};

}  // namespace testing_support
