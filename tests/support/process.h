// Runs another program as a child process with its standard streams piped:
// for the tests and benchmarks that drive the real executables. POSIX only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// A look at a running child (Linux): its memory in KiB and its open
// descriptors.
struct ProcessSample {
  std::chrono::milliseconds at{};  // since the start
  long resident_kib = 0;           // VmRSS
  long peak_resident_kib = 0;      // VmHWM: the most it has held so far
  int open_descriptors = 0;
};

// How the child's standard streams are set up, and how often it is sampled.
struct ProcessOptions {
  bool stdin_open = true;   // false: the child starts with no standard input
  bool stdout_open = true;  // false: the child starts with no standard output
  // The reader of standard output goes away (closes its end) once it has
  // this many bytes, as a pager that quits does.
  std::optional<std::size_t> stdout_reader_leaves_after;
  // More standard input, asked for each time all that was given is written:
  // the next piece, or an empty view at the end. A piece must stay valid
  // until the next call. For input too large to hold at once.
  std::function<std::string_view()> more_input;
  // Zero: never sampled.
  std::chrono::milliseconds sample_every{0};
  // Called with the child's process id as soon as it runs, before any of its
  // output is read: for watchers on other threads (see ProcessCpuTime).
  std::function<void(int pid)> on_start;
  // Once the first byte of standard output came, the output is collected in
  // batches, every few milliseconds and when the child ends, not as each
  // write lands: the child's writes then never wake a reader, as when its
  // output goes to a file. For benchmarks: on a machine of two processors a
  // reader woken by each line takes the processor from the child right after
  // its write.
  bool batch_output_reads = false;
};

struct ProcessResult {
  std::string output;                  // every byte the child wrote to standard output
  std::string errors;                  // every byte it wrote to standard error
  int exit_status = -1;                // its exit status; -1 when a signal ended it
  int signal = 0;                      // the signal that ended it, 0 when it exited
  bool timed_out = false;              // it was killed at the time limit
  bool started = false;                // false: the program could not be started at all
  std::vector<ProcessSample> samples;  // taken while it ran, oldest first

  // When things happened, on the steady clock. started_at is taken just
  // before the child is created, so start-up costs count from it.
  std::chrono::steady_clock::time_point started_at;
  // Its first byte on standard output arrived; unset when it wrote none.
  std::optional<std::chrono::steady_clock::time_point> first_output_at;
  // Its standard output ended: the child closed it, normally by ending.
  std::optional<std::chrono::steady_clock::time_point> output_ended_at;

  // The OS's account of the whole run, start-up and exit included.
  std::chrono::microseconds user_cpu{0};
  std::chrono::microseconds system_cpu{0};
  // The most memory it held at once (VmHWM) as far as the samples saw; 0
  // without samples. Not the OS's ru_maxrss: for a spawned child that counts
  // the parent's memory at the spawn too.
  long max_resident_kib = 0;
};

// Runs argv[0] (looked up on PATH when it has no slash) with the rest of argv
// as its arguments, in a process group of its own, with SIGPIPE at its
// default. Writes input (then options.more_input's pieces) to its standard
// input and then closes it, and
// collects both output streams until the child ends. A child still running
// at time_limit is killed with its whole group. The calling process ignores
// SIGPIPE from then on, so a child that quits early cannot kill it.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view input,
                         std::chrono::milliseconds time_limit, const ProcessOptions& options = {});

// The processor time (user and system) a running process has used so far,
// to the nanosecond; nothing when it cannot be read (the process is gone).
std::optional<std::chrono::nanoseconds> ProcessCpuTime(int pid);

}  // namespace testing_support
