/*
 * Parses history lines of the form "STAMP WORD[ DETAILS]" and converts between calendar time and
 * UtcSeconds. ParseHistoryLine checks that the line is printable ASCII, hands its first 25
 * characters to ParseStamp, then looks the word up in kWords. ParseStamp checks the fixed pattern
 * and the calendar ranges before ToUtc turns the local fields and offset into seconds from
 * 1970-01-01. DaysFromCivil and ToLocalTime convert days both ways over Gregorian dates, years
 * before 1970 included.
 */
#include "report/history_line.h"

#include <algorithm>
#include <array>

namespace report {
namespace {

// The only words a line may carry; any other word leaves the whole line unparsed. Matching is
// exact and case-sensitive.
constexpr std::array kWords = {
    history::kStart,           history::kSwitchOn,        history::kSwitchOff,
    history::kMotionSeen,      history::kMotionCleared,   history::kAlarmStarted,
    history::kBoardLost,       history::kAddressUnusable, history::kStopped,
    history::kAnswersUnusable, history::kLogGap,          history::kHistoryGap,
    history::kMqttGap,         history::kHookGap,         history::kNoticeGap};

// "YYYY-MM-DDTHH:MM:SS+HH:MM": the fixed characters and where they stand.
constexpr std::string_view kStampPattern = "0000-00-00T00:00:00+00:00";

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The decimal number of the digits at text[at, at + count).
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  // Called only on positions MatchesPattern has already checked to be digits, at most four at a
  // time.
  int value = 0;
  for (const char digit : text.substr(at, count)) value = value * 10 + (digit - '0');
  return value;
}

bool MatchesPattern(std::string_view text) {
  if (text.size() != kStampPattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char expected = kStampPattern[i];
    const char actual = text[i];
    if (expected == '0') {
      if (actual < '0' || actual > '9') return false;
    } else if (expected == '+') {
      if (actual != '+' && actual != '-') return false;
    } else if (actual != expected) {
      return false;
    }
  }
  return true;
}

bool IsPrintable(std::string_view text) {
  // Only space through tilde pass, so tabs, control bytes and every byte of a multi-byte UTF-8
  // character reject the line.
  return std::ranges::all_of(text, [](char c) { return c >= ' ' && c <= '~'; });
}

}  // namespace

std::int64_t DaysFromCivil(int year, int month, int day) {
  // Counts in 400-year eras that start on March 1st, so the leap day ends a year.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // January and February count as the end of the previous year, and the era is rounded down, so
  // year -1 falls in era -1 rather than 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 146097 is the number of days in 400 Gregorian years. For 1970-01-01: y=1969, era 4, year of
  // era 369, day of year 306, day of era 135080, and 4*146097+135080 is exactly 719468, so that
  // date is day 0.
  return era * 146097 + day_of_era - 719468;
}

history::LocalTime ToLocalTime(UtcSeconds utc, int utc_offset_seconds) {
  const UtcSeconds local = utc + utc_offset_seconds;
  // Floor division: a local time one second before day 0 gives days -1 and the last second of that
  // day, not a negative second.
  const std::int64_t days = (local >= 0 ? local : local - (kDaySeconds - 1)) / kDaySeconds;
  const std::int64_t second_of_day = local - days * kDaySeconds;
  // The inverse of DaysFromCivil.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  // Shifted months 0 to 9 are March to December; 10 and 11 are January and February, which then
  // take the next calendar year below.
  const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  history::LocalTime time;
  time.year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
  time.month = month;
  time.day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  time.hour = static_cast<int>(second_of_day / 3600);
  time.minute = static_cast<int>(second_of_day / 60 % 60);
  time.second = static_cast<int>(second_of_day % 60);
  time.utc_offset_seconds = utc_offset_seconds;
  return time;
}

UtcSeconds ToUtc(const history::LocalTime& time) {
  return DaysFromCivil(time.year, time.month, time.day) * kDaySeconds + time.hour * 3600 +
         time.minute * 60 + time.second - time.utc_offset_seconds;
}

std::optional<Stamp> ParseStamp(std::string_view text) {
  if (!MatchesPattern(text)) return std::nullopt;
  history::LocalTime time;
  time.year = Digits(text, 0, 4);
  time.month = Digits(text, 5, 2);
  time.day = Digits(text, 8, 2);
  time.hour = Digits(text, 11, 2);
  time.minute = Digits(text, 14, 2);
  time.second = Digits(text, 17, 2);
  const int offset_hours = Digits(text, 20, 2);
  const int offset_minutes = Digits(text, 23, 2);
  // Month 13, February 29 outside leap years, hour 24, second 60 and offsets past 23:59 all give
  // nullopt even though they match the pattern.
  if (time.month < 1 || time.month > 12 || time.day < 1 ||
      time.day > DaysInMonth(time.year, time.month) || time.hour > 23 || time.minute > 59 ||
      time.second > 59 || offset_hours > 23 || offset_minutes > 59) {
    return std::nullopt;
  }
  time.utc_offset_seconds =
      (text[19] == '-' ? -1 : 1) * (offset_hours * 3600 + offset_minutes * 60);
  return Stamp{ToUtc(time), time.utc_offset_seconds};
}

std::optional<HistoryLine> ParseHistoryLine(std::string_view line) {
  // One trailing carriage return is dropped, so lines written with CRLF endings still parse.
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!IsPrintable(line)) return std::nullopt;
  const std::optional<Stamp> time = ParseStamp(line.substr(0, kStampPattern.size()));
  // A stamp alone, a stamp followed by only a space, or any character other than a space right
  // after the stamp fails here.
  if (!time || line.size() <= kStampPattern.size() + 1 || line[kStampPattern.size()] != ' ') {
    return std::nullopt;
  }
  const std::string_view rest = line.substr(kStampPattern.size() + 1);
  const std::size_t blank = rest.find(' ');
  // The word runs to the first space or to the end; a second space straight after the stamp gives
  // an empty word, which kWords lacks.
  const std::string_view word = rest.substr(0, blank);
  const auto known = std::ranges::find(kWords, word);
  if (known == kWords.end()) return std::nullopt;
  const std::string_view details =
      blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  return HistoryLine{*time, *known, details};
}

}  // namespace report
