// The whole-program benchmark: boardwatch and the raw client, one after the
// other, each against an instant board on 127.0.0.1, with standard output
// drained from a pipe. Prints one Markdown table: each figure for both, the
// ratio, boardwatch's target and whether it was met; with --wine-exe also the
// Windows build under Wine. Figures only: nothing here fails a build.
//
// The benchmark reads the pipes in batches, every few milliseconds: on a
// machine of two processors a reader woken by each trace line preempts the
// client right after its write, and its own work is then counted in the
// client's gaps. --reader eager shows that cost.
//
// Usage: program_bench --boardwatch PATH --raw-client PATH
//                      [--wine-exe PATH] [--cycles N] [--reader batch|eager]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "figures.h"
#include "instant_board.h"
#include "support/process.h"
#include "table.h"

namespace bench {
namespace {

using std::chrono::milliseconds;

constexpr int kDefaultCycles = 10;
constexpr int kMinCycles = kFirstSteadyCycle + 1;
constexpr int kMaxCycles = 40;
// Room per cycle for a slow start (Wine's) and the stop on the time-out.
constexpr milliseconds kTimePerCycle{2000};
constexpr milliseconds kTimeBesideCycles{15000};
// VmHWM only grows, so a slow look at it still finds the peak.
constexpr milliseconds kMemorySampleEvery{50};

// How a client is started and what it is told.
struct Client {
  std::string name;
  std::vector<std::string> command;  // the port is added for a client that takes it
  bool port_as_argument = false;     // otherwise it is answered at the prompts

  std::vector<std::string> Command(std::uint16_t port) const {
    std::vector<std::string> argv = command;
    if (port_as_argument) argv.push_back(std::to_string(port));
    return argv;
  }
  std::string Input(std::uint16_t port) const {
    return port_as_argument ? "" : "127.0.0.1\n" + std::to_string(port) + "\n";
  }
};

std::optional<Run> RunClient(const Client& client, int cycles, bool batch_reader) {
  std::string error;
  auto board = InstantBoard::Open(cycles, &error);
  if (!board) {
    std::fprintf(stderr, "program_bench: %s\n", error.c_str());
    return std::nullopt;
  }
  Run run;
  run.cycles = cycles;
  std::atomic<int> pid{0};
  board->OnCycle([&](int cycle) {
    if (cycle != kFirstSteadyCycle && cycle != cycles) return;
    if (auto used = testing_support::ProcessCpuTime(pid)) run.cpu_at_cycle[cycle] = *used;
  });
  testing_support::ProcessOptions options;
  options.on_start = [&](int started) { pid = started; };
  options.batch_output_reads = batch_reader;
  options.sample_every = kMemorySampleEvery;
  board->Start();
  run.process =
      testing_support::RunProcess(client.Command(board->port()), client.Input(board->port()),
                                  kTimePerCycle * cycles + kTimeBesideCycles, options);
  run.requests = board->Stop();
  return run;
}

// What boardwatch is held to: a ratio to the raw client's figure, or a
// range of its own figure.
struct Target {
  enum Kind { kNone, kRatioAtMost, kWithin } kind = kNone;
  double low = 0;
  double high = 0;
  const char* text = "";

  std::optional<bool> Met(std::optional<double> value, std::optional<double> raw) const {
    if (kind == kNone || !value || (kind == kRatioAtMost && !raw)) return std::nullopt;
    if (kind == kRatioAtMost) return *value <= high * *raw;
    return *value >= low && *value <= high;
  }
};

struct Row {
  const char* figure;
  std::optional<double> Figures::*field;
  int decimals;
  Target target;
};

const Row kRows[] = {
    {"request gap, median (µs)",
     &Figures::gap_median_us,
     1,
     {Target::kRatioAtMost, 0, 3, "≤ 3 × raw"}},
    {"request gap, 90th percentile (µs)", &Figures::gap_p90_us, 1, {}},
    {"cycle period − 1000 ms (ms)",
     &Figures::period_excess_ms,
     3,
     {Target::kWithin, 0, 1, "0 to 1 ms"}},
    {"CPU per cycle, user + system (µs)",
     &Figures::cpu_per_cycle_us,
     1,
     {Target::kRatioAtMost, 0, 2, "≤ 2 × raw"}},
    {"peak resident memory (KiB)",
     &Figures::peak_resident_kib,
     0,
     {Target::kWithin, 0, 4096, "≤ 4096 KiB"}},
    {"start to first output byte (ms)",
     &Figures::first_output_ms,
     2,
     {Target::kRatioAtMost, 0, 3, "≤ 3 × raw"}},
    {"silent request to exit (ms)",
     &Figures::timeout_stop_ms,
     1,
     {Target::kWithin, 1000, 1010, "1000 to 1010 ms"}},
};

std::string Ratio(std::optional<double> value, std::optional<double> raw) {
  if (!value || !raw || *raw <= 0) return "n/a";
  return Number(*value / *raw, 2);
}

void PrintTable(const Figures& boardwatch, const Figures& raw, const std::optional<Figures>& wine) {
  std::printf("| figure | boardwatch | raw client | ratio | target | met |%s\n",
              wine ? " boardwatch.exe, Wine | ratio |" : "");
  std::printf("|---|---:|---:|---:|---|---|%s\n", wine ? "---:|---:|" : "");
  for (const Row& row : kRows) {
    const auto value = boardwatch.*row.field;
    const auto reference = raw.*row.field;
    const auto met = row.target.Met(value, reference);
    std::printf("| %s | %s | %s | %s | %s | %s |", row.figure, Number(value, row.decimals).c_str(),
                Number(reference, row.decimals).c_str(), Ratio(value, reference).c_str(),
                row.target.text, met ? (*met ? "yes" : "**no**") : "");
    if (wine) {
      const auto emulated = *wine.*row.field;
      std::printf(" %s | %s |", Number(emulated, row.decimals).c_str(),
                  Ratio(emulated, reference).c_str());
    }
    std::printf("\n");
  }
}

void PrintProblems(const std::string& name, const Figures& figures) {
  for (const std::string& problem : figures.problems) {
    std::printf("\n%s: %s", name.c_str(), problem.c_str());
  }
}

struct Options {
  Client boardwatch{"boardwatch", {}};
  Client raw{"raw client", {}, true};
  std::optional<Client> wine;
  int cycles = kDefaultCycles;
  bool batch_reader = true;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--boardwatch") {
      options.boardwatch.command = {value};
    } else if (flag == "--raw-client") {
      options.raw.command = {value};
    } else if (flag == "--wine-exe") {
      options.wine = Client{"boardwatch.exe under Wine", {"wine", value}, false};
    } else if (flag == "--cycles") {
      options.cycles = std::atoi(value.c_str());
    } else if (flag == "--reader" && (value == "batch" || value == "eager")) {
      options.batch_reader = value == "batch";
    } else {
      return std::nullopt;
    }
  }
  const bool complete = argc % 2 == 1 && !options.boardwatch.command.empty() &&
                        !options.raw.command.empty() && options.cycles >= kMinCycles &&
                        options.cycles <= kMaxCycles;
  if (!complete) return std::nullopt;
  return options;
}

int Main(int argc, char** argv) {
  const auto options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: program_bench --boardwatch PATH --raw-client PATH [--wine-exe PATH] "
                 "[--cycles %d..%d] [--reader batch|eager]\n",
                 kMinCycles, kMaxCycles);
    return 2;
  }
  std::optional<Figures> raw, boardwatch, wine;
  auto measure = [&](const Client& client) -> std::optional<Figures> {
    auto run = RunClient(client, options->cycles, options->batch_reader);
    return run ? std::optional(Measure(*run)) : std::nullopt;
  };
  raw = measure(options->raw);
  boardwatch = measure(options->boardwatch);
  if (options->wine) wine = measure(*options->wine);
  if (!raw || !boardwatch) return 1;
  std::printf(
      "%d cycles answered at once by a board on 127.0.0.1, then the switch-off\n"
      "sequence with its last request unanswered; output read %s.\n\n",
      options->cycles, options->batch_reader ? "in batches" : "as each write lands");
  PrintTable(*boardwatch, *raw, wine);
  PrintProblems(options->raw.name, *raw);
  PrintProblems(options->boardwatch.name, *boardwatch);
  if (wine) PrintProblems(options->wine->name, *wine);
  std::printf("\n");
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Main(argc, argv); }
