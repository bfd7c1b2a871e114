// boardwatch-history: boardwatch's trace to its log, and its events to a
// history file, with the time of each.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "history/answers.h"
#include "history/hook.h"
#include "history/mqtt.h"
#include "history/notices.h"
#include "history/rotation.h"
#include "history/runner.h"
#include "platform/command_line.h"
#include "tool_messages.h"

namespace {

using tools::Print;

// The help text is printed in three pieces, this one, then history::kMqttUsage (the build's MQTT
// options, empty or not), then kUsageEnd, so the notice options of the build sit between the
// common ones and --help.
constexpr std::string_view kUsage =
    "Usage: boardwatch-history [--restart] [--answers FILE] [--rotate SIZE,COUNT]\n"
    "                          [--rotate-history SIZE,COUNT] [NOTICE OPTIONS]\n"
    "                          LOG HISTORY -- COMMAND [ARG...]\n"
    "       boardwatch-history --check-answers FILE\n"
    "       boardwatch-history --help | --version\n"
    "Runs COMMAND (normally boardwatch) with this program's standard input,\n"
    "appends its standard output byte for byte to LOG and one time-stamped line\n"
    "per event to HISTORY, and ends with COMMAND's exit status (128+N after\n"
    "signal N). The events: start, switch-on, switch-off, motion-seen,\n"
    "motion-cleared, alarm-started, board-lost, address-unusable, stopped,\n"
    "answers-unusable, and the gap lines log-gap, history-gap, mqtt-gap,\n"
    "hook-gap, notice-gap (what could not be kept). SIGUSR1 makes it reopen LOG\n"
    "and HISTORY by name (after logrotate renamed them).\n"
    "\n"
    "  --answers FILE        check FILE as --check-answers does, then give it to\n"
    "                        COMMAND as its standard input\n"
    "  --restart             run COMMAND again 1 s after each end, whatever its\n"
    "                        status, checking the answers file again first (when\n"
    "                        it has gone missing or wrong: answers-unusable, and\n"
    "                        the next run once it is right); a stop signal (Ctrl-C\n"
    "                        on Windows) ends it, and one between runs ends it at\n"
    "                        once\n"
    "  --check-answers FILE  check a board's answers file, a regular file (line 1\n"
    "                        the board's IPv4 address, line 2 its UDP port, an\n"
    "                        empty line for the default) and end\n"
    "  --rotate SIZE,COUNT   once LOG has reached SIZE bytes (K, M, G: 1024, 1024^2,\n"
    "                        1024^3 of them), rename it LOG.1 at the next line end,\n"
    "                        LOG.1 LOG.2 and so on, keep COUNT (1-1000) old files\n"
    "                        and start a new LOG; e.g. 100M,8\n"
    "  --rotate-history SIZE,COUNT\n"
    "                        the same for HISTORY (not HISTORY.state); e.g. 10M,4\n"
    "\n"
    "Notices: each event also goes, as it happens, to a program of your own\n"
    "and, where this build has it, to an MQTT broker. A lost board is announced\n"
    "there only once it has not been reached for the grace period; shorter\n"
    "losses are counted. Neither ever holds up boardwatch or the files. Notices\n"
    "not delivered when the filter ends count in its mqtt-gap or hook-gap line.\n"
    "  --board NAME          the board's name in notices (default: HISTORY's\n"
    "                        file name without its extension)\n"
    "  --grace SECONDS       how long a board may go unreached before it is\n"
    "                        announced lost (1-3600, default 10)\n"
    "  --hook PROGRAM        runs PROGRAM, one at a time, for each event, with\n"
    "                        BOARDWATCH_EVENT, BOARDWATCH_TIME, BOARDWATCH_BOARD,\n"
    "                        BOARDWATCH_ADDRESS and BOARDWATCH_DETAILS set\n"
    "  --hook-time-limit SECONDS\n"
    "                        ends a hook, and everything it started, still\n"
    "                        running after this (1-3600, default 10)\n";

// After the notice options of the build (see mqtt.h).
constexpr std::string_view kUsageEnd =
    "\n"
    "  --help                show this text and end\n"
    "  --version             show the version and end\n"
    "\n"
    "Exit status: COMMAND's (with --restart: of the run a stop ended, or 128+N\n"
    "after signal N between runs), or 78 when the answers file has a mistake\n"
    "at the start (reported as FILE:LINE: what is wrong; nothing is run), 125\n"
    "after the filter's own failure (usage, files, a loss of trace or events it\n"
    "could not record in HISTORY), 126 when COMMAND cannot be started, 127 when\n"
    "COMMAND is not found.\n";

// The name put before every usage and tool message this program writes to standard error.
constexpr std::string_view kProgram = "boardwatch-history";

// The usage message used when no more specific one is given, as after a missing "--" or too few
// words.
constexpr std::string_view kExpected =
    "expected [--restart] [--answers FILE] [--rotate SIZE,COUNT] [--rotate-history SIZE,COUNT]"
    " [NOTICE OPTIONS] LOG HISTORY -- COMMAND [ARG...] or --check-answers FILE";

// Prints the usage message and returns kFilterFailed, so RunFiltered can return it directly;
// callers that answer with a bool drop the status.
int UsageError(std::string_view what = kExpected) {
  Print(stderr, tools::UsageMessage(kProgram, what));
  return history::kFilterFailed;
}

// Reports the file's first mistake and returns the status for it; 0 when
// there is none.
int CheckAnswers(const std::string& path) {
  // No mistake means the file passed: status 0, and nothing is printed.
  const std::optional<history::AnswersMistake> mistake = history::CheckAnswersFile(path);
  if (!mistake) return 0;
  Print(stderr, tools::ToolMessage(kProgram, history::DescribeAnswersMistake(path, *mistake)));
  return history::kAnswersRefused;
}

// A rotation option's value into limit; false after a usage error
// (reported).
bool ReadRotation(std::string_view option, std::string_view value,
                  std::optional<history::RotationLimit>* limit) {
  *limit = history::ParseRotationLimit(value);
  // ParseRotationLimit's result is stored in *limit before the test, so an empty optional is left
  // there after a bad value.
  if (*limit) return true;
  // The bound on COUNT comes from kMaxRotationKeep, so this message follows it if it changes.
  UsageError(std::string(option) +
             " expects SIZE,COUNT: SIZE a whole number of bytes, at least 1, with K, M or G"
             " for 1024, 1024^2 or 1024^3 of them; COUNT from 1 to " +
             std::to_string(history::kMaxRotationKeep));
  return false;
}

// The options of notices, as given.
struct NoticeOptions {
  std::string board;  // empty: from HISTORY's name
  std::chrono::seconds grace = history::kDefaultGrace;
  history::HookConfig hook;  // no program: no hook
  history::MqttConfig mqtt;  // no URL: no MQTT
};

// The upper bound shared by --grace and --hook-time-limit; the help text's 1-3600 gives the same
// number.
constexpr std::chrono::seconds kMaxSeconds{3600};

// A whole number of seconds from 1 to kMaxSeconds into seconds; false after
// a usage error (reported).
bool ReadSeconds(std::string_view option, std::string_view value, std::chrono::seconds* seconds) {
  long long number = 0;
  // The value must be digits only and used to its end: "10s" stops at 's' and fails, "+5" and " 5"
  // fail because from_chars takes no sign or blank, "0" fails the lower bound, and a value too
  // large for long long fails with an error code.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error == std::errc() && end == value.data() + value.size() && number >= 1 &&
      number <= kMaxSeconds.count()) {
    *seconds = std::chrono::seconds(number);
    return true;
  }
  UsageError(std::string(option) + " expects a whole number of seconds from 1 to " +
             std::to_string(kMaxSeconds.count()));
  return false;
}

// Takes one notice option and its value into notices: nothing when option
// is none of them, false after a usage error (reported).
std::optional<bool> TakeNoticeOption(std::string_view option, std::string_view value,
                                     NoticeOptions* notices) {
  // The options whose value is taken as given fall through to the final return true; only the two
  // seconds options can fail.
  if (option == "--board") {
    notices->board = value;
  } else if (option == "--grace") {
    return ReadSeconds(option, value, &notices->grace);
  } else if (option == "--hook") {
    notices->hook.program = value;
  } else if (option == "--hook-time-limit") {
    std::chrono::seconds limit{};
    if (!ReadSeconds(option, value, &limit)) return false;
    notices->hook.time_limit = limit;
  } else if (option == "--mqtt") {
    notices->mqtt.url = value;
  } else if (option == "--mqtt-credentials") {
    notices->mqtt.credentials_file = value;
  } else if (option == "--mqtt-ca") {
    notices->mqtt.ca_file = value;
  } else if (option == "--mqtt-prefix") {
    notices->mqtt.discovery_prefix = value;
  } else if (option == "--mqtt-host") {
    notices->mqtt.host_id = value;
  } else {
    // No value tells TakeOptions that option is not a notice option, so it ends the options there
    // instead of failing.
    return std::nullopt;
  }
  return true;
}

// The board's name from the history's path: its file name without the
// extension.
std::string BoardName(const std::string& history_path) {
  // For example "/var/log/kitchen.history" gives "kitchen", and "a.b.c" gives "a.b": only the last
  // extension is removed.
  return std::filesystem::path(history_path).stem().string();
}

// The dispatcher of the notices asked for; none when there are none. An
// outlet that cannot be made is reported and left out: supervision and the
// history go on without it.
std::unique_ptr<history::Dispatcher> MakeNotices(NoticeOptions options,
                                                 const std::string& history_path) {
  // The board name is settled first because it is copied into both the hook's and the MQTT
  // configuration below.
  if (options.board.empty()) options.board = BoardName(history_path);
  std::vector<std::unique_ptr<history::Outlet>> outlets;
  if (!options.hook.program.empty()) {
    options.hook.board = options.board;
    outlets.push_back(history::MakeHookOutlet(options.hook));
  }
  if (!options.mqtt.url.empty()) {
    options.mqtt.board = options.board;
    // Without --mqtt-host, the PC's host name, or "localhost" when it has none.
    if (options.mqtt.host_id.empty()) options.mqtt.host_id = history::DefaultMqttHostId();
    options.mqtt.version = BOARDWATCH_HISTORY_VERSION;
    std::string error;
    // On failure the outlet is left out and error holds the reason, printed with the program's
    // name; the other outlets still go into the dispatcher.
    if (std::unique_ptr<history::Outlet> mqtt = history::MakeMqttOutlet(options.mqtt, &error)) {
      outlets.push_back(std::move(mqtt));
    } else {
      Print(stderr, tools::ToolMessage(kProgram, error));
    }
  }
  // No outlet means config.notices stays null and RunFiltered gets no dispatcher at all.
  if (outlets.empty()) return nullptr;
  return std::make_unique<history::Dispatcher>(options.grace, std::move(outlets));
}

// Takes the options before LOG off args into config, in any order; false
// after a usage error (reported).
bool TakeOptions(std::span<char*>* args, history::RunConfig* config, bool* with_answers,
                 NoticeOptions* notices) {
  // Every option but --restart takes a value, so the loop needs two words; it ends no later than
  // LOG, which always has HISTORY after it. For example "--restart --rotate 100M,8 log hist --
  // cmd" drops one word, then two, then stops at "log".
  while (args->size() >= 2) {
    const std::string_view option = (*args)[0];
    const std::string_view value = (*args)[1];
    // --restart has no value: only one word is taken off.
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
    } else if (const std::optional<bool> taken = TakeNoticeOption(option, value, notices)) {
      if (!*taken) return false;
    } else {
      // Any other word, an unknown option too, ends the options and is taken as LOG; the check for
      // "--" after HISTORY then decides whether the line is usable.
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
  NoticeOptions notice_options;
  if (!TakeOptions(&args, &config, &with_answers, &notice_options)) {
    return history::kFilterFailed;
  }
  // What is left must be LOG, HISTORY, "--" and at least one word of COMMAND.
  if (args.size() < 4 || std::string_view(args[2]) != "--") return UsageError();
  if (with_answers) {
    // The answers file is checked once before anything runs, so a mistake at the start ends the
    // program with kAnswersRefused and no COMMAND is started.
    if (const int status = CheckAnswers(config.input_path); status != 0) return status;
    // A file edited between runs is checked again: a mistake holds the runs
    // back until it is mended (an editor that saves by renaming, a file
    // written half), without ending the supervision.
    config.check_before_restart = [path = config.input_path]() -> std::optional<std::string> {
      // The lambda holds its own copy of the path; it gives no value when the file is right and a
      // reason when it is not.
      const std::optional<history::AnswersMistake> mistake = history::CheckAnswersFile(path);
      if (!mistake) return std::nullopt;
      return history::AnswersMistakeReason(*mistake);
    };
  }
  config.log_path = args[0];
  config.history_path = args[1];
  // COMMAND and its arguments are every word after "--".
  config.command.assign(args.begin() + 3, args.end());
  // config.notices is a plain pointer to this dispatcher, so notices must outlive the call to
  // history::RunFiltered below; it is destroyed as this function returns.
  const std::unique_ptr<history::Dispatcher> notices =
      MakeNotices(std::move(notice_options), config.history_path);
  config.notices = notices.get();
  return history::RunFiltered(config);
}

}  // namespace

int main(int argc, char** argv) {
  // argc can be 0, in which case argv + 1 is not used and args is empty.
  const std::span<char*> args(argv + 1, argc > 0 ? argc - 1 : 0);
  const std::string_view first = args.empty() ? "" : args[0];
  // --help and --version count only alone; with other words they go to RunFiltered and are handled
  // as the filter's arguments.
  if (args.size() == 1 && platform::IsHelpArgument(first)) {
    Print(stdout, std::string(kUsage) + std::string(history::kMqttUsage) + std::string(kUsageEnd));
    return 0;
  }
  if (args.size() == 1 && first == "--version") {
    // The version macro is joined to the literals at compile time, so it must expand to a string
    // literal.
    Print(stdout, "boardwatch-history " BOARDWATCH_HISTORY_VERSION "\n");
    return 0;
  }
  // --check-answers with exactly one file ends with that check's status; with any other number of
  // words it goes to RunFiltered.
  if (args.size() == 2 && first == "--check-answers") return CheckAnswers(args[1]);
  return RunFiltered(args);
}
