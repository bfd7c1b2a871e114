// A hook on Linux: the program runs under a keeper, a child of the filter's
// that starts it and is the subreaper (PR_SET_CHILD_SUBREAPER) of all it
// starts. Whatever the program leaves behind, even in a session of its own
// (setsid), becomes the keeper's child once its parent is gone instead of
// running on under init: the hook lasts until the keeper has no child left,
// and ending the hook ends all of them. The program is spawned in a process
// group of its own, with a clean signal state (the filter's threads run with
// its signals blocked) and only its three standard descriptors. The keeper
// is waited for through a pidfd, so that the wait has a time limit, and
// tells the program's own status through a pipe.
//
// The keeper is a fork of the filter, which has other threads: it makes only
// async-signal-safe calls, on what was made before the fork, and
// posix_spawnp, which glibc's fork leaves usable in the child (it takes no
// lock another thread could hold; glibc resets malloc's in the child).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>

#include "history/hook_process.h"

extern char** environ;

namespace history {
namespace {

constexpr char kNullDevice[] = "/dev/null";
constexpr int kFirstUninherited = STDERR_FILENO + 1;
// Where the keeper holds its end of the pipe to the filter.
constexpr int kKeeperReport = kFirstUninherited;
// Asks the keeper to end everything under it: sent by the filter, and by the
// kernel when the thread that started the keeper ends (the filter killed).
constexpr int kEndSignal = SIGTERM;
// The keeper's children as the kernel lists them, their ids blank apart.
constexpr char kChildrenList[] = "/proc/thread-self/children";

bool Replaced(std::string_view entry, const HookVariables& variables) {
  return std::ranges::any_of(variables, [entry](const auto& variable) {
    return entry.size() > variable.first.size() && entry.starts_with(variable.first) &&
           entry[variable.first.size()] == '=';
  });
}

// The filter's environment with the variables in place of any of theirs.
std::vector<std::string> Environment(const HookVariables& variables) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!Replaced(*entry, variables)) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}

// A descriptor that polls readable once the child has ended (Linux 5.3 on),
// through the system call itself: some C libraries declare no wrapper.
int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

std::string Failure(int wait_status) {
  if (WIFSIGNALED(wait_status)) return "ended by signal " + std::to_string(WTERMSIG(wait_status));
  const int status = WEXITSTATUS(wait_status);
  return status == 0 ? "" : "ended with status " + std::to_string(status);
}

// The program's start, made ready before the fork: the keeper only calls it.
class ProgramSpawn {
 public:
  ProgramSpawn(const std::string& program, const HookVariables& variables)
      : program_(program), environment_(Environment(variables)) {
    for (std::string& entry : environment_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, kNullDevice, O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions_, kFirstUninherited);
    posix_spawnattr_init(&attributes_);
    posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setpgroup(&attributes_, 0);  // a group of its own, numbered as it
  }
  ProgramSpawn(const ProgramSpawn&) = delete;
  ProgramSpawn& operator=(const ProgramSpawn&) = delete;
  ~ProgramSpawn() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }

  // 0, or the error.
  int Start(pid_t* pid) {
    char* argv[] = {program_.data(), nullptr};
    return posix_spawnp(pid, program_.c_str(), &actions_, &attributes_, argv, envp_.data());
  }

 private:
  std::string program_;
  std::vector<std::string> environment_;
  std::vector<char*> envp_;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// In the keeper: tells the filter a number (the start's error, the
// program's wait status).
void Tell(int number) {
  if (write(kKeeperReport, &number, sizeof number) < 0) {
    // The filter has stopped listening: it asks no more.
  }
}

// In the keeper: kills each of its children, and the program's group while
// the program is not reaped (its id, the group's, cannot be another's then).
// What a killed child started becomes the keeper's child in turn.
void KillChildren(pid_t program, bool program_reaped) {
  if (!program_reaped) kill(-program, SIGKILL);
  const int list = open(kChildrenList, O_RDONLY | O_CLOEXEC);
  if (list < 0) return;
  char bytes[512];
  pid_t child = 0;
  for (ssize_t count; (count = read(list, bytes, sizeof bytes)) > 0;) {
    for (ssize_t i = 0; i < count; ++i) {
      if (bytes[i] >= '0' && bytes[i] <= '9') {
        child = child * 10 + (bytes[i] - '0');
        continue;
      }
      if (child > 0) kill(child, SIGKILL);
      child = 0;
    }
  }
  if (child > 0) kill(child, SIGKILL);
  close(list);
}

// In the keeper: reaps everything under it, telling the program's status,
// until nothing is left; from the end signal on, kills what is left. Only
// the keeper reaps its children, so an id it reads from the list is its
// child's until it reaps it.
[[noreturn]] void Keep(pid_t program) {
  sigset_t awaited;
  sigemptyset(&awaited);
  sigaddset(&awaited, SIGCHLD);
  sigaddset(&awaited, kEndSignal);
  bool ending = false;
  bool program_reaped = false;
  for (;;) {
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(-1, &status, WNOHANG)) > 0) {
      if (reaped != program) continue;
      program_reaped = true;
      Tell(status);
    }
    if (reaped < 0 && errno == ECHILD) _exit(0);
    if (ending) KillChildren(program, program_reaped);
    if (sigwaitinfo(&awaited, nullptr) == kEndSignal) ending = true;
  }
}

// The keeper, from the fork on: its signals blocked and awaited one by one,
// only its pipe besides the standard descriptors, the subreaper of what the
// program starts, ended with the filter.
[[noreturn]] void RunKeeper(ProgramSpawn* spawn, int report, pid_t filter) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  // Reported and left for the keeper to reap, whatever the filter does with it.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &default_action, nullptr);
  if (report != kKeeperReport) dup2(report, kKeeperReport);
  closefrom(kKeeperReport + 1);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  prctl(PR_SET_PDEATHSIG, kEndSignal);
  pid_t program = -1;
  // A filter gone before the death signal was set: nothing to start.
  const int error = getppid() == filter ? spawn->Start(&program) : ESRCH;
  Tell(error);
  if (error != 0) _exit(0);
  Keep(program);
}

class PosixHookProcess : public HookProcess {
 public:
  PosixHookProcess(pid_t keeper, int pidfd, int report)
      : keeper_(keeper), pidfd_(pidfd), report_(report) {}
  ~PosixHookProcess() override {
    close(pidfd_);
    close(report_);
  }

  std::optional<HookEnd> WaitUntil(SteadyClock::time_point until) override {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
      const long long timeout = std::clamp<long long>(left.count(), 0, INT_MAX);
      struct pollfd watched = {pidfd_, POLLIN, 0};
      const int ready = poll(&watched, 1, static_cast<int>(timeout));
      if (ready > 0) return Reap();
      if (ready == 0 && timeout == left.count()) return std::nullopt;
      // Interrupted, or a wait longer than one poll takes: on.
    }
  }

  void End() override {
    const std::lock_guard lock(mutex_);
    // Until reaped, its id cannot go to another process.
    if (!reaped_) kill(keeper_, kEndSignal);
  }

 private:
  HookEnd Reap() {
    const std::lock_guard lock(mutex_);
    int keeper_status = 0;
    while (waitpid(keeper_, &keeper_status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // The keeper tells the program's status as it reaps it; a keeper killed
    // from outside may not have.
    int status = 0;
    if (read(report_, &status, sizeof status) != sizeof status) status = keeper_status;
    return {Failure(status)};
  }

  const pid_t keeper_;
  const int pidfd_;
  const int report_;  // the read end of the keeper's pipe
  std::mutex mutex_;
  bool reaped_ = false;  // guarded by mutex_
};

// Reaps a keeper that has ended or is ending.
void Reap(pid_t keeper) {
  while (waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::unique_ptr<HookProcess> StartHookProcess(const std::string& program,
                                              const HookVariables& variables, std::string* error) {
  ProgramSpawn spawn(program, variables);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) < 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  const int report = pipe_fds[0];
  const pid_t filter = getpid();
  const pid_t keeper = fork();
  if (keeper == 0) RunKeeper(&spawn, pipe_fds[1], filter);
  const int fork_error = errno;
  close(pipe_fds[1]);
  if (keeper < 0) {
    close(report);
    *error = std::string("cannot fork: ") + std::strerror(fork_error);
    return nullptr;
  }
  int spawn_error = 0;
  ssize_t got;
  while ((got = read(report, &spawn_error, sizeof spawn_error)) < 0 && errno == EINTR) {
  }
  if (got != sizeof spawn_error) spawn_error = ECHILD;
  const int pidfd = spawn_error == 0 ? OpenPidfd(keeper) : -1;
  if (spawn_error == 0 && pidfd < 0) {
    *error = std::string("cannot wait for it: ") + std::strerror(errno);
    kill(keeper, kEndSignal);
  } else if (spawn_error != 0) {
    *error = std::strerror(spawn_error);
  }
  if (pidfd < 0) {
    Reap(keeper);
    close(report);
    return nullptr;
  }
  return std::make_unique<PosixHookProcess>(keeper, pidfd, report);
}

}  // namespace history
