// Env on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/env.h"
#include "platform/sockaddr.h"

namespace platform {
namespace {

// Windows-socket-style codes for the errno values a socket can give.
int SocketErrorCode(int error) {
  switch (error) {
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    case EACCES:
    case EPERM:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
    case ENFILE:
      return 10024;
    case EWOULDBLOCK:
      return 10035;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
    case ECONNREFUSED:
      return 10054;
    case ENOBUFS:
    case ENOMEM:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETOOMANYREFS:
      return 10059;
    case ETIMEDOUT:
      return 10060;
    case ELOOP:
      return 10062;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    default:
      return error;
  }
}

int LastSocketError() { return SocketErrorCode(errno); }

std::chrono::nanoseconds Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Waits for fd to become ready for events, at most timeout; retries
// interrupted waits for the time left. Returns 0, kErrTimedOut or a code.
int WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
  const auto deadline = Now() + timeout;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Now());
    pollfd entry{fd, events, 0};
    int ready = poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready > 0) return kSocketOk;
    if (ready == 0) return kErrTimedOut;
    if (errno != EINTR) return LastSocketError();
  }
}

bool Retryable(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

class PosixDatagramSocket final : public DatagramSocket {
 public:
  explicit PosixDatagramSocket(int fd) : fd_(fd) {}
  ~PosixDatagramSocket() override { close(fd_); }

  int WaitReadable(std::chrono::milliseconds timeout) override {
    return WaitFor(fd_, POLLIN, timeout);
  }

  int ReceiveFrom(char* buffer, std::size_t capacity, std::size_t* received,
                  SocketAddress* from) override {
    sockaddr_storage storage;
    for (;;) {
      socklen_t length = sizeof storage;
      ssize_t count =
          recvfrom(fd_, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&storage), &length);
      if (count >= 0) {
        *received = static_cast<std::size_t>(count);
        *from = FromSockaddr(reinterpret_cast<sockaddr*>(&storage));
        return kSocketOk;
      }
      if (!Retryable(errno)) return LastSocketError();
    }
  }

  int SendTo(std::string_view data, const SocketAddress& to) override {
    sockaddr_storage storage;
    socklen_t length = ToSockaddr(to, &storage);
    for (;;) {
      if (sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&storage), length) >=
          0) {
        return kSocketOk;
      }
      if (!Retryable(errno)) return LastSocketError();
    }
  }

  int Bind(const SocketAddress& local) override {
    sockaddr_storage storage;
    socklen_t length = ToSockaddr(local, &storage);
    return bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 ? kSocketOk
                                                                         : LastSocketError();
  }

  int LocalAddress(SocketAddress* local) override {
    sockaddr_storage storage;
    socklen_t length = sizeof storage;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
      return LastSocketError();
    }
    *local = FromSockaddr(reinterpret_cast<sockaddr*>(&storage));
    return kSocketOk;
  }

 private:
  int fd_;
};

// The first of the known command-line WAV players found on PATH, or "".
std::string FindPlayer() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  for (const char* name : {"paplay", "pw-play", "aplay"}) {
    std::string_view rest = path;
    while (!rest.empty()) {
      std::string_view dir = rest.substr(0, rest.find(':'));
      rest.remove_prefix(std::min(dir.size() + 1, rest.size()));
      std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "";
}

// "c:/tmp/x.wav" names /tmp/x.wav here: the drive letter stands for the root.
std::string LocalPath(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    return path.substr(2);
  }
  return path;
}

// Starts player on file in a grandchild that nobody waits for: the child
// exits at once and is reaped here, so no zombie is left behind.
void SpawnDetached(const std::string& player, const std::string& file) {
  pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    if (fork() == 0) {
      int null_fd = open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) dup2(null_fd, fd);
      signal(SIGPIPE, SIG_DFL);
      setsid();
      execl(player.c_str(), player.c_str(), file.c_str(), static_cast<char*>(nullptr));
    }
    _exit(0);
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

class PosixEnv final : public Env {
 public:
  PosixEnv() {
    // A closed pipe on standard output must be a refused write, not a
    // silent death.
    signal(SIGPIPE, SIG_IGN);
  }

  int StartSockets() override { return kSocketOk; }

  long ReadInput(char* buffer, std::size_t capacity) override {
    for (;;) {
      ssize_t count = read(STDIN_FILENO, buffer, capacity);
      if (count >= 0) return static_cast<long>(count);
      if (errno == EBADF) return 0;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitFor(STDIN_FILENO, POLLIN, std::chrono::milliseconds(1000));
      } else if (errno != EINTR) {
        return -1;
      }
    }
  }

  bool WriteOutput(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t count = write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (count >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(count));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitFor(STDOUT_FILENO, POLLOUT, std::chrono::milliseconds(1000));
      } else if (errno != EINTR) {
        return false;
      }
    }
    return true;
  }

  std::chrono::nanoseconds MonotonicNow() override { return Now(); }

  void SleepFor(std::chrono::milliseconds duration) override {
    auto until = Now() + duration;
    timespec wake{static_cast<time_t>(until.count() / 1000000000),
                  static_cast<long>(until.count() % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
  }

  [[noreturn]] void Exit(int status) override { std::exit(status); }

  std::unique_ptr<DatagramSocket> OpenDatagramSocket(AddressFamily family, int* error) override {
    int fd = socket(OsFamily(family), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = LastSocketError();
      return nullptr;
    }
    return std::make_unique<PosixDatagramSocket>(fd);
  }

  bool LookupHost(const std::string& name, SocketAddress* address) override {
    return LookupHostAddress(name, address, getaddrinfo, freeaddrinfo);
  }

  void PlaySoundFile(const std::string& path) override {
    std::string file = LocalPath(path);
    if (access(file.c_str(), R_OK) != 0) return;
    std::string player = FindPlayer();
    if (!player.empty()) SpawnDetached(player, file);
  }
};

}  // namespace

Env* Env::Default() {
  static PosixEnv* env = new PosixEnv;
  return env;
}

}  // namespace platform
