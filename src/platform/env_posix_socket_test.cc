// The POSIX Env's sockets: the codes errno values become, and that a program
// started from boardwatch does not hold the board socket.
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/env_posix.h"

namespace {

TEST(SocketErrorFromErrno, GivesTheWindowsSocketCode) {
  struct Case {
    int error;
    int code;
  };
  const Case cases[] = {
      {EINTR, platform::kErrInterrupted},
      {EAGAIN, platform::kErrWouldBlock},
      {EMSGSIZE, platform::kErrMessageTooLong},
      {EPERM, platform::kErrAccess},
      {ENOMEM, platform::kErrNoBufs},
      {ECONNRESET, platform::kErrConnReset},
      // Windows reports a datagram refused by the peer's host as a reset;
      // 10061 never appears in a trace.
      {ECONNREFUSED, platform::kErrConnReset},
      {ETIMEDOUT, platform::kErrTimedOut},
      {EHOSTUNREACH, platform::kErrHostUnreach},
      {EIO, EIO},  // no counterpart: passed on as it is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::SocketErrorFromErrno(c.error), c.code) << c.error;
  }
}

// The descriptors of this process that are sockets, by descriptor, as
// /proc/self/fd names them ("socket:[inode]").
std::set<std::pair<int, std::string>> OpenSockets() {
  std::set<std::pair<int, std::string>> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:")) {
      sockets.emplace(std::stoi(entry.path().filename().string()), target);
    }
  }
  return sockets;
}

// What a program started through the shell sees of its own descriptors.
std::string ChildDescriptors() {
  FILE* child = popen("ls -l /proc/self/fd", "r");
  if (child == nullptr) return "";
  std::string listing;
  char buffer[4096];
  while (std::size_t count = fread(buffer, 1, sizeof buffer, child)) listing.append(buffer, count);
  pclose(child);
  return listing;
}

// The socket is opened close-on-exec: no program started from this process
// gets it, whoever starts it and however. A copy without close-on-exec shows
// that the child's listing would name the socket if it were inherited.
TEST(PosixEnvSocket, IsNotInheritedByAChildProcess) {
  const auto before = OpenSockets();
  std::unique_ptr<platform::DatagramSocket> socket;
  ASSERT_EQ(platform::Env::Default()->OpenDatagramSocket(platform::AddressFamily::kIPv4, &socket),
            platform::kSocketOk);
  std::set<std::pair<int, std::string>> opened;
  for (const auto& entry : OpenSockets()) {
    if (!before.contains(entry)) opened.insert(entry);
  }
  ASSERT_EQ(opened.size(), 1u);
  const auto& [fd, name] = *opened.begin();

  EXPECT_EQ(ChildDescriptors().find(name), std::string::npos) << name << " is open in the child";

  int inheritable = dup(fd);
  ASSERT_GE(inheritable, 0);
  EXPECT_NE(ChildDescriptors().find(name), std::string::npos) << "the listing misses " << name;
  close(inheritable);
}

}  // namespace
