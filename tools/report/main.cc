// boardwatch-report: one HTML page of what the boards' histories say about
// the last days.
#include <cstdio>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/command_line.h"
#include "report/history_files.h"
#include "report/page.h"
#include "tool_messages.h"

namespace {

using tools::Print;

// Exit statuses as the usage text lists them: 2 for usage errors, 1 for a file not read or a page
// not written.
constexpr int kUsageStatus = 2;
constexpr int kFileStatus = 1;
constexpr int kDefaultDays = 7;

constexpr std::string_view kUsage =
    "Usage: boardwatch-report [--output FILE] [--days N] [--now TIME] HISTORY...\n"
    "       boardwatch-report --help | --version\n"
    "Writes one self-contained HTML page (no scripts, nothing fetched) about the\n"
    "last N days of each board's history files, as boardwatch-history writes\n"
    "them: a timeline of when the board was supervised, paused or lost, with\n"
    "motion, alarms and gaps marked, and per day the supervised share, motions,\n"
    "alarms and losses. The board is the file name without its extension, a\n"
    "rotation number .N and .gz: hall.history, hall.history.1 and\n"
    "hall.history.2.gz are one board, read oldest first. Lines that are not\n"
    "history lines and lines out of time order are counted per file and shown.\n"
    "\n"
    "  --output FILE  write the page to FILE instead of standard output\n"
    "  --days N       the days shown, today the last of them (1-366; default 7)\n"
    "  --now TIME     the report's time, as the history writes it, e.g.\n"
    "                 2026-12-13T18:00:00+01:00 (default: now); its offset sets\n"
    "                 where the days begin\n"
    "  --help         show this text and end\n"
    "  --version      show the version and end\n"
    "\n"
    "Exit status: 0, 1 when a file could not be read (the page is still written\n"
    "and shows which) or the page could not be written, 2 after a usage error.\n";

constexpr std::string_view kProgram = "boardwatch-report";

// Prints the message and the pointer to --help on standard error, and gives the usage status for
// main to return.
int UsageError(std::string_view what) {
  Print(stderr, tools::UsageMessage(kProgram, what));
  return kUsageStatus;
}

// The options in effect: an empty now means the current clock, and paths keep the order given on
// the command line.
struct Options {
  std::string output;  // empty: standard output
  int days = kDefaultDays;
  std::optional<report::Stamp> now;
  std::vector<std::string> paths;
};

std::optional<int> ParseDays(std::string_view text) {
  // At most three digits, checked before the range, so the sum can't grow past 999; leading zeros
  // pass, "007" giving 7.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int days = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    days = days * 10 + (digit - '0');
  }
  if (days < 1 || days > report::kMaxDays) return std::nullopt;
  return days;
}

// The options and files into options; false after a usage error, its text
// in *error.
bool ParseArguments(std::span<char*> args, Options* options, std::string* error) {
  const auto fail = [error](std::string what) {
    *error = std::move(what);
    return false;
  };
  // Options and paths may be mixed; a repeated option overwrites the earlier value.
  while (!args.empty()) {
    const std::string_view argument = args[0];
    // Any argument starting with -- is taken as an option, so a path can't begin with it.
    if (!argument.starts_with("--")) {
      options->paths.emplace_back(argument);
      args = args.subspan(1);
      continue;
    }
    // Every option takes a value, so an option in last place fails here; --help or --version next
    // to other arguments fails here or as an unknown option.
    if (args.size() < 2) return fail("unknown option or missing value: " + std::string(argument));
    const std::string_view value = args[1];
    if (argument == "--output") {
      options->output = value;
    } else if (argument == "--days") {
      const std::optional<int> days = ParseDays(value);
      if (!days) return fail("--days expects a whole number from 1 to 366");
      options->days = *days;
    } else if (argument == "--now") {
      options->now = report::ParseStamp(value);
      if (!options->now) return fail("--now expects a time such as 2026-12-13T18:00:00+01:00");
    } else {
      return fail("unknown option: " + std::string(argument));
    }
    args = args.subspan(2);
  }
  if (options->paths.empty()) return fail("expected at least one history file");
  return true;
}

// The current time and the system's UTC offset now.
report::Stamp CurrentTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  history::LocalTime wall_clock;
  // struct tm counts years from 1900 and months from 0, so both are shifted to calendar values.
  wall_clock.year = local.tm_year + 1900;
  wall_clock.month = local.tm_mon + 1;
  wall_clock.day = local.tm_mday;
  wall_clock.hour = local.tm_hour;
  wall_clock.minute = local.tm_min;
  wall_clock.second = local.tm_sec;
  // The wall clock read as UTC is ahead of the moment by the offset.
  const report::UtcSeconds moment = static_cast<report::UtcSeconds>(now);
  // At +01:00, with the moment at 07:30 UTC, ToUtc of the 08:30 wall clock is 3600 seconds later,
  // so the offset is 3600.
  return {moment, static_cast<int>(report::ToUtc(wall_clock) - moment)};
}

bool WritePage(const std::string& page, const std::string& path) {
  if (path.empty()) {
#ifdef _WIN32
    // The page's bytes as they are: no CR added before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // The flush is checked too, since buffered bytes can still fail to reach standard output.
    return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() &&
           std::fflush(stdout) == 0;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(page.data(), 1, page.size(), file) == page.size();
  // fclose runs even when the write fell short, and either failure makes the result false.
  return std::fclose(file) == 0 && written;
}

int Report(const Options& options) {
  // The window ends at --now, or at the current time with the system's offset, which then sets
  // where each day begins.
  const report::Window window =
      report::Window::Ending(options.now.value_or(CurrentTime()), options.days);
  std::vector<report::BoardHistory> boards;
  bool all_read = true;
  for (const report::BoardFiles& files : report::GroupByBoard(options.paths)) {
    // The reference is used only before the next emplace_back, which may move the vector's
    // elements.
    report::BoardHistory& board = boards.emplace_back(files.board, window);
    for (const std::string& path : files.paths) {
      if (report::ReadHistoryFile(path, &board)) continue;
      all_read = false;
      // A failed read leaves its message in the board's last file tally, which the page's file
      // table also shows.
      Print(stderr, tools::ToolMessage(kProgram, path + ": " + board.files().back().error));
    }
    // Finish runs once per board, after all of its files, each read in the order GroupByBoard
    // gives.
    board.Finish();
  }
  // The page is written even when files failed; they show in its file tables, and only the exit
  // status reports them.
  if (!WritePage(report::RenderPage(boards, window), options.output)) {
    Print(stderr,
          tools::ToolMessage(
              kProgram, "cannot write the page" +
                            (options.output.empty() ? std::string() : " to " + options.output)));
    return kFileStatus;
  }
  return all_read ? 0 : kFileStatus;
}

}  // namespace

int main(int argc, char** argv) {
  // Skips the program name; argc may be zero, which leaves no arguments.
  const std::span<char*> args(argv + 1, argc > 0 ? argc - 1 : 0);
  const std::string_view first = args.empty() ? "" : args[0];
  // --help and --version count only as the sole argument.
  if (args.size() == 1 && platform::IsHelpArgument(first)) {
    Print(stdout, kUsage);
    return 0;
  }
  if (args.size() == 1 && first == "--version") {
    // BOARDWATCH_REPORT_VERSION is pasted in as a string literal, so it must be defined as one at
    // build time.
    Print(stdout, "boardwatch-report " BOARDWATCH_REPORT_VERSION "\n");
    return 0;
  }
  Options options;
  // The error text lives only for the check and the usage message.
  if (std::string error; !ParseArguments(args, &options, &error)) {
    return UsageError(error);
  }
  return Report(options);
}
