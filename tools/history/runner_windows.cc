// The filter on Windows: the command runs as a child in a job object that
// ends it with the filter, its standard output on an anonymous pipe; the
// main thread copies the pipe to the log until the child and everything it
// started have closed the pipe, then waits for the child's status. A console
// control event (Ctrl-C, Ctrl-Break, a closed console) reaches the child
// itself, which shares the console; the filter only notes it, so the run is
// recorded as stopped, and ends the restarts. Windows has no reopen signal:
// the files are opened again by name when the filter starts and after each
// of its own rotations.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/command_line.h"
#include "history/events.h"
#include "history/history_keeper.h"
#include "history/rotation.h"
#include "history/runner.h"
#include "history/windows_text.h"

namespace history {
namespace {

constexpr DWORD kReadChunk = 64 * 1024;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// After a console close, log-off or shutdown Windows ends the filter once
// its handler returns (or after about 5 s): the handler waits this long at
// most for the history to be written.
constexpr DWORD kCloseGraceMs = 4000;
// How long a run's end waits for a console control event's handler that may
// still be on its way (see Filter::StopCameForEnd).
constexpr DWORD kLateControlMs = 500;
// FILETIME counts 100 ns steps.
constexpr long long kFileTimeStepsPerSecond = 10'000'000;

// One line on standard error, "boardwatch-history: what".
void Say(const std::string& what) {
  const std::string text = "boardwatch-history: " + what + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void Report(const std::string& what, DWORD error) { Say(what + ": " + ErrorText(error)); }

long long Steps(const FILETIME& time) {
  return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

// The local time now, with its offset from UTC at this moment (daylight
// saving included), from the time-zone settings.
LocalTime Now() {
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  SYSTEMTIME local;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  FILETIME utc_steps;
  FILETIME local_steps;
  SystemTimeToFileTime(&utc, &utc_steps);
  SystemTimeToFileTime(&local, &local_steps);
  const long long offset_seconds =
      (Steps(local_steps) - Steps(utc_steps)) / kFileTimeStepsPerSecond;
  return {local.wYear,
          local.wMonth,
          local.wDay,
          local.wHour,
          local.wMinute,
          local.wSecond,
          static_cast<int>(offset_seconds)};
}

// A file the filter appends to, shared with readers and with a rotation that
// renames it; the filter is its only writer.
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile() { Close(); }

  // Opens path, created when missing; false with the error set.
  bool Open(const std::string& path) {
    path_ = path;
    return OpenAt(path);
  }
  const std::string& path() const { return path_; }

  // Appends text in one WriteFile unless the OS takes less; how much it
  // took, with the error set when that is not all.
  std::size_t Append(std::string_view text) {
    // Not open since a rotation: its name is tried again.
    if (handle_ == INVALID_HANDLE_VALUE && !OpenAt(path_)) return 0;
    LARGE_INTEGER end = {};
    if (!SetFilePointerEx(handle_, end, nullptr, FILE_END)) return 0;
    std::size_t done = 0;
    while (done < text.size()) {
      DWORD written = 0;
      const DWORD part = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, kReadChunk));
      if (!WriteFile(handle_, text.data() + done, part, &written, nullptr) || written == 0) break;
      done += written;
    }
    return done;
  }

  // Appends text whole or not at all: a part written before a failure is
  // cut off again. False with the error set on a failure; cut_failed then
  // says a torn part stayed.
  bool AppendWhole(std::string_view text, bool* cut_failed) {
    const std::optional<long long> size_before = Size();
    const std::size_t written = Append(text);
    if (written == text.size()) return true;
    const DWORD error = GetLastError();
    *cut_failed = written > 0 && (!size_before || !CutTo(*size_before));
    SetLastError(error);
    return false;
  }

  // Renames the file and its old copies as the plan to keep keep old files
  // says, then creates a new file by name. Windows renames no file that is
  // open without delete sharing, so the file is closed first and opened
  // again whatever the renames did: when a step fails, the file it had,
  // still under its name (the plan renames it last); when no new file can
  // be created, the renamed one, so the writing goes on. True when a new
  // file is open; false with what failed and its error.
  bool Rotate(std::uint32_t keep, std::string* failed, DWORD* error) {
    const auto fail = [&](std::string what) {
      if (!failed->empty()) return;
      *error = GetLastError();
      *failed = std::move(what);
    };
    Close();
    const RotationPlan plan = PlanRotation(path_, keep, Exists);
    if (!plan.remove.empty() && !DeleteFileW(Wide(plan.remove).c_str()) &&
        GetLastError() != ERROR_FILE_NOT_FOUND) {
      fail("cannot delete " + plan.remove);
    }
    for (const Rename& step : plan.renames) {
      if (!failed->empty()) break;
      // No step replaces a file: the plan renames to free names only.
      if (!MoveFileExW(Wide(step.from).c_str(), Wide(step.to).c_str(), 0)) {
        fail("cannot rename " + step.from + " to " + step.to);
      }
    }
    if (OpenAt(path_)) return failed->empty();
    fail("cannot open " + path_);
    OpenAt(plan.renames.back().to);
    return false;
  }

  std::optional<long long> Size() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) return std::nullopt;
    return size.QuadPart;
  }

  // Reads up to limit bytes from offset on; false with the error set.
  bool ReadAt(long long offset, std::size_t limit, std::string* bytes) const {
    return ReadHandleAt(handle_, offset, limit, bytes);
  }

  // Whether the file ends inside a line.
  bool EndsOpen() const {
    const std::optional<long long> size = Size();
    std::string last;
    return size && *size > 0 && ReadAt(*size - 1, 1, &last) && last != "\n";
  }

  static bool ReadHandleAt(HANDLE handle, long long offset, std::size_t limit, std::string* bytes) {
    bytes->assign(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
      OVERLAPPED at = {};
      const auto position = static_cast<unsigned long long>(offset) + got;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      DWORD count = 0;
      const DWORD part = static_cast<DWORD>(std::min<std::size_t>(limit - got, kReadChunk));
      if (!ReadFile(handle, bytes->data() + got, part, &count, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return false;
      }
      if (count == 0) break;  // shortened meanwhile
      got += count;
    }
    bytes->resize(got);
    return true;
  }

 private:
  bool CutTo(long long size) {
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end);
  }
  // Writing data (not only appending) lets a torn line be cut back; every
  // write goes to the end all the same.
  bool OpenAt(const std::string& name) {
    Close();
    handle_ = CreateFileW(Wide(name).c_str(),
                          FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | SYNCHRONIZE,
                          kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle_ != INVALID_HANDLE_VALUE;
  }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  static bool Exists(const std::string& name) {
    return GetFileAttributesW(Wide(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Says the first failure of each episode of a file's writes on standard
// error.
struct FailureNote {
  bool failing = false;

  void Note(const std::string& path, bool ok) {
    if (!ok && !failing) Report("cannot write " + path, GetLastError());
    failing = !ok;
  }
};

// Set by the console control handler, which runs on a thread of its own,
// before anything else it does; the event wakes a pause between runs and a
// run's end that waits for the handler.
std::atomic<bool> stop_asked{false};
HANDLE stop_event = nullptr;
// Set once the history is written: a console that closes waits for it.
HANDLE history_done = nullptr;

BOOL WINAPI OnControl(DWORD event) {
  stop_asked = true;
  SetEvent(stop_event);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(history_done, kCloseGraceMs);
  }
  // Handled: the filter goes on to record the end; the child, on the same
  // console, gets the event too and ends of it.
  return TRUE;
}

// A handle closed when it goes out of scope.
struct OwnedHandle {
  HANDLE handle = nullptr;

  OwnedHandle() = default;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Reset(); }

  void Reset() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
  }
};

// The filter's standard handle, when it has a usable one.
std::optional<HANDLE> StandardHandle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return handle;
}

class Filter : public RunSteps, public HistoryFiles {
 public:
  explicit Filter(const RunConfig& config);

  int Run();
  RunOutcome RunOnce() override;
  std::optional<int> Pause(std::chrono::milliseconds pause) override;
  void InputUnusable(std::string_view why) override;

  RotatingFile Log() override;
  void NoteLogWrite(bool ok) override { log_note_.Note(log_.path(), ok); }
  bool AppendHistory(std::string_view text, bool* cut_failed) override;
  std::optional<std::uint64_t> HistorySize() override;
  bool ReadHistory(std::uint64_t offset, std::size_t limit, std::string* bytes) override;
  bool HistoryEndsOpen() override { return history_.EndsOpen(); }
  bool RotateHistory() override;
  bool ReadSavedState(std::optional<std::string>* saved) override;
  bool SaveState(std::string_view line) override;

 private:
  bool OpenFiles();
  std::optional<std::string> OpenInput();
  bool Rotate(AppendFile* file, const RotationLimit& limit, bool* failing);
  bool MakeJob();
  int Spawn();
  void Pump();
  bool StopCameForEnd(const RunEnd& end);

  const RunConfig& config_;
  AppendFile log_;
  AppendFile history_;
  std::string state_path_;
  FailureNote log_note_;
  FailureNote history_note_;
  FailureNote state_note_;
  bool log_rotation_failing_ = false;  // reported already
  bool history_rotation_failing_ = false;
  // Of the current run.
  OwnedHandle input_;   // the command's standard input when it is a file
  OwnedHandle job_;     // ends the command and all it started with the filter or the next run
  OwnedHandle output_;  // the command's standard output, read end
  OwnedHandle child_;
  HistoryKeeper keeper_;
};

Filter::Filter(const RunConfig& config)
    : config_(config),
      state_path_(config.history_path + std::string(kStateSuffix)),
      keeper_(config, this, Now) {}

// The input file, opened again for each run: each run reads it from its
// start, as it is then. A file on disk only, not a pipe or a device. Why it
// cannot be used, or nothing.
std::optional<std::string> Filter::OpenInput() {
  input_.Reset();
  if (config_.input_path.empty()) return std::nullopt;
  input_.handle = CreateFileW(Wide(config_.input_path).c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (input_.handle == INVALID_HANDLE_VALUE) return "cannot open: " + ErrorText(GetLastError());
  if (GetFileType(input_.handle) != FILE_TYPE_DISK) return "cannot open: not a regular file";
  return std::nullopt;
}

void Filter::InputUnusable(std::string_view why) {
  Say(DescribeUnusableInput(config_, why));
  keeper_.InputUnusable(why);
}

bool Filter::OpenFiles() {
  for (const auto& [file, path] :
       {std::pair{&log_, config_.log_path}, std::pair{&history_, config_.history_path}}) {
    if (!file->Open(path)) {
      Report("cannot open " + path, GetLastError());
      return false;
    }
  }
  return true;
}

// The state file, as on POSIX: replaced whole after each history write.
bool Filter::ReadSavedState(std::optional<std::string>* saved) {
  const HANDLE handle = CreateFileW(Wide(state_path_).c_str(), GENERIC_READ, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) return true;
  bool read = handle != INVALID_HANDLE_VALUE;
  DWORD error = GetLastError();
  if (read) {
    saved->emplace();
    read = AppendFile::ReadHandleAt(handle, 0, kMaxHistoryLine + 1, &**saved);
    error = GetLastError();
    CloseHandle(handle);
  }
  if (!read) Report("cannot read " + state_path_, error);
  return read;
}

bool Filter::ReadHistory(std::uint64_t offset, std::size_t limit, std::string* bytes) {
  if (history_.ReadAt(static_cast<long long>(offset), limit, bytes)) return true;
  Report("cannot read " + history_.path(), GetLastError());
  return false;
}

std::optional<std::uint64_t> Filter::HistorySize() {
  const std::optional<long long> size = history_.Size();
  if (!size) return std::nullopt;
  return static_cast<std::uint64_t>(*size);
}

bool Filter::MakeJob() {
  job_.handle = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job_.handle == nullptr ||
      !SetInformationJobObject(job_.handle, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    Report("cannot make a job object", GetLastError());
    return false;
  }
  return true;
}

// Starts the command, suspended until it is in the job, with the pipe as its
// standard output, the input file or the filter's standard input, and the
// filter's standard error: those handles only are inherited. 0, or the status
// to end with.
int Filter::Spawn() {
  // Whatever the last run left is ended with its job.
  job_.Reset();
  output_.Reset();
  child_.Reset();
  if (!MakeJob()) return kFilterFailed;
  OwnedHandle output_in;
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  if (!CreatePipe(&output_.handle, &output_in.handle, &inherited, 0) ||
      !SetHandleInformation(output_.handle, HANDLE_FLAG_INHERIT, 0)) {
    Report("cannot make a pipe", GetLastError());
    return kFilterFailed;
  }

  STARTUPINFOEXW start = {};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdOutput = output_in.handle;
  const std::optional<HANDLE> input =
      input_.handle != nullptr ? input_.handle : StandardHandle(STD_INPUT_HANDLE);
  const std::optional<HANDLE> error = StandardHandle(STD_ERROR_HANDLE);
  start.StartupInfo.hStdInput = input.value_or(nullptr);
  start.StartupInfo.hStdError = error.value_or(nullptr);
  std::vector<HANDLE> handles = {output_in.handle};
  for (const std::optional<HANDLE>& handle : {input, error}) {
    if (!handle || std::ranges::find(handles, *handle) != handles.end()) continue;
    SetHandleInformation(*handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    handles.push_back(*handle);
  }

  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_bytes(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                 handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
    Report("cannot limit the inherited handles", GetLastError());
    return kFilterFailed;
  }
  start.lpAttributeList = list;

  std::wstring command_line = Wide(WindowsCommandLine(config_.command));
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                      nullptr, &start.StartupInfo, &process);
  const DWORD start_error = GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!started) {
    Report("cannot run " + config_.command[0], start_error);
    const bool missing = start_error == ERROR_FILE_NOT_FOUND || start_error == ERROR_PATH_NOT_FOUND;
    return missing ? kNotFound : kCannotRun;
  }
  child_.handle = process.hProcess;
  if (!AssignProcessToJobObject(job_.handle, process.hProcess)) {
    Report("cannot put " + config_.command[0] + " in a job object", GetLastError());
    TerminateProcess(process.hProcess, kFilterFailed);
    CloseHandle(process.hThread);
    return kFilterFailed;
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  return 0;
}

RotatingFile Filter::Log() {
  return {[this](std::string_view part) { return log_.Append(part); },
          [this]() -> std::optional<std::uint64_t> {
            const std::optional<long long> size = log_.Size();
            if (!size) return std::nullopt;
            return static_cast<std::uint64_t>(*size);
          },
          [this] { return Rotate(&log_, *config_.log_rotation, &log_rotation_failing_); }};
}

bool Filter::AppendHistory(std::string_view text, bool* cut_failed) {
  const bool written = history_.AppendWhole(text, cut_failed);
  history_note_.Note(history_.path(), written);
  return written;
}

bool Filter::RotateHistory() {
  return Rotate(&history_, *config_.history_rotation, &history_rotation_failing_);
}

// Rotates the file, reporting the first failure of each episode.
bool Filter::Rotate(AppendFile* file, const RotationLimit& limit, bool* failing) {
  std::string failed;
  DWORD error = 0;
  const bool rotated = file->Rotate(limit.keep, &failed, &error);
  if (!failed.empty() && !*failing) Report(failed, error);
  *failing = !failed.empty();
  return rotated;
}

// Replaces the state file whole: a new file, moved over the old.
bool Filter::SaveState(std::string_view line) {
  const std::wstring temp = Wide(state_path_ + std::string(kTempSuffix));
  const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  bool saved = file != INVALID_HANDLE_VALUE &&
               WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
               written == line.size();
  DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE && !CloseHandle(file) && saved) {
    saved = false;
    error = GetLastError();
  }
  if (saved && !MoveFileExW(temp.c_str(), Wide(state_path_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    saved = false;
    error = GetLastError();
  }
  if (!saved && file != INVALID_HANDLE_VALUE) DeleteFileW(temp.c_str());
  SetLastError(error);
  state_note_.Note(state_path_, saved);
  return saved;
}

// Copies the pipe until its last writer has closed it: the command, and
// anything it started that kept its standard output.
void Filter::Pump() {
  std::string buffer(kReadChunk, '\0');
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(output_.handle, buffer.data(), kReadChunk, &count, nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_BROKEN_PIPE) {
        Report("cannot read the output of " + config_.command[0], error);
      }
      return;
    }
    if (count > 0) keeper_.Copy(std::string_view(buffer.data(), count));
  }
}

// Whether a console control event ended the run. The event reaches every
// program on the console, each on a thread the system starts for it, in no
// fixed order: the command can be gone, ended by its default handler, before
// the filter's handler has run. Its status tells nothing: the default handler
// ends it with a status of the system's choosing (STATUS_CONTROL_C_EXIT on
// Windows, 0 under Wine) wherever its trace stands. So every end but the
// orderly one waits up to kLateControlMs for the handler, whatever its
// status, unless its stop was seen already. A real loss is written that much
// later; an event later still came after the end, and ends the restarts all
// the same.
bool Filter::StopCameForEnd(const RunEnd& end) {
  if (stop_asked || keeper_.EndsInOrder(end)) return stop_asked;
  WaitForSingleObject(stop_event, kLateControlMs);
  return stop_asked;
}

int Filter::Run() {
  if (!OpenFiles() || !keeper_.ReadState()) return kFilterFailed;
  // Before the child exists, so no control event can end the filter alone.
  SetConsoleCtrlHandler(OnControl, TRUE);
  return keeper_.RunAll(this);
}

RunOutcome Filter::RunOnce() {
  const LocalTime run_start = Now();
  if (std::optional<std::string> why = OpenInput()) return {kFilterFailed, false, std::move(why)};
  if (const int spawn_failure = Spawn(); spawn_failure != 0) return {spawn_failure, true};
  // The command has a handle of its own: the filter holds the file no
  // longer, so between runs an editor may replace it.
  input_.Reset();

  keeper_.StartRun(run_start);
  Pump();
  WaitForSingleObject(child_.handle, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child_.handle, &code);
  RunEnd end;
  end.status = static_cast<int>(code);
  end.stop_asked = StopCameForEnd(end);
  keeper_.EndRun(end);
  // A loss the history does not tell of: the status must.
  if (keeper_.LossUnwritten()) return {kFilterFailed, end.stop_asked};
  return {end.status, end.stop_asked};
}

// Between runs a stop ends the filter at once, with the status Windows
// gives a console program ended by Ctrl-C.
std::optional<int> Filter::Pause(std::chrono::milliseconds pause) {
  if (!stop_asked &&
      WaitForSingleObject(stop_event, static_cast<DWORD>(pause.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  if (keeper_.LossUnwritten()) return kFilterFailed;
  return static_cast<int>(STATUS_CONTROL_C_EXIT);
}

}  // namespace

int RunFiltered(const RunConfig& config) {
  history_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const int status = Filter(config).Run();
  SetEvent(history_done);
  return status;
}

}  // namespace history
