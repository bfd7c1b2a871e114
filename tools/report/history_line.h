// One line of a board's history, as boardwatch-history writes it:
// "2026-12-13T07:30:51+00:00 motion-seen" or with details after the word.
// Portable: no OS calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "history/events.h"

namespace report {

inline constexpr std::int64_t kDaySeconds = 24 * 60 * 60;

// A moment: seconds since 1970-01-01T00:00:00Z.
using UtcSeconds = std::int64_t;

// A time stamp as the history writes it, read: the moment and the offset it
// was written with.
struct Stamp {
  UtcSeconds utc = 0;
  int utc_offset_seconds = 0;
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day);

// The wall-clock time at utc seen with the offset.
history::LocalTime ToLocalTime(UtcSeconds utc, int utc_offset_seconds);

// The moment a local time stands for.
UtcSeconds ToUtc(const history::LocalTime& time);

// "2026-12-13T07:30:51+01:00" (exactly that form, every field in range);
// nothing otherwise.
std::optional<Stamp> ParseStamp(std::string_view text);

struct HistoryLine {
  Stamp time;
  std::string_view word;     // one of the history's event words
  std::string_view details;  // printable ASCII, may be empty
};

// A line without its line end (a CR before it is dropped too); nothing when
// it is not a history line: a bad time stamp, an unknown word, or bytes
// other than printable ASCII.
std::optional<HistoryLine> ParseHistoryLine(std::string_view line);

}  // namespace report
