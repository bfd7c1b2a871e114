#include "history/answers.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace history {
namespace {

// What is wrong with a line, if anything.
using Verdict = std::optional<std::string>;

constexpr int kAnswerLines = 2;
constexpr int kAddressParts = 4;
constexpr unsigned long kMaxAddressPart = 255;
constexpr unsigned long kMaxPort = 65535;
// boardwatch repeats its port prompt after a longer answer.
constexpr std::size_t kMaxPortCharacters = 255;

constexpr std::string_view kAddressForm =
    "not an IPv4 address: four decimal numbers 0-255 with dots between, such as 127.0.0.1 "
    "(no host names)";
constexpr std::string_view kComment =
    "a comment: boardwatch would take the line as its answer; the file holds the answers alone";
constexpr std::string_view kPortForm = "not a port: decimal digits alone, such as 8888";

// The line in which the byte at offset lies.
int LineOf(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  return 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
}

// Bytes that no answer holds: boardwatch would end or cut an answer at some
// of them, and all of them are invisible in an editor.
Verdict CheckBytes(std::string_view line) {
  for (const char byte : line) {
    const auto code = static_cast<unsigned char>(byte);
    if (code == 0) return "a NUL byte";
    if (byte == '\r') return "a CR without LF after it: lines end with LF or CR LF";
    if (code < 0x20 || code == 0x7f) {
      std::array<char, sizeof "a control byte (0xff)"> text{};
      std::snprintf(text.data(), text.size(), "a control byte (0x%02x)", code);
      return text.data();
    }
  }
  return std::nullopt;
}

// The value of decimal digits alone, any value above limit as limit + 1;
// nothing when the text is empty or holds anything but digits.
std::optional<unsigned long> DecimalValue(std::string_view text, unsigned long limit) {
  if (text.empty()) return std::nullopt;
  unsigned long value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = std::min(value * 10 + static_cast<unsigned long>(digit - '0'), limit + 1);
  }
  return value;
}

Verdict CheckAddressPart(std::string_view part, int number) {
  const std::optional<unsigned long> value = DecimalValue(part, kMaxAddressPart);
  const std::string which = "part " + std::to_string(number) + " of the address";
  if (!value) return std::string(kAddressForm);
  // Resolvers differ on "010": octal 8 for some, refused by others.
  if (part.size() > 1 && part.front() == '0') return which + " has a leading zero";
  if (*value > kMaxAddressPart) return which + " is above " + std::to_string(kMaxAddressPart);
  return std::nullopt;
}

Verdict CheckAddress(std::string_view line) {
  if (line.find(' ') != std::string_view::npos) {
    return "a blank in the address: the line holds the address alone";
  }
  int number = 0;
  while (true) {
    ++number;
    const std::size_t dot = line.find('.');
    if (Verdict verdict = CheckAddressPart(line.substr(0, dot), number)) return verdict;
    if (dot == std::string_view::npos) break;
    line.remove_prefix(dot + 1);
  }
  if (number != kAddressParts) return std::string(kAddressForm);
  return std::nullopt;
}

Verdict CheckPort(std::string_view line) {
  if (line.find(' ') != std::string_view::npos) {
    return "a blank in the port: the line holds the port alone";
  }
  const std::optional<unsigned long> value = DecimalValue(line, kMaxPort);
  if (!value) return std::string(kPortForm);
  if (line.size() > kMaxPortCharacters) {
    return "the port is longer than " + std::to_string(kMaxPortCharacters) + " digits";
  }
  if (*value == 0) return "port 0: the port is 1-" + std::to_string(kMaxPort);
  if (*value > kMaxPort) return "the port is above " + std::to_string(kMaxPort);
  return std::nullopt;
}

using LineCheck = Verdict (*)(std::string_view);
constexpr std::array<LineCheck, kAnswerLines> kLineChecks = {CheckAddress, CheckPort};

constexpr std::string_view kCannotRead = "cannot read: ";
constexpr std::string_view kNotRegular = "not a regular file";

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

#ifndef _WIN32
// Opened without waiting: a FIFO would hold a blocking open() until a writer
// came. Reading a regular file never waits, whatever its flags.
File OpenForReading(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  File file(fd < 0 ? nullptr : fdopen(fd, "rb"), &std::fclose);
  if (fd >= 0 && !file) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

bool IsRegular(std::FILE* file) {
  struct stat about;
  return fstat(fileno(file), &about) == 0 && S_ISREG(about.st_mode);
}
#else
// Opening never waits on Windows: a pipe without a free instance is refused.
File OpenForReading(const std::string& path) {
  return File(std::fopen(path.c_str(), "rb"), &std::fclose);
}

bool IsRegular(std::FILE* file) {
  struct _stat64 about;
  return _fstat64(_fileno(file), &about) == 0 && (about.st_mode & _S_IFMT) == _S_IFREG;
}
#endif

// The file opened for reading when it is a regular one: a FIFO, a pipe or a
// device (CON) would wait for a writer or read the console. Otherwise
// nothing, with why.
File OpenRegular(const std::string& path, std::string* why) {
  File file = OpenForReading(path);
  if (!file) {
    *why = std::strerror(errno);
  } else if (!IsRegular(file.get())) {
    *why = kNotRegular;
    file.reset();
  }
  return file;
}

}  // namespace

std::optional<AnswersMistake> FindAnswersMistake(std::string_view text) {
  if (text.size() > kAnswersMaxBytes) {
    return AnswersMistake{LineOf(text, kAnswersMaxBytes),
                          "the file goes on past " + std::to_string(kAnswersMaxBytes) +
                              " bytes, far more than two answers need"};
  }
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (number > kAnswerLines) {
      return AnswersMistake{number, "a third line: the file holds the address and the port only"};
    }
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    Verdict verdict = CheckBytes(line);
    if (!verdict && line.starts_with('#')) verdict = std::string(kComment);
    if (!verdict && !line.empty()) verdict = kLineChecks[number - 1](line);
    if (verdict) return AnswersMistake{number, std::move(*verdict)};
  }
  return std::nullopt;
}

std::optional<AnswersMistake> CheckAnswersFile(const std::string& path) {
  std::string why;
  const File file = OpenRegular(path, &why);
  if (!file) return AnswersMistake{0, std::string(kCannotRead) + why};
  std::string text(kAnswersMaxBytes + 1, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file.get()));
  if (std::ferror(file.get())) {
    return AnswersMistake{0, std::string(kCannotRead) + std::strerror(errno)};
  }
  return FindAnswersMistake(text);
}

std::string DescribeAnswersMistake(std::string_view path, const AnswersMistake& mistake) {
  std::string text(path);
  if (mistake.line > 0) text.append(":").append(std::to_string(mistake.line));
  text.append(": ").append(mistake.what);
  return text;
}

std::string AnswersMistakeReason(const AnswersMistake& mistake) {
  if (mistake.line == 0) return mistake.what;
  return "line " + std::to_string(mistake.line) + ": " + mistake.what;
}

}  // namespace history
