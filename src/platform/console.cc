#include "platform/console.h"

#include <algorithm>
#include <cstdio>

#include "platform/env.h"

namespace platform {
namespace {

constexpr char kCtrlZ = 26;

bool EndsAnswer(char c) { return c == '\r' || c == '\n' || c == kCtrlZ; }

[[noreturn]] void FailWrite(std::uintptr_t address) {
  ReportUnhandledFailure("EInOutError", "Write error on standard output", address);
}

std::uintptr_t ReturnAddress(void* address) { return reinterpret_cast<std::uintptr_t>(address); }

// Splits standard input into answers, reading it through env() in pieces.
// What it has read ahead belongs to the Env that was current when it was
// made (see EnvInstallations).
class LineReader {
 public:
  LineReader() : installation_(EnvInstallations()) {}

  unsigned long installation() const { return installation_; }

  std::string ReadLine();

 private:
  // Next byte without taking it; -1 at the end of input.
  int Peek();

  unsigned long installation_;
  // Filled by one read of the OS at a time; answers are taken from it.
  char buffer_[512];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  // A CR ended the last answer; a LF right after it belongs to that end.
  bool skip_lf_ = false;
};

}  // namespace

// noinline: the failing call's address is the caller's, as the report shows.
__attribute__((noinline)) void Write(std::string_view text) {
  if (env()->WriteOutput(text) != kSocketOk) FailWrite(ReturnAddress(__builtin_return_address(0)));
}

__attribute__((noinline)) void WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  if (env()->WriteOutput(line) != kSocketOk) FailWrite(ReturnAddress(__builtin_return_address(0)));
}

void ReportUnhandledFailure(std::string_view kind, std::string_view message,
                            std::uintptr_t address) {
  char where[64];
  std::snprintf(where, sizeof where, "An unhandled exception occurred at $%08X :\r\n",
                static_cast<unsigned>(address & 0xFFFFFFFFu));
  std::string report(where);
  report.append(kind).append(" : ").append(message).append("\r\n\r\n");
  // Nothing is left to tell if this write is refused too.
  env()->WriteOutput(report);
  EndProcess(kUnhandledFailureStatus);
}

int LineReader::Peek() {
  if (start_ == end_ && !at_end_) {
    std::size_t count = 0;
    if (env()->ReadInput(buffer_, sizeof buffer_, &count) != kSocketOk) {
      ReportUnhandledFailure("EInOutError", "Read error on standard input",
                             ReturnAddress(__builtin_return_address(0)));
    }
    start_ = 0;
    end_ = count;
    at_end_ = count == 0;
  }
  return start_ == end_ ? -1 : static_cast<unsigned char>(buffer_[start_]);
}

std::string LineReader::ReadLine() {
  if (skip_lf_ && Peek() == '\n') ++start_;
  skip_lf_ = false;
  std::string answer;
  while (Peek() != -1) {
    const char* begin = buffer_ + start_;
    const char* end = buffer_ + end_;
    const char* stop = std::find_if(begin, end, EndsAnswer);
    const auto length = static_cast<std::size_t>(stop - begin);
    answer.append(begin, std::min(length, kMaxAnswerBytes - answer.size()));
    start_ += length;
    if (stop == end) continue;
    if (*stop == kCtrlZ) return answer;
    ++start_;
    skip_lf_ = *stop == '\r';
    return answer;
  }
  return answer;
}

std::string ReadLine() {
  // One reader for the process, trivially destructible, so nothing of it
  // runs at exit. What it read ahead under an earlier Env is not the current
  // Env's input: it starts afresh.
  static LineReader reader;
  if (reader.installation() != EnvInstallations()) reader = LineReader();
  return reader.ReadLine();
}

}  // namespace platform
