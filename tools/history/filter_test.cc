// boardwatch-history as the service runs it: the real boardwatch through the
// filter, against simulated boards on ephemeral loopback ports, one run after
// another on the same log and history; and the filter's own behaviour with
// plain commands (byte-for-byte copy, exit statuses, a stop passed on).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "history/filter_runs_test.h"
#include "history/rotated_files_test.h"
#include "support/boardwatch_command.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using testing_support::ReadFile;
using testing_support::WaitFor;
using testing_support::WriteFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kRunLimit = 30s;
constexpr int kFilterFailed = 125;
// Bounds for a test that goes wrong.
constexpr history_test::BoardLimits kBoardLimits = {10s, 30s};

using history_test::Events;
using history_test::RunningBoard;
using history_test::ServiceStart;
using history_test::Transcript;

mode_t Mode(const fs::path& path) {
  struct stat about {};
  EXPECT_EQ(stat(path.c_str(), &about), 0) << path;
  return about.st_mode & 0777;
}

mode_t Umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

class HistoryFilterTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              ("boardwatch-history-" + std::string(info->name()) + "-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    log_ = folder_ / "board.log";
    history_ = folder_ / "board.history";
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::vector<std::string> Filter(const std::vector<std::string>& command,
                                  const std::vector<std::string>& options = {}) const {
    std::vector<std::string> argv = {BOARDWATCH_HISTORY_EXE};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {log_, history_, "--"});
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }

  // boardwatch through the filter, with these answers.
  testing_support::ProcessResult RunBoardwatch(
      const std::string& answers, const testing_support::ProcessOptions& options = {}) const {
    return testing_support::RunProcess(Filter(testing_support::BoardwatchCommand()), answers,
                                       kRunLimit, options);
  }

  fs::path State() const { return history_.string() + ".state"; }

  // A thread that waits until done() holds (for at most kRunLimit), then
  // acts; joined before the fixture's end.
  std::function<void(int)> Then(std::function<bool()> done, std::function<void(int)> act) {
    return [this, done, act](int pid) {
      helper_ = std::thread([done, act, pid] {
        const auto give_up = std::chrono::steady_clock::now() + kRunLimit;
        while (!done() && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(10ms);
        }
        act(pid);
      });
    };
  }
  void JoinHelper() {
    if (helper_.joinable()) helper_.join();
  }

  fs::path folder_, log_, history_;
  std::thread helper_;
};

TEST_F(HistoryFilterTest, HistoryOfRestartedRuns) {
  const std::string lost = history_test::kLostEvent;
  const std::string no_reply = Transcript(BOARDWATCH_EXPECTED_DIR, "no_reply");
  const std::string switch_off = Transcript(BOARDWATCH_EXPECTED_DIR, "switch_off_first_poll");
  const std::vector<ServiceStart> runs = {
      // Lost in its first cycle, then still lost at a restart: one entry.
      {{1, "0", {"2:drop"}}, no_reply, 1, {"start 127.0.0.1:{PORT}", lost}},
      {{1, "0", {"1:drop"}}, Transcript(HISTORY_TESTDATA_DIR, "first_query_unanswered"), 1, {}},
      // Back: motion, no motion, motion again with the alarm, switch off.
      {{4, "1011", {}},
       Transcript(BOARDWATCH_EXPECTED_DIR, "cycles_with_and_without_motion"),
       0,
       {"start 127.0.0.1:{PORT}", "motion-seen", "motion-cleared", "motion-seen", "alarm-started",
        "switch-off"}},
      // Paused: the restarts that find the switch still off leave no trace.
      {{0, "0", {}}, switch_off, 0, {}},
      {{0, "0", {}}, switch_off, 0, {}},
      {{0, "0", {}}, switch_off, 0, {}},
      // On again, and lost in the cycle.
      {{1, "0", {"2:drop"}}, no_reply, 1, {"start 127.0.0.1:{PORT}", "switch-on", lost}},
  };

  history_test::RunsSoFar so_far(log_, history_);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    const ServiceStart& run = runs[i];
    const RunningBoard board(kBoardLimits, run.board);
    ASSERT_TRUE(board.ok());
    const testing_support::ProcessResult result = RunBoardwatch(board.Answers());

    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, run.exit_status);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    ASSERT_NO_FATAL_FAILURE(so_far.Expect(run, board.port()));
  }
  EXPECT_EQ(ReadFile(log_), so_far.traces()) << "the log is not the traces byte for byte";
  EXPECT_EQ(Mode(log_), 0640 & ~Umask());
  EXPECT_EQ(Mode(history_), 0640 & ~Umask());
}

// Every byte, whatever it is, lands in the log after what it held; a line
// longer than the filter holds is copied whole.
TEST_F(HistoryFilterTest, CopiesEveryByteAndEndsWithTheCommandsStatus) {
  std::string bytes;
  for (int round = 0; round < 4; ++round) {
    for (int byte = 0; byte < 256; ++byte) bytes.push_back(static_cast<char>(byte));
  }
  bytes += "\r\n" + std::string(100 * 1024, 'x') + "\r\n\n\r" + "last line\r";
  const fs::path input = folder_ / "input";
  WriteFile(input, bytes);
  WriteFile(log_, "an earlier run\r\n");

  const testing_support::ProcessResult result = testing_support::RunProcess(
      Filter({"/bin/sh", "-c", "cat \"$0\"; exit 3", input}), "", kRunLimit);

  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(ReadFile(log_), "an earlier run\r\n" + bytes);
  EXPECT_EQ(Events(ReadFile(history_)),
            (std::vector<std::string>{"start", R"(board-lost status=3 last="\x0a\x0dlast line")"}));
}

// A history cut inside its last line (a full disk, say) gets a line end
// before the next line, and the cut line means nothing.
TEST_F(HistoryFilterTest, CutLastLineIsEndedFirst) {
  WriteFile(history_, "2026-12-12T20:00:00+01:00 switch-o");
  const testing_support::ProcessResult result =
      testing_support::RunProcess(Filter({"/bin/sh", "-c", "exit 1"}), "", kRunLimit);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(Events(ReadFile(history_)),
            (std::vector<std::string>{"switch-o", "start", R"(board-lost status=1 last="")"}));
}

// The filter holds a bounded part of a line, however long the line is: a
// line of 32 MiB costs it no more memory than one of 1 KiB.
TEST_F(HistoryFilterTest, MemoryStaysBoundedOnAnEndlessLine) {
  const auto peak_kib = [this](std::string_view bytes) {
    testing_support::ProcessOptions options;
    options.sample_every = 10ms;
    // The pause after the output lets the samples see the peak.
    const std::vector<std::string> argv = {
        BOARDWATCH_HISTORY_EXE,
        "/dev/null",
        history_,
        "--",
        "/bin/sh",
        "-c",
        "head -c " + std::string(bytes) + " /dev/zero; sleep 0.3"};
    const testing_support::ProcessResult result =
        testing_support::RunProcess(argv, "", kRunLimit, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_GT(result.max_resident_kib, 0) << "never sampled";
    return result.max_resident_kib;
  };
  const long small = peak_kib("1024");
  const long large = peak_kib("33554432");
  EXPECT_LT(large - small, 8 * 1024)
      << "the 32 MiB line was held: " << small << " KiB, then " << large << " KiB";
}

TEST_F(HistoryFilterTest, OwnFailures) {
  const fs::path not_a_program = folder_ / "not-a-program";
  WriteFile(not_a_program, "data");
  const fs::path missing = folder_ / "missing" / "file";
  const struct {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{BOARDWATCH_HISTORY_EXE}, kFilterFailed},
      {{BOARDWATCH_HISTORY_EXE, log_, history_, "true"}, kFilterFailed},
      {{BOARDWATCH_HISTORY_EXE, log_, history_, "--"}, kFilterFailed},
      {{BOARDWATCH_HISTORY_EXE, missing, history_, "--", "true"}, kFilterFailed},
      {{BOARDWATCH_HISTORY_EXE, log_, missing, "--", "true"}, kFilterFailed},
      {Filter({not_a_program}), 126},
      {Filter({"boardwatch-history-no-such-command"}), 127},
  };
  for (const auto& c : cases) {
    const testing_support::ProcessResult result =
        testing_support::RunProcess(c.argv, "", kRunLimit);
    EXPECT_EQ(result.exit_status, c.status) << c.argv.back();
    EXPECT_NE(result.errors, "") << c.argv.back();
    EXPECT_EQ(result.output, "") << c.argv.back();
    EXPECT_EQ(ReadFile(history_), "") << c.argv.back();
  }
}

TEST_F(HistoryFilterTest, SignalEndingTheCommand) {
  const testing_support::ProcessResult result =
      testing_support::RunProcess(Filter({"/bin/sh", "-c", "kill -KILL $$"}), "", kRunLimit);
  EXPECT_EQ(result.exit_status, 128 + SIGKILL);
  EXPECT_EQ(Events(ReadFile(history_)),
            (std::vector<std::string>{"start", R"(stopped status=137 last="")"}));
}

// systemd stops the service with SIGTERM to its main process: the filter
// passes it on and, once the command has ended of it, ends of it too, which
// systemd counts as a clean stop.
TEST_F(HistoryFilterTest, StopIsPassedOn) {
  std::thread stopper;
  testing_support::ProcessOptions options;
  options.on_start = [&](int pid) {
    stopper = std::thread([this, pid] {
      const auto give_up = std::chrono::steady_clock::now() + kRunLimit;
      while (ReadFile(log_) != "ready\r\n" && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(10ms);
      }
      kill(pid, SIGTERM);
    });
  };
  const testing_support::ProcessResult result = testing_support::RunProcess(
      Filter({"/bin/sh", "-c", "printf 'ready\\r\\n'; exec sleep 60"}), "", kRunLimit, options);
  stopper.join();

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(Events(ReadFile(history_)),
            (std::vector<std::string>{"start", R"(stopped status=143 last="ready")"}));
}

// The state of a process as /proc shows it (Linux): 'T' stopped, 'Z' ended
// and not yet reaped; '\0' once it is gone.
char ProcessState(const std::string& pid) {
  const std::string stat = ReadFile("/proc/" + pid + "/stat");
  const std::size_t name_end = stat.rfind(") ");
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? '\0' : stat[name_end + 2];
}

// A stop that comes while the command is ending, after the filter has seen
// its end but before that end is written, makes the run stopped, not lost.
// Each step waits for the last: the filter is held (SIGSTOP) while the
// command writes its last byte and ends, so that once let go it reaps the
// command before copying that byte; the log is a FIFO kept full, so the copy
// waits there until the stop has come.
TEST_F(HistoryFilterTest, StopWhileTheCommandEndsIsAStop) {
  const fs::path pid_file = folder_ / "pid";
  const fs::path go = folder_ / "go";
  ASSERT_EQ(mkfifo(log_.c_str(), 0600), 0);
  const int log_fifo = open(log_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(log_fifo, 0);
  std::string log_read;  // what the filter wrote to the log after the filler
  const auto drain_log = [&] {
    char buffer[4096];
    ssize_t count;
    while ((count = read(log_fifo, buffer, sizeof buffer)) > 0) {
      log_read.append(buffer, static_cast<std::size_t>(count));
    }
  };
  const std::string filler(4096, '-');
  while (write(log_fifo, filler.data(), filler.size()) > 0 || write(log_fifo, "-", 1) > 0) {
  }
  // Waits (at most 30 s) for the go-ahead.
  const std::string script =
      "echo $$ >\"$0\"; i=0; while [ ! -e \"$1\" ] && [ $i -lt 3000 ]; do sleep 0.01; "
      "i=$((i+1)); done; printf x; exit 1";
  testing_support::ProcessOptions options;
  options.on_start = [&](int pid) {
    helper_ = std::thread([&, pid] {
      std::string command;
      EXPECT_TRUE(WaitFor([&] {
        command = ReadFile(pid_file);
        return command.ends_with('\n');
      }));
      command.pop_back();
      kill(pid, SIGSTOP);
      EXPECT_TRUE(WaitFor([&] { return ProcessState(std::to_string(pid)) == 'T'; }));
      WriteFile(go, "");
      EXPECT_TRUE(WaitFor([&] { return ProcessState(command) == 'Z'; }));
      kill(pid, SIGCONT);
      EXPECT_TRUE(WaitFor([&] { return ProcessState(command) == '\0'; })) << "never reaped";
      kill(pid, SIGTERM);
      drain_log();
    });
  };
  const testing_support::ProcessResult result = testing_support::RunProcess(
      Filter({"/bin/sh", "-c", script, pid_file, go}), "", kRunLimit, options);
  JoinHelper();

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.errors, "");
  drain_log();
  EXPECT_TRUE(log_read.ends_with("-x")) << "the last byte was not copied";
  EXPECT_EQ(Events(ReadFile(history_)),
            (std::vector<std::string>{"start", R"(stopped status=1 last="x")"}));
  close(log_fifo);
}

// After a rotation the restart state is still the state file's: a pause
// stays a pause, whatever became of the history (no new start, no switch-off
// invented).
TEST_F(HistoryFilterTest, PauseOutlivesTheHistory) {
  const std::vector<std::function<void()>> rotations = {
      [this] { fs::rename(history_, history_.string() + ".1"); },
      [this] { fs::resize_file(history_, 0); },
  };
  for (std::size_t i = 0; i < rotations.size(); ++i) {
    SCOPED_TRACE("rotation " + std::to_string(i + 1));
    fs::remove(history_);
    fs::remove(State());
    for (bool first : {true, false}) {
      const RunningBoard board(kBoardLimits, {0, "0", {}});
      ASSERT_TRUE(board.ok());
      const testing_support::ProcessResult result = RunBoardwatch(board.Answers());
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.errors, "");
      if (first) {
        EXPECT_EQ(Events(ReadFile(history_)),
                  (std::vector<std::string>{"start 127.0.0.1:" + std::to_string(board.port()),
                                            "switch-off"}));
        rotations[i]();
      } else {
        EXPECT_EQ(ReadFile(history_), "");
      }
    }
  }
}

// An address boardwatch cannot send to (port 0) is said once, not at every
// restart.
TEST_F(HistoryFilterTest, UnusableAddressSaidOnce) {
  for (int run = 0; run < 2; ++run) {
    const testing_support::ProcessResult result = RunBoardwatch("127.0.0.1\n0\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(Events(ReadFile(history_)),
              (std::vector<std::string>{
                  "start 127.0.0.1:0",
                  R"(address-unusable 127.0.0.1:0 error="10049,Cannot assign requested address")"}))
        << "run " << run + 1;
  }
}

// Stopped while waiting for the board's first answer: the history still
// says that the run started, then that it was stopped.
TEST_F(HistoryFilterTest, StoppedBeforeTheFirstAnswer) {
  const RunningBoard board(kBoardLimits, {1, "0", {"1:drop"}});
  ASSERT_TRUE(board.ok());
  testing_support::ProcessOptions options;
  options.on_start =
      Then([this] { return ReadFile(log_).find("@p2a_i_recvPacket") != std::string::npos; },
           [](int pid) { kill(pid, SIGTERM); });
  const testing_support::ProcessResult result = RunBoardwatch(board.Answers(), options);
  JoinHelper();
  EXPECT_EQ(result.signal, SIGTERM);
  const std::vector<std::string> events = Events(ReadFile(history_));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "start 127.0.0.1:" + std::to_string(board.port()));
  EXPECT_TRUE(events[1].starts_with("stopped status=143 ")) << events[1];
}

// logrotate renames both files and sends SIGUSR1: what came before is in the
// renamed files, what comes after in new ones, and nothing is lost.
TEST_F(HistoryFilterTest, ReopenAfterRotation) {
  const fs::path go = folder_ / "go";
  const fs::path old_log = log_.string() + ".1";
  const fs::path old_history = history_.string() + ".1";
  const std::string before = "  HR_Connect: 127.0.0.1:9\r\n@isSwitchOn: returns 1\r\n";
  const std::string after = "@isMotionDetected: returns 1\r\n";
  // Waits (at most 30 s) for the go-ahead between its two parts.
  const std::string script = "printf '" + before + "'; i=0; while [ ! -e \"$0\" ] && " +
                             "[ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; printf '" + after +
                             "'; exit 1";
  testing_support::ProcessOptions options;
  options.on_start = Then(
      [this, before] {
        return ReadFile(log_) == before && ReadFile(history_).find(" start ") != std::string::npos;
      },
      [&](int pid) {
        fs::rename(log_, old_log);
        fs::rename(history_, old_history);
        kill(pid, SIGUSR1);
        // Both opened again by name: the filter has seen the signal.
        const auto give_up = std::chrono::steady_clock::now() + kRunLimit;
        while (!(fs::exists(log_) && fs::exists(history_)) &&
               std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(10ms);
        }
        WriteFile(go, "");
      });
  const testing_support::ProcessResult result =
      testing_support::RunProcess(Filter({"/bin/sh", "-c", script, go}), "", kRunLimit, options);
  JoinHelper();

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(ReadFile(old_log), before);
  EXPECT_EQ(ReadFile(log_), after);
  EXPECT_EQ(Events(ReadFile(old_history)), (std::vector<std::string>{"start 127.0.0.1:9"}));
  const std::string lost = R"(board-lost status=1 last="@isMotionDetected: returns 1")";
  EXPECT_EQ(Events(ReadFile(history_)), (std::vector<std::string>{"motion-seen", lost}));
  EXPECT_EQ(Events(ReadFile(State())), (std::vector<std::string>{lost}));
}

// A file that grows no more (here a file size limit, with SIGXFSZ ignored,
// as a full disk would do it): the command runs on; a lost part of the log
// is said in the history, and the run ends with the command's status; a
// history that cannot take its events keeps no torn line, and the run ends
// with 125. Each failure is reported once.
TEST_F(HistoryFilterTest, FileThatCannotGrow) {
  constexpr int kLimitBlocks = 4;  // of 512 bytes
  constexpr std::size_t kLimit = kLimitBlocks * 512;
  const std::string filled_history = [] {
    std::string lines;
    while (lines.size() < kLimit - 10) lines += "2026-12-12T20:00:00+01:00 motion-cleared\n";
    return lines;
  }();
  const std::string trace = "  HR_Connect: 127.0.0.1:9\r\n@isSwitchOn: returns 1\r\n";
  const struct {
    std::string name;
    std::string history_before;
    std::size_t junk;  // bytes of trace after the events
    int status;
    std::vector<std::string> events;  // what the history gains
    fs::path failing;
  } cases[] = {
      {"LogFull",
       "",
       2 * kLimit,
       1,
       {"start 127.0.0.1:9", R"(board-lost status=1 last="x")",
        "log-gap bytes=" + std::to_string(trace.size() + 2 * kLimit + 5 - kLimit) + " since="},
       log_},
      {"HistoryFull", filled_history, 0, kFilterFailed, {}, history_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& file : {log_, history_, State()}) fs::remove(file);
    WriteFile(history_, c.history_before);
    const std::string script =
        "ulimit -f " + std::to_string(kLimitBlocks) + "; trap '' XFSZ; exec \"$@\"";
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
    const std::string command = "printf '" + trace + "'; head -c " + std::to_string(c.junk) +
                                " /dev/zero; printf '\\r\\nx\\r\\n'; exit 1";
    for (const std::string& word : Filter({"/bin/sh", "-c", command})) argv.push_back(word);

    const testing_support::ProcessResult result = testing_support::RunProcess(argv, "", kRunLimit);

    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.errors,
              "boardwatch-history: cannot write " + c.failing.string() + ": File too large\n");
    const std::string history = ReadFile(history_);
    ASSERT_TRUE(history.starts_with(c.history_before));
    std::vector<std::string> events = Events(history.substr(c.history_before.size()));
    // The gap line's time of loss is checked as a time stamp, like the others.
    if (!events.empty() && events.back().starts_with("log-gap")) {
      const std::string since = events.back().substr(events.back().find("since=") + 6);
      EXPECT_EQ(Events(since + " x\n"), (std::vector<std::string>{"x"}));
      events.back().resize(events.back().find("since=") + 6);
    }
    EXPECT_EQ(events, c.events);
  }
}

// --rotate on a fast trace of many numbered lines, chunk after chunk.
TEST_F(HistoryFilterTest, RotatedLogLosesNoLine) {
  constexpr int kLines = 200000;
  constexpr std::size_t kLimit = 64 * 1024;
  const std::string generator = "awk 'BEGIN { for (i = 1; i <= " + std::to_string(kLines) +
                                "; i++) printf \"trace line %07d\\r\\n\", i }'";
  const std::string trace = history_test::NumberedLines(kLines);
  for (const history_test::RotationCase& c : history_test::kRotationCases) {
    SCOPED_TRACE("keep " + std::to_string(c.keep));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const std::vector<std::string> argv =
        Filter({"/bin/sh", "-c", generator}, {"--rotate", "64K," + std::to_string(c.keep)});

    const testing_support::ProcessResult result = testing_support::RunProcess(argv, "", kRunLimit);

    ASSERT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.errors, "");
    history_test::ExpectRotatedLog(log_, trace, kLimit, c);
  }
}

// A rotation that cannot be done (here the oldest kept name is a folder,
// which cannot be deleted): said once on standard error, and the log goes on
// taking the whole trace.
TEST_F(HistoryFilterTest, FailedRotationLosesNothing) {
  const fs::path old_log = log_.string() + ".1";
  fs::create_directories(old_log / "in the way");
  const std::string command =
      "i=0; while [ $i -lt 1000 ]; do printf 'trace line %04d\\r\\n' $i; i=$((i+1)); done";

  const testing_support::ProcessResult result = testing_support::RunProcess(
      Filter({"/bin/sh", "-c", command}, {"--rotate", "1K,1"}), "", kRunLimit);

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.errors,
            "boardwatch-history: cannot delete " + old_log.string() + ": Is a directory\n");
  std::string trace;
  for (int i = 0; i < 1000; ++i) {
    const std::string number = std::to_string(i);
    trace += "trace line " + std::string(4 - number.size(), '0') + number + "\r\n";
  }
  EXPECT_EQ(ReadFile(log_), trace);
  EXPECT_TRUE(fs::exists(old_log / "in the way"));
}

// --rotate-history over restarted runs: each history file ends with a whole
// line and holds whole lines; the files kept hold the last events in order;
// the state file is never rotated and carries the restart state across the
// rotations.
TEST_F(HistoryFilterTest, RotatedHistoryLosesNoEvent) {
  constexpr int kRuns = 30;
  constexpr std::size_t kLimit = 256;
  const std::string trace =
      "  HR_Connect: 127.0.0.1:9\r\n@isSwitchOn: returns 1\r\n@isMotionDetected: returns 1\r\n";
  const std::vector<std::string> run_events = {
      "start 127.0.0.1:9", "motion-seen",
      R"(board-lost status=1 last="@isMotionDetected: returns 1")"};
  const history_test::RotationCase cases[] = {{2, false}, {1000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("keep " + std::to_string(c.keep));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const std::vector<std::string> argv =
        Filter({"/bin/sh", "-c", "printf '" + trace + "'; exit 1"},
               {"--rotate-history", std::to_string(kLimit) + "," + std::to_string(c.keep)});
    std::vector<std::string> events;
    for (int run = 0; run < kRuns; ++run) {
      const testing_support::ProcessResult result =
          testing_support::RunProcess(argv, "", kRunLimit);
      ASSERT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.errors, "");
      events.insert(events.end(), run_events.begin(), run_events.end());
    }

    const std::vector<std::string> files = history_test::RotatedFiles(history_, c.keep);
    EXPECT_GT(files.size(), 1u) << "never rotated";
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
      EXPECT_GE(files[i].size(), kLimit) << "rotated early: file " << i;
    }
    const std::vector<std::string> kept = Events(history_test::Joined(files));
    ASSERT_LE(kept.size(), events.size());
    EXPECT_EQ(kept, std::vector<std::string>(events.end() - kept.size(), events.end()));
    if (c.keeps_all) {
      EXPECT_EQ(kept.size(), events.size());
      std::cout << "[ figures  ] " << events.size() << " events, " << files.size() - 1
                << " rotations, events lost: " << events.size() - kept.size() << "\n";
    }
    EXPECT_EQ(Events(ReadFile(State())), std::vector<std::string>{run_events.back()});
    EXPECT_FALSE(fs::exists(State().string() + ".1"));
  }
}

// A command that counts its runs in the file given as $0, then does the rest
// of the script.
std::vector<std::string> CountingCommand(const fs::path& count, const std::string& rest,
                                         const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> command = {
      "/bin/sh", "-c",
      "n=$(( $(cat \"$0\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$0\"; " + rest, count};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// --restart: the command runs again after each end, the orderly one
// included; the restart state carries over, so the quiet second run (the
// switch still off) writes nothing; a stop during a run is passed on, its
// run written as stopped, and ends the filter of that signal.
TEST_F(HistoryFilterTest, RestartRunsAgainUntilStopped) {
  const fs::path count = folder_ / "count";
  const fs::path switch_off = fs::path(BOARDWATCH_EXPECTED_DIR) / "switch_off_first_poll.txt";
  const std::string switch_on = "  HR_Connect: 127.0.0.1:9\r\n@isSwitchOn: returns 1\r\n";
  testing_support::ProcessOptions options;
  options.on_start =
      Then([this] { return ReadFile(history_).find(" switch-on\n") != std::string::npos; },
           [](int pid) { kill(pid, SIGTERM); });
  const testing_support::ProcessResult result = testing_support::RunProcess(
      Filter(CountingCommand(count,
                             "if [ $n -lt 3 ]; then cat \"$1\"; exit 0; fi; printf '" + switch_on +
                                 "'; exec sleep 60",
                             {switch_off}),
             {"--restart"}),
      "", kRunLimit, options);
  JoinHelper();

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(ReadFile(count), "3\n");
  const std::string off_trace = ReadFile(switch_off);
  EXPECT_EQ(ReadFile(log_), off_trace + off_trace + switch_on);
  EXPECT_EQ(Events(ReadFile(history_)),
            (std::vector<std::string>{"start 127.0.0.1:{PORT}", "switch-off", "start 127.0.0.1:9",
                                      "switch-on",
                                      R"(stopped status=143 last="@isSwitchOn: returns 1")"}));
  EXPECT_EQ(Events(ReadFile(State())),
            std::vector<std::string>{R"(stopped status=143 last="@isSwitchOn: returns 1")"});
}

// A stop in the pause between two runs ends the filter at once, of that
// signal, with nothing written for it and no further run.
TEST_F(HistoryFilterTest, StopBetweenRunsEndsAtOnce) {
  const fs::path count = folder_ / "count";
  testing_support::ProcessOptions options;
  // The first run's end written: the filter is in its pause, which lasts a
  // second.
  options.on_start =
      Then([this] { return ReadFile(history_).find(" board-lost ") != std::string::npos; },
           [](int pid) { kill(pid, SIGTERM); });
  const testing_support::ProcessResult result = testing_support::RunProcess(
      Filter(CountingCommand(count, "printf 'run %d\\r\\n' $n; exit 1"), {"--restart"}), "",
      kRunLimit, options);
  JoinHelper();

  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(ReadFile(count), "1\n");
  EXPECT_EQ(ReadFile(log_), "run 1\r\n");
  EXPECT_EQ(Events(ReadFile(history_)),
            (std::vector<std::string>{"start", R"(board-lost status=1 last="run 1")"}));
}

// Counts the lines of text that hold part.
std::size_t CountOf(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (const std::string& line : testing_support::SplitLines(text)) {
    if (line.find(part) != std::string::npos) ++count;
  }
  return count;
}

// A spell of the answers file in a state that cannot be used, put in place
// as an editor saves (a new file renamed over the old), so a check never
// sees a file being written.
struct AnswersSpell {
  std::string reason;  // as the history gives it
  std::chrono::milliseconds lasting;
  std::function<void(const fs::path& answers, const fs::path& spare)> spoil;
};

// The answers file blinks while boardwatch is restarted against a board whose
// switch is off: moved away, written half, a FIFO in its place. Each spell is
// said once, in the history and on standard error, and the runs wait for the
// file without ending the filter (nor hanging on the FIFO); once it is right
// again the next run writes start as a new start.
TEST_F(HistoryFilterTest, BlinkingAnswersHoldTheRunsBackOnly) {
  const RunningBoard board({kRunLimit, kRunLimit, false}, {0, "0", {}});
  ASSERT_TRUE(board.ok());
  const fs::path answers = folder_ / "hall.answers";
  const fs::path spare = folder_ / "hall.answers.new";
  WriteFile(answers, board.Answers());
  const auto put = [&spare, &answers](std::string_view text) {
    WriteFile(spare, text);
    fs::rename(spare, answers);
  };
  const AnswersSpell spells[] = {
      {"cannot read: No such file or directory", 1500ms,
       [](const fs::path& file, const fs::path&) { fs::rename(file, file.string() + "~"); }},
      {"line 1: not an IPv4 address: four decimal numbers 0-255 with dots between, such as "
       "127.0.0.1 (no host names)",
       1000ms, [&put](const fs::path&, const fs::path&) { put("127.0."); }},
      {"cannot read: not a regular file", 1000ms,
       [](const fs::path& file, const fs::path& fifo) {
         ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         fs::rename(fifo, file);
       }},
  };
  testing_support::ProcessOptions options;
  options.on_start = [&](int pid) {
    helper_ = std::thread([&, pid] {
      std::size_t spell_count = 0;
      for (const AnswersSpell& spell : spells) {
        ++spell_count;
        EXPECT_TRUE(testing_support::WaitFor(
            [&] { return CountOf(ReadFile(history_), " switch-off") == spell_count; }));
        const auto since = std::chrono::steady_clock::now();
        spell.spoil(answers, spare);
        EXPECT_TRUE(testing_support::WaitFor([&] {
          return CountOf(ReadFile(history_), " answers-unusable ") == spell_count &&
                 std::chrono::steady_clock::now() - since >= spell.lasting;
        }));
        put(board.Answers());
      }
      EXPECT_TRUE(testing_support::WaitFor(
          [&] { return CountOf(ReadFile(history_), " switch-off") == spell_count + 1; }));
      kill(pid, SIGTERM);
    });
  };
  const testing_support::ProcessResult result = testing_support::RunProcess(
      Filter(testing_support::BoardwatchCommand(), {"--restart", "--answers", answers}), "",
      kRunLimit, options);
  JoinHelper();

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, SIGTERM);
  const std::string start = "start 127.0.0.1:" + std::to_string(board.port());
  std::vector<std::string> expected = {start, "switch-off"};
  std::string errors;
  for (const AnswersSpell& spell : spells) {
    expected.insert(expected.end(), {"answers-unusable file=\"" + answers.string() +
                                         "\" reason=\"" + spell.reason + "\"",
                                     start, "switch-off"});
    errors += "boardwatch-history: " + answers.string() + ": " + spell.reason +
              "; boardwatch runs again once it is right\n";
  }
  EXPECT_EQ(result.errors, errors);
  // The stop may add a run's own start and stopped after these.
  const std::vector<std::string> events = Events(ReadFile(history_));
  ASSERT_GE(events.size(), expected.size()) << ReadFile(history_);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + expected.size()), expected);
}

}  // namespace
