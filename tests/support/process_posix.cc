// RunProcess on POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/process.h"

extern char** environ;

namespace testing_support {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How often a child that closed its streams early is checked on.
constexpr milliseconds kExitCheckSlice{20};

class Fd {
 public:
  Fd() = default;
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Above the standard streams, so that placing its ends on them in the child
// can never overwrite another end; close-on-exec, so no other child keeps
// one open.
constexpr int kLowestPipeFd = 3;

// Reopens fd at kLowestPipeFd or above, close-on-exec.
int Relocate(int fd) {
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, kLowestPipeFd);
  close(fd);
  return moved;
}

struct Pipe {
  Fd read;
  Fd write;

  bool Open() {
    int ends[2];
    if (pipe(ends) != 0) return false;
    read.Reset(Relocate(ends[0]));
    write.Reset(Relocate(ends[1]));
    return read.open() && write.open();
  }
};

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Moves what the pipe holds now into text; closes it at its end.
void Drain(Fd& fd, std::string* text) {
  char buffer[65536];
  while (fd.open()) {
    ssize_t count = read(fd.get(), buffer, sizeof buffer);
    if (count > 0) {
      text->append(buffer, static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EAGAIN) {
      return;
    } else if (count == 0 || errno != EINTR) {
      fd.Close();
    }
  }
}

// Writes what the pipe takes of input (and of more's pieces) now; closes it
// when all is written or the child stopped reading.
void Feed(Fd& fd, std::string_view* input, const std::function<std::string_view()>& more) {
  while (fd.open()) {
    if (input->empty() && more) *input = more();
    if (input->empty()) break;
    ssize_t count = write(fd.get(), input->data(), input->size());
    if (count >= 0) {
      input->remove_prefix(static_cast<std::size_t>(count));
    } else if (errno == EAGAIN) {
      return;
    } else if (errno != EINTR) {
      fd.Close();
    }
  }
  fd.Close();
}

bool Spawn(const std::vector<std::string>& argv, const ProcessOptions& options, Pipe& in, Pipe& out,
           Pipe& err, pid_t* pid) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A stream left out is closed in the child; its pipe then simply ends.
  if (options.stdin_open) {
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
  }
  if (options.stdout_open) {
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  sigaddset(&reset, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &reset);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  int failed = posix_spawnp(pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0;
}

std::chrono::microseconds Microseconds(const timeval& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
}

void Record(int status, const rusage& usage, ProcessResult* result) {
  if (WIFEXITED(status)) result->exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result->signal = WTERMSIG(status);
  result->user_cpu = Microseconds(usage.ru_utime);
  result->system_cpu = Microseconds(usage.ru_stime);
}

// The "VmRSS:"-style field of /proc/<pid>/status in KiB; 0 when missing.
long StatusField(const std::string& status, std::string_view name) {
  std::size_t at = status.find(name);
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + name.size());
}

int CountOpenDescriptors(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// Nothing when the child has already let go of its memory (it is ending).
std::optional<ProcessSample> Sample(pid_t pid, milliseconds at) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ProcessSample sample;
  sample.at = at;
  sample.resident_kib = StatusField(status, "\nVmRSS:");
  sample.peak_resident_kib = StatusField(status, "\nVmHWM:");
  sample.open_descriptors = CountOpenDescriptors(pid);
  if (sample.peak_resident_kib == 0) return std::nullopt;
  return sample;
}

int WaitBlocking(pid_t pid, rusage* usage) {
  int status = 0;
  while (wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
  }
  return status;
}

// Drains standard output, noting when its first byte and its end came.
void DrainOutput(Fd& fd, ProcessResult* result) {
  const bool was_open = fd.open();
  Drain(fd, &result->output);
  const auto now = steady_clock::now();
  if (!result->first_output_at && !result->output.empty()) result->first_output_at = now;
  if (was_open && !fd.open()) result->output_ended_at = now;
}

// Makes *watch a descriptor that becomes readable when the child ends
// (Linux); left closed where the system has none.
void WatchExit(pid_t pid, Fd* watch) {
#ifdef SYS_pidfd_open
  watch->Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  (void)watch;
#endif
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view input,
                         milliseconds time_limit, const ProcessOptions& options) {
  signal(SIGPIPE, SIG_IGN);
  ProcessResult result;
  Pipe in, out, err;
  pid_t pid = 0;
  if (argv.empty() || !in.Open() || !out.Open() || !err.Open()) return result;
  result.started_at = steady_clock::now();
  if (!Spawn(argv, options, in, out, err, &pid)) return result;
  result.started = true;
  if (options.on_start) options.on_start(pid);
  Fd exit_watch;
  if (options.batch_output_reads) WatchExit(pid, &exit_watch);
  in.read.Close();
  out.write.Close();
  err.write.Close();
  for (Fd* fd : {&in.write, &out.read, &err.read}) SetNonBlocking(fd->get());

  const auto start = steady_clock::now();
  const auto deadline = start + time_limit;
  auto next_sample = start;
  for (;;) {
    Feed(in.write, &input, options.more_input);
    DrainOutput(out.read, &result);
    Drain(err.read, &result.errors);
    if (options.stdout_reader_leaves_after &&
        result.output.size() >= *options.stdout_reader_leaves_after) {
      out.read.Close();
    }
    auto slice = kExitCheckSlice;
    if (options.sample_every.count() > 0) {
      const auto now = steady_clock::now();
      if (now >= next_sample) {
        auto sample = Sample(pid, std::chrono::duration_cast<milliseconds>(now - start));
        if (sample) {
          result.samples.push_back(*sample);
          result.max_resident_kib = std::max(result.max_resident_kib, sample->peak_resident_kib);
        }
        next_sample = now + options.sample_every;
      }
      slice = std::min(slice, std::chrono::ceil<milliseconds>(next_sample - now));
    }
    int status = 0;
    rusage usage{};
    pid_t ended = wait4(pid, &status, WNOHANG, &usage);
    if (ended == pid) {
      // Whatever it wrote before it ended is in the pipes already.
      DrainOutput(out.read, &result);
      Drain(err.read, &result.errors);
      Record(status, usage, &result);
      return result;
    }
    const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      status = WaitBlocking(pid, &usage);
      Record(status, usage, &result);
      result.timed_out = true;
      return result;
    }
    // In batches, only the child's end wakes the reader before the slice is up.
    const bool batch = exit_watch.open() && result.first_output_at.has_value();
    pollfd watched[] = {{in.write.get(), POLLOUT, 0},
                        {batch ? -1 : out.read.get(), POLLIN, 0},
                        {batch ? -1 : err.read.get(), POLLIN, 0},
                        {exit_watch.get(), POLLIN, 0}};
    poll(watched, 4, static_cast<int>(std::min(left, slice).count()));
  }
}

std::optional<std::chrono::nanoseconds> ProcessCpuTime(int pid) {
  clockid_t clock;
  timespec used;
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) {
    return std::nullopt;
  }
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

}  // namespace testing_support
