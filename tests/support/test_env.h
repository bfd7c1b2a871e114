// An Env for in-process tests: standard output goes to a buffer, standard
// input comes from a string, the process end is an exception the test can
// catch, and the clock can be driven. Sockets and name lookup are the real
// OS's unless a test overrides them. Installing a TestEnv starts standard
// input afresh (what the console read ahead belongs to the Env it came from),
// so no test sees another's unread input or end of input.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/env_wrapper.h"

namespace testing_support {

// Thrown by TestEnv::Exit in place of ending the process.
struct ProcessExit {
  int status;
};

class TestEnv : public EnvWrapper {
 public:
  TestEnv();
  // Installs itself as the current Env; the destructor puts back the default.
  ~TestEnv() override;

  std::string output;   // every byte written to standard output
  int write_calls = 0;  // WriteOutput calls, refused ones included
  std::string input;    // what standard input still holds
  bool refuse_writes = false;
  bool refuse_reads = false;
  // While set, the clock stands still except when moved by hand or by sleep.
  bool driven_clock = false;
  std::chrono::nanoseconds clock{std::chrono::hours(1)};
  std::vector<std::string> sounds_played;
  std::vector<std::chrono::milliseconds> sleeps;

  int ReadInput(char* buffer, std::size_t capacity, std::size_t* count) override;
  int WriteOutput(std::string_view bytes) override;
  std::chrono::nanoseconds MonotonicNow() override;
  void SleepFor(std::chrono::milliseconds duration) override;
  [[noreturn]] void Exit(int status) override;
  void PlaySoundFile(const std::string& path) override;
};

// Runs body and returns the status it ended the process with; nothing when
// it returned.
template <typename Body>
std::optional<int> ExitStatusOf(Body&& body) {
  try {
    body();
  } catch (const ProcessExit& exit) {
    return exit.status;
  }
  return std::nullopt;
}

// Whether output is exactly the unhandled-failure report: the line with a
// code address of 8 upper-case hexadecimal digits, "kind : message" and an
// empty line.
bool IsUnhandledFailureReport(const std::string& output, const std::string& kind,
                              const std::string& message);

// Output with CR LF turned into "\n", for readable expectations.
std::string Lines(const std::string& output);

// Joins lines, each followed by CR LF.
std::string Crlf(const std::vector<std::string>& lines);

}  // namespace testing_support
