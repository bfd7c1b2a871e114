// The boards of one Windows user: what boardwatch-boards writes and shows,
// as text. Portable: no OS calls, so it is tested everywhere; main.cc does
// the Windows part (folders, files, schtasks).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boards {

inline constexpr std::size_t kMaxNameLength = 64;

inline constexpr std::string_view kNameRule =
    "a board's name is 1-64 letters (A-Z, a-z), digits, '-' and '_', and not a Windows device"
    " name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)";

// What is wrong with a board's name, or nothing. The name becomes part of
// file and task names, so it holds only characters every one of them takes.
std::optional<std::string> FindNameMistake(std::string_view name);

// What is wrong with the two answers for add (each named ADDRESS or PORT in
// the text), or nothing. Unlike the answers file, add takes no empty answer:
// a board's address and port are written out.
std::optional<std::string> FindAnswersMistake(std::string_view address, std::string_view port);

// The answers file's content: the address and the port, each on its line.
std::string AnswersText(std::string_view address, std::string_view port);

// What list shows for an answers file: "ADDRESS:PORT", boardwatch's default
// for an empty answer, or the file's mistake as "FILE:LINE: what".
std::string DescribeAnswers(std::string_view file_name, std::string_view text);

// Where a board's files are, under the user's data folder.
struct BoardFiles {
  std::string answers;  // FOLDER\NAME.answers
  std::string log;      // FOLDER\logs\NAME.log
  std::string history;  // FOLDER\logs\NAME.history
};
BoardFiles FilesOf(std::string_view data_folder, std::string_view name);

inline constexpr std::string_view kAnswersExtension = ".answers";
inline constexpr std::string_view kLogsFolder = "logs";

// Whether a file of the logs folder belongs to the board's log or history:
// NAME.log, NAME.history, their rotated copies (.1, .2, ...) and the
// history's state file (with its temporary copy). Case does not matter, as
// on Windows' file systems.
bool IsLogOrHistoryFile(std::string_view name, std::string_view file_name);

// The scheduled task of a board.
std::string TaskName(std::string_view name);

struct TaskSetup {
  std::string name;
  std::string program_folder;  // where boardwatch.exe and boardwatch-history.exe are
  std::string data_folder;     // %LOCALAPPDATA%\boardwatch
  std::string user;            // DOMAIN\user, the task's account
  bool at_boot = false;
  std::string hook;  // a program run for each event (boardwatch-history --hook); empty: none
};

// The program and arguments the task runs: boardwatch through the history
// filter, started again after every end, its files rotated, with the hook
// when there is one.
std::vector<std::string> TaskCommand(const TaskSetup& setup);

// The task's definition for `schtasks /create /xml` (UTF-8 here, CR LF line
// ends; written to the file as UTF-16, which its declaration names). At
// logon: in the user's session, so the alarm is heard. At boot: whether the
// user is logged on or not, without a stored password (S4U).
std::string TaskXml(const TaskSetup& setup);

// Text with &, <, >, " and ' as XML's entities.
std::string XmlEscaped(std::string_view text);

// The board's last event as list shows it ("WORD[ DETAILS] at TIME"): the
// last complete line of the history's tail that is not a gap line, else the
// state file's line, else "no events yet". tail_is_whole says the tail
// starts at the history's beginning (its first line is complete).
std::string DescribeLastEvent(std::string_view history_tail, bool tail_is_whole,
                              std::string_view state_text);

struct BoardSummary {
  std::string name;
  std::string answers;     // from DescribeAnswers
  std::string last_event;  // from DescribeLastEvent
};

// list's output: one CR LF line per board, its columns aligned.
std::string ListText(const std::vector<BoardSummary>& boards);

// LF line ends as CR LF, as Windows programs write them.
std::string WithCrLf(std::string_view text);

// The first line of a program's output that holds more than blanks, cut to
// a length a one-line message can carry, control bytes as '?'.
std::string FirstLine(std::string_view output);

}  // namespace boards
