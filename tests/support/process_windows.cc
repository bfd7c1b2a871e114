#include "support/process_windows.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <thread>

namespace testing_support {

struct WindowsProcess::Parts {
  HANDLE process = nullptr;
  HANDLE output = nullptr;  // the pipe's read end
  std::string collected;
  std::thread reader;  // drains the pipe, so the child never blocks on it
};

std::unique_ptr<WindowsProcess> WindowsProcess::Start(const std::string& command_line) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0)) return nullptr;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const HANDLE null = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = null;
  start.hStdOutput = write_end;
  start.hStdError = write_end;
  PROCESS_INFORMATION process = {};
  std::string line = command_line;
  const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &start, &process);
  CloseHandle(write_end);
  CloseHandle(null);
  if (!started) {
    CloseHandle(read_end);
    return nullptr;
  }
  CloseHandle(process.hThread);
  auto parts = std::make_unique<Parts>();
  parts->process = process.hProcess;
  parts->output = read_end;
  parts->reader = std::thread([p = parts.get()] {
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(p->output, buffer, sizeof buffer, &count, nullptr) && count > 0) {
      p->collected.append(buffer, count);
    }
  });
  std::unique_ptr<WindowsProcess> child(new WindowsProcess(std::move(parts)));
  child->id_ = process.dwProcessId;
  return child;
}

WindowsProcess::WindowsProcess(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

WindowsProcess::~WindowsProcess() {
  TerminateProcess(parts_->process, 1);
  if (parts_->reader.joinable()) parts_->reader.join();
  CloseHandle(parts_->output);
  CloseHandle(parts_->process);
}

namespace {

// When the process was created, as a number that grows with time; 0 when it
// cannot be told.
unsigned long long CreationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

unsigned long long CreationTimeOf(unsigned long id) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return 0;
  const unsigned long long created = CreationTime(process);
  CloseHandle(process);
  return created;
}

}  // namespace

// A process names its parent by id only, and ids are used again: a process
// left over from an earlier one with this id would name it too. A child is
// never older than its parent.
std::vector<unsigned long> WindowsProcess::Children() const {
  std::vector<unsigned long> children;
  const unsigned long long born = CreationTime(parts_->process);
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID == id_ && CreationTimeOf(entry.th32ProcessID) >= born) {
      children.push_back(entry.th32ProcessID);
    }
  }
  CloseHandle(snapshot);
  return children;
}

void WindowsProcess::Kill() { TerminateProcess(parts_->process, 1); }

WindowsProcessResult WindowsProcess::Wait(std::chrono::milliseconds time_limit) {
  WindowsProcessResult result;
  result.timed_out =
      WaitForSingleObject(parts_->process, static_cast<DWORD>(time_limit.count())) != WAIT_OBJECT_0;
  if (result.timed_out) Kill();
  WaitForSingleObject(parts_->process, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(parts_->process, &status);
  result.status = status;
  // Whatever it started and left holding the pipe ends with the test.
  if (parts_->reader.joinable()) parts_->reader.join();
  result.output = parts_->collected;
  return result;
}

bool ProcessEnds(unsigned long id, std::chrono::milliseconds time_limit) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;  // gone already
  const bool ended =
      WaitForSingleObject(process, static_cast<DWORD>(time_limit.count())) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace testing_support
