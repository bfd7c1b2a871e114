#include "report/fixture.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "report/board_history.h"

namespace report_fixture {
namespace {

namespace fs = std::filesystem;
using report::UtcSeconds;

// splitmix64: the same week on every run.
class Random {
 public:
  int Below(int bound) { return static_cast<int>(Next() % static_cast<std::uint64_t>(bound)); }

 private:
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::uint64_t state_ = 7;
};

// The week, at the report's offset.
const report::Window& TheWeek() {
  static const report::Window window = report::Window::Ending(*report::ParseStamp(kNow), kDays);
  return window;
}

// The moment of a day of the week; day -1 is the day before it.
UtcSeconds At(int day, int hour, int minute, int second = 0) {
  return TheWeek().DayStart(day) + hour * 3600 + minute * 60 + second;
}

std::string Stamp(UtcSeconds time) {
  return history::TimeStamp(report::ToLocalTime(time, TheWeek().utc_offset_seconds));
}

class BoardWriter {
 public:
  explicit BoardWriter(std::string board) : week_{std::move(board), {}, {}} {
    for (int day = 0; day < kDays; ++day) week_.days.push_back({DateOf(day), 0, 0, 0, 0});
  }

  void Add(UtcSeconds time, std::string_view word, std::string_view details = {}) {
    std::string line = Stamp(time);
    line.append(" ").append(word);
    if (!details.empty()) line.append(" ").append(details);
    line.push_back('\n');
    lines_.push_back({time, line});
    Count(time, word);
  }

  // Motion episodes while supervised from from to to, each in a part of its
  // own: the alarm from the second second of motion and then once a minute.
  void MotionBetween(UtcSeconds from, UtcSeconds to, int episodes, Random* random) {
    const UtcSeconds part = (to - from) / episodes;
    for (int episode = 0; episode < episodes; ++episode) {
      const UtcSeconds seen = from + episode * part + random->Below(static_cast<int>(part / 2));
      const UtcSeconds lasts = 3 + random->Below(240);
      Add(seen, history::kMotionSeen);
      for (UtcSeconds alarm = seen + 1; alarm < seen + lasts; alarm += 60) {
        Add(alarm, history::kAlarmStarted);
      }
      Add(seen + lasts, history::kMotionCleared);
    }
  }

  // Writes the lines up to (not including) until into a file, and what is
  // given as it is after them.
  void WriteFile(const fs::path& path, UtcSeconds until, std::string_view extra = {}) {
    std::stable_sort(lines_.begin() + static_cast<std::ptrdiff_t>(next_), lines_.end(),
                     [](const Line& a, const Line& b) { return a.time < b.time; });
    std::string text;
    while (next_ < lines_.size() && lines_[next_].time < until) text += lines_[next_++].text;
    text += extra;
    if (path.extension() == ".gz") {
      const gzFile file = gzopen(path.string().c_str(), "wb");
      if (file == nullptr ||
          gzwrite(file, text.data(), static_cast<unsigned>(text.size())) !=
              static_cast<int>(text.size()) ||
          gzclose(file) != Z_OK) {
        throw std::runtime_error("cannot write " + path.string());
      }
    } else {
      std::ofstream(path, std::ios::binary) << text;
    }
    week_.files.insert(week_.files.begin(), path.string());
  }

  BoardWeek Written() const { return week_; }

 private:
  struct Line {
    UtcSeconds time;
    std::string text;
  };

  static std::string DateOf(int day) { return Stamp(TheWeek().DayStart(day)).substr(0, 10); }

  void Count(UtcSeconds time, std::string_view word) {
    if (time < TheWeek().first_day || time >= TheWeek().End()) return;
    DayFigures& day =
        week_.days[static_cast<std::size_t>((time - TheWeek().first_day) / report::kDaySeconds)];
    if (word == history::kMotionSeen) ++day.motions;
    if (word == history::kAlarmStarted) ++day.alarms;
    if (word == history::kBoardLost || word == history::kAddressUnusable) ++day.losses;
    if (history::IsGapWord(word)) ++day.gaps;
  }

  BoardWeek week_;
  std::vector<Line> lines_;
  std::size_t next_ = 0;
};

// Supervised by day, off at night; lost for half an hour on the fourth day.
BoardWeek WriteHall(const fs::path& folder, Random* random) {
  BoardWriter hall("hall");
  for (int day = 0; day < kDays; ++day) {
    const UtcSeconds morning = At(day, 6, 45 + random->Below(30));
    const bool today = day == kDays - 1;
    const UtcSeconds evening = today ? At(day, 17, 50) : At(day, 22, random->Below(30));
    hall.Add(morning, history::kStart, "127.0.0.1:8888");
    if (day > 0) hall.Add(morning, history::kSwitchOn);
    if (day == 3) {
      hall.MotionBetween(morning + 600, At(day, 13, 0), 3, random);
      hall.Add(At(day, 13, 5, 12), history::kBoardLost,
               "status=1 last=\"p2a_getStr returned false\"");
      hall.Add(At(day, 13, 40, 3), history::kStart, "127.0.0.1:8888");
      hall.MotionBetween(At(day, 13, 45), evening, 3, random);
    } else {
      hall.MotionBetween(morning + 600, evening, 4 + random->Below(6), random);
    }
    if (day == 5) {
      hall.Add(At(day, 16, 20, 2), history::kLogGap,
               "bytes=8325 since=" + Stamp(At(day, 16, 19, 58)));
    }
    if (!today) hall.Add(evening + 60, history::kSwitchOff);
  }
  hall.WriteFile(folder / "hall.history", At(kDays, 0, 0));
  return hall.Written();
}

// Supervised all week, motion at night; its address unusable on the third
// night; rotated twice, the oldest file compressed.
BoardWeek WriteGarage(const fs::path& folder, Random* random) {
  BoardWriter garage("garage");
  garage.Add(At(-1, 20, 0, 4), history::kStart, "127.0.0.1:8889");
  for (int day = 0; day < kDays; ++day) {
    if (day == 2) {
      garage.Add(At(day, 2, 10, 30), history::kAddressUnusable,
                 "error=\"sendto: 10049 & | % ^ <unusable>\"");
      garage.Add(At(day, 6, 30, 1), history::kStart, "127.0.0.1:8889");
      continue;
    }
    garage.MotionBetween(At(day, 0, 30), At(day, 5, 0), 1 + random->Below(3), random);
  }
  garage.Add(At(4, 9, 0, 5), history::kMqttGap, "events=4 since=" + Stamp(At(4, 8, 58, 40)));
  garage.Add(At(6, 11, 15, 0), history::kHookGap, "events=1 since=" + Stamp(At(6, 11, 14, 30)));
  garage.WriteFile(folder / "garage.history.2.gz", At(2, 0, 0));
  // A line the filter never writes, and one stamped earlier than those
  // before it: counted, never taken.
  garage.WriteFile(
      folder / "garage.history.1", At(4, 12, 0),
      "2026-12-10T25:00:00+01:00 motion-seen\n" + Stamp(At(2, 12, 0)) + " motion-seen\n");
  garage.WriteFile(folder / "garage.history", At(kDays, 0, 0));
  return garage.Written();
}

}  // namespace

std::vector<BoardWeek> WriteWeek(const fs::path& folder) {
  fs::create_directories(folder);
  Random random;
  BoardWeek hall = WriteHall(folder, &random);
  BoardWeek garage = WriteGarage(folder, &random);
  return {hall, garage};
}

}  // namespace report_fixture
