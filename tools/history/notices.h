// What reaches people away from the PC: the board's events as notices, sent
// on by outlets (MQTT, a hook program), and the board's state as they see it.
//
// The history keeps every event; notices differ in one way. A single failed
// exchange is not a lost board to the people notified: a loss is announced
// only when the board has not been reached again within a grace period, and
// a shorter loss only counts (BoardState::unannounced_losses).
//
// Portable: no OS calls. The runner offers the events it writes to the
// history; the dispatcher's thread announces them to the outlets, whose own
// threads do the slow work, so that nothing here ever holds up the trace.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/events.h"

namespace history {

using SteadyClock = std::chrono::steady_clock;

// The default grace before a loss is announced.
inline constexpr std::chrono::seconds kDefaultGrace{10};

// How long queued notices may take to leave when the filter ends.
inline constexpr std::chrono::seconds kNoticesStopTime{2};

// The board as the people notified see it.
struct BoardState {
  // None until the first contact or announced loss.
  std::optional<bool> reachable;
  bool motion = false;
  bool paused = false;  // the switch is off: supervision pauses
  std::optional<LocalTime> last_alarm;
  std::uint64_t unannounced_losses = 0;  // losses shorter than the grace
  std::string address;                   // the last start's, escaped as in the history

  bool operator==(const BoardState&) const = default;
};

// Follows the events the history receives and says which to announce when.
// - A contact (the board answered: start of a run that got an answer,
//   switch-on, switch-off, motion, alarm) makes the board reachable.
// - board-lost, address-unusable and answers-unusable start a loss: the
//   events from there on are held. A contact within the grace ends the loss
//   unannounced: the held losses and start are dropped and counted as one
//   unannounced loss, the other held events announced. Once the grace has run
//   out, the held events are announced in order and the board is unreachable.
// - Any other event (motion, switch, alarm, stopped, the gap lines) is
//   announced as it comes, unless a loss holds it.
class Announcer {
 public:
  // previous: the restart state's event word, so that a paused or lost board
  // is shown so from the start.
  Announcer(std::chrono::milliseconds grace, std::string_view previous);

  // The events of one write to the history (one chunk of trace, or a run's
  // end), taken at at; appends those announced now to notices.
  void Take(const std::vector<Event>& events, SteadyClock::time_point at,
            std::vector<Event>* notices);
  // The grace of a held loss has run out by at: appends its events.
  void Expire(SteadyClock::time_point at, std::vector<Event>* notices);
  // Announces whatever is held (the filter ends).
  void Release(std::vector<Event>* notices);

  // When the held loss is to be announced; none when nothing is held.
  std::optional<SteadyClock::time_point> Deadline() const;
  const BoardState& State() const { return state_; }

 private:
  // Held events beyond this many: the loss is announced at once.
  static constexpr std::size_t kMaxHeldEvents = 1000;

  void TakeOne(const Event& event, bool contact, SteadyClock::time_point at,
               std::vector<Event>* notices);
  void EndLossUnannounced(std::vector<Event>* notices);
  void AnnounceHeld(std::vector<Event>* notices);
  void Announce(const Event& event, bool contact, std::vector<Event>* notices);
  void Apply(const Event& event, bool contact);

  std::chrono::milliseconds grace_;
  BoardState state_;
  std::vector<Event> held_;  // from the loss on
  std::optional<SteadyClock::time_point> deadline_;
};

// Where notices go. Tell and TakeGaps are called from the dispatcher's thread
// and from the runner's; they only queue or read what the outlet's own
// threads do, and return at once: an outlet never blocks its callers on the
// network or on a child process.
class Outlet {
 public:
  virtual ~Outlet() = default;

  // Starts the outlet's own threads. The runner calls it once it has set its
  // signal handling up: on POSIX the threads inherit a mask that keeps its
  // signals for the runner.
  virtual void Start() = 0;
  // The board's state after the notices, and the notices in order (often
  // none: the state alone).
  virtual void Tell(const BoardState& state, const std::vector<Event>& notices) = 0;
  // Appends the gap lines the outlet owes the history: for each episode of
  // dropped notices that is over, one event such as "mqtt-gap events=N
  // since=TIME" (see GapEvent), time-stamped now.
  virtual void TakeGaps(const LocalTime& now, std::vector<Event>* gaps) = 0;
  // Ends the outlet's threads, giving queued work until deadline to finish;
  // what is left then is dropped.
  virtual void Stop(SteadyClock::time_point deadline) = 0;
};

// Runs the announcer on a thread of its own and tells every outlet.
class Dispatcher {
 public:
  // Events offered but not yet announced; more are dropped and counted.
  static constexpr std::size_t kMaxWaitingEvents = 1000;

  Dispatcher(std::chrono::milliseconds grace, std::vector<std::unique_ptr<Outlet>> outlets);
  ~Dispatcher();  // stops as Stop does, with no time for queued work

  // Starts the outlets and the dispatcher's thread (see Outlet::Start);
  // previous: the restart state's event word.
  void Start(std::string_view previous);
  // Events just given to the history; returns at once.
  void Offer(const std::vector<Event>& events);
  // The gap lines owed to the history (see Outlet::TakeGaps), and one for
  // events this dispatcher had to drop.
  void TakeGaps(const LocalTime& now, std::vector<Event>* gaps);
  // Announces what is held and stops the outlets (see Outlet::Stop); once.
  void Stop(SteadyClock::time_point deadline);

 private:
  struct Offered {
    SteadyClock::time_point at;
    std::vector<Event> events;
  };

  void Run();
  void Announce(const std::vector<Offered>& offered, bool stopping);

  std::chrono::milliseconds grace_;
  std::optional<Announcer> announcer_;  // from Start on
  BoardState told_;                     // the state the outlets were last told
  bool told_once_ = false;
  std::vector<std::unique_ptr<Outlet>> outlets_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Offered> waiting_;    // guarded by mutex_
  std::size_t waiting_events_ = 0;  // guarded by mutex_
  Loss dropped_;                    // guarded by mutex_
  bool stopping_ = false;           // guarded by mutex_
  std::thread thread_;
};

}  // namespace history
