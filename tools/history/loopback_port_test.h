// A TCP socket bound to a port the OS picks on 127.0.0.1, for the tests and
// benchmarks that play a broker which does not answer: one that is stopped
// (nothing listens), hung (it listens and never reads) or full (its queue
// takes no more); or a stub that answers a login only. POSIX only.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace history_test {

class LoopbackPort {
 public:
  LoopbackPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    socklen_t size = sizeof address_;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &size);
  }
  ~LoopbackPort() { Close(); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  // Listens, never accepting: up to backlog connections wait in the queue.
  void Listen(int backlog) const { listen(fd_, backlog); }
  // The next connection waiting, waited for up to timeout_ms; its socket, or
  // -1 when none came.
  int Accept(int timeout_ms) const {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) != 1) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  // A new connection to the port, from a socket of its own; the socket.
  int Connect() const {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(client, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    return client;
  }
  // Nothing listens at the port any more; it stays known.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // 0 when no port could be had.
  std::uint16_t port() const { return ntohs(address_.sin_port); }
  // The address of an MQTT broker at the port.
  std::string MqttUrl() const { return "mqtt://127.0.0.1:" + std::to_string(port()); }

 private:
  int fd_;
  sockaddr_in address_{};
};

}  // namespace history_test
