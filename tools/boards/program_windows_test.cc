// boardwatch-boards.exe as a user runs it, under Windows or Wine: its files
// in a scratch %LOCALAPPDATA%, and the real schtasks, whose task files show
// in the system's tasks folder.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "history/command_line.h"
#include "support/files.h"
#include "support/process_windows.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::WindowsProcess;
using testing_support::WindowsProcessResult;

// Each run of the program gets at most this long. RunBoards reports a failure if a run reaches the
// limit, but it still returns whatever the run produced.
constexpr auto kRunLimit = 60s;
// Exit status for a refused request: a bad name or answer, a board that already exists, or a board
// that does not exist.
constexpr unsigned long kRefused = 1;
// Exit status for wrong usage, such as a missing or extra argument or no command at all.
constexpr unsigned long kUsage = 2;
// The tests see whether a task exists by whether its file is in this folder, named "boardwatch-"
// followed by the board name.
const fs::path kTasksFolder = R"(C:\windows\system32\tasks)";
// After an add, a sound file must be at this path. The program copies it from beside the
// executable, and it must not overwrite a copy that is already there.
const fs::path kSound = R"(C:\tmp\klaxon-short.wav)";

// Puts the executable's path before the arguments and starts it through WindowsCommandLine. If the
// start fails, it records a non-fatal failure and returns an empty result, so the caller's own
// checks on status and output still run.
WindowsProcessResult RunBoards(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {BOARDWATCH_BOARDS_EXE};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const auto process = WindowsProcess::Start(history::WindowsCommandLine(words));
  if (!process) {
    ADD_FAILURE() << "cannot start " << BOARDWATCH_BOARDS_EXE;
    return {};
  }
  WindowsProcessResult result = process->Wait(kRunLimit);
  EXPECT_FALSE(result.timed_out);
  return result;
}

// Each test gets its own %LOCALAPPDATA% and board names no other run uses,
// since the tasks are the system's.
class BoardsProgramTest : public testing::Test {
 protected:
  // The process id names both the scratch folder and the board prefix, so runs at the same time do
  // not clash. For example, id 4321 gives the prefix "t4321-" and the board "t4321-hall". The
  // child inherits LOCALAPPDATA because it is set in this process.
  void SetUp() override {
    const std::string run = std::to_string(GetCurrentProcessId());
    local_ = fs::temp_directory_path() / ("boardwatch-boards-" + run);
    fs::remove_all(local_);
    fs::create_directories(local_);
    SetEnvironmentVariableW(L"LOCALAPPDATA", local_.wstring().c_str());
    data_ = local_ / "boardwatch";
    logs_ = data_ / "logs";
    prefix_ = "t" + run + "-";
  }
  // Runs even after a failed test, so no task created by a test is left in the system's tasks
  // folder.
  void TearDown() override {
    RunBoards({"remove", "--all"});
    fs::remove_all(local_);
  }

  std::string Board(std::string_view name) const { return prefix_ + std::string(name); }
  // Expected path: %LOCALAPPDATA%\boardwatch\<board>.answers.
  fs::path Answers(std::string_view board) const {
    return data_ / (std::string(board) + ".answers");
  }
  static fs::path TaskFile(std::string_view board) {
    return kTasksFolder / ("boardwatch-" + std::string(board));
  }
  // An ASSERT here only returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test.
  void Add(const std::string& board, const std::string& address = "127.0.0.7",
           const std::string& port = "9000") {
    const WindowsProcessResult added = RunBoards({"add", board, address, port});
    ASSERT_EQ(added.status, 0u) << added.output;
    ASSERT_TRUE(fs::exists(TaskFile(board))) << added.output;
  }

  fs::path local_;
  fs::path data_;
  fs::path logs_;
  std::string prefix_;
};

TEST_F(BoardsProgramTest, AddListRemoveKeepingTheHistory) {
  // The sound file is read before the add so that a copy the user already had can be compared
  // afterwards.
  const bool had_sound = fs::exists(kSound);
  const std::string sound_before = had_sound ? ReadFile(kSound) : "";
  const std::string hall = Board("hall");

  ASSERT_NO_FATAL_FAILURE(Add(hall));
  // The answers file holds the address and the port, each on its own line ending in CRLF.
  EXPECT_EQ(ReadFile(Answers(hall)), "127.0.0.7\r\n9000\r\n");
  EXPECT_TRUE(fs::is_directory(logs_));
  EXPECT_FALSE(fs::exists(data_ / (hall + ".task.xml"))) << "the task's definition is left behind";
  ASSERT_TRUE(fs::exists(kSound));
  if (had_sound) {
    EXPECT_EQ(ReadFile(kSound), sound_before) << "a user's sound file was replaced";
  } else {
    EXPECT_EQ(ReadFile(kSound),
              ReadFile(fs::path(BOARDWATCH_BOARDS_EXE).parent_path() / "klaxon-short.wav"));
    // Deletes the sound only when this test caused it to be created.
    fs::remove(kSound);
  }

  // A second add under the same name is refused, and the first answers stay unchanged.
  const WindowsProcessResult again = RunBoards({"add", hall, "127.0.0.8", "9001"});
  EXPECT_EQ(again.status, kRefused) << again.output;
  EXPECT_NE(again.output.find("exists already"), std::string::npos) << again.output;
  EXPECT_EQ(ReadFile(Answers(hall)), "127.0.0.7\r\n9000\r\n");

  // The list line expected below shows the later of these two entries together with its time.
  WriteFile(logs_ / (hall + ".history"),
            "2026-12-12T21:05:09+01:00 start 127.0.0.7:9000\n"
            "2026-12-12T21:05:10+01:00 switch-on\n");
  const WindowsProcessResult listed = RunBoards({"list"});
  EXPECT_EQ(listed.status, 0u);
  EXPECT_EQ(listed.output, hall + "  127.0.0.7:9000  switch-on at 2026-12-12T21:05:10+01:00\r\n");

  // A plain remove deletes the task and the answers but keeps the history.
  const WindowsProcessResult removed = RunBoards({"remove", hall});
  EXPECT_EQ(removed.status, 0u) << removed.output;
  EXPECT_FALSE(fs::exists(TaskFile(hall)));
  EXPECT_FALSE(fs::exists(Answers(hall)));
  EXPECT_TRUE(fs::exists(logs_ / (hall + ".history")));

  // Removing a board that is already gone is refused.
  const WindowsProcessResult gone = RunBoards({"remove", hall});
  EXPECT_EQ(gone.status, kRefused);
  EXPECT_NE(gone.output.find("no board named"), std::string::npos) << gone.output;
}

TEST_F(BoardsProgramTest, RemoveDeletesTheBoardsLogsAndHistoriesOnlyWhenAsked) {
  const std::string hall = Board("hall");
  // This name begins with hall's name plus "-", which checks that the deletion matches the exact
  // board name and not a prefix.
  const std::string attic = Board("hall-attic");
  ASSERT_NO_FATAL_FAILURE(Add(hall));
  fs::create_directories(logs_);
  // These include rotated log and history files and the state file.
  const std::vector<std::string> own = {".log", ".log.1", ".history", ".history.2",
                                        ".history.state"};
  for (const std::string& suffix : own) WriteFile(logs_ / (hall + suffix), "x\n");
  WriteFile(logs_ / (attic + ".history"), "x\n");

  const WindowsProcessResult removed = RunBoards({"remove", hall, "--delete-history"});
  EXPECT_EQ(removed.status, 0u) << removed.output;
  for (const std::string& suffix : own) EXPECT_FALSE(fs::exists(logs_ / (hall + suffix))) << suffix;
  EXPECT_TRUE(fs::exists(logs_ / (attic + ".history")));
  EXPECT_FALSE(fs::exists(TaskFile(hall)));
}

// Remove --all deletes only the tasks. The answers and history files stay.
TEST_F(BoardsProgramTest, RemoveAllDeletesEveryTaskAndKeepsTheUsersFiles) {
  const std::vector<std::string> names = {Board("a"), Board("b")};
  for (const std::string& name : names) ASSERT_NO_FATAL_FAILURE(Add(name));
  WriteFile(logs_ / (names[0] + ".history"), "2026-12-12T21:05:10+01:00 switch-off\n");

  const WindowsProcessResult removed = RunBoards({"remove", "--all"});
  EXPECT_EQ(removed.status, 0u) << removed.output;
  for (const std::string& name : names) {
    EXPECT_FALSE(fs::exists(TaskFile(name))) << name;
    EXPECT_TRUE(fs::exists(Answers(name))) << name;
  }
  EXPECT_TRUE(fs::exists(logs_ / (names[0] + ".history")));
}

// Each case must fail with its status and message. Afterwards no file for board "x" may exist.
TEST_F(BoardsProgramTest, RefusesWrongNamesAnswersAndUsageWritingNothing) {
  const struct {
    std::vector<std::string> arguments;
    unsigned long status;
    std::string said;
  } cases[] = {
      {{"add", "con", "127.0.0.7", "9000"}, kRefused, "device name"},
      {{"add", "two words", "127.0.0.7", "9000"}, kRefused, "other characters"},
      {{"add", std::string(65, 'a'), "127.0.0.7", "9000"}, kRefused, "65 characters"},
      {{"add", Board("x"), "my-board.local", "9000"}, kRefused, "ADDRESS: not an IPv4"},
      {{"add", Board("x"), "127.0.0.7", ""}, kRefused, "PORT: empty"},
      {{"add", Board("x"), "127.0.0.7"}, kUsage, "expected add NAME"},
      {{"add", Board("x"), "127.0.0.7", "9000", "--now"}, kUsage, "expected add NAME"},
      {{"remove"}, kUsage, "expected add NAME"},
      {{}, kUsage, "expected add NAME"},
  };
  for (const auto& c : cases) {
    const WindowsProcessResult result = RunBoards(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
  }
  EXPECT_FALSE(fs::exists(data_ / (Board("x") + ".answers")));
  EXPECT_FALSE(fs::exists(TaskFile(Board("x"))));
}

TEST_F(BoardsProgramTest, HelpAndVersionOnStandardOutputWithCrLf) {
  // Both help spellings must print the usage text.
  for (const std::string help : {"--help", "/?"}) {
    const WindowsProcessResult result = RunBoards({help});
    EXPECT_EQ(result.status, 0u);
    EXPECT_TRUE(result.output.starts_with("Usage: boardwatch-boards add")) << result.output;
    // A doubled CR would show CRLF passing through a second newline translation.
    EXPECT_EQ(result.output.find("\r\r"), std::string::npos);
    for (std::size_t at = result.output.find('\n'); at != std::string::npos;
         at = result.output.find('\n', at + 1)) {
      // The output begins with "Usage", so no LF is at position 0 and at - 1 stays in range.
      ASSERT_EQ(result.output[at - 1], '\r') << "LF without CR at " << at;
    }
  }
  // Only the start of the version text is checked.
  EXPECT_TRUE(RunBoards({"--version"}).output.starts_with("boardwatch-boards "));
}

}  // namespace
