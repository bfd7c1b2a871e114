// Env on Windows: Windows Sockets 2, the standard handles, the performance
// counter and the multimedia sound player.
//
// Windows Sockets is loaded at run time, never imported: Windows refuses to
// start a program whose imported DLL cannot be loaded, before it could say
// why. Loaded here, a missing ws2_32.dll is StartSockets' failure, which the
// program reports. This file names no socket function directly, and the
// build links no ws2_32.

// In this order: winsock2.h before windows.h, mmsystem.h after it.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/berkeley_sockets.h"
#include "platform/env.h"

namespace platform {
namespace {

// Asked of the system timer for the whole run, so the cycle's pause and the
// receive's time-out end within about 1 ms instead of one 15.6 ms tick.
constexpr UINT kTimerResolutionMs = 1;

std::chrono::nanoseconds Now() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value.QuadPart;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // Whole seconds and the rest apart, so the product cannot overflow.
  const LONGLONG seconds = counter.QuadPart / frequency;
  const LONGLONG rest = counter.QuadPart % frequency;
  return std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * 1000000000 / frequency);
}

// Read failures that mean standard input is not open for reading, or a pipe
// whose writer has gone: the end of input, as on POSIX. Wine reports a closed
// standard input as ERROR_INVALID_FUNCTION.
bool IsEndOfInput(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_INVALID_HANDLE ||
         error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION;
}

// Ctrl-C or Ctrl-Break cuts a console read short (0 bytes, aborted). The
// default handler is then ending the process on another thread: the read is
// tried again, so nothing more is written meanwhile, and the answer is not
// mistaken for the end of input if a handler let the process live.
constexpr DWORD kInterruptedReadPauseMs = 10;

bool IsInterruptedConsoleRead(HANDLE input, DWORD error) {
  DWORD mode;
  return error == ERROR_OPERATION_ABORTED && GetConsoleMode(input, &mode);
}

int ClampToInt(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

// The functions of ws2_32.dll that Env uses, taken from the loaded DLL. Each
// member has the type of the function of its name.
struct SocketLibrary {
  decltype(&::WSAStartup) WSAStartup;
  decltype(&::WSACleanup) WSACleanup;
  decltype(&::WSAGetLastError) WSAGetLastError;
  decltype(&::WSASocketW) WSASocketW;
  decltype(&::closesocket) closesocket;
  decltype(&::select) select;
  decltype(&::recvfrom) recvfrom;
  decltype(&::sendto) sendto;
  decltype(&::getaddrinfo) getaddrinfo;
  decltype(&::freeaddrinfo) freeaddrinfo;
};

// Sets *function to the loaded DLL's export of that name; false when it has none.
template <typename Function>
bool LoadDllFunction(HMODULE dll, const char* name, Function** function) {
  // Through the function type that matches every other, so the cast from
  // GetProcAddress's generic type is not taken for a mistake.
  *function = reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
  return *function != nullptr;
}

// Loads ws2_32.dll from the system folder (never from the program's or the
// current folder, where anyone could have put one) and takes its functions.
// False when the DLL or any function is missing; nothing stays loaded then.
bool LoadSocketLibrary(SocketLibrary* library) {
  HMODULE dll = LoadLibraryExW(L"ws2_32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dll == nullptr) return false;
  if (LoadDllFunction(dll, "WSAStartup", &library->WSAStartup) &&
      LoadDllFunction(dll, "WSACleanup", &library->WSACleanup) &&
      LoadDllFunction(dll, "WSAGetLastError", &library->WSAGetLastError) &&
      LoadDllFunction(dll, "WSASocketW", &library->WSASocketW) &&
      LoadDllFunction(dll, "closesocket", &library->closesocket) &&
      LoadDllFunction(dll, "select", &library->select) &&
      LoadDllFunction(dll, "recvfrom", &library->recvfrom) &&
      LoadDllFunction(dll, "sendto", &library->sendto) &&
      LoadDllFunction(dll, "getaddrinfo", &library->getaddrinfo) &&
      LoadDllFunction(dll, "freeaddrinfo", &library->freeaddrinfo)) {
    return true;
  }
  FreeLibrary(dll);
  return false;
}

class WindowsDatagramSocket final : public DatagramSocket {
 public:
  WindowsDatagramSocket(const SocketLibrary& library, SOCKET handle)
      : library_(library), handle_(handle) {}
  ~WindowsDatagramSocket() override { library_.closesocket(handle_); }

  // select on the time left until a deadline: SO_RCVTIMEO is known to
  // overshoot by up to half a second on some Windows versions, and select may
  // return a little early, so an early empty answer waits again.
  int WaitReadable(std::chrono::milliseconds timeout) override {
    const auto deadline = Now() + timeout;
    for (;;) {
      const auto left = std::max(std::chrono::ceil<std::chrono::microseconds>(deadline - Now()),
                                 std::chrono::microseconds(0));
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(handle_, &readable);
      timeval wait{static_cast<long>(left.count() / 1000000),
                   static_cast<long>(left.count() % 1000000)};
      int ready = library_.select(0, &readable, nullptr, nullptr, &wait);
      if (ready == SOCKET_ERROR) return library_.WSAGetLastError();
      if (ready > 0) return kSocketOk;
      if (Now() >= deadline) return kErrTimedOut;
    }
  }

  // A datagram longer than capacity is delivered cut to capacity, as POSIX
  // does. A reset reported by the stack (10054, after a send to a closed
  // port) is returned as the read's error.
  int ReceiveFrom(char* buffer, std::size_t capacity, std::size_t* received,
                  SocketAddress* from) override {
    sockaddr_storage storage;
    int length = sizeof storage;
    int count = library_.recvfrom(handle_, buffer, ClampToInt(capacity), 0,
                                  reinterpret_cast<sockaddr*>(&storage), &length);
    if (count == SOCKET_ERROR) {
      int error = library_.WSAGetLastError();
      if (error != kErrMessageTooLong) return error;
      count = ClampToInt(capacity);
    }
    *received = static_cast<std::size_t>(count);
    *from = FromSockaddr(reinterpret_cast<sockaddr*>(&storage));
    return kSocketOk;
  }

  int SendTo(std::string_view data, const SocketAddress& to) override {
    if (data.size() > INT_MAX) return kErrMessageTooLong;
    sockaddr_storage storage;
    int length = ToSockaddr(to, &storage);
    int sent = library_.sendto(handle_, data.data(), static_cast<int>(data.size()), 0,
                               reinterpret_cast<sockaddr*>(&storage), length);
    return sent == SOCKET_ERROR ? library_.WSAGetLastError() : kSocketOk;
  }

 private:
  const SocketLibrary& library_;
  SOCKET handle_;
};

class WindowsEnv final : public Env {
 public:
  WindowsEnv() { timeBeginPeriod(kTimerResolutionMs); }

  // A missing or incomplete ws2_32.dll is reported as the network subsystem
  // being unavailable, as WSAStartup itself would. Tools may start sockets
  // from several threads; the first success stands for all.
  int StartSockets() override {
    std::lock_guard<std::mutex> lock(start_mutex_);
    if (sockets_started_) return kSocketOk;
    if (!library_loaded_ && !LoadSocketLibrary(&library_)) return kErrSysNotReady;
    library_loaded_ = true;
    WSADATA data;
    int error = library_.WSAStartup(MAKEWORD(2, 2), &data);
    if (error != 0) return error;
    if (data.wVersion != MAKEWORD(2, 2)) {
      library_.WSACleanup();
      return kErrVerNotSupported;
    }
    sockets_started_ = true;
    return kSocketOk;
  }

  int ReadInput(char* buffer, std::size_t capacity, std::size_t* count) override {
    *count = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return kSocketOk;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, MAXDWORD));
    for (;;) {
      DWORD read_count = 0;
      SetLastError(ERROR_SUCCESS);
      const bool read = ReadFile(input, buffer, wanted, &read_count, nullptr);
      const DWORD error = GetLastError();
      if (read_count == 0 && IsInterruptedConsoleRead(input, error)) {
        Sleep(kInterruptedReadPauseMs);
        continue;
      }
      if (!read) return IsEndOfInput(error) ? kSocketOk : kErrBadFile;
      *count = read_count;
      return kSocketOk;
    }
  }

  // WriteFile on the handle, not the C runtime: its text mode would turn
  // "\r\n" into "\r\r\n", and it buffers.
  int WriteOutput(std::string_view bytes) override {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!bytes.empty()) {
      DWORD written = 0;
      DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
      if (!WriteFile(output, bytes.data(), size, &written, nullptr) || written == 0) {
        return kErrBadFile;
      }
      bytes.remove_prefix(written);
    }
    return kSocketOk;
  }

  std::chrono::nanoseconds MonotonicNow() override { return Now(); }

  // Sleep may end up to a tick early: sleep again for what is left.
  void SleepFor(std::chrono::milliseconds duration) override {
    const auto deadline = Now() + duration;
    for (auto left = duration; left.count() > 0;
         left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Now())) {
      Sleep(static_cast<DWORD>(left.count()));
    }
  }

  [[noreturn]] void Exit(int status) override {
    if (sockets_started_) library_.WSACleanup();
    timeEndPeriod(kTimerResolutionMs);
    std::exit(status);
  }

  int OpenDatagramSocket(AddressFamily family, std::unique_ptr<DatagramSocket>* socket) override {
    if (!sockets_started_) return kErrNotInitialised;
    SOCKET handle = library_.WSASocketW(OsFamily(family), SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                        WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) return library_.WSAGetLastError();
    *socket = std::make_unique<WindowsDatagramSocket>(library_, handle);
    return kSocketOk;
  }

  int LookupHost(const std::string& name, SocketAddress* address) override {
    if (!sockets_started_) return kErrNotInitialised;
    return LookupHostAddress(name, address, library_.getaddrinfo, library_.freeaddrinfo);
  }

  // The path is used as given; with SND_NODEFAULT a missing file plays
  // nothing rather than the system's default sound.
  void PlaySoundFile(const std::string& path) override {
    sndPlaySoundA(path.c_str(), SND_ASYNC | SND_NODEFAULT);
  }

 private:
  std::mutex start_mutex_;
  // Loaded once and kept to the end of the process: the sockets hold on to it.
  SocketLibrary library_{};
  bool library_loaded_ = false;
  std::atomic<bool> sockets_started_ = false;
};

}  // namespace

Env* Env::Default() {
  static WindowsEnv* env = new WindowsEnv;
  return env;
}

}  // namespace platform
