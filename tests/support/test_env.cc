/*
 * Implements the TestEnv overrides that replace the console, clock, process end and sound playing
 * with fields a test sets and reads, plus three helpers that check and reshape CR LF output. The
 * constructor installs the env as the current Env and the destructor sets the current Env to
 * nullptr.
 */
#include "support/test_env.h"

#include <algorithm>
#include <cstring>
#include <regex>

namespace testing_support {

// The function-local static runs StartSockets once per process, on the first TestEnv built, and
// never again for later ones.
TestEnv::TestEnv() : EnvWrapper(platform::Env::Default()) {
  // Real sockets need the OS socket interface ready, as the program makes it
  // at start (on Windows, socket() fails with 10093 before that).
  static const int sockets_started = platform::Env::Default()->StartSockets();
  (void)sockets_started;
  platform::SetEnv(this);
}

TestEnv::~TestEnv() { platform::SetEnv(nullptr); }

int TestEnv::ReadInput(char* buffer, std::size_t capacity, std::size_t* count) {
  // A refused read leaves input untouched; otherwise bytes are taken from its front, and an empty
  // input gives a count of 0 with success.
  if (refuse_reads) return platform::kErrBadFile;
  *count = std::min(capacity, input.size());
  std::memcpy(buffer, input.data(), *count);
  input.erase(0, *count);
  return platform::kSocketOk;
}

int TestEnv::WriteOutput(std::string_view bytes) {
  ++write_calls;
  if (refuse_writes) return platform::kErrBadFile;
  output.append(bytes);
  return platform::kSocketOk;
}

std::chrono::nanoseconds TestEnv::MonotonicNow() {
  // With the driven clock the field is returned as is, starting at one hour, so it moves only
  // through SleepFor or a test's own changes.
  return driven_clock ? clock : EnvWrapper::MonotonicNow();
}

void TestEnv::SleepFor(std::chrono::milliseconds duration) {
  // Every sleep is recorded, whether the clock is driven or real.
  sleeps.push_back(duration);
  if (driven_clock) {
    clock += duration;
  } else {
    EnvWrapper::SleepFor(duration);
  }
}

// Throwing keeps the [[noreturn]] promise; ExitStatusOf catches the ProcessExit and returns its
// status.
void TestEnv::Exit(int status) { throw ProcessExit{status}; }

void TestEnv::PlaySoundFile(const std::string& path) { sounds_played.push_back(path); }

bool IsUnhandledFailureReport(const std::string& output, const std::string& kind,
                              const std::string& message) {
  static const std::regex kHead(R"(An unhandled exception occurred at \$[0-9A-F]{8} :\r\n)");
  const std::string tail = kind + " : " + message + "\r\n\r\n";
  // The size check keeps the head non-empty, and regex_match needs the whole head to be exactly
  // the one report line.
  return output.size() > tail.size() && output.ends_with(tail) &&
         std::regex_match(output.substr(0, output.size() - tail.size()), kHead);
}

std::string Lines(const std::string& output) {
  std::string lines;
  for (std::size_t i = 0; i < output.size(); ++i) {
    // At the last character compare sees only one byte, so a trailing lone CR stays: "a\r\nb\r"
    // becomes "a\nb\r".
    if (output.compare(i, 2, "\r\n") == 0) {
      lines += '\n';
      ++i;
    } else {
      lines += output[i];
    }
  }
  return lines;
}

std::string Crlf(const std::vector<std::string>& lines) {
  std::string joined;
  for (const auto& line : lines) joined.append(line).append("\r\n");
  return joined;
}

}  // namespace testing_support
