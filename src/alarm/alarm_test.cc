#include "alarm/alarm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Crlf;
using testing_support::TestEnv;

const std::string kSoundFile = "c:/tmp/klaxon-short.wav";

TEST(PlaySound, TheFirstCallOnlyStartsTheSchedule) {
  TestEnv env;
  env.driven_clock = true;
  TSoundSchedule schedule;
  playSound(schedule);
  EXPECT_EQ(env.output, Crlf({"@playSound", "  initializing"}));
  EXPECT_TRUE(env.sounds_played.empty());
}

// Motion on every poll: the sound starts a second after the schedule does,
// then not again until a full minute after it started. A jump of hours (a PC
// woken from sleep) plays at once and starts a new minute. The clock is
// monotonic, so setting the PC's clock back cannot silence the alarm.
TEST(PlaySound, PlaysAtMostOnceAMinute) {
  struct Call {
    std::chrono::nanoseconds at;  // since the first call
    bool plays;
  };
  const Call calls[] = {
      {0s, false},  {1s, true},        {2s, false},          {60s, false},
      {61s, false}, {61001ms, true},   {62s, false},         {122s, true},
      {3h, true},   {3h + 59s, false}, {3h + 60001ms, true},
  };
  TestEnv env;
  env.driven_clock = true;
  const auto start = env.clock;
  TSoundSchedule schedule;
  std::vector<std::string> sounds;
  for (const Call& call : calls) {
    SCOPED_TRACE(call.at.count());
    env.clock = start + call.at;
    env.output.clear();
    playSound(schedule);
    EXPECT_EQ(env.output.ends_with("  ok to play the sound\r\n"), call.plays);
    if (call.plays) sounds.push_back(kSoundFile);
    EXPECT_EQ(env.sounds_played, sounds);
  }
}

TEST(PlaySound, TimesLessThanAMillisecondApartCountAsEqual) {
  struct Case {
    std::chrono::nanoseconds after_next_time;
    bool plays;
  };
  const Case cases[] = {
      {-1s, false}, {0ns, false}, {999us, false}, {999999ns, false}, {1ms, true}, {1s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_next_time.count());
    TestEnv env;
    env.driven_clock = true;
    TSoundSchedule schedule{.Initialized = true, .NextTime = env.clock};
    env.clock += c.after_next_time;
    playSound(schedule);
    EXPECT_EQ(env.output,
              Crlf(c.plays ? std::vector<std::string>{"@playSound", "  ok to play the sound"}
                           : std::vector<std::string>{"@playSound"}));
    EXPECT_EQ(env.sounds_played.size(), c.plays ? 1u : 0u);
    EXPECT_EQ(schedule.NextTime, c.plays ? env.clock + 1min : env.clock - c.after_next_time);
  }
}

}  // namespace
