// The many-boards benchmark: what one host pays for each board it
// supervises. For each N it starts N boardwatch processes against N
// simulated boards on 127.0.0.1 (one process of the benchmark serves all the
// boards; see multi_board.h), lets each run a fixed number of cycles, and
// prints:
// - CPU per board-second: the children's user and system time (the OS's
//   account at their end, start-up and exit included) over the seconds they
//   lived;
// - memory per board: Private_* of /proc/PID/smaps_rollup halfway through,
//   averaged over the processes (Pss and Rss beside it: Rss counts the shared
//   libraries again for every process);
// - the median and the worst cycle period, from the boards' clock: one
//   switch query to the next, the first cycle left out (it pays for first
//   use);
// - the simulated boards' own processor share, to show they kept up.
// Then the host's limits and how many boards each would allow.
//
// boardwatch's trace goes to /dev/null here; a service that writes it to a
// log through a filter pays for the filter and the disk besides.
//
// Usage: boards_bench --boardwatch PATH [--boards N,...] [--cycles C]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fleet.h"
#include "host.h"
#include "multi_board.h"
#include "table.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using Milliseconds = std::chrono::duration<double, std::milli>;
using std::chrono::milliseconds;

constexpr std::string_view kDefaultBoards = "10,100,1000";
constexpr int kDefaultCycles = 20;
constexpr int kMinCycles = 3;  // a steady cycle to measure, and the switch-off
constexpr int kMaxCycles = 600;
constexpr int kMostBoards = 20000;
// Descriptors the benchmark needs beside one socket per board.
constexpr std::uint64_t kOwnDescriptors = 64;
// Room for start-up and for stragglers; past it the rest are killed.
constexpr std::chrono::seconds kTimePerCycle{2};
constexpr std::chrono::seconds kTimeBeside{60};
constexpr milliseconds kReapEvery{10};
constexpr int kFirstSteadyCycle = 2;

struct Row {
  int boards = 0;
  int cycles = 0;
  double wall_seconds = 0;
  double spawn_seconds = 0;  // from the first start to the last
  std::optional<double> cpu_us_per_board_second;
  std::optional<double> private_kib, proportional_kib, resident_kib, worst_private_kib;
  std::optional<double> period_median_ms, period_worst_ms;
  std::optional<double> boards_cpu_percent;
  std::vector<std::string> problems;
};

std::optional<double> Median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

std::optional<double> Mean(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  double sum = 0;
  for (double value : values) sum += value;
  return sum / values.size();
}

void MeasureChildren(const Fleet& fleet, Row* row) {
  double cpu_us = 0;
  double lived_seconds = 0;
  int failed = 0;
  std::vector<double> private_kib, proportional_kib, resident_kib;
  for (const Child& child : fleet.children()) {
    cpu_us += static_cast<double>(child.cpu.count());
    lived_seconds += Seconds(child.ended - child.started).count();
    failed += child.exit_status != 0;
    if (child.memory) {
      private_kib.push_back(child.memory->private_kib);
      proportional_kib.push_back(child.memory->proportional_kib);
      resident_kib.push_back(child.memory->resident_kib);
    }
  }
  if (lived_seconds > 0) row->cpu_us_per_board_second = cpu_us / lived_seconds;
  row->private_kib = Mean(private_kib);
  row->proportional_kib = Mean(proportional_kib);
  row->resident_kib = Mean(resident_kib);
  if (!private_kib.empty()) {
    row->worst_private_kib = *std::max_element(private_kib.begin(), private_kib.end());
  }
  if (failed > 0) row->problems.push_back(std::to_string(failed) + " did not end with status 0");
  const auto sampled = static_cast<int>(private_kib.size());
  if (sampled < row->boards) {
    row->problems.push_back(std::to_string(row->boards - sampled) + " not sampled for memory");
  }
}

void MeasureBoards(const MultiBoard& boards, Row* row) {
  std::vector<double> periods;
  int unfinished = 0;
  for (int board = 0; board < row->boards; ++board) {
    const auto& queries = boards.SwitchQueries(board);
    for (std::size_t k = kFirstSteadyCycle - 1; k + 1 < queries.size(); ++k) {
      periods.push_back(Milliseconds(queries[k + 1] - queries[k]).count());
    }
    unfinished += !boards.Finished(board);
  }
  row->period_median_ms = Median(periods);
  if (!periods.empty()) row->period_worst_ms = *std::max_element(periods.begin(), periods.end());
  row->boards_cpu_percent = 100 * Seconds(boards.cpu()).count() / row->wall_seconds;
  if (unfinished > 0) {
    row->problems.push_back(std::to_string(unfinished) + " boards not switched off in order");
  }
}

Row RunBoards(const std::string& boardwatch, int count, int cycles) {
  Row row;
  row.boards = count;
  row.cycles = cycles;
  std::string error;
  auto boards = MultiBoard::Open(count, cycles, &error);
  if (!boards) {
    row.problems.push_back(error);
    return row;
  }
  const auto limit = kTimePerCycle * cycles + kTimeBeside;
  boards->Start(limit);
  Fleet fleet(boardwatch);
  const auto start = Clock::now();
  for (int board = 0; board < count; ++board) {
    if (!fleet.Spawn("127.0.0.1\n" + std::to_string(boards->port(board)) + "\n", &error)) {
      row.problems.push_back(error);
      break;
    }
  }
  const auto spawned = Clock::now();
  row.spawn_seconds = Seconds(spawned - start).count();
  // Halfway between the last start and the first one's expected end, every
  // process is in its loop.
  const auto sample_at =
      spawned + std::max<Clock::duration>(Clock::duration(0),
                                          (start + std::chrono::seconds(cycles) - spawned) / 2);
  const auto deadline = start + limit;
  bool sampled = false;
  while (!fleet.Reap()) {
    const auto now = Clock::now();
    if (!sampled && now >= sample_at) {
      fleet.SampleMemory();
      sampled = true;
    }
    if (now >= deadline) {
      row.problems.push_back("killed at the time limit");
      fleet.KillRest();
      break;
    }
    std::this_thread::sleep_for(kReapEvery);
  }
  row.wall_seconds = Seconds(Clock::now() - start).count();
  boards->Stop();
  MeasureChildren(fleet, &row);
  MeasureBoards(*boards, &row);
  return row;
}

void PrintRows(const std::vector<Row>& rows) {
  Table table({{"boards"},
               {"cycles"},
               {"CPU per board-second (µs)"},
               {"private memory per board (KiB)"},
               {"worst private (KiB)"},
               {"Pss per board (KiB)"},
               {"Rss per board (KiB)"},
               {"cycle period, median (ms)"},
               {"worst (ms)"},
               {"simulated boards' CPU (% of one core)"},
               {"all started after (s)"},
               {"wall (s)"}});
  for (const Row& row : rows) {
    table.Add({std::to_string(row.boards), std::to_string(row.cycles),
               Number(row.cpu_us_per_board_second, 0), Number(row.private_kib, 0),
               Number(row.worst_private_kib, 0), Number(row.proportional_kib, 0),
               Number(row.resident_kib, 0), Number(row.period_median_ms, 2),
               Number(row.period_worst_ms, 2), Number(row.boards_cpu_percent, 1),
               Number(row.spawn_seconds, 1), Number(row.wall_seconds, 1)});
  }
  table.Print();
  for (const Row& row : rows) {
    for (const std::string& problem : row.problems) {
      std::printf("%d boards: %s\n", row.boards, problem.c_str());
    }
  }
}

std::optional<std::vector<int>> ParseBoards(const std::string& text) {
  std::vector<int> counts;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, ',');) {
    char* end = nullptr;
    const long count = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || count < 1 || count > kMostBoards) return std::nullopt;
    counts.push_back(static_cast<int>(count));
  }
  if (counts.empty()) return std::nullopt;
  return counts;
}

struct Options {
  std::string boardwatch;
  std::vector<int> boards;
  int cycles = kDefaultCycles;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  std::string boards(kDefaultBoards);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--boardwatch") {
      options.boardwatch = value;
    } else if (flag == "--boards") {
      boards = value;
    } else if (flag == "--cycles") {
      options.cycles = std::atoi(value.c_str());
    } else {
      return std::nullopt;
    }
  }
  auto counts = ParseBoards(boards);
  if (argc % 2 == 0 || options.boardwatch.empty() || !counts || options.cycles < kMinCycles ||
      options.cycles > kMaxCycles) {
    return std::nullopt;
  }
  options.boards = *counts;
  return options;
}

int Main(int argc, char** argv) {
  const auto options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: boards_bench --boardwatch PATH [--boards N,... (default %s, at most %d)]\n"
                 "         [--cycles %d..%d (default %d)]\n",
                 kDefaultBoards.data(), kMostBoards, kMinCycles, kMaxCycles, kDefaultCycles);
    return 2;
  }
  const Host host = ReadHost();
  const std::string open_files =
      host.open_files_soft ? std::to_string(*host.open_files_soft) : std::string("unlimited");
  // No sound player is needed: the boards never report motion.
  std::printf(
      "N boardwatch processes against N boards on 127.0.0.1 (one thread of this benchmark\n"
      "serves them all and answers at once), trace to /dev/null. %ld processors; load average\n"
      "%s at the start; this benchmark may hold %s open files (one per board).\n\n",
      host.processors, host.load.c_str(), open_files.c_str());
  std::vector<Row> rows;
  for (int count : options->boards) {
    if (host.open_files_soft && count + kOwnDescriptors > *host.open_files_soft) {
      Row row;
      row.boards = count;
      row.problems.push_back("not run: more boards than open files allowed (" + open_files + ")");
      rows.push_back(row);
      continue;
    }
    rows.push_back(RunBoards(options->boardwatch, count, options->cycles));
  }
  PrintRows(rows);
  std::printf("Load average at the end: %s.\n\n", ReadLoad().c_str());
  auto largest = std::max_element(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.cpu_us_per_board_second.has_value() < b.cpu_us_per_board_second.has_value() ||
           (a.cpu_us_per_board_second.has_value() == b.cpu_us_per_board_second.has_value() &&
            a.boards < b.boards);
  });
  if (largest != rows.end()) {
    std::printf("What limits the boards on this host (from the %d-board run):\n\n",
                largest->boards);
    PrintLimits(host, largest->cpu_us_per_board_second, largest->private_kib);
  }
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Main(argc, argv); }
