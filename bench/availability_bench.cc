// The availability benchmark: how much of the time a board is supervised
// when the network loses requests and a service manager restarts boardwatch
// after each loss, as the systemd unit does (a set delay after a non-zero
// exit, never after 0).
//
// Each row runs a simulated board on 127.0.0.1 that loses each request with
// probability P (boardsim --loss P, seeded) and sees motion as --motion says,
// and a supervisor that starts boardwatch against it again and again for the
// run's length. All rows run at once: boardwatch is asleep nearly all the
// time, so they hardly meet on the processors.
//
// Figures, from the board's log and boardwatch's trace:
// - supervised: the share of the run's whole seconds in which an alive
//   message reached the board. A loss costs the reply's time-out (1 s), the
//   restart delay and a start; the loop's own pace (a little over a second a
//   cycle) leaves about one second in a thousand without one even with no
//   loss at all.
// - restarts: boardwatch started again after it stopped.
// - alarm starts: "ok to play the sound" in the trace. The alarm's once a
//   minute starts afresh with each process, so with motion throughout,
//   restarts add alarm starts. No sound is played: boardwatch runs with a
//   PATH on which no player is found.
//
// Usage: availability_bench --boardwatch PATH [--minutes M] [--loss P,...]
//          [--restart-delay S,...] [--seed S] [--motion PATTERN]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boardsim/board.h"
#include "boardsim/loss.h"
#include "support/process.h"
#include "table.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using std::chrono::milliseconds;

constexpr double kDefaultMinutes = 10;
constexpr double kLongestMinutes = 240;  // the board keeps its whole log in memory
constexpr std::string_view kDefaultLosses = "0.01,0.001";
constexpr std::string_view kDefaultDelays = "1,10";
constexpr double kLongestDelaySeconds = 600;
constexpr std::uint32_t kDefaultSeed = 1;
constexpr std::string_view kDefaultMotion = "1";
// The board outlives a restart delay without a request, and the run.
constexpr std::chrono::seconds kBoardSlack{60};
constexpr std::string_view kAlarmStart = "  ok to play the sound\r\n";
constexpr int kOrderlyEnd = 0;

struct Options {
  std::string boardwatch;
  double minutes = kDefaultMinutes;
  std::vector<std::uint32_t> losses;  // parts per billion
  std::vector<double> delays;         // seconds
  std::uint32_t seed = kDefaultSeed;
  std::string motion{kDefaultMotion};
};

struct Outcome {
  std::uint32_t loss = 0;
  double delay = 0;
  int seconds = 0;
  int supervised_seconds = 0;
  int starts = 0;
  int alarm_starts = 0;
  int lost_requests = 0;
  std::vector<std::string> problems;
};

// What the board's log says, with times: the whole seconds since the run
// began in which an alive request arrived, and the requests lost.
class LogWatch {
 public:
  explicit LogWatch(Clock::time_point start) : start_(start) {}

  void Line(const std::string& line) {
    const auto second = static_cast<long>(Seconds(Clock::now() - start_).count());
    std::lock_guard<std::mutex> lock(mutex_);
    if (line.starts_with("lost ")) ++lost_;
    if (line.starts_with("#") && line.find(" recv ") != std::string::npos &&
        line.ends_with(" (alive)")) {
      alive_seconds_.insert(second);
    }
  }
  int SecondsWithAlive(int seconds) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(alive_seconds_.begin(), alive_seconds_.end(),
                                          [&](long second) { return second < seconds; }));
  }
  int lost() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lost_;
  }

 private:
  const Clock::time_point start_;
  mutable std::mutex mutex_;
  std::set<long> alive_seconds_;
  int lost_ = 0;
};

int Count(const std::string& text, std::string_view what) {
  int count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Starts boardwatch against port until end, as the unit would.
void Supervise(const Options& options, double delay, std::uint16_t port, Clock::time_point end,
               Outcome* outcome) {
  const std::string answers = "127.0.0.1\n" + std::to_string(port) + "\n";
  testing_support::ProcessOptions process;
  process.batch_output_reads = true;
  for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
    auto run = testing_support::RunProcess({options.boardwatch}, answers,
                                           std::chrono::ceil<milliseconds>(end - now), process);
    if (!run.started) {
      outcome->problems.push_back("boardwatch could not be started");
      return;
    }
    ++outcome->starts;
    outcome->alarm_starts += Count(run.output, kAlarmStart);
    if (run.timed_out) return;  // the run's end, not boardwatch's
    if (run.exit_status == kOrderlyEnd) {
      outcome->problems.push_back("boardwatch ended in order: no restart after 0");
      return;
    }
    const auto restart_at =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(delay));
    std::this_thread::sleep_until(std::min(restart_at, end));
  }
}

Outcome RunRow(const Options& options, std::uint32_t loss, double delay) {
  Outcome outcome;
  outcome.loss = loss;
  outcome.delay = delay;
  outcome.seconds = static_cast<int>(options.minutes * 60);
  const auto length = std::chrono::seconds(outcome.seconds);

  boardsim::BoardConfig config;
  // A cycle begins with each switch query that arrives, and one follows the
  // last by a second or more: the switch stays on throughout, with room.
  config.scenario.cycles = 2 * outcome.seconds + 1;
  config.scenario.motion = options.motion;
  config.scenario.delay = milliseconds(0);
  config.scenario.loss_per_billion = loss;
  config.scenario.seed = options.seed;
  config.idle_timeout = std::chrono::ceil<milliseconds>(Seconds(delay)) + kBoardSlack;
  config.time_limit = length + kBoardSlack;
  std::string error;
  auto board = boardsim::Board::Open(config, &error);
  if (!board) {
    outcome.problems.push_back(error);
    return outcome;
  }
  const auto start = Clock::now();
  LogWatch watch(start);
  board->OnLog([&](const std::string& line) { watch.Line(line); });
  board->Start();
  Supervise(options, delay, board->port(), start + length, &outcome);
  board->Stop();
  board->Wait();
  outcome.supervised_seconds = watch.SecondsWithAlive(outcome.seconds);
  outcome.lost_requests = watch.lost();
  return outcome;
}

std::string Percent(double part, double whole) {
  return whole > 0 ? Number(100 * part / whole, 1) + " %" : "n/a";
}

void Print(const Options& options, const std::vector<Outcome>& outcomes) {
  std::printf(
      "boardwatch restarted after each non-zero exit once the restart delay has passed (never\n"
      "after 0), against a board on 127.0.0.1 that loses each request with probability P\n"
      "(seed %u) and answers at once; motion pattern %s; %s minutes a row, the rows at once.\n"
      "Supervised: the share of whole seconds in which an alive message reached the board.\n\n",
      options.seed, options.motion.c_str(), Number(options.minutes, 1).c_str());
  Table table({{"request loss P"},
               {"restart delay (s)"},
               {"supervised"},
               {"restarts"},
               {"alarm starts"},
               {"requests lost"},
               {"seconds"}});
  for (const Outcome& o : outcomes) {
    table.Add({Number(100.0 * o.loss / boardsim::kLossScale, 2) + " %", Number(o.delay, 0),
               Percent(o.supervised_seconds, o.seconds), std::to_string(std::max(o.starts - 1, 0)),
               std::to_string(o.alarm_starts), std::to_string(o.lost_requests),
               std::to_string(o.seconds)});
  }
  table.Print();
  for (const Outcome& o : outcomes) {
    for (const std::string& problem : o.problems) {
      std::printf("P = %s, delay %s s: %s\n",
                  Number(static_cast<double>(o.loss) / boardsim::kLossScale, 4).c_str(),
                  Number(o.delay, 0).c_str(), problem.c_str());
    }
  }
}

// "a,b,c" into its items; false when one is refused.
template <typename T>
bool ParseList(const std::string& text, std::optional<T> (*parse)(std::string_view),
               std::vector<T>* items) {
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, ',');) {
    auto value = parse(item);
    if (!value) return false;
    items->push_back(*value);
  }
  return !items->empty();
}

std::optional<double> ParseNumber(std::string_view text, double low, double high) {
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (copy.empty() || *end != '\0' || !(value >= low && value <= high)) return std::nullopt;
  return value;
}

std::optional<double> ParseDelay(std::string_view text) {
  return ParseNumber(text, 0, kLongestDelaySeconds);
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  std::string losses(kDefaultLosses);
  std::string delays(kDefaultDelays);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--boardwatch") {
      options.boardwatch = value;
    } else if (flag == "--minutes") {
      auto minutes = ParseNumber(value, 1.0 / 60, kLongestMinutes);
      if (!minutes) return std::nullopt;
      options.minutes = *minutes;
    } else if (flag == "--loss") {
      losses = value;
    } else if (flag == "--restart-delay") {
      delays = value;
    } else if (flag == "--seed") {
      auto seed = ParseNumber(value, 0, 0xFFFFFFFF);
      if (!seed) return std::nullopt;
      options.seed = static_cast<std::uint32_t>(*seed);
    } else if (flag == "--motion" && boardsim::IsMotionPattern(value)) {
      options.motion = value;
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || options.boardwatch.empty() ||
      !ParseList(losses, &boardsim::ParseLossFraction, &options.losses) ||
      !ParseList(delays, &ParseDelay, &options.delays)) {
    return std::nullopt;
  }
  return options;
}

// boardwatch finds no sound player on a PATH that holds only an empty
// folder of our own.
class SilentPath {
 public:
  SilentPath() {
    char pattern[] = "/tmp/availability_bench.XXXXXX";
    if (mkdtemp(pattern) != nullptr) folder_ = pattern;
    setenv("PATH", folder_.empty() ? "/nonexistent" : folder_.c_str(), 1);
  }
  ~SilentPath() {
    if (!folder_.empty()) rmdir(folder_.c_str());
  }

 private:
  std::string folder_;
};

int Main(int argc, char** argv) {
  const auto options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: availability_bench --boardwatch PATH [--minutes M (default %.0f)]\n"
                 "         [--loss P,... (default %s)] [--restart-delay S,... (default %s)]\n"
                 "         [--seed S] [--motion PATTERN (default %s)]\n",
                 kDefaultMinutes, kDefaultLosses.data(), kDefaultDelays.data(),
                 kDefaultMotion.data());
    return 2;
  }
  SilentPath silent;
  std::vector<Outcome> outcomes;
  for (std::uint32_t loss : options->losses) {
    for (double delay : options->delays) {
      Outcome row;
      row.loss = loss;
      row.delay = delay;
      outcomes.push_back(row);
    }
  }
  std::vector<std::thread> rows;
  for (Outcome& outcome : outcomes) {
    rows.emplace_back([&] { outcome = RunRow(*options, outcome.loss, outcome.delay); });
  }
  for (std::thread& row : rows) row.join();
  Print(*options, outcomes);
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Main(argc, argv); }
