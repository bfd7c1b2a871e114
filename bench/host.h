// What a host offers boards: processors, memory, process ids, ports and
// open files, as the benchmarks find them. Linux only (/proc).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bench {

// A limit that may be unlimited (nothing).
using Limit = std::optional<std::uint64_t>;

struct Host {
  long processors = 0;
  Limit open_files_soft, open_files_hard;  // of this process
  Limit processes;                         // RLIMIT_NPROC
  long pid_max = 0;
  long threads_max = 0;
  long ephemeral_ports = 0;  // ip_local_port_range
  long available_kib = 0;    // MemAvailable
  std::string load;          // the load averages
};

// Raises this process's soft limit of open files to the hard one (a
// benchmark holds a socket per board), then reads the host.
Host ReadHost();

// "1.02 0.87 0.55": the load averages of 1, 5 and 15 minutes.
std::string ReadLoad();

// A table of the limits and how many boards each allows at the given cost
// per board. Each boardwatch is one process with one UDP port of the
// ephemeral range.
void PrintLimits(const Host& host, std::optional<double> cpu_us_per_board_second,
                 std::optional<double> private_kib_per_board);

}  // namespace bench
