// boardwatch-boards: adds, lists and removes a Windows user's boards. Each
// board is an answers file, a log and a history under %LOCALAPPDATA%, and a
// scheduled task that runs boardwatch through boardwatch-history.
#define SECURITY_WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <security.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boards/boards.h"
#include "history/command_line.h"
#include "platform/command_line.h"
#include "tool_messages.h"

namespace {

// Print turns each LF of this text into CR LF; --help shows it and ends with status 0.
constexpr std::string_view kUsage =
    "Usage: boardwatch-boards add NAME ADDRESS PORT [--at-boot] [--hook PROGRAM]\n"
    "       boardwatch-boards list\n"
    "       boardwatch-boards remove NAME [--delete-history]\n"
    "       boardwatch-boards remove --all\n"
    "       boardwatch-boards --help | /? | --version\n"
    "Manages the boards boardwatch supervises for you. Each board has a name,\n"
    "its answers (the board's IPv4 address and UDP port) in\n"
    "%LOCALAPPDATA%\\boardwatch\\NAME.answers, boardwatch's trace in\n"
    "%LOCALAPPDATA%\\boardwatch\\logs\\NAME.log and its events (switch-on,\n"
    "motion-seen, alarm-started, board-lost, ...) in ...\\logs\\NAME.history, and a\n"
    "scheduled task boardwatch-NAME that runs boardwatch through boardwatch-history,\n"
    "started again a second after every end. The log is kept below 900 MB\n"
    "(100 MB and 8 older files), the history below 50 MB.\n"
    "\n"
    "  add NAME ADDRESS PORT  add a board and start its task: ADDRESS the board's\n"
    "                 dotted IPv4 address (no host names), PORT 1-65535 (boardwatch's\n"
    "                 defaults are 127.0.0.1 and 8888: give them if you mean them).\n"
    "                 NAME: 1-64 letters, digits, '-' and '_', not CON, PRN, AUX,\n"
    "                 NUL, COM1-COM9 or LPT1-LPT9. The task starts at each of your\n"
    "                 logons, in your session, so the alarm is heard.\n"
    "  --at-boot      start the task when the computer starts instead, whether you\n"
    "                 are logged on or not, without storing your password. Its\n"
    "                 cost: boardwatch then runs with no window and no access to\n"
    "                 network shares, and its alarm will probably not be heard.\n"
    "                 Windows lets only administrators add tasks that start at boot:\n"
    "                 run it from a command prompt started as administrator.\n"
    "  --hook PROGRAM run PROGRAM (an .exe, or a .cmd or .bat through cmd) for each\n"
    "                 of the board's events, with BOARDWATCH_EVENT, BOARDWATCH_TIME,\n"
    "                 BOARDWATCH_BOARD, BOARDWATCH_ADDRESS and BOARDWATCH_DETAILS\n"
    "                 set: a notification of your own (see README.txt). This build\n"
    "                 has no MQTT.\n"
    "  list           one line per board: its name, address:port, and its last\n"
    "                 event with its time (or \"no events yet\")\n"
    "  remove NAME    end and delete the board's task and its answers; its log and\n"
    "                 history stay unless --delete-history is given\n"
    "  remove --all   end and delete every board's task, keeping every board's\n"
    "                 answers, log and history (the uninstaller runs it; after a\n"
    "                 new install, remove NAME then add it again to restart one)\n"
    "  --help, /?     show this text and end\n"
    "  --version      show the version and end\n"
    "\n"
    "The alarm sound klaxon-short.wav is copied from this program's folder to\n"
    "C:\\tmp\\klaxon-short.wav when none is there (an existing file is kept).\n"
    "Exit status: 0 done, 1 refused or failed (the reason on standard error),\n"
    "2 wrong usage.\n";

// The exit statuses of the usage text; 0 is returned directly.
constexpr int kRefused = 1;
constexpr int kUsageStatus = 2;

constexpr std::string_view kProgram = "boardwatch-boards";
constexpr std::string_view kDataFolderName = "boardwatch";
constexpr std::string_view kSoundFile = "klaxon-short.wav";
constexpr std::string_view kSoundFolder = "C:\\tmp";
// The task's definition is written beside the answers files and deleted after schtasks has read
// it.
constexpr std::string_view kTaskFileExtension = ".task.xml";
// schtasks answers in well under a second; a minute means it hangs.
constexpr DWORD kSchtasksTimeLimitMs = 60'000;
// Room for everything schtasks says, so that it never waits on a full pipe.
constexpr DWORD kOutputPipeBytes = 65'536;
// The last line of a history, with room for a start with a long address.
constexpr DWORD kHistoryTailBytes = 4096;
// An answers file or a state file: one line or two, far shorter.
constexpr DWORD kSmallFileBytes = 1024;
// Put before the UTF-16 text so that schtasks reads it in the encoding its declaration names.
constexpr wchar_t kUtf16Bom = 0xFEFF;

// Two calls: the first measures the UTF-16 units, the second fills them. Empty text returns early,
// since a measured 0 would be indistinguishable from a failure.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// The same two-call pattern as Wide, measuring and then filling the UTF-8 bytes.
std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string narrow(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                      nullptr, nullptr);
  return narrow;
}

void Print(std::FILE* stream, std::string_view text) {
  // Line ends are converted here; main puts both streams in binary mode, so nothing converts them
  // a second time.
  const std::string lines = boards::WithCrLf(text);
  std::fwrite(lines.data(), 1, lines.size(), stream);
}

// Reports on standard error and gives status 1, so a caller may return it, or call it only to
// report and go on, as DeleteHistory does.
int Fail(std::string_view what) {
  Print(stderr, tools::ToolMessage(kProgram, what));
  return kRefused;
}

int UsageError(std::string_view what) {
  Print(stderr, tools::UsageMessage(kProgram, what));
  return kUsageStatus;
}

// The system's text for the last error, on one line.
std::string LastError() {
  // Read first, before any other call can change the thread's last error.
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER has Windows allocate the text, so the pointer's address is
  // passed in the buffer's place and LocalFree releases it.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // FirstLine drops the CR LF that system messages end with; without any text, the message falls
  // back to "error CODE".
  std::string message = length > 0 ? boards::FirstLine(Utf8({text, length})) : "";
  LocalFree(text);
  return message.empty() ? "error " + std::to_string(code) : message;
}

std::string Environment(const wchar_t* name) {
  // The first call gives the size including the terminating null, or 0 when the variable is
  // missing. The second gives the length without it, so the resize drops the null: for "C:\x", 5
  // and then 4.
  std::wstring value(GetEnvironmentVariableW(name, nullptr, 0), L'\0');
  if (value.empty()) return {};
  value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
  return Utf8(value);
}

// %LOCALAPPDATA%\boardwatch; the variable first, so that a test can point it
// elsewhere, then the known folder it normally names.
std::optional<std::string> DataFolder() {
  std::string local = Environment(L"LOCALAPPDATA");
  if (local.empty()) {
    wchar_t* known = nullptr;
    // The known folder is only asked when the variable gives nothing.
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK) {
      local = Utf8(known);
    }
    // Called whether or not the lookup succeeded, as SHGetKnownFolderPath requires.
    CoTaskMemFree(known);
  }
  if (local.empty()) return std::nullopt;
  return local + "\\" + std::string(kDataFolderName);
}

// The folder of this program, where the installer put boardwatch.exe and
// boardwatch-history.exe beside it.
std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = 0;
  // A result equal to the buffer's size means the path was cut, so the buffer doubles until the
  // path fits.
  while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
         path.size()) {
    path.resize(path.size() * 2);
  }
  path.resize(length);
  // Everything from the last backslash on is dropped: "C:\P\boardwatch-boards.exe" gives "C:\P".
  return Utf8(path.substr(0, path.rfind(L'\\')));
}

std::optional<std::string> UserName() {
  ULONG size = 0;
  // The call with no buffer fails and gives the needed size, including the null; the second call
  // gives the characters copied without it, so the resize trims.
  GetUserNameExW(NameSamCompatible, nullptr, &size);
  std::wstring name(size, L'\0');
  if (size == 0 || !GetUserNameExW(NameSamCompatible, name.data(), &size)) return std::nullopt;
  name.resize(size);
  return Utf8(name);
}

bool Exists(const std::string& path) {
  // Any attributes count, so a folder with the name exists too.
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeFolder(const std::string& path) {
  // Only the last level of the path is created, so Add makes the data folder before its logs
  // folder; an existing folder counts as made.
  return CreateDirectoryW(Wide(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Writes a file that must not exist yet.
bool WriteNewFile(const std::string& path, std::string_view bytes) {
  // CREATE_NEW fails when the file exists: add never overwrites a board's answers, and
  // RegisterTask deletes an old task file first.
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool wrote =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  CloseHandle(file);
  // A failed or short write leaves no partial file behind.
  if (!wrote) DeleteFileW(Wide(path).c_str());
  return wrote;
}

// At most the last limit bytes of a file (empty when it cannot be read);
// whole says they are all of it.
std::string ReadTail(const std::string& path, DWORD limit, bool* whole = nullptr) {
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Set before the open, so an unreadable file counts as an empty file that is whole.
  if (whole) *whole = true;
  if (file == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER size{};
  GetFileSizeEx(file, &size);
  // A 10,000-byte history with a limit of 4096 starts at 5904 and is not whole; a 300-byte one
  // starts at 0 and is whole.
  const LONGLONG start = std::max<LONGLONG>(0, size.QuadPart - limit);
  if (whole) *whole = start == 0;
  LARGE_INTEGER offset{};
  offset.QuadPart = start;
  SetFilePointerEx(file, offset, nullptr, FILE_BEGIN);
  // One read of up to limit bytes; bytes not read are cut off below.
  std::string bytes(limit, '\0');
  DWORD read = 0;
  if (!ReadFile(file, bytes.data(), limit, &read, nullptr)) read = 0;
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

// The names of the files in folder that match pattern (* and ?).
std::vector<std::string> FilesIn(const std::string& folder, std::string_view pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(Wide(folder + "\\" + std::string(pattern)).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    // Folders are left out.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      names.push_back(Utf8(found.cFileName));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // Sorted by bytes, so list shows the boards in a stable order.
  std::ranges::sort(names);
  return names;
}

// The boards: every NAME.answers of the data folder with a good name.
std::vector<std::string> BoardNames(const std::string& data_folder) {
  std::vector<std::string> names;
  for (const std::string& file :
       FilesIn(data_folder, "*" + std::string(boards::kAnswersExtension))) {
    // The extension is checked again on each returned name before it is cut off.
    if (!file.ends_with(boards::kAnswersExtension)) continue;
    std::string name = file.substr(0, file.size() - boards::kAnswersExtension.size());
    // A file whose stem breaks the name rule is not a board: it is neither listed nor has a task
    // removed by remove --all.
    if (!boards::FindNameMistake(name)) names.push_back(std::move(name));
  }
  return names;
}

struct ProgramEnd {
  DWORD status = 0;
  std::string output;  // its standard output and error
};

// Runs Windows' own schtasks (never one from the current folder) with the
// arguments, its output collected; nothing when it cannot be started.
std::optional<ProgramEnd> RunSchtasks(const std::vector<std::string>& arguments) {
  // The full path from the system folder is used, so no schtasks.exe in the current folder or on
  // PATH is run. GetSystemDirectoryW returns the length without the null, which the resize keeps.
  std::wstring system(MAX_PATH, L'\0');
  system.resize(GetSystemDirectoryW(system.data(), MAX_PATH));
  const std::wstring program = system + L"\\schtasks.exe";
  std::vector<std::string> words = {"schtasks"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // "schtasks" is added as the first word, since a program's first command-line word is its own
  // name.
  std::wstring command_line = Wide(history::WindowsCommandLine(words));

  // Inheritable, so the pipe's write end and NUL pass to the child through CreateProcessW's TRUE.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE output_read = nullptr;
  HANDLE output_write = nullptr;
  // The pipe's size lets schtasks write everything it says while this process only waits, which
  // keeps it from blocking on a full pipe.
  if (!CreatePipe(&output_read, &output_write, &inherited, kOutputPipeBytes)) return std::nullopt;
  // The read end stays with this process alone.
  SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
  // Standard input is NUL, so schtasks never waits for keyboard input.
  const HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output_write;
  startup.hStdError = output_write;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write to the command line, hence the writable buffer.
  const bool started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  // Closed here as soon as the child holds its own copies; the read end is closed on each path
  // below.
  CloseHandle(output_write);
  CloseHandle(input);
  if (!started) {
    CloseHandle(output_read);
    return std::nullopt;
  }
  ProgramEnd end;
  // After the time limit the process is ended and its end is awaited, so the exit code below is
  // the one TerminateProcess gave.
  if (WaitForSingleObject(process.hProcess, kSchtasksTimeLimitMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, &end.status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Only what is there: a process schtasks started may hold the pipe open.
  DWORD available = 0;
  // A blocking ReadFile would wait until every holder of the write end closed it; peeking first
  // reads only what is buffered.
  if (PeekNamedPipe(output_read, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    end.output.resize(available);
    DWORD read = 0;
    if (!ReadFile(output_read, end.output.data(), available, &read, nullptr)) read = 0;
    end.output.resize(read);
  }
  CloseHandle(output_read);
  return end;
}

// Runs schtasks; false after a failure, a message for the user in *error.
bool Schtasks(const std::vector<std::string>& arguments, std::string* error) {
  // Needs at least one argument, whose first word names the step in messages, such as "schtasks
  // /create failed with status 1: ERROR: Access is denied."
  const std::string what = "schtasks " + arguments.front();
  const std::optional<ProgramEnd> end = RunSchtasks(arguments);
  if (!end) {
    *error = what + " could not be started: " + LastError();
    return false;
  }
  if (end->status == 0) return true;
  const std::string said = boards::FirstLine(end->output);
  *error = what + " failed with status " + std::to_string(end->status) +
           (said.empty() ? "" : ": " + said);
  return false;
}

// Copies the alarm sound to where boardwatch plays it from, unless a file
// is there already; says what it did.
void ProvideSound(const std::string& program_folder) {
  const std::string target = std::string(kSoundFolder) + "\\" + std::string(kSoundFile);
  // An existing sound file is kept, whatever it holds.
  if (Exists(target)) return;
  const std::string source = program_folder + "\\" + std::string(kSoundFile);
  if (MakeFolder(std::string(kSoundFolder)) &&
      CopyFileW(Wide(source).c_str(), Wide(target).c_str(), TRUE)) {
    Print(stdout, "alarm sound: copied to " + target + "\n");
    return;
  }
  // A copy that fails is only reported: add still succeeds.
  Print(stdout, "alarm sound: could not copy " + source + " to " + target + " (" + LastError() +
                    "): boardwatch's alarm plays nothing until that file is there\n");
}

// Registers the board's task from its definition, written to a file for
// schtasks as UTF-16 (what its declaration names) and deleted after.
bool RegisterTask(const boards::TaskSetup& setup, std::string* error) {
  const std::string task_file =
      setup.data_folder + "\\" + setup.name + std::string(kTaskFileExtension);
  // The BOM is prepended to the UTF-16 text, and the bytes written are its units times
  // sizeof(wchar_t).
  const std::wstring text = kUtf16Bom + Wide(boards::TaskXml(setup));
  // Any file left from an earlier attempt is deleted first, since WriteNewFile refuses an existing
  // file.
  DeleteFileW(Wide(task_file).c_str());
  if (!WriteNewFile(task_file,
                    {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)})) {
    *error = "cannot write " + task_file + ": " + LastError();
    return false;
  }
  const bool registered =
      Schtasks({"/create", "/tn", boards::TaskName(setup.name), "/xml", task_file}, error);
  // Deleted whether or not schtasks registered the task.
  DeleteFileW(Wide(task_file).c_str());
  return registered;
}

// What add takes after NAME ADDRESS PORT.
struct AddOptions {
  bool at_boot = false;
  std::string hook;
};

// Reads add's options, in any order; none on a usage mistake.
std::optional<AddOptions> ReadAddOptions(std::span<const std::string> args) {
  AddOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--at-boot" && !options.at_boot) {
      options.at_boot = true;
    } else if (args[i] == "--hook" && options.hook.empty() && i + 1 < args.size() &&
               !args[i + 1].empty()) {
      options.hook = args[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// All checks come before anything is written. The answers file comes before the task, so a failed
// registration deletes it again and leaves no board; after registration, a failed /run keeps the
// board and still returns status 1.
int Add(std::string_view name, std::string_view address, std::string_view port,
        const AddOptions& options) {
  const bool at_boot = options.at_boot;
  if (const auto mistake = boards::FindNameMistake(name)) return Fail(*mistake);
  if (const auto mistake = boards::FindAnswersMistake(address, port)) return Fail(*mistake);
  const std::optional<std::string> data_folder = DataFolder();
  if (!data_folder) return Fail("cannot find the folder %LOCALAPPDATA%");
  const std::optional<std::string> user = UserName();
  if (!user) return Fail("cannot find the user's name: " + LastError());
  const boards::BoardFiles files = boards::FilesOf(*data_folder, name);
  // A board exists when its answers file does, the way BoardNames finds boards.
  if (Exists(files.answers)) {
    return Fail("a board named " + std::string(name) + " exists already (" + files.answers +
                "): remove it first, or choose another name");
  }
  const std::string logs = *data_folder + "\\" + std::string(boards::kLogsFolder);
  if (!MakeFolder(*data_folder) || !MakeFolder(logs)) {
    return Fail("cannot create " + logs + ": " + LastError());
  }
  if (!WriteNewFile(files.answers, boards::AnswersText(address, port))) {
    return Fail("cannot write " + files.answers + ": " + LastError());
  }
  const std::string program_folder = ProgramFolder();
  const boards::TaskSetup setup{std::string(name), program_folder, *data_folder, *user,
                                at_boot,           options.hook};
  const std::string task = boards::TaskName(name);
  std::string error;
  if (!RegisterTask(setup, &error)) {
    // Undoes the answers file, so no board is left without a task.
    DeleteFileW(Wide(files.answers).c_str());
    return Fail(error + (at_boot ? " (a task that starts at boot needs a command prompt"
                                   " started as administrator)"
                                 : ""));
  }
  Print(stdout, "board " + std::string(name) + " added: " + std::string(address) + ":" +
                    std::string(port) + "\nanswers: " + files.answers + "\nlog: " + files.log +
                    "\nhistory: " + files.history + "\ntask " + task + ": registered to start " +
                    (at_boot ? "at each boot, whether " + *user + " is logged on or not"
                             : "at each logon of " + *user) +
                    "\n");
  ProvideSound(program_folder);
  if (!Schtasks({"/run", "/tn", task}, &error)) {
    // The task stays registered, and the message says when it will start.
    return Fail(error + "; the board's task starts at the next " + (at_boot ? "boot" : "logon"));
  }
  // schtasks /run returning 0 is all that is known: the task's state is not.
  Print(stdout, "task " + task + ": asked to start now (schtasks /run succeeded)\n");
  return 0;
}

// Ends and deletes a board's task, when Windows knows it.
bool DeleteTask(std::string_view name, std::string* error) {
  // A failed /query is taken to mean Windows has no such task, which counts as success, so a board
  // without a task can still be removed.
  const std::string task = boards::TaskName(name);
  std::string ignored;
  if (!Schtasks({"/query", "/tn", task}, &ignored)) return true;
  Schtasks({"/end", "/tn", task}, &ignored);  // fails when it is not running
  // /f deletes without asking; only this step's failure reaches the caller.
  return Schtasks({"/delete", "/tn", task, "/f"}, error);
}

// Deletes the board's log and history files; false after a file that could
// not be deleted (reported).
bool DeleteHistory(const std::string& data_folder, std::string_view name) {
  const std::string logs = data_folder + "\\" + std::string(boards::kLogsFolder);
  bool deleted_all = true;
  // The pattern is narrowed by IsLogOrHistoryFile, so only the board's log, history, rotated
  // copies and state files are deleted.
  for (const std::string& file : FilesIn(logs, std::string(name) + ".*")) {
    if (!boards::IsLogOrHistoryFile(name, file)) continue;
    const std::string path = logs + "\\" + file;
    if (DeleteFileW(Wide(path).c_str())) {
      Print(stdout, "deleted " + path + "\n");
    } else {
      deleted_all = false;
      // Reports the failure and goes on, so every file that can be deleted is deleted; Fail's
      // status is not used here.
      Fail("cannot delete " + path + ": " + LastError());
    }
  }
  return deleted_all;
}

// Removes one board that exists; false after a failure (reported).
bool RemoveBoard(const std::string& data_folder, std::string_view name, bool delete_history) {
  const boards::BoardFiles files = boards::FilesOf(data_folder, name);
  std::string error;
  // The task goes first: when it cannot be deleted, the answers file stays and the board can still
  // be listed and removed again.
  if (!DeleteTask(name, &error)) {
    Fail("board " + std::string(name) + " kept: " + error);
    return false;
  }
  if (!DeleteFileW(Wide(files.answers).c_str())) {
    Fail("cannot delete " + files.answers + ": " + LastError());
    return false;
  }
  Print(stdout, "board " + std::string(name) + " removed: task " + boards::TaskName(name) +
                    " and " + files.answers + " deleted\n");
  if (delete_history) return DeleteHistory(data_folder, name);
  Print(stdout, "kept: " + files.log + " and " + files.history + "\n");
  return true;
}

int Remove(std::string_view name, bool delete_history) {
  // The name is checked before it becomes part of a path.
  if (const auto mistake = boards::FindNameMistake(name)) return Fail(*mistake);
  const std::optional<std::string> data_folder = DataFolder();
  if (!data_folder) return Fail("cannot find the folder %LOCALAPPDATA%");
  if (!Exists(boards::FilesOf(*data_folder, name).answers)) {
    return Fail("there is no board named " + std::string(name) +
                " ('boardwatch-boards list' shows them)");
  }
  return RemoveBoard(*data_folder, name, delete_history) ? 0 : kRefused;
}

// Ends and deletes every board's task, for an uninstall: the answers, logs
// and histories are the user's and stay.
int RemoveAll() {
  const std::optional<std::string> data_folder = DataFolder();
  if (!data_folder) return Fail("cannot find the folder %LOCALAPPDATA%");
  bool removed_all = true;
  // A failure does not stop the loop; any failure makes the status 1. No boards still print the
  // kept line and give 0.
  for (const std::string& name : BoardNames(*data_folder)) {
    std::string error;
    if (DeleteTask(name, &error)) {
      Print(stdout, "board " + name + ": task " + boards::TaskName(name) + " deleted\n");
    } else {
      removed_all = false;
      Fail("board " + name + ": " + error);
    }
  }
  Print(stdout, "kept: the answers, logs and histories in " + *data_folder + "\n");
  return removed_all ? 0 : kRefused;
}

int List() {
  const std::optional<std::string> data_folder = DataFolder();
  if (!data_folder) return Fail("cannot find the folder %LOCALAPPDATA%");
  std::vector<boards::BoardSummary> summaries;
  for (const std::string& name : BoardNames(*data_folder)) {
    const boards::BoardFiles files = boards::FilesOf(*data_folder, name);
    bool whole = true;
    // whole is set by ReadTail; a missing history reads as empty and whole.
    const std::string tail = ReadTail(files.history, kHistoryTailBytes, &whole);
    summaries.push_back({name,
                         boards::DescribeAnswers(name + std::string(boards::kAnswersExtension),
                                                 ReadTail(files.answers, kSmallFileBytes)),
                         boards::DescribeLastEvent(
                             tail, whole, ReadTail(files.history + ".state", kSmallFileBytes))});
  }
  if (summaries.empty()) {
    Print(stdout, "no boards yet: add one with boardwatch-boards add NAME ADDRESS PORT\n");
    return 0;
  }
  // Its lines already end with CR LF, so it is written directly and not through Print.
  const std::string text = boards::ListText(summaries);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// The arguments as UTF-8, whatever the console's code page.
std::vector<std::string> Arguments() {
  int count = 0;
  // Splits the wide command line as Windows does; the first word is the program and is skipped. A
  // null array gives no arguments, which Run reports as wrong usage.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide && i < count; ++i) arguments.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

int Run(std::span<const std::string> args) {
  const std::string_view command = args.empty() ? "" : std::string_view(args[0]);
  const std::size_t count = args.size();
  // Help and version are taken only as the sole argument.
  if (count == 1 && platform::IsHelpArgument(command)) {
    Print(stdout, kUsage);
    return 0;
  }
  if (count == 1 && command == "--version") {
    Print(stdout, "boardwatch-boards " BOARDWATCH_BOARDS_VERSION "\n");
    return 0;
  }
  // An add whose options cannot be read falls through to the usage message.
  if (command == "add" && count >= 4) {
    if (const std::optional<AddOptions> options = ReadAddOptions(args.subspan(4))) {
      return Add(args[1], args[2], args[3], *options);
    }
  }
  if (command == "list" && count == 1) return List();
  // Checked before remove NAME, since "--all" keeps the name rule and would otherwise be taken as
  // a board's name.
  if (command == "remove" && count == 2 && args[1] == "--all") return RemoveAll();
  if (command == "remove" && (count == 2 || (count == 3 && args[2] == "--delete-history"))) {
    // A count of 3 means --delete-history was given.
    return Remove(args[1], count == 3);
  }
  return UsageError(
      "expected add NAME ADDRESS PORT [--at-boot] [--hook PROGRAM], list, remove NAME"
      " [--delete-history] or"
      " remove --all");
}

}  // namespace

int main() {
  // The program writes its own CR LF; text mode would make them CR CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  // stderr gets the same binary mode, since Fail and UsageError print their own CR LF too.
  _setmode(_fileno(stderr), _O_BINARY);
  // Run's result becomes the exit status: 0, 1 or 2.
  return Run(Arguments());
}
