// The alarm sound, played at most once every MINUTESBETWEENSOUND minutes
// however often it is asked for. playSound is a word of the trace (see
// src/README.md): never rename it.
#pragma once

#include <chrono>

inline constexpr int MINUTESBETWEENSOUND = 1;
inline constexpr const char* SOUNDFILE = "c:/tmp/klaxon-short.wav";

// When the next sound may play. Times come from the monotonic clock, so
// setting the PC's clock back cannot silence the alarm.
struct TSoundSchedule {
  bool Initialized = false;
  std::chrono::nanoseconds NextTime{};
};

// Starts the sound in the background unless the last one started less than
// the gap ago; the first call only starts the schedule.
void playSound(TSoundSchedule& schedule);

// The same, with the schedule that lives as long as the process.
void playSound();
