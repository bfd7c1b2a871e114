/*
 * Turns the events written to the history into notices and the board state the outlets see. The
 * announcer holds a loss while the grace runs, then either drops it as unannounced when the board
 * answers again or announces it when the deadline passes. The dispatcher's Offer queues events
 * under the mutex, and its own thread (Run) drains the queue and feeds it to the announcer. That
 * thread wakes for an offer, for the held loss's deadline, or for Stop. Start must create the
 * announcer before the thread begins, and Stop joins the thread before stopping the outlets, so
 * the last Tell comes before any outlet's Stop.
 */
#include "history/notices.h"

#include <algorithm>
#include <utility>

namespace history {
namespace {

// The board is not reached: lost, or its answers keep boardwatch from it.
bool IsLoss(std::string_view word) {
  return word == kBoardLost || word == kAddressUnusable || word == kAnswersUnusable;
}

// Events that only come after the board answered.
bool IsContact(std::string_view word) {
  return word == kSwitchOn || word == kSwitchOff || word == kMotionSeen || word == kMotionCleared ||
         word == kAlarmStarted;
}

// Events that end a run, written with its "start" when it got no answer.
bool EndsRun(std::string_view word) { return IsLoss(word) || word == kStopped; }

}  // namespace

// A loss word here leaves reachable false, so the next loss is announced at once instead of held;
// any other word leaves reachable unset until the first contact.
Announcer::Announcer(std::chrono::milliseconds grace, std::string_view previous) : grace_(grace) {
  state_.paused = previous == kSwitchOff;
  if (IsLoss(previous)) state_.reachable = false;
}

void Announcer::Take(const std::vector<Event>& events, SteadyClock::time_point at,
                     std::vector<Event>* notices) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& event = events[i];
    // "start" comes with the run's first answer, or together with the end
    // of a run that got none.
    const bool unanswered_start =
        event.word == kStart && i + 1 < events.size() && EndsRun(events[i + 1].word);
    const bool contact = IsContact(event.word) || (event.word == kStart && !unanswered_start);
    TakeOne(event, contact, at, notices);
  }
}

void Announcer::TakeOne(const Event& event, bool contact, SteadyClock::time_point at,
                        std::vector<Event>* notices) {
  // A deadline already passed announces the held loss before this event, so a late contact cannot
  // cancel it.
  Expire(at, notices);
  if (deadline_) {
    if (!contact) {
      held_.push_back(event);
      // Announcing clears held_ and deadline_, so later events flow as if no loss were held.
      if (held_.size() >= kMaxHeldEvents) AnnounceHeld(notices);
      return;
    }
    EndLossUnannounced(notices);
    // The run after a short loss starts again: nothing to tell.
    if (event.word == kStart) {
      Apply(event, contact);
      return;
    }
  } else if (IsLoss(event.word) && state_.reachable != false) {
    held_.push_back(event);
    deadline_ = at + grace_;
    return;
  }
  Announce(event, contact, notices);
}

void Announcer::Expire(SteadyClock::time_point at, std::vector<Event>* notices) {
  if (deadline_ && at >= *deadline_) AnnounceHeld(notices);
}

void Announcer::Release(std::vector<Event>* notices) {
  if (deadline_) AnnounceHeld(notices);
}

std::optional<SteadyClock::time_point> Announcer::Deadline() const { return deadline_; }

void Announcer::EndLossUnannounced(std::vector<Event>* notices) {
  // One per held loss, however many loss events it collected.
  ++state_.unannounced_losses;
  for (const Event& event : held_) {
    if (IsLoss(event.word) || event.word == kStart) {
      Apply(event, false);
      // Losses said nothing: the board stays as it was shown.
      state_.reachable = true;
    } else {
      Announce(event, false, notices);
    }
  }
  held_.clear();
  deadline_.reset();
}

void Announcer::AnnounceHeld(std::vector<Event>* notices) {
  for (const Event& event : held_) Announce(event, false, notices);
  held_.clear();
  deadline_.reset();
}

void Announcer::Announce(const Event& event, bool contact, std::vector<Event>* notices) {
  Apply(event, contact);
  notices->push_back(event);
}

void Announcer::Apply(const Event& event, bool contact) {
  // Set before the word is handled, so a contact that is also a loss word cannot occur: callers
  // pass false for losses.
  if (contact) state_.reachable = true;
  const std::string_view word = event.word;
  if (word == kStart) {
    state_.address = event.details;
    state_.motion = false;
  } else if (word == kSwitchOff) {
    state_.paused = true;
    state_.motion = false;
  } else if (word == kSwitchOn) {
    state_.paused = false;
  } else if (word == kMotionSeen || word == kMotionCleared) {
    state_.motion = word == kMotionSeen;
  } else if (word == kAlarmStarted) {
    state_.last_alarm = event.time;
  } else if (IsLoss(word)) {
    state_.reachable = false;
    state_.motion = false;
  } else if (word == kStopped) {
    state_.motion = false;
  }
}

Dispatcher::Dispatcher(std::chrono::milliseconds grace,
                       std::vector<std::unique_ptr<Outlet>> outlets)
    : grace_(grace), outlets_(std::move(outlets)) {}

Dispatcher::~Dispatcher() { Stop(SteadyClock::now()); }

void Dispatcher::Start(std::string_view previous) {
  announcer_.emplace(grace_, previous);
  for (const std::unique_ptr<Outlet>& outlet : outlets_) outlet->Start();
  thread_ = std::thread([this] { Run(); });
}

void Dispatcher::Offer(const std::vector<Event>& events) {
  if (events.empty()) return;
  const SteadyClock::time_point at = SteadyClock::now();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // As many as there is room for; the rest are counted.
    const std::size_t taken = std::min(kMaxWaitingEvents - waiting_events_, events.size());
    if (taken < events.size()) dropped_.Add(events.size() - taken, events[taken].time);
    if (taken == 0) return;
    waiting_events_ += taken;
    waiting_.push_back({at, std::vector<Event>(events.begin(), events.begin() + taken)});
  }
  wake_.notify_one();
}

void Dispatcher::TakeGaps(const LocalTime& now, std::vector<Event>* gaps) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (dropped_.count > 0) {
      // One line for all the drops since the last call; the counter then starts again from zero.
      gaps->push_back(GapEvent(kNoticeGap, "events", dropped_, now));
      dropped_ = {};
    }
  }
  for (const std::unique_ptr<Outlet>& outlet : outlets_) outlet->TakeGaps(now, gaps);
}

void Dispatcher::Stop(SteadyClock::time_point deadline) {
  // After the first join the thread is no longer joinable, so the destructor's call, or a Stop
  // without Start, does nothing.
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  for (const std::unique_ptr<Outlet>& outlet : outlets_) outlet->Stop(deadline);
}

void Dispatcher::Run() {
  // told_once_ is still false, so the outlets always hear the carried-over state once, even with
  // no notices.
  Announce({}, false);  // the state carried over from the last run
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto ready = [this] { return stopping_ || !waiting_.empty(); };
    if (const std::optional<SteadyClock::time_point> deadline = announcer_->Deadline()) {
      // Waking at the deadline lets Announce expire the held loss when no new events arrive.
      wake_.wait_until(lock, *deadline, ready);
    } else {
      wake_.wait(lock, ready);
    }
    const std::vector<Offered> offered = std::exchange(waiting_, {});
    waiting_events_ = 0;
    const bool stopping = stopping_;
    // Announcing unlocked keeps Offer on the runner's thread from waiting on the outlets.
    lock.unlock();
    Announce(offered, stopping);
    // The final batch has already released every held event, so the outlets are told it before
    // Stop stops them.
    if (stopping) return;
    lock.lock();
  }
}

void Dispatcher::Announce(const std::vector<Offered>& offered, bool stopping) {
  std::vector<Event> notices;
  for (const Offered& one : offered) announcer_->Take(one.events, one.at, &notices);
  announcer_->Expire(SteadyClock::now(), &notices);
  if (stopping) announcer_->Release(&notices);
  const BoardState& state = announcer_->State();
  if (notices.empty() && told_once_ && state == told_) return;
  told_ = state;
  told_once_ = true;
  for (const std::unique_ptr<Outlet>& outlet : outlets_) outlet->Tell(state, notices);
}

}  // namespace history
