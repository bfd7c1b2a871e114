// A hook on Windows: a process started suspended and put in a job object of
// its own before it runs, so that at the time limit the job ends it with
// everything it started; no window, and only the handles it is given. A
// batch file runs through cmd.exe, as CreateProcess requires.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <string_view>

#include "history/command_line.h"
#include "history/hook_process.h"
#include "history/windows_text.h"

namespace history {
namespace {

// The exit code of a hook ended at its limit (none is reported for it).
constexpr UINT kEndedCode = 1;
constexpr std::string_view kBatchExtensions[] = {".cmd", ".bat"};
// Waits longer than this go in several steps: INFINITE is one above it.
constexpr long long kLongestWaitMs = INFINITE - 1;

bool IsBatchFile(std::string_view program) {
  return std::ranges::any_of(kBatchExtensions, [program](std::string_view extension) {
    return program.size() >= extension.size() &&
           CompareStringOrdinal(Wide(program.substr(program.size() - extension.size())).c_str(), -1,
                                Wide(extension).c_str(), -1, TRUE) == CSTR_EQUAL;
  });
}

// cmd.exe from the system folder, never from wherever PATH leads.
std::wstring CommandInterpreter() {
  wchar_t folder[MAX_PATH];
  const UINT size = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, size) + L"\\cmd.exe";
}

// A program is its own command line, quoted as its C runtime reads it. A
// batch file is cmd.exe's command: /d without AutoRun commands, /c to run
// it, in quotes that /s takes off again, so that the quotes around the
// batch file's name stay and no character in it is read as an operator.
std::wstring CommandLine(const std::string& program) {
  if (!IsBatchFile(program)) return Wide(WindowsCommandLine({program}));
  return L"cmd.exe /d /s /c \"\"" + Wide(program) + L"\"\"";
}

// An entry's name: up to the first "=" after its first character (the
// entries for the drives' folders start with one).
std::wstring_view NameOf(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

bool SameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The filter's environment with the variables in place of any of theirs
// (names ignore case here), sorted by name as Windows keeps it.
std::wstring EnvironmentBlock(const HookVariables& variables) {
  std::vector<std::wstring> entries;
  for (const auto& [name, value] : variables) entries.push_back(Wide(name + "=" + value));
  const std::size_t added = entries.size();
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const auto replaced = [entry](const std::wstring& own) {
      return SameName(NameOf(own), NameOf(entry));
    };
    if (std::none_of(entries.begin(), entries.begin() + added, replaced))
      entries.emplace_back(entry);
  }
  FreeEnvironmentStringsW(block);
  std::ranges::sort(entries, [](std::wstring_view a, std::wstring_view b) {
    const std::wstring_view name_a = NameOf(a);
    const std::wstring_view name_b = NameOf(b);
    return CompareStringOrdinal(name_a.data(), static_cast<int>(name_a.size()), name_b.data(),
                                static_cast<int>(name_b.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring text;
  for (const std::wstring& entry : entries) text.append(entry).push_back(L'\0');
  text.push_back(L'\0');
  return text;
}

// A handle closed when it goes out of scope.
struct OwnedHandle {
  HANDLE handle = nullptr;

  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE owned) : handle(owned) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  bool ok() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
};

// The handles the hook gets, inheritable copies for this one start: the null
// device as its standard input, the filter's standard error (or the null
// device without one) as its standard output and error.
struct StandardHandles {
  OwnedHandle input;
  OwnedHandle output;

  bool Open() {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    input.handle =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    const HANDLE source = error != nullptr && error != INVALID_HANDLE_VALUE ? error : input.handle;
    return input.ok() && DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(),
                                         &output.handle, 0, TRUE, DUPLICATE_SAME_ACCESS);
  }
};

class WindowsHookProcess : public HookProcess {
 public:
  WindowsHookProcess(HANDLE process, HANDLE job) : process_(process), job_(job) {}

  std::optional<HookEnd> WaitUntil(SteadyClock::time_point until) override {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
      const long long wait = std::clamp<long long>(left.count(), 0, kLongestWaitMs);
      const DWORD result = WaitForSingleObject(process_.handle, static_cast<DWORD>(wait));
      if (result == WAIT_OBJECT_0) return End(process_.handle);
      if (result == WAIT_FAILED) return HookEnd{"cannot wait for it: " + ErrorText(GetLastError())};
      if (wait == left.count()) return std::nullopt;
    }
  }

  // Once the program has ended, what it left running is its own.
  void End() override {
    if (WaitForSingleObject(process_.handle, 0) == WAIT_TIMEOUT) {
      TerminateJobObject(job_.handle, kEndedCode);
    }
  }

 private:
  static HookEnd End(HANDLE process) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return {code == 0 ? "" : "ended with status " + std::to_string(code)};
  }

  OwnedHandle process_;
  OwnedHandle job_;
};

// Creates the hook's process, suspended, with only the standard handles
// inherited; false with why in *error.
bool CreateSuspended(const std::string& program, const HookVariables& variables,
                     StandardHandles* standard, PROCESS_INFORMATION* process, std::string* error) {
  STARTUPINFOEXW start = {};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdInput = standard->input.handle;
  start.StartupInfo.hStdOutput = standard->output.handle;
  start.StartupInfo.hStdError = standard->output.handle;
  HANDLE inherited[] = {standard->input.handle, standard->output.handle};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_bytes(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    *error = ErrorText(GetLastError());
    return false;
  }
  start.lpAttributeList = list;

  const std::wstring application = IsBatchFile(program) ? CommandInterpreter() : L"";
  std::wstring command_line = CommandLine(program);
  std::wstring environment = EnvironmentBlock(variables);
  const BOOL started = CreateProcessW(application.empty() ? nullptr : application.c_str(),
                                      command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | CREATE_NO_WINDOW |
                                          CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                      environment.data(), nullptr, &start.StartupInfo, process);
  if (!started) *error = ErrorText(GetLastError());
  DeleteProcThreadAttributeList(list);
  return started;
}

}  // namespace

std::unique_ptr<HookProcess> StartHookProcess(const std::string& program,
                                              const HookVariables& variables, std::string* error) {
  StandardHandles standard;
  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!standard.Open() || !job.ok()) {
    *error = ErrorText(GetLastError());
    return nullptr;
  }
  PROCESS_INFORMATION process = {};
  if (!CreateSuspended(program, variables, &standard, &process, error)) return nullptr;
  const OwnedHandle thread(process.hThread);
  if (!AssignProcessToJobObject(job.handle, process.hProcess)) {
    *error = "cannot put it in a job object: " + ErrorText(GetLastError());
    TerminateProcess(process.hProcess, kEndedCode);
    CloseHandle(process.hProcess);
    return nullptr;
  }
  ResumeThread(process.hThread);
  auto hook = std::make_unique<WindowsHookProcess>(process.hProcess, job.handle);
  job.handle = nullptr;  // the hook's now
  return hook;
}

}  // namespace history
