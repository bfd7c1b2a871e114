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

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "history/events.h"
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

void Report(const std::string& what, int error) {
  const std::string text = "boardwatch-history: " + what + ": " + std::strerror(error) + "\n";
  if (write(STDERR_FILENO, text.data(), text.size()) < 0) {
    // Nowhere left to say it.
  }
}

// Writes all of text; false with errno set when the OS refuses.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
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

class Filter {
 public:
  explicit Filter(const RunConfig& config) : config_(config) {}
  ~Filter();

  int Run();

 private:
  bool OpenFiles();
  bool ReadTail(HistoryTail* tail);
  bool SetUpSignals();
  void RestoreSignals();
  int Spawn();
  void Pump();
  void HandleSignals();
  void ReadOutput(bool drain);
  void Copy(std::string_view bytes);
  void Write(const std::vector<Event>& events);
  void Fail(const std::string& what, bool* failed);

  const RunConfig& config_;
  int log_ = -1;
  int history_ = -1;
  int signal_out_ = -1;
  int output_ = -1;  // the command's standard output, read end
  pid_t child_ = -1;
  bool child_done_ = false;
  bool output_done_ = false;
  int wait_status_ = 0;
  int stop_signal_ = 0;  // the last stop signal passed on
  bool log_failed_ = false;
  bool history_failed_ = false;
  bool history_ends_open_ = false;
  TraceWatcher* watcher_ = nullptr;

  sigset_t handled_{};
  sigset_t old_mask_{};
  sigset_t reset_in_child_{};
  struct sigaction old_actions_[NSIG] = {};
};

Filter::~Filter() {
  for (int fd : {log_, history_, signal_pipe_in, signal_out_, output_}) {
    if (fd >= 0) close(fd);
  }
  signal_pipe_in = -1;
}

bool Filter::OpenFiles() {
  log_ = open(config_.log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (log_ < 0) {
    Report("cannot open " + config_.log_path, errno);
    return false;
  }
  history_ = open(config_.history_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (history_ < 0) {
    Report("cannot open " + config_.history_path, errno);
    return false;
  }
  return true;
}

// The last kHistoryTailBytes of the history file. A history that is not a
// file (a pipe, say) has no tail.
bool Filter::ReadTail(HistoryTail* tail) {
  struct stat about;
  if (fstat(history_, &about) < 0) {
    Report("cannot read " + config_.history_path, errno);
    return false;
  }
  if (!S_ISREG(about.st_mode)) return true;
  const off_t size = about.st_size;
  const off_t start = size > static_cast<off_t>(kHistoryTailBytes)
                          ? size - static_cast<off_t>(kHistoryTailBytes)
                          : 0;
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        pread(history_, bytes.data() + got, bytes.size() - got, start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Report("cannot read " + config_.history_path, errno);
      return false;
    }
    if (n == 0) break;  // shortened meanwhile
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  *tail = ReadHistoryTail(bytes, start == 0);
  history_ends_open_ = tail->ends_open;
  return true;
}

// Handlers for the child's end and the stop signals, which stay blocked until
// the child's id is known; SIGPIPE ignored, so a log that is a pipe reports
// its reader's end as an error.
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

// Starts the command with the pipe as its standard output and the signal
// mask and dispositions the filter was given. 0, or the status to end with.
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

void Filter::Fail(const std::string& what, bool* failed) {
  if (!*failed) Report(what, errno);
  *failed = true;
}

void Filter::Copy(std::string_view bytes) {
  if (!log_failed_ && !WriteAll(log_, bytes))
    Fail("cannot write " + config_.log_path, &log_failed_);
  std::vector<Event> events;
  watcher_->Feed(bytes, &events);
  Write(events);
}

// One write per history line, so lines from a run that ends meanwhile never
// mix.
void Filter::Write(const std::vector<Event>& events) {
  for (const Event& event : events) {
    // After a line cut short, a line end first.
    std::string line(history_ends_open_ ? "\n" : "");
    history_ends_open_ = false;
    line.append(HistoryLine(Now(), event));
    if (!history_failed_ && !WriteAll(history_, line)) {
      Fail("cannot write " + config_.history_path, &history_failed_);
    }
  }
}

void Filter::HandleSignals() {
  unsigned char signals[64];
  ssize_t count;
  while ((count = read(signal_out_, signals, sizeof signals)) > 0) {
    for (ssize_t i = 0; i < count; ++i) {
      if (signals[i] == SIGCHLD || child_done_) continue;
      kill(child_, signals[i]);
      stop_signal_ = signals[i];
    }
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
      Copy(std::string_view(buffer, static_cast<std::size_t>(count)));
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
  HistoryTail tail;
  if (!OpenFiles() || !ReadTail(&tail) || !SetUpSignals()) return kFilterFailed;
  const int spawn_failure = Spawn();
  if (spawn_failure != 0) {
    RestoreSignals();
    return spawn_failure;
  }
  sigprocmask(SIG_SETMASK, &old_mask_, nullptr);

  TraceWatcher watcher(tail);
  watcher_ = &watcher;
  Pump();
  RunEnd end;
  end.status = StatusOf(wait_status_, &end.signalled);
  end.stop_asked = stop_signal_ != 0;
  std::vector<Event> events;
  watcher.End(end, &events);
  Write(events);
  watcher_ = nullptr;
  if (log_failed_ || history_failed_) return kFilterFailed;
  if (end.signalled && WTERMSIG(wait_status_) == stop_signal_) EndOfSignal(stop_signal_);
  return end.status;
}

}  // namespace

int RunFiltered(const RunConfig& config) { return Filter(config).Run(); }

}  // namespace history
