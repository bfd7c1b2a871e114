/*
 * Tests the Announcer and the Dispatcher. Each Announcer case feeds batches through Take at chosen
 * steady-clock times, then calls Expire, and checks which words came out and the resulting State.
 * A board loss is held for the grace period and is announced only if no contact follows it. The
 * Dispatcher tests record what reaches an outlet: the start state, the notices in order, and the
 * stop. They also check that events beyond the waiting bound come back from TakeGaps as one
 * notice-gap line.
 */
#include "history/notices.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace history {
namespace {

using std::chrono::seconds;

// A loss taken at second s has its deadline at s + 10 s. Expire at exactly that time announces it,
// as LostPastTheGrace (loss at 1, Expire at 11) and NotYetPastTheGrace (Expire at 10) show.
constexpr std::chrono::milliseconds kGrace = seconds(10);
// The steady-clock origin: the Take and Expire times are offsets from it, apart from the events'
// own wall times.
const SteadyClock::time_point kT0{};

// Every event falls in one local minute, so only the second tells them apart in the expected gap
// line.
Event At(int second, std::string_view word, std::string details = "") {
  LocalTime time{2026, 12, 13, 8, 0, second, 0};
  return {time, word, std::move(details)};
}

// Compares notices by word only, leaving times and details out.
std::vector<std::string_view> Words(const std::vector<Event>& events) {
  std::vector<std::string_view> words;
  for (const Event& event : events) words.push_back(event.word);
  return words;
}

// One write to the history, taken some seconds after kT0.
struct Step {
  int at_second;
  std::vector<Event> events;
};

struct LossCase {
  std::string name;
  std::vector<Step> steps;
  // Expire runs once, after all steps.
  int expire_at_second;  // then Expire at this time
  std::vector<std::string_view> announced;
  // Optional, so that a case can also expect the value to be unknown.
  std::optional<bool> reachable;
  // Losses that ended within the grace period and so were dropped without a notice.
  std::uint64_t unannounced_losses;
};

class AnnouncerLossTest : public testing::TestWithParam<LossCase> {};

TEST_P(AnnouncerLossTest, AnnouncesLossesOnlyPastTheGrace) {
  const LossCase& c = GetParam();
  Announcer announcer(kGrace, "");
  std::vector<Event> notices;
  for (const Step& step : c.steps)
    announcer.Take(step.events, kT0 + seconds(step.at_second), &notices);
  // Announces whatever deadline has passed by that time; with a later deadline nothing more comes
  // out.
  announcer.Expire(kT0 + seconds(c.expire_at_second), &notices);
  EXPECT_EQ(Words(notices), c.announced);
  EXPECT_EQ(announcer.State().reachable, c.reachable);
  EXPECT_EQ(announcer.State().unannounced_losses, c.unannounced_losses);
}

// The address in the details is what State().address takes up.
const Event kStartEvent = At(0, kStart, "127.0.0.1:50000");
const Event kLost = At(1, kBoardLost, "status=1 last=\"p2a_getStr returned false\"");
const Event kLostOther = At(3, kBoardLost, "status=1 last=\"other\"");

// ReachedAgainWithinTheGrace drops the loss and the start that answered at 3 s, and counts the
// loss. UnansweredRunsHoldTheLoss keeps the 1 s deadline through a start without an address, so at
// 11 all four words go out. In ContactAfterAnnouncedLossIsAnnounced, 12 s is past the 11 s
// deadline, so the loss is announced and the later start as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnnouncerLossTest,
    testing::Values(
        LossCase{"ReachedAgainWithinTheGrace",
                 {{0, {kStartEvent}}, {1, {kLost}}, {3, {At(3, kStart, "127.0.0.1:50000")}}},
                 30,
                 {kStart},
                 true,
                 1},
        LossCase{"LostPastTheGrace",
                 {{0, {kStartEvent}}, {1, {kLost}}},
                 11,
                 {kStart, kBoardLost},
                 false,
                 0},
        LossCase{"NotYetPastTheGrace", {{0, {kStartEvent}}, {1, {kLost}}}, 10, {kStart}, true, 0},
        // A run that got no answer writes its start with its end: no contact.
        LossCase{"UnansweredRunsHoldTheLoss",
                 {{0, {kStartEvent}}, {1, {kLost}}, {3, {At(3, kStart), kLostOther}}},
                 11,
                 {kStart, kBoardLost, kStart, kBoardLost},
                 false,
                 0},
        LossCase{"ContactAfterAnnouncedLossIsAnnounced",
                 {{0, {kStartEvent}}, {1, {kLost}}, {12, {At(12, kStart)}}},
                 12,
                 {kStart, kBoardLost, kStart},
                 true,
                 0},
        LossCase{"HeldEventsThatAreNoLossGoOnInOrder",
                 {{0, {kStartEvent}},
                  {1, {kLost}},
                  {2, {At(2, kLogGap, "bytes=10 since=x")}},
                  {3, {At(3, kStart), At(3, kSwitchOff)}}},
                 30,
                 {kStart, kLogGap, kSwitchOff},
                 true,
                 1},
        LossCase{"AddressMistakeIsALossToo",
                 {{0, {At(0, kStart), At(0, kAddressUnusable, "x error=\"10049,y\"")}}},
                 10,
                 {kStart, kAddressUnusable},
                 false,
                 0},
        // Written between runs: the runs wait for the answers.
        LossCase{"AnswersMistakeIsALossToo",
                 {{0, {kStartEvent}}, {2, {At(2, kAnswersUnusable, "file=\"x\" reason=\"y\"")}}},
                 12,
                 {kStart, kAnswersUnusable},
                 false,
                 0}),
    [](const testing::TestParamInfo<LossCase>& info) { return info.param.name; });

TEST(AnnouncerTest, StateFollowsTheEvents) {
  Announcer announcer(kGrace, "");
  std::vector<Event> notices;
  // Nothing here is a loss, so every event passes straight on; 3 + 1 + 2 batches give the 6
  // notices counted below.
  announcer.Take({kStartEvent, At(1, kMotionSeen), At(2, kAlarmStarted)}, kT0, &notices);
  EXPECT_TRUE(announcer.State().motion);
  EXPECT_EQ(announcer.State().last_alarm, At(2, kAlarmStarted).time);
  EXPECT_EQ(announcer.State().address, "127.0.0.1:50000");
  // Switching off both pauses and clears the motion.
  announcer.Take({At(3, kSwitchOff)}, kT0, &notices);
  EXPECT_FALSE(announcer.State().motion);
  EXPECT_TRUE(announcer.State().paused);
  announcer.Take({At(4, kStart), At(4, kSwitchOn)}, kT0, &notices);
  EXPECT_FALSE(announcer.State().paused);
  EXPECT_EQ(notices.size(), 6u);
}

TEST(AnnouncerTest, RestartStateShowsPausedOrLostBoardFromTheStart) {
  // The constructor's second argument is the last word of the earlier history, so the state after
  // a restart matches it.
  EXPECT_TRUE(Announcer(kGrace, kSwitchOff).State().paused);
  Announcer lost(kGrace, kBoardLost);
  EXPECT_EQ(lost.State().reachable, false);
  // Known to be lost already: a new loss is no news worth holding.
  std::vector<Event> notices;
  // With the board already known to be lost, the loss passes straight through and no deadline is
  // set.
  lost.Take({At(0, kStart), kLostOther}, kT0, &notices);
  EXPECT_EQ(Words(notices), (std::vector<std::string_view>{kStart, kBoardLost}));
  EXPECT_EQ(lost.Deadline(), std::nullopt);
}

TEST(AnnouncerTest, ReleaseAnnouncesWhatIsHeld) {
  Announcer announcer(kGrace, "");
  std::vector<Event> notices;
  announcer.Take({kStartEvent, kLost}, kT0, &notices);
  // The deadline is the Take time plus the grace, not the event's wall time.
  EXPECT_EQ(announcer.Deadline(), kT0 + kGrace);
  // Announces the held loss at once, without waiting for its deadline.
  announcer.Release(&notices);
  EXPECT_EQ(Words(notices), (std::vector<std::string_view>{kStart, kBoardLost}));
  EXPECT_EQ(announcer.Deadline(), std::nullopt);
}

// Records what it is told, as an outlet's queue would.
class RecordingOutlet : public Outlet {
 public:
  struct Told {
    std::vector<BoardState> states;
    std::vector<Event> notices;
    bool stopped = false;
  };
  // Both pointers belong to the test and must outlive the outlet.
  explicit RecordingOutlet(Told* told, std::mutex* mutex) : told_(told), mutex_(mutex) {}
  void Start() override {}
  // Appends under the shared mutex; the test reads told only after Stop.
  void Tell(const BoardState& state, const std::vector<Event>& notices) override {
    const std::lock_guard<std::mutex> lock(*mutex_);
    told_->states.push_back(state);
    told_->notices.insert(told_->notices.end(), notices.begin(), notices.end());
  }
  void TakeGaps(const LocalTime&, std::vector<Event>*) override {}
  void Stop(SteadyClock::time_point) override { told_->stopped = true; }

 private:
  Told* told_;
  std::mutex* mutex_;
};

TEST(DispatcherTest, TellsTheStartStateThenAnnouncesAndReleasesAtStop) {
  RecordingOutlet::Told told;
  std::mutex mutex;
  std::vector<std::unique_ptr<Outlet>> outlets;
  outlets.push_back(std::make_unique<RecordingOutlet>(&told, &mutex));
  Dispatcher dispatcher(kGrace, std::move(outlets));
  // The kSwitchOff restart word makes the first state the outlet gets a paused one.
  dispatcher.Start(kSwitchOff);
  dispatcher.Offer({At(0, kStart), At(0, kSwitchOn), At(1, kMotionSeen)});
  // A loss still within the grace period when Stop comes.
  dispatcher.Offer({kLost});
  // Stopping releases the held loss, so kBoardLost is the last notice and the last state is
  // unreachable.
  dispatcher.Stop(SteadyClock::now());
  EXPECT_TRUE(told.stopped);
  ASSERT_FALSE(told.states.empty());
  EXPECT_TRUE(told.states.front().paused);
  EXPECT_EQ(Words(told.notices),
            (std::vector<std::string_view>{kStart, kSwitchOn, kMotionSeen, kBoardLost}));
  EXPECT_EQ(told.states.back().reachable, false);
}

TEST(DispatcherTest, EventsBeyondTheWaitingBoundAreCountedAsANoticeGap) {
  // Not started: nothing takes the waiting events away.
  Dispatcher dispatcher(kGrace, {});
  // Together with At(2), this fills the bound exactly; At(5), At(6) and the next Offer's At(7) are
  // the 3 that do not fit.
  std::vector<Event> many(Dispatcher::kMaxWaitingEvents - 1, At(1, kMotionSeen));
  // One more fits; the rest of the batch does not.
  many.insert(many.end(), {At(2, kMotionCleared), At(5, kMotionSeen), At(6, kMotionCleared)});
  dispatcher.Offer(many);
  dispatcher.Offer({At(7, kMotionSeen)});
  std::vector<Event> gaps;
  // The gap line takes the time passed here (second 9), and since is the time of the first event
  // left out (second 5).
  dispatcher.TakeGaps(At(9, kStart).time, &gaps);
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(HistoryLine(gaps[0]),
            "2026-12-13T08:00:09+00:00 notice-gap events=3 since=2026-12-13T08:00:05+00:00\n");
}

}  // namespace
}  // namespace history
