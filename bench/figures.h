// What one run of a client against the instant board comes to: the figures
// of the benchmark's table, worked out from the board's time stamps, the
// client's processor time sampled during the run and the OS's account of it.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "instant_board.h"
#include "support/process.h"

namespace bench {

struct Run {
  int cycles = 0;  // cycles the board answered with the switch on
  std::vector<Request> requests;
  // The client's processor time as each cycle began, by cycle number.
  std::map<int, std::chrono::nanoseconds> cpu_at_cycle;
  testing_support::ProcessResult process;
};

// Each figure is missing when the run could not give it.
struct Figures {
  std::optional<double> gap_median_us;  // between consecutive requests of a cycle
  std::optional<double> gap_p90_us;
  std::optional<double> period_excess_ms;  // cycle period less the 1000 ms pause
  std::optional<double> cpu_per_cycle_us;  // user and system, while running
  std::optional<double> peak_resident_kib;
  std::optional<double> first_output_ms;  // from its start to its first byte out
  std::optional<double> timeout_stop_ms;  // from the silent request to its end
  // What went otherwise than the benchmark expects: other requests, another
  // exit status.
  std::vector<std::string> problems;
};

// The first cycle is left out of the gaps, periods and processor time: it
// pays for first use (page faults, lazy binding), not for the work a cycle
// does over hours. Processor time is counted from this cycle's start to the
// last answered cycle's start.
inline constexpr int kFirstSteadyCycle = 2;

Figures Measure(const Run& run);

}  // namespace bench
