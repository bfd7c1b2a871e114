// boardwatch-history: boardwatch's trace to its log, and its events to a
// history file, with the time of each.
#include <cstdio>
#include <string_view>

#include "history/runner.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: boardwatch-history LOG HISTORY -- COMMAND [ARG...]\n"
    "Runs COMMAND (normally boardwatch) with this program's standard input,\n"
    "appends its standard output byte for byte to LOG and one time-stamped line\n"
    "per event (start, motion-seen, motion-cleared, alarm-started, board-lost,\n"
    "switch-off, switch-on, stopped) to HISTORY, and ends with COMMAND's exit\n"
    "status (128+N after signal N). Its own failures end with 125 (usage, files),\n"
    "126 (COMMAND cannot be started) or 127 (COMMAND not found).\n";

void Print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc == 2 && first == "--help") {
    Print(stdout, kUsage);
    return 0;
  }
  if (argc == 2 && first == "--version") {
    Print(stdout, "boardwatch-history " BOARDWATCH_HISTORY_VERSION "\n");
    return 0;
  }
  if (argc < 5 || std::string_view(argv[3]) != "--") {
    Print(stderr, "boardwatch-history: expected LOG HISTORY -- COMMAND [ARG...]\n");
    Print(stderr, "Try 'boardwatch-history --help'.\n");
    return history::kFilterFailed;
  }
  history::RunConfig config;
  config.log_path = argv[1];
  config.history_path = argv[2];
  config.command.assign(argv + 4, argv + argc);
  return history::RunFiltered(config);
}
