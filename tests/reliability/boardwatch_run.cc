#include "boardwatch_run.h"

#include <algorithm>
#include <cstdlib>

namespace reliability {

std::string BoardwatchPath() {
  const char* exe = std::getenv("BOARDWATCH_EXE");
  return exe != nullptr ? exe : BOARDWATCH_BUILT_EXE;
}

platform::ProcessResult RunBoardwatch(std::string_view input, std::chrono::milliseconds limit,
                                      platform::ProcessOptions options,
                                      std::chrono::milliseconds sample_every) {
  options.sample_every = sample_every;
  return platform::RunProcess({BoardwatchPath()}, input, limit, options);
}

std::string AnswersFor(std::uint16_t port) { return "127.0.0.1\n" + std::to_string(port) + "\n"; }

long PeakKib(const platform::ProcessResult& run) {
  long peak = 0;
  for (const platform::ProcessSample& sample : run.samples) {
    peak = std::max(peak, sample.peak_resident_kib);
  }
  return peak;
}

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

}  // namespace reliability
