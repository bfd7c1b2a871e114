// The filter on POSIX: the command runs as a child with its standard output
// on a pipe; one loop copies the pipe to the log, passes stop signals on and
// notices the child's end.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/events.h"
#include "history/history_keeper.h"
#include "history/rotation.h"
#include "history/runner.h"

extern char** environ;

namespace history {
namespace {

constexpr mode_t kFileMode = 0640;
constexpr std::size_t kReadChunk = 64 * 1024;
// Asks to stop, passed on to the command: systemd's stop, Ctrl-C, a closed
// terminal. A signal ignored when the filter started stays ignored, for the
// command too, as a shell does it.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Asks to reopen the log and the history by name: logrotate has renamed them.
// Handled whatever the filter was given, since rotation relies on it; never
// passed on, and the command starts with it at its default.
constexpr int kReopenSignal = SIGUSR1;

// The signal handler's only way out: one byte per signal into a pipe the loop
// polls.
int signal_pipe_in = -1;

extern "C" void OnSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  if (write(signal_pipe_in, &byte, 1) < 0) {
    // The pipe is full: wake-ups are waiting already, and the loop checks the
    // child whatever the bytes say.
  }
  errno = saved;
}

// One line on standard error, "boardwatch-history: what".
void Say(const std::string& what) {
  const std::string text = "boardwatch-history: " + what + "\n";
  if (write(STDERR_FILENO, text.data(), text.size()) < 0) {
    // Nowhere left to say it.
  }
}

void Report(const std::string& what, int error) { Say(what + ": " + std::strerror(error)); }

// Writes text, in one write() unless the OS takes less; how much it took,
// with errno set when that is not all.
std::size_t WriteSome(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  return done;
}

// Reads up to limit bytes from offset on; false with errno set on a failure.
bool ReadAt(int fd, off_t offset, std::size_t limit, std::string* bytes) {
  bytes->assign(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = pread(fd, bytes->data() + got, limit - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // shortened meanwhile
    got += static_cast<std::size_t>(n);
  }
  bytes->resize(got);
  return true;
}

// The size of a regular file; -1 for anything else (a pipe, say).
off_t RegularSize(int fd) {
  struct stat about;
  if (fstat(fd, &about) < 0 || !S_ISREG(about.st_mode)) return -1;
  return about.st_size;
}

// Whether a file ends inside a line.
bool EndsOpen(int fd) {
  const off_t size = RegularSize(fd);
  std::string last;
  return size > 0 && ReadAt(fd, size - 1, 1, &last) && last != "\n";
}

// The filter writes only to descriptors it opened, but a closed standard
// output or error would let the log take that number and get the messages.
// A closed standard input stays closed for the command.
void KeepStandardStreamsTaken() {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || null == fd) continue;
    dup2(null, fd);
    close(null);
  }
}

bool Exists(const std::string& path) {
  struct stat about;
  return lstat(path.c_str(), &about) == 0;
}

// A file the filter appends to, opened again by name after a rotation.
struct OutputFile {
  std::string path;
  int flags = 0;
  int fd = -1;
  bool failing = false;                   // the last write failed: reported already
  std::optional<RotationLimit> rotation;  // none: rotated from outside only
  bool rotation_failing = false;          // the last rotation failed: reported already

  bool Open() {
    fd = open(path.c_str(), flags | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    return fd >= 0;
  }
  // Says the first failure of each episode on standard error.
  void Note(bool ok) {
    if (!ok && !failing) Report("cannot write " + path, errno);
    failing = !ok;
  }
};

LocalTime Now() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int>(local.tm_gmtoff)};
}

// Ends the filter of the stop signal it was sent, now that the command has
// ended of it too: a shell still sees 128 + n, and systemd counts the stop as
// clean, as it would without the filter in between.
void EndOfSignal(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

int StatusOf(int wait_status, bool* signalled) {
  *signalled = WIFSIGNALED(wait_status);
  return *signalled ? 128 + WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
}

class Filter : public RunSteps, public HistoryFiles {
 public:
  explicit Filter(const RunConfig& config);
  ~Filter();

  int Run();
  RunOutcome RunOnce() override;
  std::optional<int> Pause(std::chrono::milliseconds pause) override;
  void InputUnusable(std::string_view why) override;

  RotatingFile Log() override;
  void NoteLogWrite(bool ok) override { log_.Note(ok); }
  bool AppendHistory(std::string_view text, bool* cut_failed) override;
  std::optional<std::uint64_t> HistorySize() override;
  bool ReadHistory(std::uint64_t offset, std::size_t limit, std::string* bytes) override;
  bool HistoryEndsOpen() override { return EndsOpen(history_.fd); }
  bool RotateHistory() override { return Rotate(&history_); }
  bool ReadSavedState(std::optional<std::string>* saved) override;
  bool SaveState(std::string_view line) override;

 private:
  bool OpenFiles();
  std::optional<std::string> OpenInput();
  std::vector<int> TakeSignals();
  bool SetUpSignals();
  void RestoreSignals();
  int Spawn();
  void Pump();
  void HandleSignals();
  void Reopen();
  bool OpenAgain(OutputFile* file);
  bool Rotate(OutputFile* file);
  void ReadOutput(bool drain);
  bool AppendWhole(std::string_view text, bool* cut_failed);

  const RunConfig& config_;
  OutputFile log_;
  OutputFile history_;
  OutputFile state_;  // only its path and episodes: written whole, then renamed
  int input_ = -1;    // the command's standard input when it is a file
  int signal_out_ = -1;
  // Of the current run.
  int output_ = -1;  // the command's standard output, read end
  pid_t child_ = -1;
  bool child_done_ = false;
  bool output_done_ = false;
  int wait_status_ = 0;
  int stop_signal_ = 0;  // the last stop signal that came (passed on while the command ran)
  HistoryKeeper keeper_;

  sigset_t handled_{};
  sigset_t old_mask_{};
  sigset_t reset_in_child_{};
  struct sigaction old_actions_[NSIG] = {};
};

Filter::Filter(const RunConfig& config) : config_(config), keeper_(config, this, Now) {
  log_.path = config.log_path;
  log_.flags = O_WRONLY;
  log_.rotation = config.log_rotation;
  history_.path = config.history_path;
  history_.flags = O_RDWR;  // its tail is read at start and after a reopen
  history_.rotation = config.history_rotation;
  state_.path = config.history_path + std::string(kStateSuffix);
}

Filter::~Filter() {
  for (int fd : {log_.fd, history_.fd, input_, signal_pipe_in, signal_out_, output_}) {
    if (fd >= 0) close(fd);
  }
  signal_pipe_in = -1;
}

// Reasons are joined from their parts at run time: a whole 31-byte literal
// is stored as two overlapping 16-byte halves, and a spelling check of the
// binary (lintian's) reads a word across their seam.
constexpr std::string_view kCannotOpen = "cannot open: ";

// The input file, opened again for each run: each run reads it from its
// start, as it is then. A regular file only, opened without waiting: a FIFO
// put in its place would hold open() until a writer came. Why it cannot be
// used, or nothing.
std::optional<std::string> Filter::OpenInput() {
  if (config_.input_path.empty()) return std::nullopt;
  if (input_ >= 0) close(input_);
  input_ = open(config_.input_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (input_ < 0) return std::string(kCannotOpen) + std::strerror(errno);
  if (RegularSize(input_) < 0) return std::string(kCannotOpen) + "not a regular file";
  // The command reads it as an ordinary file.
  fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) & ~O_NONBLOCK);
  return std::nullopt;
}

void Filter::InputUnusable(std::string_view why) {
  Say(DescribeUnusableInput(config_, why));
  keeper_.InputUnusable(why);
}

bool Filter::OpenFiles() {
  for (OutputFile* file : {&log_, &history_}) {
    if (!file->Open()) {
      Report("cannot open " + file->path, errno);
      return false;
    }
  }
  return true;
}

// The restart state lives in a file of its own beside the history, since the
// history's last line does not survive what happens to the history between
// runs: logrotate renames it, a person empties it. The state file is replaced
// whole, after the history write, so a kill -9 between the two leaves it one
// write behind; the history's tail then still holds its line and the lines
// after it, and the state rolls forward to the last of them.
bool Filter::ReadSavedState(std::optional<std::string>* saved) {
  const int fd = open(state_.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return true;
  bool read = fd >= 0;
  if (read) {
    saved->emplace();
    read = ReadAt(fd, 0, kMaxHistoryLine + 1, &**saved);
    const int error = errno;
    close(fd);
    errno = error;
  }
  if (!read) Report("cannot read " + state_.path, errno);
  return read;
}

bool Filter::ReadHistory(std::uint64_t offset, std::size_t limit, std::string* bytes) {
  if (ReadAt(history_.fd, static_cast<off_t>(offset), limit, bytes)) return true;
  Report("cannot read " + history_.path, errno);
  return false;
}

std::optional<std::uint64_t> Filter::HistorySize() {
  const off_t size = RegularSize(history_.fd);
  if (size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

// Handlers for the child's end, the stop signals and the reopen signal,
// which stay blocked until the child's id is known; SIGPIPE ignored, so a log
// that is a pipe reports its reader's end as an error.
bool Filter::SetUpSignals() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0) {
    Report("cannot make a pipe", errno);
    return false;
  }
  signal_out_ = fds[0];
  signal_pipe_in = fds[1];

  sigemptyset(&handled_);
  sigemptyset(&reset_in_child_);
  sigaddset(&handled_, SIGCHLD);
  sigaddset(&handled_, kReopenSignal);
  for (int signal : kStopSignals) {
    struct sigaction now;
    sigaction(signal, nullptr, &now);
    if (now.sa_handler != SIG_IGN) sigaddset(&handled_, signal);
  }
  sigprocmask(SIG_BLOCK, &handled_, &old_mask_);

  struct sigaction action = {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigfillset(&action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&handled_, signal) != 1) continue;
    sigaction(signal, &action, &old_actions_[signal]);
    sigaddset(&reset_in_child_, signal);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_actions_[SIGPIPE]);
  if (old_actions_[SIGPIPE].sa_handler == SIG_DFL) sigaddset(&reset_in_child_, SIGPIPE);
  return true;
}

void Filter::RestoreSignals() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&handled_, signal) == 1) sigaction(signal, &old_actions_[signal], nullptr);
  }
  sigaction(SIGPIPE, &old_actions_[SIGPIPE], nullptr);
  sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

// Starts the command with the pipe as its standard output, the input file
// (if any) as its standard input, no other descriptor of the filter's (its
// broker connection, a hook's pipe), and the signal mask and dispositions
// the filter was given. 0, or the status to end with.
int Filter::Spawn() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) < 0) {
    Report("cannot make a pipe", errno);
    return kFilterFailed;
  }
  output_ = fds[0];
  const int output_in = fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output_in, STDOUT_FILENO);
  if (input_ >= 0) posix_spawn_file_actions_adddup2(&actions, input_, STDIN_FILENO);
  // Not only those without close-on-exec: a library's sockets may lack it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&attributes, &old_mask_);
  posix_spawnattr_setsigdefault(&attributes, &reset_in_child_);

  std::vector<char*> argv;
  for (const std::string& word : config_.command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const int error = posix_spawnp(&child_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(output_in);
  if (error != 0) {
    child_ = -1;
    Report("cannot run " + config_.command[0], error);
    return error == ENOENT ? kNotFound : kCannotRun;
  }
  return 0;
}

RotatingFile Filter::Log() {
  return {[this](std::string_view part) { return WriteSome(log_.fd, part); },
          [this]() -> std::optional<std::uint64_t> {
            const off_t size = RegularSize(log_.fd);
            if (size < 0) return std::nullopt;
            return static_cast<std::uint64_t>(size);
          },
          [this] { return Rotate(&log_); }};
}

bool Filter::AppendHistory(std::string_view text, bool* cut_failed) {
  const bool written = AppendWhole(text, cut_failed);
  history_.Note(written);
  return written;
}

// Appends text whole or not at all: a part written before a failure is cut
// off again, so no torn line stays, or *cut_failed says one did. False with
// errno set on a failure.
bool Filter::AppendWhole(std::string_view text, bool* cut_failed) {
  const off_t size_before = RegularSize(history_.fd);
  const std::size_t written = WriteSome(history_.fd, text);
  if (written == text.size()) return true;
  const int error = errno;
  *cut_failed = written > 0 && (size_before < 0 || ftruncate(history_.fd, size_before) < 0);
  errno = error;
  return false;
}

// Replaces the state file whole: a new file, renamed over the old.
bool Filter::SaveState(std::string_view line) {
  const std::string temp = state_.path + std::string(kTempSuffix);
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  bool saved = fd >= 0 && WriteSome(fd, line) == line.size();
  int error = errno;
  if (fd >= 0 && close(fd) < 0 && saved) {
    saved = false;
    error = errno;
  }
  if (saved && rename(temp.c_str(), state_.path.c_str()) < 0) {
    saved = false;
    error = errno;
  }
  if (!saved && fd >= 0) unlink(temp.c_str());
  errno = error;
  state_.Note(saved);
  return saved;
}

// The file again by name; when it cannot be opened it keeps its old
// descriptor, so nothing is lost. False with errno set then.
bool Filter::OpenAgain(OutputFile* file) {
  const int old_fd = file->fd;
  if (!file->Open()) {
    const int error = errno;
    file->fd = old_fd;
    errno = error;
    return false;
  }
  close(old_fd);
  return true;
}

// Both files again by name.
void Filter::Reopen() {
  for (OutputFile* file : {&log_, &history_}) {
    if (!OpenAgain(file)) Report("cannot reopen " + file->path, errno);
  }
  keeper_.HistoryReopened();
}

// Renames the file and its old copies as the plan says, then opens a new
// file by name. The descriptor stays open across the renames, as POSIX
// allows: when a step fails the writing goes on in the file it has, under
// whatever name it has then, and nothing is lost. A file whose name is gone
// (renamed, but the new one could not be opened) is only opened again.
// Reports the first failure of each episode; true when a new file is open.
bool Filter::Rotate(OutputFile* file) {
  std::string failed;
  int error = 0;
  const auto fail = [&](std::string what) {
    error = errno;
    failed = std::move(what);
  };
  if (Exists(file->path)) {
    const RotationPlan plan = PlanRotation(file->path, file->rotation->keep, Exists);
    if (!plan.remove.empty() && unlink(plan.remove.c_str()) < 0 && errno != ENOENT) {
      fail("cannot delete " + plan.remove);
    }
    for (const Rename& step : plan.renames) {
      if (!failed.empty()) break;
      if (rename(step.from.c_str(), step.to.c_str()) < 0) {
        fail("cannot rename " + step.from + " to " + step.to);
      }
    }
  }
  if (failed.empty() && !OpenAgain(file)) fail("cannot open " + file->path);
  if (!failed.empty() && !file->rotation_failing) Report(failed, error);
  file->rotation_failing = !failed.empty();
  return failed.empty();
}

// The signals that came, off the pipe: a reopen done at once, the stop
// signals returned in order.
std::vector<int> Filter::TakeSignals() {
  unsigned char signals[64];
  ssize_t count;
  bool reopen = false;
  std::vector<int> stops;
  while ((count = read(signal_out_, signals, sizeof signals)) > 0) {
    for (ssize_t i = 0; i < count; ++i) {
      if (signals[i] == kReopenSignal) reopen = true;
      if (signals[i] != SIGCHLD && signals[i] != kReopenSignal) stops.push_back(signals[i]);
    }
  }
  if (reopen) Reopen();
  return stops;
}

// A stop is passed on while the command runs; one that comes after its end
// still ends the restarts.
void Filter::HandleSignals() {
  for (int signal : TakeSignals()) {
    if (!child_done_) kill(child_, signal);
    stop_signal_ = signal;
  }
  if (!child_done_ && waitpid(child_, &wait_status_, WNOHANG) == child_) child_done_ = true;
}

// Reads what the pipe holds: one chunk, or when drain is set (the child has
// ended, but something it started may hold the pipe open) everything
// already written, without waiting for more.
void Filter::ReadOutput(bool drain) {
  if (drain) fcntl(output_, F_SETFL, O_NONBLOCK);
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t count = read(output_, buffer, sizeof buffer);
    if (count > 0) {
      keeper_.Copy(std::string_view(buffer, static_cast<std::size_t>(count)));
      if (drain) continue;
      return;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN) {
      Report("cannot read the output of " + config_.command[0], errno);
    }
    output_done_ = true;  // its end, an error, or all there was
    return;
  }
}

void Filter::Pump() {
  while (!child_done_ || !output_done_) {
    struct pollfd watched[2] = {{signal_out_, POLLIN, 0}, {output_done_ ? -1 : output_, POLLIN, 0}};
    // poll fails only when a signal interrupts it or the kernel is short of
    // memory for a moment: both worth another try.
    if (poll(watched, 2, -1) < 0) continue;
    if (watched[0].revents != 0) HandleSignals();
    if (watched[1].revents != 0) ReadOutput(false);
    if (child_done_ && !output_done_) ReadOutput(true);
  }
}

int Filter::Run() {
  KeepStandardStreamsTaken();
  tzset();
  // Signals first: a SIGUSR1 from a rotation right at the start waits
  // instead of ending the filter.
  if (!SetUpSignals() || !OpenFiles() || !keeper_.ReadState()) return kFilterFailed;
  // With the handled signals blocked: the notices' threads leave them to
  // this one.
  return keeper_.RunAll(this);
}

RunOutcome Filter::RunOnce() {
  const LocalTime run_start = Now();
  if (std::optional<std::string> why = OpenInput()) {
    // Blocked only before the first run: the pause must see a stop.
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    return {kFilterFailed, false, std::move(why)};
  }
  child_done_ = false;
  output_done_ = false;
  wait_status_ = 0;
  // The handled signals wait while the command starts, as at the first run.
  sigprocmask(SIG_BLOCK, &handled_, nullptr);
  const int spawn_failure = Spawn();
  if (spawn_failure != 0) {
    RestoreSignals();
    return {spawn_failure, true};
  }
  sigprocmask(SIG_SETMASK, &old_mask_, nullptr);

  keeper_.StartRun(run_start);
  Pump();
  close(output_);
  output_ = -1;
  // A stop that came while the command was ending, after Pump's last look
  // at the signals, still makes the run stopped: one more look before its
  // end is written.
  HandleSignals();
  RunEnd end;
  end.status = StatusOf(wait_status_, &end.signalled);
  end.stop_asked = stop_signal_ != 0;
  keeper_.EndRun(end);
  const bool last = stop_signal_ != 0;
  // A loss the history does not tell of: the service's status must.
  if (keeper_.LossUnwritten()) return {kFilterFailed, last};
  if (last && end.signalled && WTERMSIG(wait_status_) == stop_signal_) {
    keeper_.EndNotices();
    if (!keeper_.LossUnwritten()) EndOfSignal(stop_signal_);
    return {kFilterFailed, last};
  }
  return {end.status, last};
}

// Between runs a stop ends the filter at once, of that signal; a reopen is
// done as during a run.
std::optional<int> Filter::Pause(std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + pause;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    struct pollfd watched = {signal_out_, POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
    const std::vector<int> stops = TakeSignals();
    if (stops.empty()) continue;
    keeper_.EndNotices();
    if (keeper_.LossUnwritten()) return kFilterFailed;
    EndOfSignal(stops.back());
    return 128 + stops.back();
  }
}

}  // namespace

int RunFiltered(const RunConfig& config) { return Filter(config).Run(); }

}  // namespace history
