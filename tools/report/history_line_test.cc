/*
 * Tests the reading of history lines from tables of cases. ParseStamp must take only the exact
 * stamp form and give its moment and offset, and every accepted stamp, turned back into local time
 * and written by history::TimeStamp, must give its own text again. ToLocalTime must cross midnight
 * and 1970 correctly. ParseHistoryLine must split a readable line into word and details and refuse
 * every other line.
 */
#include "report/history_line.h"

#include <gtest/gtest.h>

namespace report {
namespace {

// An empty utc marks a text ParseStamp must refuse; offset is checked only for accepted ones.
struct StampCase {
  std::string_view text;
  std::optional<UtcSeconds> utc;  // nothing: refused
  int offset = 0;
};

TEST(ParseStamp, ReadsTheHistorysFormAndRefusesEveryOther) {
  // The four 2026-12-13 stamps name one moment: 08:30:51 at +01:00 and 02:00:51 at -05:30 are both
  // 07:30:51 UTC, and -05:30 is -19800 seconds.
  const StampCase cases[] = {
      {"1970-01-01T00:00:00+00:00", 0, 0},
      {"2026-12-13T07:30:51+00:00", 1797147051, 0},
      {"2026-12-13T08:30:51+01:00", 1797147051, 3600},
      {"2026-12-13T02:00:51-05:30", 1797147051, -19800},
      {"2028-02-29T12:00:00+00:00", 1835438400, 0},
      {"2026-02-29T12:00:00+00:00", std::nullopt},  // not a leap year
      {"2026-13-01T00:00:00+00:00", std::nullopt},
      {"2026-12-13T24:00:00+00:00", std::nullopt},
      {"2026-12-13T07:60:00+00:00", std::nullopt},
      {"2026-12-13T07:30:51Z", std::nullopt},
      {"2026-12-13 07:30:51+00:00", std::nullopt},
      {"2026-12-13T07:30:51+0000", std::nullopt},
      {"2026-12-13T07:30:5a+00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Stamp> stamp = ParseStamp(c.text);
    // ASSERT stops the test on a mismatch, so *c.utc below is read only when both sides hold a
    // value.
    ASSERT_EQ(stamp.has_value(), c.utc.has_value());
    if (!stamp) continue;
    EXPECT_EQ(stamp->utc, *c.utc);
    EXPECT_EQ(stamp->utc_offset_seconds, c.offset);
    // Written again as the history writes it, the same text.
    EXPECT_EQ(history::TimeStamp(ToLocalTime(stamp->utc, stamp->utc_offset_seconds)), c.text);
  }
}

TEST(ToLocalTime, GoesBeforeTheEpochAndAcrossMidnight) {
  // One second before 1970 falls on the previous day, and offsets of plus and minus an hour put
  // one UTC midnight on two different dates.
  EXPECT_EQ(history::TimeStamp(ToLocalTime(-1, 0)), "1969-12-31T23:59:59+00:00");
  EXPECT_EQ(history::TimeStamp(ToLocalTime(1797206400, 3600)), "2026-12-14T01:00:00+01:00");
  EXPECT_EQ(history::TimeStamp(ToLocalTime(1797206400, -3600)), "2026-12-13T23:00:00-01:00");
}

struct LineCase {
  std::string_view line;
  bool readable;
  std::string_view word = {};
  std::string_view details = {};
};

TEST(ParseHistoryLine, TakesTheWordsAndDetailsOfTheHistoryOnly) {
  // Refused: an unknown word, a stamp with nothing or a second space after it, a control byte and
  // UTF-8 bytes; a trailing CR is dropped before the details are taken.
  const LineCase cases[] = {
      {"2026-12-13T07:30:51+00:00 motion-seen", true, "motion-seen", ""},
      {"2026-12-13T07:30:51+00:00 start 127.0.0.1:45382", true, "start", "127.0.0.1:45382"},
      {"2026-12-13T07:30:51+00:00 board-lost status=1 last=\"a & b | % ^\"", true, "board-lost",
       "status=1 last=\"a & b | % ^\""},
      {"2026-12-13T07:30:51+00:00 mqtt-gap events=3 since=2026-12-13T07:30:49+00:00", true,
       "mqtt-gap", "events=3 since=2026-12-13T07:30:49+00:00"},
      {"2026-12-13T07:30:51+00:00 hook-gap events=1 since=2026-12-13T07:30:49+00:00\r", true,
       "hook-gap", "events=1 since=2026-12-13T07:30:49+00:00"},
      {"2026-12-13T07:30:51+00:00 notice-gap events=2 since=2026-12-13T07:30:49+00:00", true,
       "notice-gap", "events=2 since=2026-12-13T07:30:49+00:00"},
      {"2026-12-13T07:30:51+00:00 answers-unusable file=\"/etc/boardwatch/hall.answers\" "
       "reason=\"cannot read: No such file or directory\"",
       true, "answers-unusable",
       "file=\"/etc/boardwatch/hall.answers\" reason=\"cannot read: No such file or directory\""},
      {"2026-12-13T07:30:51+00:00 exploded", false},
      {"2026-12-13T07:30:51+00:00 ", false},
      {"2026-12-13T07:30:51+00:00", false},
      {"2026-12-13T07:30:51+00:00  start", false},
      {"2026-12-13T07:30:51+00:00 start \x01", false},
      {"2026-12-13T07:30:51+00:00 start caf\xc3\xa9", false},
      {"hello", false},
      {"", false},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<HistoryLine> line = ParseHistoryLine(c.line);
    ASSERT_EQ(line.has_value(), c.readable);
    if (!line) continue;
    EXPECT_EQ(line->word, c.word);
    EXPECT_EQ(line->details, c.details);
  }
}

}  // namespace
}  // namespace report
