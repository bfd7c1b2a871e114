// Runs another program as a child process on Windows, for tests that drive
// the real executables under Windows or Wine: its standard output and error
// collected together, its status, and a look at the processes it started.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct WindowsProcessResult {
  std::string output;        // standard output and standard error, as they came
  unsigned long status = 0;  // its exit code
  bool timed_out = false;    // still running at the time limit: ended then
};

class WindowsProcess {
 public:
  // Starts command_line (quoted for Windows) with standard input from the
  // null device; nothing when it cannot be started.
  static std::unique_ptr<WindowsProcess> Start(const std::string& command_line);
  ~WindowsProcess();
  WindowsProcess(const WindowsProcess&) = delete;
  WindowsProcess& operator=(const WindowsProcess&) = delete;

  unsigned long id() const { return id_; }
  // The processes it started that still run, by id.
  std::vector<unsigned long> Children() const;
  // Ends it at once, as TerminateProcess does, with status 1.
  void Kill();
  // Waits for its end, at most time_limit, then collects the rest.
  WindowsProcessResult Wait(std::chrono::milliseconds time_limit);

 private:
  struct Parts;
  explicit WindowsProcess(std::unique_ptr<Parts> parts);

  std::unique_ptr<Parts> parts_;
  unsigned long id_ = 0;
};

// Whether the process with this id has ended, waiting at most time_limit.
bool ProcessEnds(unsigned long id, std::chrono::milliseconds time_limit);

}  // namespace testing_support
