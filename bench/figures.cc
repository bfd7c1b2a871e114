#include "figures.h"

#include <algorithm>
#include <cmath>

namespace bench {
namespace {

using std::chrono::duration;
using Milliseconds = duration<double, std::milli>;
using Microseconds = duration<double, std::micro>;

constexpr char kSwitchQuery = '1';
constexpr std::string_view kCycleCodes = "1245";  // switch, motion, LED off, alive
constexpr std::string_view kEndCodes = "14";      // switch reported off, LED off
constexpr double kCyclePauseMs = 1000;
// The client stops after the silent request: it is not a success.
constexpr int kStoppedStatus = 1;

std::optional<double> Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * values.size()));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

std::string ExpectedCodes(int cycles) {
  std::string codes;
  for (int cycle = 0; cycle < cycles; ++cycle) codes += kCycleCodes;
  return codes + std::string(kEndCodes);
}

std::string CodesOf(const std::vector<Request>& requests) {
  std::string codes;
  for (const Request& request : requests) codes += request.code == 0 ? '?' : request.code;
  return codes;
}

// The requests of each cycle: a cycle begins with each switch query.
std::vector<std::vector<Request>> Cycles(const std::vector<Request>& requests) {
  std::vector<std::vector<Request>> cycles;
  for (const Request& request : requests) {
    if (request.code == kSwitchQuery || cycles.empty()) cycles.emplace_back();
    cycles.back().push_back(request);
  }
  return cycles;
}

void MeasureCycles(const Run& run, Figures* figures) {
  const auto cycles = Cycles(run.requests);
  std::vector<double> gaps;
  std::vector<double> periods;
  // cycles[k] is cycle k + 1; the last is the switch-off sequence.
  for (std::size_t k = kFirstSteadyCycle - 1; k + 1 < cycles.size(); ++k) {
    for (std::size_t i = 1; i < cycles[k].size(); ++i) {
      gaps.push_back(Microseconds(cycles[k][i].at - cycles[k][i - 1].at).count());
    }
    periods.push_back(Milliseconds(cycles[k + 1].front().at - cycles[k].front().at).count());
  }
  figures->gap_median_us = Percentile(gaps, 0.5);
  figures->gap_p90_us = Percentile(gaps, 0.9);
  if (auto period = Percentile(periods, 0.5)) figures->period_excess_ms = *period - kCyclePauseMs;
}

void MeasureCpu(const Run& run, Figures* figures) {
  auto first = run.cpu_at_cycle.find(kFirstSteadyCycle);
  auto last = run.cpu_at_cycle.find(run.cycles);
  if (first == run.cpu_at_cycle.end() || last == run.cpu_at_cycle.end() ||
      run.cycles <= kFirstSteadyCycle) {
    return;
  }
  figures->cpu_per_cycle_us =
      Microseconds(last->second - first->second).count() / (run.cycles - kFirstSteadyCycle);
}

void MeasureProcess(const Run& run, Figures* figures) {
  const testing_support::ProcessResult& process = run.process;
  if (process.max_resident_kib > 0) figures->peak_resident_kib = process.max_resident_kib;
  if (process.first_output_at) {
    figures->first_output_ms = Milliseconds(*process.first_output_at - process.started_at).count();
  }
  if (process.output_ended_at && !run.requests.empty()) {
    figures->timeout_stop_ms =
        Milliseconds(*process.output_ended_at - run.requests.back().at).count();
  }
}

void CheckRun(const Run& run, Figures* figures) {
  const std::string expected = ExpectedCodes(run.cycles);
  const std::string got = CodesOf(run.requests);
  if (got != expected) {
    figures->problems.push_back("requests " + got + ", expected " + expected);
  }
  if (!run.process.started) figures->problems.push_back("it could not be started");
  if (run.process.timed_out) figures->problems.push_back("it was killed at the time limit");
  if (run.process.exit_status != kStoppedStatus) {
    figures->problems.push_back("exit status " + std::to_string(run.process.exit_status) +
                                ", expected " + std::to_string(kStoppedStatus));
  }
}

}  // namespace

Figures Measure(const Run& run) {
  Figures figures;
  CheckRun(run, &figures);
  MeasureCycles(run, &figures);
  MeasureCpu(run, &figures);
  MeasureProcess(run, &figures);
  return figures;
}

}  // namespace bench
