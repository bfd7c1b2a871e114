#include "app/link_setup.h"

#include <cstdint>
#include <exception>

#include "link/exchange.h"
#include "link/status_trace.h"
#include "link/stop.h"
#include "platform/console.h"

namespace {

constexpr std::size_t kMaxAnswerLength = 255;

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Takes the base mark at the front of text, if any; returns the base.
unsigned takeBase(std::string_view& text) {
  auto starts = [&text](std::string_view mark) { return text.substr(0, mark.size()) == mark; };
  for (std::string_view mark : {"0x", "0X", "$", "x", "X"}) {
    if (starts(mark)) {
      text.remove_prefix(mark.size());
      return 16;
    }
  }
  if (starts("%") || starts("&")) {
    unsigned base = text[0] == '%' ? 2 : 8;
    text.remove_prefix(1);
    return base;
  }
  return 10;
}

std::string readAnswer(const std::string& prompt, const char* fallback) {
  platform::Write(prompt);
  std::string answer = platform::ReadLine();
  return answer.empty() ? fallback : answer;
}

}  // namespace

bool isWholeNumber(std::string_view answer) {
  // The limit counts the whole answer; only then does a NUL cut it short.
  if (answer.size() > kMaxAnswerLength) return false;
  answer = answer.substr(0, answer.find('\0'));
  while (!answer.empty() && (answer[0] == ' ' || answer[0] == '\t')) answer.remove_prefix(1);
  bool negative = false;
  if (!answer.empty() && (answer[0] == '+' || answer[0] == '-')) {
    negative = answer[0] == '-';
    answer.remove_prefix(1);
  }
  const unsigned base = takeBase(answer);
  if (answer.empty()) return false;
  const std::uint64_t limit = base != 10 ? 0xFFFFFFFFull : negative ? 0x80000000ull : 0x7FFFFFFFull;
  std::uint64_t value = 0;
  for (char c : answer) {
    int digit = digitValue(c);
    if (digit >= static_cast<int>(base)) return false;
    value = value * base + static_cast<unsigned>(digit);
    if (value > limit) return false;
  }
  return true;
}

void initializeComm() {
  std::string address = readAnswer(
      std::string("Enter Arduino IP Address: [") + DEFAULTADDRESS + "]: ", DEFAULTADDRESS);
  std::string port;
  do {
    port = readAnswer("Enter the Arduino's UDP port[8888]: ", DEFAULTPORT);
  } while (!isWholeNumber(port));
  createLink();
  UDP->OnStatus = TMyEventObject::MyStatus;
  try {
    UDP->Connect(address, port);
  } catch (const std::exception&) {
    stopProgram("Error connecting to Arduino via UDP.");
  }
  platform::WriteLine("On exit from initcomm, lasterror=" + std::to_string(UDP->LastError()));
}
