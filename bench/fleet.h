// A fleet of child processes of one program, started with a short text on
// standard input and standard output and error on /dev/null (the cheapest
// place a trace can go), reaped with the OS's account of their processor
// time, and looked at for their memory while they run. Linux only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct rusage;

namespace bench {

// From /proc/PID/smaps_rollup, in KiB. Resident memory counts the shared
// libraries once per process; private memory is what each process adds.
struct Memory {
  long private_kib = 0;       // Private_Clean + Private_Dirty + Private_Hugetlb
  long proportional_kib = 0;  // Pss: shared pages split among their users
  long resident_kib = 0;      // Rss
};

struct Child {
  int pid = -1;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point ended;  // when it was reaped
  bool done = false;
  int exit_status = -1;              // -1 when a signal ended it
  std::chrono::microseconds cpu{0};  // user and system
  std::optional<Memory> memory;
};

class Fleet {
 public:
  explicit Fleet(std::string program);
  // Kills and reaps whatever still runs.
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Starts one more child with input on its standard input. False, with
  // *error set, when it cannot.
  bool Spawn(const std::string& input, std::string* error);
  // Takes the memory of every child still running.
  void SampleMemory();
  // Reaps the children that have ended; true once every child has.
  bool Reap();
  void KillRest();

  const std::vector<Child>& children() const { return children_; }

 private:
  void Ended(int pid, int status, const rusage& usage);

  std::string program_;
  int null_fd_;
  std::vector<Child> children_;
  std::unordered_map<int, std::size_t> by_pid_;
  std::size_t running_ = 0;
};

}  // namespace bench
