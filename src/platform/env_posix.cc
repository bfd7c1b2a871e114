// Env on POSIX systems.
#include "platform/env_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "platform/berkeley_sockets.h"

namespace platform {

int SocketErrorFromErrno(int error) {
  switch (error) {
    case EINTR:
      return kErrInterrupted;
    case EBADF:
      return kErrBadFile;
    case EACCES:
    case EPERM:
      return kErrAccess;
    case EFAULT:
      return kErrFault;
    case EINVAL:
      return kErrInvalid;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    case EWOULDBLOCK:
      return kErrWouldBlock;
    case EINPROGRESS:
      return kErrInProgress;
    case EALREADY:
      return kErrAlready;
    case ENOTSOCK:
      return kErrNotSocket;
    case EDESTADDRREQ:
      return kErrDestAddrRequired;
    case EMSGSIZE:
      return kErrMessageTooLong;
    case EPROTOTYPE:
      return kErrProtoType;
    case ENOPROTOOPT:
      return kErrNoProtoOpt;
    case EPROTONOSUPPORT:
      return kErrProtoNoSupport;
    case ESOCKTNOSUPPORT:
      return kErrSockTypeNoSupport;
    case EOPNOTSUPP:
      return kErrOpNotSupported;
    case EPFNOSUPPORT:
      return kErrPfNoSupport;
    case EAFNOSUPPORT:
      return kErrAfNoSupport;
    case EADDRINUSE:
      return kErrAddrInUse;
    case EADDRNOTAVAIL:
      return kErrAddrNotAvail;
    case ENETDOWN:
      return kErrNetDown;
    case ENETUNREACH:
      return kErrNetUnreach;
    case ENETRESET:
      return kErrNetReset;
    case ECONNABORTED:
      return kErrConnAborted;
    case ECONNRESET:
      return kErrConnReset;
    case ECONNREFUSED:
      // Deliberately not kErrConnRefused: a datagram sent to a port nobody
      // listens on comes back as ICMP port unreachable, which Windows reports
      // as a reset (WSAECONNRESET) on the next receive, never as 10061. The
      // trace reads the same on both systems.
      return kErrConnReset;
    case ENOBUFS:
    case ENOMEM:
      return kErrNoBufs;
    case EISCONN:
      return kErrIsConn;
    case ENOTCONN:
      return kErrNotConn;
    case ESHUTDOWN:
      return kErrShutdown;
    case ETOOMANYREFS:
      return kErrTooManyRefs;
    case ETIMEDOUT:
      return kErrTimedOut;
    case ELOOP:
      return kErrLoop;
    case ENAMETOOLONG:
      return kErrNameTooLong;
    case EHOSTDOWN:
      return kErrHostDown;
    case EHOSTUNREACH:
      return kErrHostUnreach;
    default:
      return error;
  }
}

namespace {

int LastSocketError() { return SocketErrorFromErrno(errno); }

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

 private:
  int fd_;
};

// The sound player. A client of a sound server (PipeWire, PulseAudio) only
// plays where that server's socket is reachable, in a person's session; aplay
// plays straight to the ALSA devices, which is all a system service has.

// Linux's default ceiling for the open-files limit: the most descriptors
// closed one by one when the kernel cannot close a range at once.
constexpr int kMaxDescriptors = 1 << 20;

// True when path leads to a regular file this process may use as mode says
// (R_OK, X_OK), as its effective user. Folders, FIFOs and devices never count:
// a folder passes the execute check, and a FIFO would block a player for good.
bool IsRegularFileFor(const std::string& path, int mode) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

bool IsSocket(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// name's path in the first PATH folder that holds it as an executable file,
// or "" (also when PATH is unset). Only absolute folders are searched: an
// empty or relative element would let whatever folder the program was
// started in decide which program runs.
std::string FindOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string_view rest = path;
  while (!rest.empty()) {
    std::string_view dir = rest.substr(0, rest.find(':'));
    rest.remove_prefix(std::min(dir.size() + 1, rest.size()));
    if (!dir.starts_with('/')) continue;
    std::string candidate = std::string(dir) + "/" + name;
    if (IsRegularFileFor(candidate, X_OK)) return candidate;
  }
  return "";
}

// The session's runtime folder, or "" when XDG_RUNTIME_DIR is unset, empty or
// relative (the XDG base directory rules say to ignore a relative one).
std::string RuntimeDir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  return dir != nullptr && dir[0] == '/' ? dir : "";
}

// The player for where the program runs, or "" when none is found: a sound
// server's client when the server's socket is in the runtime folder and the
// client is on PATH, PipeWire's before PulseAudio's; otherwise aplay.
std::string FindPlayer() {
  struct ServerClient {
    const char* socket;  // under the runtime folder
    const char* player;
  };
  constexpr ServerClient kServers[] = {{"/pipewire-0", "pw-play"}, {"/pulse/native", "paplay"}};
  const std::string runtime = RuntimeDir();
  if (!runtime.empty()) {
    for (const auto& server : kServers) {
      if (!IsSocket(runtime + server.socket)) continue;
      std::string player = FindOnPath(server.player);
      if (!player.empty()) return player;
    }
  }
  return FindOnPath("aplay");
}

// "c:/tmp/x.wav" names /tmp/x.wav here: the drive letter stands for the root.
std::string LocalPath(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    return path.substr(2);
  }
  return path;
}

// How many descriptors to close one by one when the kernel cannot close a
// range: the open-files limit, at most kMaxDescriptors.
int DescriptorLimit() {
  long limit = sysconf(_SC_OPEN_MAX);
  return limit < 0 || limit > kMaxDescriptors ? kMaxDescriptors : static_cast<int>(limit);
}

// Closes every descriptor from 3 up: at once with close_range where the
// kernel has it (Linux 5.9 and later), else each one below limit.
void CloseFrom3(int limit) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  for (int fd = 3; fd < limit; ++fd) close(fd);
}

// In the new process: a session of its own, default signal handling, null_fd
// on 0, 1 and 2 and nothing else open, then the player. Only async-signal-safe
// calls: the process that forked may have had other threads.
[[noreturn]] void ExecPlayer(char* const argv[], int null_fd, int limit) {
  setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  for (int fd = 0; fd <= 2; ++fd) {
    // null_fd is close-on-exec; a copy made by dup2 is not, but null_fd may
    // itself be 0, 1 or 2 (when this process started without them).
    int done = fd == null_fd ? fcntl(fd, F_SETFD, 0) : dup2(null_fd, fd);
    if (done < 0) _exit(127);
  }
  CloseFrom3(limit);
  execve(argv[0], argv, environ);
  _exit(127);
}

// Starts player on file in a grandchild that nobody waits for: the child
// exits at once and is reaped here, so no zombie is left behind. The player
// gets /dev/null as standard input, output and error and no other
// descriptor; without /dev/null it does not start. Everything that may
// allocate happens before fork.
void SpawnDetached(std::string player, std::string file) {
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return;
  char* argv[] = {player.data(), file.data(), nullptr};
  const int limit = DescriptorLimit();
  pid_t child = fork();
  if (child == 0) {
    if (fork() == 0) ExecPlayer(argv, null_fd, limit);
    _exit(0);
  }
  close(null_fd);
  if (child < 0) return;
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

  int ReadInput(char* buffer, std::size_t capacity, std::size_t* count) override {
    for (;;) {
      ssize_t read_count = read(STDIN_FILENO, buffer, capacity);
      if (read_count >= 0) {
        *count = static_cast<std::size_t>(read_count);
        return kSocketOk;
      }
      if (errno == EBADF) {  // standard input is not open: its end
        *count = 0;
        return kSocketOk;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitFor(STDIN_FILENO, POLLIN, std::chrono::milliseconds(1000));
      } else if (errno != EINTR) {
        return kErrBadFile;
      }
    }
  }

  int WriteOutput(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t count = write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (count >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(count));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitFor(STDOUT_FILENO, POLLOUT, std::chrono::milliseconds(1000));
      } else if (errno != EINTR) {
        return kErrBadFile;
      }
    }
    return kSocketOk;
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

  int OpenDatagramSocket(AddressFamily family, std::unique_ptr<DatagramSocket>* socket) override {
    int fd = ::socket(OsFamily(family), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return LastSocketError();
    *socket = std::make_unique<PosixDatagramSocket>(fd);
    return kSocketOk;
  }

  int LookupHost(const std::string& name, SocketAddress* address) override {
    return LookupHostAddress(name, address, getaddrinfo, freeaddrinfo);
  }

  void PlaySoundFile(const std::string& path) override {
    std::string file = LocalPath(path);
    if (!IsRegularFileFor(file, R_OK)) return;
    std::string player = FindPlayer();
    if (!player.empty()) SpawnDetached(std::move(player), std::move(file));
  }
};

}  // namespace

Env* Env::Default() {
  static PosixEnv* env = new PosixEnv;
  return env;
}

}  // namespace platform
