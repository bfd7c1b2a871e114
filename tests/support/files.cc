/*
 * Whole-file reads and writes, splitting text into lines and a bounded polling wait, for the tests
 * of whole programs.
 */
#include "support/files.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

constexpr std::chrono::milliseconds kPollStep{10};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    // getline removes only the LF; a trailing CR is dropped here. "a\r\nb" gives "a" and "b", and
    // a final LF adds no empty line.
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  // done is checked before the deadline, so a condition already true returns true even with a zero
  // limit; otherwise it is polled every 10 ms.
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

}  // namespace testing_support
