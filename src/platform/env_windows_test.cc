// The Windows Env's own branches: which read failures are the end of input,
// the send-size guard, and that a started program does not inherit the
// socket. Run under Wine by the Windows build's tests.

// In this order: winsock2.h before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/env.h"

namespace {

// The names are Windows Sockets' own numbers.
static_assert(platform::kErrInterrupted == WSAEINTR);
static_assert(platform::kErrBadFile == WSAEBADF);
static_assert(platform::kErrAccess == WSAEACCES);
static_assert(platform::kErrFault == WSAEFAULT);
static_assert(platform::kErrInvalid == WSAEINVAL);
static_assert(platform::kErrTooManyFiles == WSAEMFILE);
static_assert(platform::kErrWouldBlock == WSAEWOULDBLOCK);
static_assert(platform::kErrInProgress == WSAEINPROGRESS);
static_assert(platform::kErrAlready == WSAEALREADY);
static_assert(platform::kErrNotSocket == WSAENOTSOCK);
static_assert(platform::kErrDestAddrRequired == WSAEDESTADDRREQ);
static_assert(platform::kErrMessageTooLong == WSAEMSGSIZE);
static_assert(platform::kErrProtoType == WSAEPROTOTYPE);
static_assert(platform::kErrNoProtoOpt == WSAENOPROTOOPT);
static_assert(platform::kErrProtoNoSupport == WSAEPROTONOSUPPORT);
static_assert(platform::kErrSockTypeNoSupport == WSAESOCKTNOSUPPORT);
static_assert(platform::kErrOpNotSupported == WSAEOPNOTSUPP);
static_assert(platform::kErrPfNoSupport == WSAEPFNOSUPPORT);
static_assert(platform::kErrAfNoSupport == WSAEAFNOSUPPORT);
static_assert(platform::kErrAddrInUse == WSAEADDRINUSE);
static_assert(platform::kErrAddrNotAvail == WSAEADDRNOTAVAIL);
static_assert(platform::kErrNetDown == WSAENETDOWN);
static_assert(platform::kErrNetUnreach == WSAENETUNREACH);
static_assert(platform::kErrNetReset == WSAENETRESET);
static_assert(platform::kErrConnAborted == WSAECONNABORTED);
static_assert(platform::kErrConnReset == WSAECONNRESET);
static_assert(platform::kErrNoBufs == WSAENOBUFS);
static_assert(platform::kErrIsConn == WSAEISCONN);
static_assert(platform::kErrNotConn == WSAENOTCONN);
static_assert(platform::kErrShutdown == WSAESHUTDOWN);
static_assert(platform::kErrTooManyRefs == WSAETOOMANYREFS);
static_assert(platform::kErrTimedOut == WSAETIMEDOUT);
static_assert(platform::kErrConnRefused == WSAECONNREFUSED);
static_assert(platform::kErrLoop == WSAELOOP);
static_assert(platform::kErrNameTooLong == WSAENAMETOOLONG);
static_assert(platform::kErrHostDown == WSAEHOSTDOWN);
static_assert(platform::kErrHostUnreach == WSAEHOSTUNREACH);
static_assert(platform::kErrSysNotReady == WSASYSNOTREADY);
static_assert(platform::kErrVerNotSupported == WSAVERNOTSUPPORTED);
static_assert(platform::kErrNotInitialised == WSANOTINITIALISED);

platform::Env* Windows() { return platform::Env::Default(); }

// Standard input replaced while this lives; the handle given is closed after
// when it is an open one.
class StandardInput {
 public:
  explicit StandardInput(HANDLE input) : saved_(GetStdHandle(STD_INPUT_HANDLE)), input_(input) {
    SetStdHandle(STD_INPUT_HANDLE, input);
  }
  ~StandardInput() {
    SetStdHandle(STD_INPUT_HANDLE, saved_);
    DWORD flags;
    if (GetHandleInformation(input_, &flags)) CloseHandle(input_);
  }

 private:
  HANDLE saved_;
  HANDLE input_;
};

// A pipe's reading end holding data, its writing end closed.
HANDLE PipeHolding(std::string_view data) {
  HANDLE reader = nullptr, writer = nullptr;
  if (!CreatePipe(&reader, &writer, nullptr, 0)) return INVALID_HANDLE_VALUE;
  DWORD written = 0;
  WriteFile(writer, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(writer);
  return reader;
}

std::string TempPath() {
  char path[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, path);
  return std::string(path, length);
}

HANDLE WriteOnlyFile() {
  return CreateFileA((TempPath() + "boardwatch_write_only.tmp").c_str(), GENERIC_WRITE, 0, nullptr,
                     CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

HANDLE Folder() {
  return CreateFileA(TempPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A read that fails because standard input is not open for reading, or its
// writer has gone, is the end of input (0 bytes); any other failure is a
// refused read.
TEST(WindowsEnvReadInput, CountsOnlyAClosedOrUnreadableInputAsItsEnd) {
  struct Case {
    const char* name;
    std::function<HANDLE()> input;
    bool read_only_buffer;
    int result;
    std::size_t count;  // when the read is not refused
  };
  const Case cases[] = {
      {"pipe with data", [] { return PipeHolding("abc"); }, false, platform::kSocketOk, 3},
      {"pipe whose writer left (ERROR_BROKEN_PIPE)", [] { return PipeHolding(""); }, false,
       platform::kSocketOk, 0},
      {"no standard input", [] { return HANDLE{nullptr}; }, false, platform::kSocketOk, 0},
      {"INVALID_HANDLE_VALUE", [] { return INVALID_HANDLE_VALUE; }, false, platform::kSocketOk, 0},
      {"a handle never opened (ERROR_INVALID_HANDLE)",
       [] { return reinterpret_cast<HANDLE>(std::uintptr_t{0x7FFC}); }, false, platform::kSocketOk,
       0},
      {"a file open for writing only (ERROR_ACCESS_DENIED)", WriteOnlyFile, false,
       platform::kSocketOk, 0},
      {"a folder (ERROR_INVALID_FUNCTION, as Wine's closed input)", Folder, false,
       platform::kSocketOk, 0},
      {"data into memory it may not write (ERROR_NOACCESS)", [] { return PipeHolding("abc"); },
       true, platform::kErrBadFile, 0},
  };
  char* read_only =
      static_cast<char*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY));
  ASSERT_NE(read_only, nullptr);
  for (const Case& c : cases) {
    StandardInput replaced(c.input());
    char buffer[16];
    std::size_t count = 0;
    EXPECT_EQ(Windows()->ReadInput(c.read_only_buffer ? read_only : buffer, sizeof buffer, &count),
              c.result)
        << c.name;
    if (c.result == platform::kSocketOk) {
      EXPECT_EQ(count, c.count) << c.name;
    }
  }
  VirtualFree(read_only, 0, MEM_RELEASE);
}

// A read cut short on a pipe (not a console, where Ctrl-C does it) is a
// refused read, not tried again: had it been, it would return the byte
// written after the cut.
TEST(WindowsEnvReadInput, AnAbortedReadOfAPipeIsRefused) {
  HANDLE reader = nullptr, writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  StandardInput replaced(reader);
  HANDLE reading_thread = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                              &reading_thread, 0, FALSE, DUPLICATE_SAME_ACCESS));
  constexpr int kMaxTries = 5000;  // one per millisecond
  std::thread canceller([&] {
    // Succeeds only once the read is waiting.
    for (int tries = 0; tries < kMaxTries && !CancelSynchronousIo(reading_thread); ++tries) {
      Sleep(1);
    }
    DWORD written = 0;
    WriteFile(writer, "x", 1, &written, nullptr);
  });
  char buffer[16];
  std::size_t count = 0;
  EXPECT_EQ(Windows()->ReadInput(buffer, sizeof buffer, &count), platform::kErrBadFile);
  canceller.join();
  CloseHandle(writer);
  CloseHandle(reading_thread);
}

std::unique_ptr<platform::DatagramSocket> OpenSocket() {
  EXPECT_EQ(Windows()->StartSockets(), platform::kSocketOk);
  std::unique_ptr<platform::DatagramSocket> socket;
  EXPECT_EQ(Windows()->OpenDatagramSocket(platform::AddressFamily::kIPv4, &socket),
            platform::kSocketOk);
  return socket;
}

// Data over INT_MAX bytes is refused before anything is sent: Windows
// Sockets takes the size as an int, where 4 GiB + 1 would be 1. The data is
// address space reserved, never committed, so any read of it would fail too.
TEST(WindowsEnvSendTo, RefusesDataOverIntMaxWithoutSending) {
  auto socket = OpenSocket();
  ASSERT_TRUE(socket);
  constexpr std::size_t kFourGiB = std::size_t{1} << 32;
  void* reserved = VirtualAlloc(nullptr, kFourGiB + 1, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(reserved, nullptr);
  platform::SocketAddress discard{
      .family = platform::AddressFamily::kIPv4, .bytes = {127, 0, 0, 1}, .port = 9};
  for (std::size_t size : {std::size_t{INT_MAX} + 1, kFourGiB + 1}) {
    EXPECT_EQ(socket->SendTo(std::string_view(static_cast<const char*>(reserved), size), discard),
              platform::kErrMessageTooLong)
        << size;
  }
  VirtualFree(reserved, 0, MEM_RELEASE);
}

// The handles of this process that are sockets. Handle values are multiples
// of 4; the search stops at a bound far above what a test process opens.
std::set<SOCKET> OpenSockets() {
  constexpr std::uintptr_t kHandleBound = 1 << 14;
  std::set<SOCKET> sockets;
  for (std::uintptr_t value = 4; value < kHandleBound; value += 4) {
    int type = 0;
    int length = sizeof type;
    const auto handle = static_cast<SOCKET>(value);
    if (getsockopt(handle, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0) {
      sockets.insert(handle);
    }
  }
  return sockets;
}

// A program started from boardwatch (the sound player, or anything started
// with inheritance) must not hold the board socket.
TEST(WindowsEnvSocket, HandleIsNotInheritable) {
  ASSERT_EQ(Windows()->StartSockets(), platform::kSocketOk);
  const auto before = OpenSockets();
  auto socket = OpenSocket();
  ASSERT_TRUE(socket);
  std::set<SOCKET> opened;
  for (SOCKET handle : OpenSockets()) {
    if (!before.contains(handle)) opened.insert(handle);
  }
  ASSERT_EQ(opened.size(), 1u);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(*opened.begin()), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

}  // namespace
