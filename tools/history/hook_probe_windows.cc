// A hook program for the Windows tests of the hook outlet. By the details it
// is given:
// - "parent": starts itself again as "child", writes the child's process id
//   to HOOK_DIR\child and waits a minute, for the time limit to end both;
// - "child": waits a minute;
// - anything else: appends the event's variables to HOOK_DIR\seen, a line
//   each.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kWaitMs = 60'000;
const char* const kVariables[] = {"BOARDWATCH_EVENT", "BOARDWATCH_TIME", "BOARDWATCH_BOARD",
                                  "BOARDWATCH_ADDRESS", "BOARDWATCH_DETAILS"};

std::string Variable(const char* name) {
  char value[32768];
  const DWORD size = GetEnvironmentVariableA(name, value, sizeof value);
  return std::string(value, size < sizeof value ? size : 0);
}

void Append(const std::string& name, const std::string& text) {
  const std::string path = Variable("HOOK_DIR") + "\\" + name;
  FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

void StartChild() {
  SetEnvironmentVariableA("BOARDWATCH_DETAILS", "child");
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(self, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                      &process)) {
    return;
  }
  Append("child", std::to_string(process.dwProcessId) + "\n");
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace

int main() {
  const std::string details = Variable("BOARDWATCH_DETAILS");
  if (details == "parent") StartChild();
  if (details == "parent" || details == "child") {
    Sleep(kWaitMs);
    return 0;
  }
  std::string lines;
  for (const char* name : kVariables) lines += Variable(name) + "\n";
  Append("seen", lines);
  return 0;
}
