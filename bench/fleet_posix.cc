#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "fleet.h"

extern char** environ;

namespace bench {
namespace {

std::chrono::microseconds Microseconds(const timeval& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
}

// A pipe already holding input, its writing end closed: the child reads
// input and then the end of input. Small inputs only (within the pipe's
// buffer).
int InputPipe(const std::string& input) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  const bool written =
      write(ends[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(ends[1]);
  if (written) return ends[0];
  close(ends[0]);
  return -1;
}

std::optional<Memory> ReadMemory(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (!file) return std::nullopt;
  Memory memory;
  bool any = false;
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string name;
    long kib = 0;
    if (!(fields >> name >> kib)) continue;
    if (name == "Private_Clean:" || name == "Private_Dirty:" || name == "Private_Hugetlb:") {
      memory.private_kib += kib;
    } else if (name == "Pss:") {
      memory.proportional_kib = kib;
    } else if (name == "Rss:") {
      memory.resident_kib = kib;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return memory;
}

}  // namespace

Fleet::Fleet(std::string program)
    : program_(std::move(program)), null_fd_(open("/dev/null", O_RDWR | O_CLOEXEC)) {}

Fleet::~Fleet() {
  KillRest();
  if (null_fd_ >= 0) close(null_fd_);
}

bool Fleet::Spawn(const std::string& input, std::string* error) {
  const int in = InputPipe(input);
  if (in < 0 || null_fd_ < 0) {
    *error = std::string("pipe or /dev/null: ") + std::strerror(errno);
    if (in >= 0) close(in);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, null_fd_, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, null_fd_, STDERR_FILENO);
  char* argv[] = {program_.data(), nullptr};
  Child child;
  child.started = std::chrono::steady_clock::now();
  const int failed = posix_spawn(&child.pid, program_.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in);
  if (failed != 0) {
    *error = "cannot start " + program_ + ": " + std::strerror(failed);
    return false;
  }
  by_pid_[child.pid] = children_.size();
  children_.push_back(child);
  ++running_;
  return true;
}

void Fleet::SampleMemory() {
  for (Child& child : children_) {
    if (!child.done) child.memory = ReadMemory(child.pid);
  }
}

bool Fleet::Reap() {
  for (;;) {
    int status = 0;
    rusage usage{};
    const pid_t pid = wait4(-1, &status, WNOHANG, &usage);
    if (pid <= 0) break;
    Ended(pid, status, usage);
  }
  return running_ == 0;
}

void Fleet::KillRest() {
  for (const Child& child : children_) {
    if (!child.done) kill(child.pid, SIGKILL);
  }
  while (running_ > 0) {
    int status = 0;
    rusage usage{};
    const pid_t pid = wait4(-1, &status, 0, &usage);
    if (pid > 0) {
      Ended(pid, status, usage);
    } else if (errno != EINTR) {
      break;
    }
  }
}

void Fleet::Ended(int pid, int status, const rusage& usage) {
  auto found = by_pid_.find(pid);
  if (found == by_pid_.end()) return;
  Child& child = children_[found->second];
  child.done = true;
  child.ended = std::chrono::steady_clock::now();
  child.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  child.cpu = Microseconds(usage.ru_utime) + Microseconds(usage.ru_stime);
  --running_;
}

}  // namespace bench
