#include "boardwatch_run.h"

#include <algorithm>

#include "support/boardwatch_command.h"

namespace reliability {

testing_support::ProcessResult RunBoardwatch(std::string_view input,
                                             std::chrono::milliseconds limit,
                                             testing_support::ProcessOptions options,
                                             std::chrono::milliseconds sample_every) {
  options.sample_every = sample_every;
  return testing_support::RunProcess(testing_support::BoardwatchCommand(), input, limit, options);
}

std::string AnswersFor(std::uint16_t port) { return "127.0.0.1\n" + std::to_string(port) + "\n"; }

std::vector<std::string> LastLines(const std::string& trace, std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < trace.size();) {
    const std::size_t end = std::min(trace.find("\r\n", start), trace.size());
    lines.push_back(trace.substr(start, end - start));
    start = end + 2;
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

std::size_t Occurrences(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

}  // namespace reliability
