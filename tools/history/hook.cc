#include "history/hook.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "history/events.h"
#include "history/hook_process.h"

namespace history {
namespace {

// How long an ended hook is given to go before the outlet moves on without
// it (it cannot refuse, so this is never waited out in practice).
constexpr std::chrono::seconds kEndWait{5};

// "10 s", or "1500 ms" where seconds are not whole.
std::string Duration(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

// One notice, as its hook will see it.
struct Hook {
  LocalTime time;
  HookVariables variables;
};

class HookOutlet : public Outlet {
 public:
  explicit HookOutlet(HookConfig config) : config_(std::move(config)) {}
  ~HookOutlet() override { Stop(SteadyClock::now()); }

  void Start() override {
    worker_ = std::thread([this] { Work(); });
  }
  void Tell(const BoardState& state, const std::vector<Event>& notices) override;
  void TakeGaps(const LocalTime& now, std::vector<Event>* gaps) override;
  void Stop(SteadyClock::time_point deadline) override;

 private:
  Hook MakeHook(const BoardState& state, const Event& notice) const;
  void Work();
  std::optional<Hook> Next();
  void Run(const Hook& hook);
  HookEnd RunStarted(HookProcess* process);
  void Note(const HookEnd& end);
  void CloseDropEpisode();

  const HookConfig config_;
  std::thread worker_;
  bool failing_ = false;  // the last run failed: reported already; worker only

  std::mutex mutex_;
  std::condition_variable wake_;      // work queued, a stop asked, the worker done
  std::deque<Hook> queue_;            // guarded; at most kMaxQueuedHooks
  Loss dropped_;                      // guarded; the episode going on
  std::vector<Loss> owed_;            // guarded; episodes over, for TakeGaps
  bool stopping_ = false;             // guarded
  SteadyClock::time_point deadline_;  // guarded; the stop's
  bool done_ = false;                 // guarded; the worker has returned
  HookProcess* running_ = nullptr;    // guarded; the hook the worker waits for
};

Hook HookOutlet::MakeHook(const BoardState& state, const Event& notice) const {
  return {notice.time,
          {{std::string(kHookEventVariable), std::string(notice.word)},
           {std::string(kHookTimeVariable), TimeStamp(notice.time)},
           {std::string(kHookBoardVariable), config_.board},
           {std::string(kHookAddressVariable), state.address},
           {std::string(kHookDetailsVariable), notice.details}}};
}

void HookOutlet::Tell(const BoardState& state, const std::vector<Event>& notices) {
  if (notices.empty()) return;
  {
    const std::lock_guard lock(mutex_);
    for (const Event& notice : notices) {
      if (!done_ && queue_.size() < kMaxQueuedHooks) {
        queue_.push_back(MakeHook(state, notice));
      } else {
        dropped_.Add(1, notice.time);
      }
    }
    // Once the worker is gone the queue never has room again.
    if (done_) CloseDropEpisode();
  }
  wake_.notify_all();
}

void HookOutlet::TakeGaps(const LocalTime& now, std::vector<Event>* gaps) {
  const std::lock_guard lock(mutex_);
  for (const Loss& loss : owed_) gaps->push_back(GapEvent(kHookGap, "events", loss, now));
  owed_.clear();
}

// Guarded: the notices dropped so far are owed as one gap line.
void HookOutlet::CloseDropEpisode() {
  if (dropped_.count == 0) return;
  owed_.push_back(dropped_);
  dropped_ = {};
}

// Waits for the worker until deadline; a hook still running then is ended,
// and the notices still queued are dropped and owed like any others.
void HookOutlet::Stop(SteadyClock::time_point deadline) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  deadline_ = deadline;
  wake_.notify_all();
  if (!worker_.joinable()) return;
  if (!wake_.wait_until(lock, deadline, [this] { return done_; }) && running_ != nullptr) {
    running_->End();
  }
  lock.unlock();
  worker_.join();
}

// The next hook to run; none once stopped with the queue empty or the
// stop's deadline passed.
std::optional<Hook> HookOutlet::Next() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
  if (stopping_ && (queue_.empty() || SteadyClock::now() >= deadline_)) {
    for (const Hook& left : queue_) dropped_.Add(1, left.time);
    queue_.clear();
    CloseDropEpisode();
    done_ = true;
    wake_.notify_all();
    return std::nullopt;
  }
  Hook hook = std::move(queue_.front());
  queue_.pop_front();
  CloseDropEpisode();  // the queue has room again
  return hook;
}

void HookOutlet::Work() {
  while (const std::optional<Hook> hook = Next()) Run(*hook);
}

void HookOutlet::Run(const Hook& hook) {
  std::string error;
  const std::unique_ptr<HookProcess> process =
      StartHookProcess(config_.program, hook.variables, &error);
  Note(process ? RunStarted(process.get()) : HookEnd{"cannot run it: " + error});
}

// Waits for the hook up to its time limit, where a stop's deadline can end
// it too, then ends what is left of it.
HookEnd HookOutlet::RunStarted(HookProcess* process) {
  {
    const std::lock_guard lock(mutex_);
    running_ = process;
    // The stop's deadline passed while it started: Stop has stopped waiting.
    if (stopping_ && SteadyClock::now() >= deadline_) process->End();
  }
  std::optional<HookEnd> end = process->WaitUntil(SteadyClock::now() + config_.time_limit);
  if (!end) {
    process->End();
    process->WaitUntil(SteadyClock::now() + kEndWait);
    end = HookEnd{"still running after " + Duration(config_.time_limit) + ": ended it"};
  }
  const std::lock_guard lock(mutex_);
  running_ = nullptr;
  return *end;
}

// Says the first failure of each episode of failures on standard error, in
// one write.
void HookOutlet::Note(const HookEnd& end) {
  const bool failed = !end.failure.empty();
  if (failed && !failing_) {
    const std::string text =
        "boardwatch-history: hook " + config_.program + ": " + end.failure + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  failing_ = failed;
}

}  // namespace

std::unique_ptr<Outlet> MakeHookOutlet(HookConfig config) {
  return std::make_unique<HookOutlet>(std::move(config));
}

}  // namespace history
