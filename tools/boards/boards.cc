/*
 * Holds the rules and text builders for the board manager: it checks board names and the address
 * and port answers, names each board's answers, log and history files, and builds the scheduled
 * task's command line and XML. It also turns the end of a history file, or the state text when the
 * history holds no event, into a board's last event, and lays the boards out as aligned list
 * lines. Anonymous helpers split text into lines, compare without case and make text printable.
 * The answers checks lean on the history library's own answers parser, so what is accepted here
 * matches what it will later read.
 */
#include "boards/boards.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "history/answers.h"
#include "history/command_line.h"

namespace boards {
namespace {

// TaskName puts this in front of the board name.
constexpr std::string_view kTaskPrefix = "boardwatch-";
constexpr std::string_view kDefaultAddress = "127.0.0.1";
constexpr std::string_view kDefaultPort = "8888";
constexpr std::string_view kHistoryProgram = "boardwatch-history.exe";
constexpr std::string_view kBoardwatchProgram = "boardwatch.exe";
// Passed as given after --rotate; kHistoryRotation goes after --rotate-history.
constexpr std::string_view kLogRotation = "100M,8";
constexpr std::string_view kHistoryRotation = "10M,4";
// Given by DescribeLastEvent when neither the history tail nor the state text holds an event line.
constexpr std::string_view kNoEvents = "no events yet";
constexpr std::string_view kColumnGap = "  ";
// A list line stays readable; the filter's longest lines (a start with a
// very long address) are cut.
constexpr std::size_t kMaxEventLength = 200;
// FirstLine cuts its line to this length.
constexpr std::size_t kMaxMessageLength = 200;

// Reserved by Windows in every folder, with any extension.
constexpr std::array<std::string_view, 4> kDeviceNames = {"CON", "PRN", "AUX", "NUL"};
// Reserved only with a digit 1 to 9 after them, such as COM1 or LPT9; COM0 and COM10 are not
// matched.
constexpr std::array<std::string_view, 2> kNumberedDeviceNames = {"COM", "LPT"};

// The answers in the order of the answers file's lines.
constexpr std::array<std::string_view, 2> kAnswerNames = {"ADDRESS", "PORT"};

// Events the filter writes about its own losses, not about the board.
constexpr std::array<std::string_view, 2> kGapWords = {"log-gap", "history-gap"};

// The cast to unsigned char keeps toupper defined for bytes above 0x7f.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Only the part before the first dot counts, without case: "nul.txt" and "com1.log" are device
// names, "null" is not.
bool IsDeviceName(std::string_view name) {
  const std::string base = Upper(name.substr(0, name.find('.')));
  if (std::ranges::find(kDeviceNames, base) != kDeviceNames.end()) return true;
  return base.size() == 4 && base[3] >= '1' && base[3] <= '9' &&
         std::ranges::find(kNumberedDeviceNames, std::string_view(base).substr(0, 3)) !=
             kNumberedDeviceNames.end();
}

std::string Join(std::string_view folder, std::string_view entry) {
  return std::string(folder) + "\\" + std::string(entry);
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// What follows a log's or history's own name in its other files.
bool IsLogOrHistorySuffix(std::string_view suffix) {
  // An empty suffix is the log or history file itself.
  if (suffix.empty()) return true;
  if (EqualIgnoringCase(suffix, ".state") || EqualIgnoringCase(suffix, ".state.tmp")) return true;
  // ".3" matches, while "." alone does not, since IsDigits rejects empty text.
  return suffix.front() == '.' && IsDigits(suffix.substr(1));
}

// Control bytes and DEL become '?', bytes of 0x80 and up are kept, and a cut text gets "..." after
// the limit, so the result can be three characters longer than limit.
std::string Printable(std::string_view text, std::size_t limit) {
  std::string printable(text.substr(0, limit));
  for (char& c : printable) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7f) c = '?';
  }
  if (text.size() > limit) printable.append("...");
  return printable;
}

// Splits on LF and drops one CR before it; a final line without LF is kept, a final LF adds no
// empty line, and "a\n\nb" gives "a", "", "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// The complete lines of a history tail: the last only with its line end,
// the first only when the tail starts at the file's beginning.
std::vector<std::string_view> CompleteLines(std::string_view tail, bool tail_is_whole) {
  // A tail cut from the middle may start inside a line, so everything through the first LF goes;
  // with no LF at all nothing is left.
  if (!tail_is_whole) {
    const std::size_t first_end = tail.find('\n');
    tail.remove_prefix(first_end == std::string_view::npos ? tail.size() : first_end + 1);
  }
  // The line after the last LF may still be being written, so it is dropped: "x\n12 start\n13 st",
  // not whole, leaves only "12 start".
  tail = tail.substr(0, tail.rfind('\n') == std::string_view::npos ? 0 : tail.rfind('\n') + 1);
  return Lines(tail);
}

// The word is what follows the first blank up to the next one; "12:00  x", with two blanks, has an
// empty word and is no event, and "12:00 log-gap 3" is the filter's own note.
bool IsEventLine(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view rest = line.substr(blank + 1);
  const std::string_view word = rest.substr(0, rest.find(' '));
  return !word.empty() && std::ranges::find(kGapWords, word) == kGapWords.end();
}

// "TIME WORD[ DETAILS]" as "WORD[ DETAILS] at TIME".
std::string EventAndTime(std::string_view line) {
  // Only called on event lines, so the blank exists; time and event are each cut to
  // kMaxEventLength on their own.
  const std::size_t blank = line.find(' ');
  return Printable(line.substr(blank + 1), kMaxEventLength) + " at " +
         Printable(line.substr(0, blank), kMaxEventLength);
}

std::string Padded(std::string_view text, std::size_t width) {
  std::string padded(text);
  // Pads with blanks to width but never shortens a longer text.
  padded.resize(std::max(width, text.size()), ' ');
  return padded;
}

}  // namespace

std::optional<std::string> FindNameMistake(std::string_view name) {
  // The checks run in order (length, then device name, then characters), so only the first mistake
  // found is reported.
  if (name.empty() || name.size() > kMaxNameLength) {
    return "the name is " + std::to_string(name.size()) +
           " characters long: " + std::string(kNameRule);
  }
  // Needed apart from the character check, since "NUL" or "COM1" are made of allowed characters.
  if (IsDeviceName(name)) return "the name is a device name: " + std::string(kNameRule);
  if (!std::ranges::all_of(name, IsNameCharacter)) {
    return "the name holds other characters: " + std::string(kNameRule);
  }
  return std::nullopt;
}

std::optional<std::string> FindAnswersMistake(std::string_view address, std::string_view port) {
  const std::array<std::string_view, 2> answers = {address, port};
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // A line end would move the answers to other lines of the file.
    if (answers[i].empty() || answers[i].find('\n') != std::string_view::npos) {
      // The address is checked before the port, so an empty port is reported only when the address
      // is fine.
      return std::string(kAnswerNames[i]) + ": " +
             (answers[i].empty()
                  ? "empty: give it in full (boardwatch's defaults are " +
                        std::string(kDefaultAddress) + " and " + std::string(kDefaultPort) + ")"
                  : std::string("a line end in the answer"));
    }
  }
  const std::optional<history::AnswersMistake> mistake =
      history::FindAnswersMistake(AnswersText(address, port));
  if (!mistake) return std::nullopt;
  const std::size_t which = std::clamp(mistake->line, 1, 2) - 1;
  return history::DescribeAnswersMistake(kAnswerNames[which], {0, mistake->what});
}

std::string AnswersText(std::string_view address, std::string_view port) {
  // Each answer is followed by CR LF, in kAnswerNames order.
  return std::string(address) + "\r\n" + std::string(port) + "\r\n";
}

std::string DescribeAnswers(std::string_view file_name, std::string_view text) {
  // A text the history library rejects is described by file name instead of as an address.
  if (const auto mistake = history::FindAnswersMistake(text)) {
    return history::DescribeAnswersMistake(file_name, *mistake);
  }
  std::vector<std::string_view> lines = Lines(text);
  lines.resize(kAnswerNames.size());
  return std::string(lines[0].empty() ? kDefaultAddress : lines[0]) + ":" +
         std::string(lines[1].empty() ? kDefaultPort : lines[1]);
}

BoardFiles FilesOf(std::string_view data_folder, std::string_view name) {
  // The answers file lies in the data folder itself, the log and history in its kLogsFolder
  // folder.
  const std::string logs = Join(data_folder, kLogsFolder);
  const std::string base(name);
  return {Join(data_folder, base + std::string(kAnswersExtension)), Join(logs, base + ".log"),
          Join(logs, base + ".history")};
}

bool IsLogOrHistoryFile(std::string_view name, std::string_view file_name) {
  // The file name must be longer than the name and start with it, without case.
  if (file_name.size() <= name.size() ||
      !EqualIgnoringCase(file_name.substr(0, name.size()), name)) {
    return false;
  }
  const std::string_view rest = file_name.substr(name.size());
  // For name "lab": "LAB.log", "lab.log.2" and "lab.history.state.tmp" match, "lab.logx" does not,
  // and "lab2.log" fails because its rest is "2.log".
  for (const std::string_view kind : {std::string_view(".log"), std::string_view(".history")}) {
    if (rest.size() >= kind.size() && EqualIgnoringCase(rest.substr(0, kind.size()), kind) &&
        IsLogOrHistorySuffix(rest.substr(kind.size()))) {
      return true;
    }
  }
  return false;
}

std::string TaskName(std::string_view name) { return std::string(kTaskPrefix) + std::string(name); }

std::vector<std::string> TaskCommand(const TaskSetup& setup) {
  const BoardFiles files = FilesOf(setup.data_folder, setup.name);
  // The history program's options and answers file come first, then the optional hook, the log and
  // history paths, and after "--" the boardwatch program it runs.
  std::vector<std::string> command = {Join(setup.program_folder, kHistoryProgram),
                                      "--restart",
                                      "--rotate",
                                      std::string(kLogRotation),
                                      "--rotate-history",
                                      std::string(kHistoryRotation),
                                      "--answers",
                                      files.answers};
  // The hook option is left out whole when no hook is given.
  if (!setup.hook.empty()) command.insert(command.end(), {"--hook", setup.hook});
  command.insert(command.end(),
                 {files.log, files.history, "--", Join(setup.program_folder, kBoardwatchProgram)});
  return command;
}

std::string XmlEscaped(std::string_view text) {
  // Only these five characters change; every other byte, control bytes included, is copied as it
  // is.
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped.append("&amp;");
        break;
      case '<':
        escaped.append("&lt;");
        break;
      case '>':
        escaped.append("&gt;");
        break;
      case '"':
        escaped.append("&quot;");
        break;
      case '\'':
        escaped.append("&apos;");
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

std::string TaskXml(const TaskSetup& setup) {
  const std::vector<std::string> command = TaskCommand(setup);
  // The program path alone becomes Command and the rest become Arguments, each quoted for Windows
  // first and XML-escaped after.
  const std::string program = history::WindowsCommandLine({command.front()});
  const std::string arguments =
      history::WindowsCommandLine(std::vector<std::string>(command.begin() + 1, command.end()));
  const std::string user = XmlEscaped(setup.user);
  // A boot trigger names no user; a logon trigger names the same user as the principal.
  const std::string trigger = setup.at_boot ? "    <BootTrigger>\n"
                                              "      <Enabled>true</Enabled>\n"
                                              "    </BootTrigger>\n"
                                            : "    <LogonTrigger>\n"
                                              "      <Enabled>true</Enabled>\n"
                                              "      <UserId>" +
                                                  user +
                                                  "</UserId>\n"
                                                  "    </LogonTrigger>\n";
  // S4U for a task started at boot, InteractiveToken for one started at logon.
  const std::string logon_type = setup.at_boot ? "S4U" : "InteractiveToken";
  // The template is written with LF and every LF is turned into CR LF at once.
  return WithCrLf(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      "  <RegistrationInfo>\n"
      "    <Description>Supervises the board " +
      setup.name + " with boardwatch (added by boardwatch-boards).</Description>\n" +
      "  </RegistrationInfo>\n"
      "  <Triggers>\n" +
      trigger +
      "  </Triggers>\n"
      "  <Principals>\n"
      "    <Principal id=\"Author\">\n"
      "      <UserId>" +
      user +
      "</UserId>\n"
      "      <LogonType>" +
      logon_type +
      "</LogonType>\n"
      "      <RunLevel>LeastPrivilege</RunLevel>\n"
      "    </Principal>\n"
      "  </Principals>\n"
      "  <Settings>\n"
      "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
      "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
      "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
      "    <AllowHardTerminate>true</AllowHardTerminate>\n"
      "    <StartWhenAvailable>true</StartWhenAvailable>\n"
      "    <IdleSettings>\n"
      "      <StopOnIdleEnd>false</StopOnIdleEnd>\n"
      "      <RestartOnIdle>false</RestartOnIdle>\n"
      "    </IdleSettings>\n"
      "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
      "    <Enabled>true</Enabled>\n"
      "    <Hidden>false</Hidden>\n"
      "    <RunOnlyIfIdle>false</RunOnlyIfIdle>\n"
      "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
      "    <RestartOnFailure>\n"
      "      <Interval>PT1M</Interval>\n"
      "      <Count>999</Count>\n"
      "    </RestartOnFailure>\n"
      "  </Settings>\n"
      "  <Actions Context=\"Author\">\n"
      "    <Exec>\n"
      "      <Command>" +
      XmlEscaped(program) +
      "</Command>\n"
      "      <Arguments>" +
      XmlEscaped(arguments) +
      "</Arguments>\n"
      "      <WorkingDirectory>" +
      XmlEscaped(setup.data_folder) +
      "</WorkingDirectory>\n"
      "    </Exec>\n"
      "  </Actions>\n"
      "</Task>\n");
}

std::string DescribeLastEvent(std::string_view history_tail, bool tail_is_whole,
                              std::string_view state_text) {
  // Newest event first: the history's complete lines are searched from the end, then the state
  // text's first line, then kNoEvents.
  const std::vector<std::string_view> lines = CompleteLines(history_tail, tail_is_whole);
  const auto last = std::ranges::find_if(lines.rbegin(), lines.rend(), IsEventLine);
  if (last != lines.rend()) return EventAndTime(*last);
  const std::vector<std::string_view> state = Lines(state_text);
  if (!state.empty() && IsEventLine(state.front())) return EventAndTime(state.front());
  return std::string(kNoEvents);
}

std::string ListText(const std::vector<BoardSummary>& boards) {
  // Both widths come from the longest name and the longest answers, so the columns line up; the
  // last event is not padded.
  std::size_t name_width = 0;
  std::size_t answers_width = 0;
  for (const BoardSummary& board : boards) {
    name_width = std::max(name_width, board.name.size());
    answers_width = std::max(answers_width, board.answers.size());
  }
  std::string text;
  for (const BoardSummary& board : boards) {
    text.append(Padded(board.name, name_width))
        .append(kColumnGap)
        .append(Padded(board.answers, answers_width))
        .append(kColumnGap)
        .append(board.last_event)
        .append("\r\n");
  }
  return text;
}

std::string WithCrLf(std::string_view text) {
  std::string converted;
  for (const char c : text) {
    // A CR goes before every LF, even one that already has a CR, so "\r\n" becomes "\r\r\n".
    if (c == '\n') converted.push_back('\r');
    converted.push_back(c);
  }
  return converted;
}

std::string FirstLine(std::string_view output) {
  for (const std::string_view line : Lines(output)) {
    // Lines of only blanks and tabs are skipped; with none left the result is empty.
    if (line.find_first_not_of(" \t") != std::string_view::npos) {
      return Printable(line, kMaxMessageLength);
    }
  }
  return "";
}

}  // namespace boards
