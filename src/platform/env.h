// The operating system as boardwatch sees it: console, clock, sleep, process
// end, datagram sockets, name lookup and the sound player. Everything above
// platform/ reaches the OS only through Env, so tests can replace any piece of
// it (a console that is a buffer, a clock they drive, an exit they catch).
//
// env_posix.cc and env_windows.cc each implement Env::Default(); the build
// picks one.
//
// One error shape for every call here, DatagramSocket's included: a call that
// can fail returns an int, kSocketOk (0) or a Windows-socket-style code from
// socket_error.h, on every OS, and hands what it yields through
// out-parameters. A call that cannot fail says so and returns its value or
// nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/socket_error.h"

namespace platform {

// The largest datagram a socket reads at once; longer ones are cut.
inline constexpr std::size_t kDatagramBufferSize = 65536;

enum class AddressFamily { kNone, kIPv4, kIPv6 };

// An IP address and port. bytes holds the address in network order: the
// first 4 bytes for IPv4, all 16 for IPv6.
struct SocketAddress {
  AddressFamily family = AddressFamily::kNone;
  std::array<std::uint8_t, 16> bytes{};
  std::uint16_t port = 0;

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// One unconnected OS datagram socket, opened close-on-exec. This is the
// narrow seam under the socket component: its line assembly sees datagrams
// only through WaitReadable and ReceiveFrom, so tests can script them.
class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;

  // Waits until a datagram (or a pending error) is queued, at most timeout;
  // a zero timeout only looks. Returns 0 when something is queued,
  // kErrTimedOut when not, or another code when the wait itself failed.
  virtual int WaitReadable(std::chrono::milliseconds timeout) = 0;

  // Takes the next datagram, blocking until one is there. Writes at most
  // capacity bytes to buffer and their count to *received.
  virtual int ReceiveFrom(char* buffer, std::size_t capacity, std::size_t* received,
                          SocketAddress* from) = 0;

  // Sends data as one datagram.
  virtual int SendTo(std::string_view data, const SocketAddress& to) = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // The operating system's own Env; lives for the whole process.
  static Env* Default();

  // Makes the OS socket interface ready; returns 0 or the failure's code.
  virtual int StartSockets() = 0;

  // Reads up to capacity bytes of standard input and sets *count to how many
  // came: 0 at the end of input (or when standard input is not open). Returns
  // kErrBadFile when the OS refuses the read.
  virtual int ReadInput(char* buffer, std::size_t capacity, std::size_t* count) = 0;

  // Writes all of bytes to standard output with one OS write (repeated only
  // for what a partial write left over). Returns kErrBadFile when the OS
  // refuses it.
  virtual int WriteOutput(std::string_view bytes) = 0;

  // A clock that never goes back; its zero is arbitrary. Cannot fail.
  virtual std::chrono::nanoseconds MonotonicNow() = 0;

  // Sleeps at least duration. Cannot fail.
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;

  // Ends the process, releasing the socket interface first.
  [[noreturn]] virtual void Exit(int status) = 0;

  // Opens a datagram socket of the family into *socket; on failure returns
  // the code and leaves *socket as it was.
  virtual int OpenDatagramSocket(AddressFamily family, std::unique_ptr<DatagramSocket>* socket) = 0;

  // Looks up a host name into *address, IPv4 answers before IPv6. Returns
  // kErrAddrNotAvail when the name has no address (or kErrNotInitialised
  // before StartSockets, where the OS needs it) and leaves *address as it was.
  virtual int LookupHost(const std::string& name, SocketAddress* address) = 0;

  // Starts playing a WAV file in the background and returns at once; plays
  // nothing when the file or a player is missing, and reports nothing: it
  // cannot fail. path is written Windows style ("c:/dir/file.wav").
  virtual void PlaySoundFile(const std::string& path) = 0;
};

// The Env everything uses: Env::Default() unless a test installed another.
// Code that needs the OS calls env() at each use and never keeps the result,
// so an installed Env takes effect everywhere at once.
Env* env();
void SetEnv(Env* replacement);

// How many times SetEnv has been called. What was read from one Env and is
// kept for later (console input read ahead) belongs to that Env and is
// dropped once this count changes. Comparing Env addresses would not do: a
// new Env can sit where the last one was.
unsigned long EnvInstallations();

// Ends the process through env()->Exit.
[[noreturn]] void EndProcess(int status);

}  // namespace platform
