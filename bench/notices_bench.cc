// The notices benchmark: what an MQTT broker that does not answer costs
// boardwatch and the copy of its trace, and what it costs in memory.
//
// Period rows: boardwatch-history runs boardwatch, restarting it as the
// units do, against a simulated board on 127.0.0.1 that sees motion every
// other cycle (so notices flow), once with no MQTT, once with --mqtt to a
// port where nothing listens (a stopped broker), and once with --mqtt to a
// port that takes connections and never reads them (a hung broker). The
// three run side by side, so they share the machine's moments. Figures:
// - board period: the time between switch queries arriving at the board,
//   boardwatch's cycle;
// - log period: the time between switch-query lines reaching the LOG file,
//   looked at every millisecond: what a filter that waited on the broker
//   would stretch.
//
// Memory rows: the filter with MQTT to the stopped and to the hung broker
// (and, for comparison, none), side by side, copies the trace of a command
// that writes 50 motion-seen and 50 motion-cleared events every second for
// the given minutes: the events pile up for a broker that never takes them.
// Figures: the filter's resident memory once it has run a few seconds, and
// the most it held at any time.
//
// Usage: notices_bench --history PATH --boardwatch PATH [--cycles N]
//          [--minutes M]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boardsim/board.h"
#include "history/loopback_port_test.h"
#include "support/process.h"
#include "table.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;

constexpr int kDefaultCycles = 60;
constexpr int kDefaultMinutes = 10;
constexpr int kMotionPairsPerSecond = 50;
// Memory is taken every second; the start's once the filter has settled.
constexpr auto kMemorySampling = 1s;
constexpr auto kSettled = 5s;
constexpr std::string_view kSwitchOnLine = "@isSwitchOn: returns 1";
constexpr auto kLogLook = 1ms;

struct Options {
  std::string history;
  std::string boardwatch;
  int cycles = kDefaultCycles;
  int minutes = kDefaultMinutes;
};

// A TCP port on 127.0.0.1: listening (and never accepting) while the
// object lives when hung, or free, nothing listening, when not.
class BrokerPort {
 public:
  explicit BrokerPort(bool hung) {
    if (hung) {
      port_.Listen(16);
    } else {
      port_.Close();
    }
  }
  std::string Url() const { return port_.MqttUrl(); }

 private:
  history_test::LoopbackPort port_;
};

// Times at which lines holding what arrive at the end of a growing file.
class LogWatch {
 public:
  LogWatch(fs::path path, std::string_view what) : path_(std::move(path)), what_(what) {}
  void Look() {
    std::ifstream file(path_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(read_));
    std::stringstream more;
    more << file.rdbuf();
    const std::string bytes = more.str();
    read_ += bytes.size();
    const Clock::time_point now = Clock::now();
    for (std::size_t at = bytes.find(what_); at != std::string::npos;
         at = bytes.find(what_, at + 1)) {
      times_.push_back(now);
    }
  }
  const std::vector<Clock::time_point>& times() const { return times_; }

 private:
  fs::path path_;
  std::string what_;
  std::size_t read_ = 0;
  std::vector<Clock::time_point> times_;
};

struct Periods {
  double median_ms = 0;
  double p90_ms = 0;
  double max_ms = 0;
  std::size_t count = 0;
};

Periods PeriodsOf(const std::vector<Clock::time_point>& times) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) {
    gaps.push_back(Milliseconds(times[i] - times[i - 1]).count());
  }
  Periods periods;
  periods.count = gaps.size();
  if (gaps.empty()) return periods;
  std::sort(gaps.begin(), gaps.end());
  periods.median_ms = gaps[gaps.size() / 2];
  periods.p90_ms = gaps[gaps.size() * 9 / 10];
  periods.max_ms = gaps.back();
  return periods;
}

struct Row {
  Row(std::string name, std::vector<std::string> mqtt)
      : name(std::move(name)), mqtt(std::move(mqtt)) {}
  std::string name;
  std::vector<std::string> mqtt;  // the filter's MQTT options
  Periods board;
  Periods log;
  std::string problem;
};

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

// One filter against its own board for the options' cycles.
void RunPeriodRow(const Options& options, const fs::path& folder, Row* row) {
  boardsim::BoardConfig config;
  config.scenario.cycles = options.cycles;
  config.scenario.motion = "10";
  config.scenario.delay = 0ms;
  config.ends_when_finished = false;
  config.idle_timeout = 30s;
  config.time_limit = std::chrono::seconds(3 * options.cycles + 30);
  std::string error;
  auto board = boardsim::Board::Open(config, &error);
  if (!board) {
    row->problem = error;
    return;
  }
  std::mutex mutex;
  std::vector<Clock::time_point> queries;
  board->OnLog([&](const std::string& line) {
    if (!line.ends_with("(switch?)") || !line.starts_with("#")) return;
    const std::lock_guard<std::mutex> lock(mutex);
    queries.push_back(Clock::now());
  });
  board->Start();
  const fs::path answers = folder / (row->name + ".answers");
  const fs::path log = folder / (row->name + ".log");
  WriteFile(answers, "127.0.0.1\n" + std::to_string(board->port()) + "\n");
  std::vector<std::string> argv = {options.history, "--restart", "--answers", answers.string()};
  argv.insert(argv.end(), row->mqtt.begin(), row->mqtt.end());
  argv.insert(argv.end(), {log.string(), (folder / (row->name + ".history")).string(), "--",
                           options.boardwatch});

  // Ends the filter once the log holds the cycles' switch-on lines.
  const auto limit = std::chrono::seconds(3 * options.cycles + 30);
  LogWatch watch(log, kSwitchOnLine);
  std::thread looker;
  testing_support::ProcessOptions process;
  process.on_start = [&](int pid) {
    looker = std::thread([&, pid] {
      const Clock::time_point give_up = Clock::now() + limit;
      while (watch.times().size() < static_cast<std::size_t>(options.cycles) &&
             Clock::now() < give_up) {
        std::this_thread::sleep_for(kLogLook);
        watch.Look();
      }
      kill(pid, SIGTERM);
    });
  };
  const testing_support::ProcessResult result =
      testing_support::RunProcess(argv, "", limit + 10s, process);
  if (looker.joinable()) looker.join();
  board->Stop();
  board->Wait();
  if (result.timed_out) row->problem = "the run did not end";
  const std::lock_guard<std::mutex> lock(mutex);
  row->board = PeriodsOf(queries);
  row->log = PeriodsOf(watch.times());
}

struct MemoryRow {
  MemoryRow(std::string name, std::vector<std::string> mqtt)
      : name(std::move(name)), mqtt(std::move(mqtt)) {}
  std::string name;
  std::vector<std::string> mqtt;
  long start_kib = 0;  // resident shortly after the start
  long peak_kib = 0;   // the most resident at any time
  std::string problem;
};

// A command that writes a connect line, the switch on, then motion seen and
// cleared kMotionPairsPerSecond times a second for seconds.
std::vector<std::string> MotionWriter(int seconds) {
  return {"awk",
          "BEGIN { printf \"  HR_Connect: 127.0.0.1:1\\r\\n@isSwitchOn: returns 1\\r\\n\";"
          " for (s = 0; s < " +
              std::to_string(seconds) + "; s++) { for (i = 0; i < " +
              std::to_string(kMotionPairsPerSecond) +
              "; i++) printf \"@isMotionDetected: returns 1\\r\\n@isMotionDetected: returns "
              "0\\r\\n\"; fflush(); system(\"sleep 1\") } }"};
}

void RunMemoryRow(const Options& options, const fs::path& folder, MemoryRow* row) {
  std::vector<std::string> argv = {options.history};
  argv.insert(argv.end(), row->mqtt.begin(), row->mqtt.end());
  const std::vector<std::string> writer = MotionWriter(options.minutes * 60);
  argv.insert(argv.end(), {(folder / (row->name + "-memory.log")).string(),
                           (folder / (row->name + "-memory.history")).string(), "--"});
  argv.insert(argv.end(), writer.begin(), writer.end());
  testing_support::ProcessOptions process;
  process.sample_every = std::chrono::duration_cast<std::chrono::milliseconds>(kMemorySampling);
  const testing_support::ProcessResult result =
      testing_support::RunProcess(argv, "", std::chrono::minutes(options.minutes + 1), process);
  for (const testing_support::ProcessSample& sample : result.samples) {
    if (row->start_kib == 0 && sample.at >= kSettled) row->start_kib = sample.resident_kib;
    row->peak_kib = std::max(row->peak_kib, sample.peak_resident_kib);
  }
  if (row->start_kib == 0) row->problem = "no sample";
  if (result.exit_status != 0) row->problem = "status " + std::to_string(result.exit_status);
}

std::string Ms(double value) { return Number(value, 1); }

bool ReadOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--history") {
      options->history = value;
    } else if (name == "--boardwatch") {
      options->boardwatch = value;
    } else if (name == "--cycles") {
      options->cycles = std::clamp(std::atoi(value.c_str()), 2, 3600);
    } else if (name == "--minutes") {
      options->minutes = std::clamp(std::atoi(value.c_str()), 1, 24 * 60);
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !options->history.empty() && !options->boardwatch.empty();
}

int Main(int argc, char** argv) {
  Options options;
  if (!ReadOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: notices_bench --history PATH --boardwatch PATH [--cycles N] "
                 "[--minutes M]\n");
    return 2;
  }
  const fs::path folder = fs::temp_directory_path() / ("notices-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const BrokerPort stopped(false);
  const BrokerPort hung(true);

  std::vector<Row> rows = {{"no MQTT", {}},
                           {"broker stopped", {"--mqtt", stopped.Url()}},
                           {"broker hung", {"--mqtt", hung.Url()}}};
  std::vector<std::thread> runs;
  for (Row& row : rows) runs.emplace_back([&, row = &row] { RunPeriodRow(options, folder, row); });
  for (std::thread& run : runs) run.join();
  std::printf(
      "boardwatch through boardwatch-history (--restart), %d cycles, motion every other\n"
      "cycle, the three rows side by side; periods in milliseconds.\n\n",
      options.cycles);
  Table periods({{"MQTT", false},
                 {"board period median"},
                 {"p90"},
                 {"max"},
                 {"log period median"},
                 {"p90"},
                 {"max"},
                 {"problem", false}});
  for (const Row& row : rows) {
    periods.Add({row.name, Ms(row.board.median_ms), Ms(row.board.p90_ms), Ms(row.board.max_ms),
                 Ms(row.log.median_ms), Ms(row.log.p90_ms), Ms(row.log.max_ms), row.problem});
  }
  periods.Print();

  std::vector<MemoryRow> memory = {{"no MQTT", {}},
                                   {"broker stopped", {"--mqtt", stopped.Url()}},
                                   {"broker hung", {"--mqtt", hung.Url()}}};
  std::vector<std::thread> memory_runs;
  for (MemoryRow& row : memory) {
    memory_runs.emplace_back([&, row = &row] { RunMemoryRow(options, folder, row); });
  }
  for (std::thread& run : memory_runs) run.join();
  std::printf(
      "The filter copying %d motion events a second for %d minutes, the rows side by side;\n"
      "resident memory in KiB, at the start once %lld s have passed.\n\n",
      2 * kMotionPairsPerSecond, options.minutes,
      static_cast<long long>(std::chrono::seconds(kSettled).count()));
  Table table({{"MQTT", false}, {"at start"}, {"peak"}, {"peak - start"}, {"problem", false}});
  for (const MemoryRow& row : memory) {
    table.Add({row.name, std::to_string(row.start_kib), std::to_string(row.peak_kib),
               std::to_string(row.peak_kib - row.start_kib), row.problem});
  }
  table.Print();
  fs::remove_all(folder);
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Main(argc, argv); }
