// A realistic week of two boards' histories, for the tests that run the
// report program: "hall", switched off every night, with motion by day and
// one loss; "garage", supervised all week through rotated files (the oldest
// compressed), with night-time motion, an unusable address for some hours, a
// gap line, an unreadable line and one out of order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace report_fixture {

// The end of the week: the report's --now.
inline constexpr std::string_view kNow = "2026-12-13T18:00:00+01:00";
inline constexpr int kDays = 7;

// What a day's lines of a board hold.
struct DayFigures {
  std::string date;  // 2026-12-07 ...
  std::uint64_t motions = 0;
  std::uint64_t alarms = 0;
  std::uint64_t losses = 0;
  std::uint64_t gaps = 0;
};

struct BoardWeek {
  std::string board;
  std::vector<std::string> files;  // the paths written, newest first
  std::vector<DayFigures> days;    // oldest first
};

// Writes both boards' files into folder (created if missing).
std::vector<BoardWeek> WriteWeek(const std::filesystem::path& folder);

}  // namespace report_fixture
