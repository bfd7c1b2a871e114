// boardwatch-history's answers options as the service units use them: the
// check alone, and the check before a run that gets the file as its input.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/answers.h"
#include "history/runner.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using testing_support::ReadFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kRunLimit = 30s;
constexpr std::string_view kRightAnswers = "127.0.0.2\r\n8888\r\n";
constexpr std::string_view kWrongAnswers = "127.0.0.2\n8888\nhall\n";

// Options in a case's argv, replaced by the test's paths.
constexpr std::string_view kAnswersMark = "{ANSWERS}";
constexpr std::string_view kLogMark = "{LOG}";
constexpr std::string_view kHistoryMark = "{HISTORY}";

struct Case {
  std::string name;
  std::string_view answers;  // the answers file's content; none when empty
  std::vector<std::string> arguments;
  int exit_status;
  std::string errors;  // standard error, with {ANSWERS} for the file's path
  std::string log;     // the log afterwards; no log at all when empty
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class HistoryOptionsTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("boardwatch-history-options-" + GetParam().name + "-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Replaced(std::string text) const {
    const std::pair<std::string_view, fs::path> marks[] = {
        {kAnswersMark, folder_ / "hall.answers"},
        {kLogMark, folder_ / "hall.log"},
        {kHistoryMark, folder_ / "hall.history"}};
    for (const auto& [mark, path] : marks) {
      for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, mark.size(), path.string());
      }
    }
    return text;
  }

  fs::path folder_;
};

TEST_P(HistoryOptionsTest, ChecksTheAnswersBeforeRunning) {
  const Case& c = GetParam();
  if (!c.answers.empty()) std::ofstream(folder_ / "hall.answers", std::ios::binary) << c.answers;
  std::vector<std::string> argv = {BOARDWATCH_HISTORY_EXE};
  for (const std::string& argument : c.arguments) argv.push_back(Replaced(argument));

  // The filter's own standard input says "wrong": the command must not see it.
  const testing_support::ProcessResult result =
      testing_support::RunProcess(argv, "the filter's own input\n", kRunLimit);

  EXPECT_EQ(result.exit_status, c.exit_status);
  EXPECT_EQ(result.errors, Replaced(c.errors));
  EXPECT_EQ(result.output, "");
  if (c.log.empty()) {
    EXPECT_FALSE(fs::exists(folder_ / "hall.log"));
    EXPECT_FALSE(fs::exists(folder_ / "hall.history"));
  } else {
    EXPECT_EQ(ReadFile(folder_ / "hall.log"), c.log);
  }
}

constexpr std::string_view kUsageError =
    "boardwatch-history: expected [--restart] [--answers FILE] [--rotate SIZE,COUNT] "
    "[--rotate-history SIZE,COUNT] [NOTICE OPTIONS] LOG HISTORY -- COMMAND [ARG...] or "
    "--check-answers FILE\n"
    "Try 'boardwatch-history --help'.\n";
constexpr std::string_view kRotateError =
    " expects SIZE,COUNT: SIZE a whole number of bytes, at least 1, with K, M or G for 1024, "
    "1024^2 or 1024^3 of them; COUNT from 1 to 1000\nTry 'boardwatch-history --help'.\n";

// What --mqtt with a URL that cannot work gets: the URL's mistake, or in a
// build without MQTT the refusal of every --mqtt.
#if HISTORY_WITH_MQTT
constexpr std::string_view kMqttRefused =
    "the MQTT broker's URL must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (300 bytes at "
    "most)";
#else
constexpr std::string_view kMqttRefused = "this build has no MQTT: --mqtt is left out (use --hook)";
#endif
constexpr std::string_view kSecondsError =
    " expects a whole number of seconds from 1 to 3600\nTry 'boardwatch-history --help'.\n";

const std::vector<std::string> kRunCat = {"--answers", "{ANSWERS}", "{LOG}",
                                          "{HISTORY}", "--",        "cat"};

INSTANTIATE_TEST_SUITE_P(
    Invocations, HistoryOptionsTest,
    testing::Values(
        Case{"CheckRight", kRightAnswers, {"--check-answers", "{ANSWERS}"}, 0, "", ""},
        Case{"CheckWrong",
             kWrongAnswers,
             {"--check-answers", "{ANSWERS}"},
             history::kAnswersRefused,
             "boardwatch-history: {ANSWERS}:3: a third line: the file holds the address and "
             "the port only\n",
             ""},
        Case{"CheckMissing",
             "",
             {"--check-answers", "{ANSWERS}"},
             history::kAnswersRefused,
             "boardwatch-history: {ANSWERS}: cannot read: No such file or directory\n",
             ""},
        // The command gets the file, not the filter's input.
        Case{"RunRight", kRightAnswers, kRunCat, 0, "", std::string(kRightAnswers)},
        // Nothing runs, nothing is written.
        Case{"RunWrong", kWrongAnswers, kRunCat, history::kAnswersRefused,
             "boardwatch-history: {ANSWERS}:3: a third line: the file holds the address and "
             "the port only\n",
             ""},
        Case{"RunMissing", "", kRunCat, history::kAnswersRefused,
             "boardwatch-history: {ANSWERS}: cannot read: No such file or directory\n", ""},
        // Usage mistakes are the filter's own failures, whatever the file.
        Case{"CheckWithoutFile",
             kRightAnswers,
             {"--check-answers"},
             history::kFilterFailed,
             std::string(kUsageError),
             ""},
        // The rotation options, in any order with --answers.
        Case{"RunRotated",
             kRightAnswers,
             {"--rotate", "1K,2", "--answers", "{ANSWERS}", "--rotate-history", "1K,2", "{LOG}",
              "{HISTORY}", "--", "cat"},
             0,
             "",
             std::string(kRightAnswers)},
        // A bad rotation value: nothing runs, nothing is written, even with
        // a right answers file.
        Case{"RotateZero",
             kRightAnswers,
             {"--rotate", "0,3", "--answers", "{ANSWERS}", "{LOG}", "{HISTORY}", "--", "cat"},
             history::kFilterFailed,
             "boardwatch-history: --rotate" + std::string(kRotateError),
             ""},
        Case{"RotateHistoryWithoutCount",
             kRightAnswers,
             {"--answers", "{ANSWERS}", "--rotate-history", "10M", "{LOG}", "{HISTORY}", "--",
              "cat"},
             history::kFilterFailed,
             "boardwatch-history: --rotate-history" + std::string(kRotateError),
             ""},
        Case{"RotateWithoutValue",
             "",
             {"--rotate", "{LOG}", "{HISTORY}", "--", "cat"},
             history::kFilterFailed,
             "boardwatch-history: --rotate" + std::string(kRotateError),
             ""},
        // The notice options' numbers are checked like the others.
        Case{"GraceZero",
             kRightAnswers,
             {"--grace", "0", "--answers", "{ANSWERS}", "{LOG}", "{HISTORY}", "--", "cat"},
             history::kFilterFailed,
             "boardwatch-history: --grace" + std::string(kSecondsError),
             ""},
        Case{"HookTimeLimitTooLong",
             kRightAnswers,
             {"--hook", "true", "--hook-time-limit", "3601", "{LOG}", "{HISTORY}", "--", "cat"},
             history::kFilterFailed,
             "boardwatch-history: --hook-time-limit" + std::string(kSecondsError),
             ""},
        // An MQTT option that cannot work is reported; the rest goes on.
        Case{"MqttUrlRefusedRunGoesOn",
             kRightAnswers,
             {"--mqtt", "http://127.0.0.1", "--answers", "{ANSWERS}", "{LOG}", "{HISTORY}", "--",
              "cat"},
             0,
             "boardwatch-history: " + std::string(kMqttRefused) + "\n",
             std::string(kRightAnswers)},
        Case{"AnswersWithoutCommand",
             kWrongAnswers,
             {"--answers", "{ANSWERS}", "{LOG}", "{HISTORY}"},
             history::kFilterFailed,
             std::string(kUsageError),
             ""}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Neither a FIFO, which a blocking open would hold waiting for a writer that
// never comes, nor a folder is an answers file: both are refused at once, by
// the check and before a run, and nothing runs.
TEST(HistoryAnswersKindTest, OnlyARegularFileIsRead) {
  const fs::path folder =
      fs::temp_directory_path() / ("boardwatch-history-answers-kind-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "folder");
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  for (const char* kind : {"fifo", "folder"}) {
    const std::string answers = (folder / kind).string();
    const std::vector<std::vector<std::string>> invocations = {
        {BOARDWATCH_HISTORY_EXE, "--check-answers", answers},
        {BOARDWATCH_HISTORY_EXE, "--answers", answers, (folder / "hall.log").string(),
         (folder / "hall.history").string(), "--", "cat"}};
    for (const std::vector<std::string>& argv : invocations) {
      SCOPED_TRACE(kind + (" " + argv[1]));
      const testing_support::ProcessResult result =
          testing_support::RunProcess(argv, "", kRunLimit);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.exit_status, history::kAnswersRefused);
      EXPECT_EQ(result.errors,
                "boardwatch-history: " + answers + ": cannot read: not a regular file\n");
      EXPECT_FALSE(fs::exists(folder / "hall.log"));
    }
  }
  fs::remove_all(folder);
}

}  // namespace
