#include "alarm/alarm.h"

#include "platform/console.h"
#include "platform/env.h"

namespace {

// Readings closer than this count as the same moment.
constexpr std::chrono::milliseconds kSameMoment{1};

std::chrono::nanoseconds now() { return platform::env()->MonotonicNow(); }

}  // namespace

void playSound(TSoundSchedule& schedule) {
  platform::WriteLine("@playSound");
  if (!schedule.Initialized) {
    platform::WriteLine("  initializing");
    schedule.Initialized = true;
    schedule.NextTime = now();
  }
  if (now() - schedule.NextTime < kSameMoment) return;
  platform::WriteLine("  ok to play the sound");
  platform::env()->PlaySoundFile(SOUNDFILE);
  schedule.NextTime = now() + std::chrono::minutes(MINUTESBETWEENSOUND);
}

void playSound() {
  static TSoundSchedule schedule;
  playSound(schedule);
}
