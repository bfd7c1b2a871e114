// A hook on POSIX: a child in a process group of its own, spawned with a
// clean signal state (the filter's threads run with its signals blocked) and
// only its three standard descriptors; waited for through a pidfd, so that
// the wait has a time limit, and ended by killing its group.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

class PosixHookProcess : public HookProcess {
 public:
  PosixHookProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~PosixHookProcess() override { close(pidfd_); }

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
    // Until reaped, its id (and so its group's) cannot go to another process.
    if (!reaped_) kill(-pid_, SIGKILL);
  }

 private:
  HookEnd Reap() {
    const std::lock_guard lock(mutex_);
    int wait_status = 0;
    while (waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return {Failure(wait_status)};
  }

  const pid_t pid_;
  const int pidfd_;
  std::mutex mutex_;
  bool reaped_ = false;  // guarded by mutex_
};

pid_t Spawn(const std::string& program, const HookVariables& variables, int* error) {
  std::vector<std::string> environment = Environment(variables);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, kNullDevice, O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, kFirstUninherited);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, numbered as it

  pid_t pid = -1;
  *error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return *error == 0 ? pid : -1;
}

}  // namespace

std::unique_ptr<HookProcess> StartHookProcess(const std::string& program,
                                              const HookVariables& variables, std::string* error) {
  int spawn_error = 0;
  const pid_t pid = Spawn(program, variables, &spawn_error);
  if (pid < 0) {
    *error = std::strerror(spawn_error);
    return nullptr;
  }
  const int pidfd = OpenPidfd(pid);
  if (pidfd < 0) {
    *error = std::string("cannot wait for it: ") + std::strerror(errno);
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return nullptr;
  }
  return std::make_unique<PosixHookProcess>(pid, pidfd);
}

}  // namespace history
