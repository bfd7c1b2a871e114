#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "host.h"
#include "table.h"

namespace bench {
namespace {

constexpr double kMicrosPerSecond = 1e6;

long ReadNumber(const char* path) {
  std::ifstream file(path);
  long value = 0;
  file >> value;
  return value;
}

long AvailableKib() {
  std::ifstream file("/proc/meminfo");
  constexpr std::string_view kField = "MemAvailable:";
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with(kField)) return std::atol(line.c_str() + kField.size());
  }
  return 0;
}

long EphemeralPorts() {
  std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
  long low = 0, high = -1;
  file >> low >> high;
  return high - low + 1;
}

Limit FromRlimit(rlim_t value) {
  if (value == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

std::string Show(Limit limit) { return limit ? std::to_string(*limit) : "unlimited"; }

std::string Boards(std::optional<double> count) {
  return count && *count > 0 ? Number(*count, 0) : "n/a";
}

}  // namespace

std::string ReadLoad() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

Host ReadHost() {
  Host host;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  getrlimit(RLIMIT_NOFILE, &files);
  host.open_files_soft = FromRlimit(files.rlim_cur);
  host.open_files_hard = FromRlimit(files.rlim_max);
  rlimit processes{};
  getrlimit(RLIMIT_NPROC, &processes);
  host.processes = FromRlimit(processes.rlim_cur);
  host.processors = sysconf(_SC_NPROCESSORS_ONLN);
  host.pid_max = ReadNumber("/proc/sys/kernel/pid_max");
  host.threads_max = ReadNumber("/proc/sys/kernel/threads-max");
  host.ephemeral_ports = EphemeralPorts();
  host.available_kib = AvailableKib();
  host.load = ReadLoad();
  return host;
}

void PrintLimits(const Host& host, std::optional<double> cpu_us_per_board_second,
                 std::optional<double> private_kib_per_board) {
  Table table({{"limit", false}, {"on this host", false}, {"boards it allows"}});
  std::optional<double> by_cpu, by_memory;
  if (cpu_us_per_board_second) {
    by_cpu = host.processors * kMicrosPerSecond / *cpu_us_per_board_second;
  }
  if (private_kib_per_board) by_memory = host.available_kib / *private_kib_per_board;
  table.Add({"processors, all busy", std::to_string(host.processors), Boards(by_cpu)});
  table.Add({"available memory / private per board", std::to_string(host.available_kib) + " KiB",
             Boards(by_memory)});
  table.Add({"ephemeral UDP ports", std::to_string(host.ephemeral_ports),
             std::to_string(host.ephemeral_ports)});
  long processes = std::min(host.pid_max, host.threads_max);
  if (host.processes) processes = std::min<long>(processes, static_cast<long>(*host.processes));
  table.Add({"process ids: pid_max, threads-max, RLIMIT_NPROC",
             std::to_string(host.pid_max) + ", " + std::to_string(host.threads_max) + ", " +
                 Show(host.processes),
             std::to_string(processes)});
  table.Print();
}

}  // namespace bench
