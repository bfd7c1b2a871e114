// boardwatch-history: boardwatch's trace to its log, and its events to a
// history file, with the time of each.
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "history/answers.h"
#include "history/rotation.h"
#include "history/runner.h"
#include "platform/command_line.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: boardwatch-history [--restart] [--answers FILE] [--rotate SIZE,COUNT]\n"
    "                          [--rotate-history SIZE,COUNT] LOG HISTORY -- COMMAND [ARG...]\n"
    "       boardwatch-history --check-answers FILE\n"
    "       boardwatch-history --help | --version\n"
    "Runs COMMAND (normally boardwatch) with this program's standard input,\n"
    "appends its standard output byte for byte to LOG and one time-stamped line\n"
    "per event to HISTORY, and ends with COMMAND's exit status (128+N after\n"
    "signal N). The events: start, switch-on, switch-off, motion-seen,\n"
    "motion-cleared, alarm-started, board-lost, address-unusable, stopped,\n"
    "log-gap, history-gap. SIGUSR1 makes it reopen LOG and HISTORY by name\n"
    "(after logrotate renamed them).\n"
    "\n"
    "  --answers FILE        check FILE as --check-answers does, then give it to\n"
    "                        COMMAND as its standard input\n"
    "  --restart             run COMMAND again 1 s after each end, whatever its\n"
    "                        status, checking the answers file again first; a\n"
    "                        stop signal (Ctrl-C on Windows) ends it, and one\n"
    "                        between runs ends it at once\n"
    "  --check-answers FILE  check a board's answers file (line 1 the board's IPv4\n"
    "                        address, line 2 its UDP port, an empty line for the\n"
    "                        default) and end\n"
    "  --rotate SIZE,COUNT   once LOG has reached SIZE bytes (K, M, G: 1024, 1024^2,\n"
    "                        1024^3 of them), rename it LOG.1 at the next line end,\n"
    "                        LOG.1 LOG.2 and so on, keep COUNT (1-1000) old files\n"
    "                        and start a new LOG; e.g. 100M,8\n"
    "  --rotate-history SIZE,COUNT\n"
    "                        the same for HISTORY (not HISTORY.state); e.g. 10M,4\n"
    "  --help                show this text and end\n"
    "  --version             show the version and end\n"
    "\n"
    "Exit status: COMMAND's (with --restart: of the run a stop ended, or 128+N\n"
    "after signal N between runs), or 78 when the answers file has a mistake\n"
    "(reported as FILE:LINE: what is wrong; nothing more is run), 125 after the filter's own\n"
    "failure (usage, files, a loss of trace or events it could not record in\n"
    "HISTORY), 126 when COMMAND cannot be started, 127 when COMMAND is not found.\n";

void Print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

constexpr std::string_view kExpected =
    "expected [--restart] [--answers FILE] [--rotate SIZE,COUNT] [--rotate-history SIZE,COUNT]"
    " LOG HISTORY -- COMMAND [ARG...] or --check-answers FILE";

int UsageError(std::string_view what = kExpected) {
  Print(stderr, "boardwatch-history: " + std::string(what) + "\n");
  Print(stderr, "Try 'boardwatch-history --help'.\n");
  return history::kFilterFailed;
}

// Reports the file's first mistake and returns the status for it; 0 when
// there is none.
int CheckAnswers(const std::string& path) {
  const std::optional<history::AnswersMistake> mistake = history::CheckAnswersFile(path);
  if (!mistake) return 0;
  Print(stderr, "boardwatch-history: " + history::DescribeAnswersMistake(path, *mistake) + "\n");
  return history::kAnswersRefused;
}

// A rotation option's value into limit; false after a usage error
// (reported).
bool ReadRotation(std::string_view option, std::string_view value,
                  std::optional<history::RotationLimit>* limit) {
  *limit = history::ParseRotationLimit(value);
  if (*limit) return true;
  UsageError(std::string(option) +
             " expects SIZE,COUNT: SIZE a whole number of bytes, at least 1, with K, M or G"
             " for 1024, 1024^2 or 1024^3 of them; COUNT from 1 to " +
             std::to_string(history::kMaxRotationKeep));
  return false;
}

// Takes the options before LOG off args into config, in any order; false
// after a usage error (reported).
bool TakeOptions(std::span<char*>* args, history::RunConfig* config, bool* with_answers) {
  while (args->size() >= 2) {
    const std::string_view option = (*args)[0];
    const std::string_view value = (*args)[1];
    if (option == "--restart") {
      config->restart = true;
      *args = args->subspan(1);
      continue;
    }
    if (option == "--answers") {
      *with_answers = true;
      config->input_path = value;
    } else if (option == "--rotate") {
      if (!ReadRotation(option, value, &config->log_rotation)) return false;
    } else if (option == "--rotate-history") {
      if (!ReadRotation(option, value, &config->history_rotation)) return false;
    } else {
      break;
    }
    *args = args->subspan(2);
  }
  return true;
}

// Runs "[--restart] [--answers FILE] [--rotate SIZE,COUNT]
// [--rotate-history SIZE,COUNT] LOG HISTORY -- COMMAND [ARG...]".
int RunFiltered(std::span<char*> args) {
  history::RunConfig config;
  bool with_answers = false;
  if (!TakeOptions(&args, &config, &with_answers)) return history::kFilterFailed;
  if (args.size() < 4 || std::string_view(args[2]) != "--") return UsageError();
  if (with_answers) {
    if (const int status = CheckAnswers(config.input_path); status != 0) return status;
    // A file edited between runs is checked again: a mistake ends the
    // restarts, with the same status and message.
    config.check_before_restart = [path = config.input_path] { return CheckAnswers(path); };
  }
  config.log_path = args[0];
  config.history_path = args[1];
  config.command.assign(args.begin() + 3, args.end());
  return history::RunFiltered(config);
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> args(argv + 1, argc > 0 ? argc - 1 : 0);
  const std::string_view first = args.empty() ? "" : args[0];
  if (args.size() == 1 && platform::IsHelpArgument(first)) {
    Print(stdout, kUsage);
    return 0;
  }
  if (args.size() == 1 && first == "--version") {
    Print(stdout, "boardwatch-history " BOARDWATCH_HISTORY_VERSION "\n");
    return 0;
  }
  if (args.size() == 2 && first == "--check-answers") return CheckAnswers(args[1]);
  return RunFiltered(args);
}
