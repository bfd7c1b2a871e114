// The hook outlet under Windows (Wine): a batch file through cmd.exe that
// reads the event with delayed expansion, a program of the tests' own, and
// the job object that ends a hook with what it started.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "history/hook.h"
#include "history/hook_outlet_test.h"
#include "support/process_windows.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using history::Event;
using history::LocalTime;
using history::SteadyClock;
using history_test::kAddress;
using history_test::kBoard;
using history_test::kEnoughTime;
using history_test::kWaitLimit;

constexpr auto kPollStep = 10ms;
// Details with every character cmd.exe would read as an operator.
constexpr char kAwkward[] = R"(status=1 last="a & b | c % d ^ e < f > g" (h))";

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  std::string text = bytes.str();
  std::erase(text, '\r');
  return text;
}

LocalTime At(int second) { return {2026, 12, 13, 7, 0, second, -18000}; }

Event Notice(std::string_view word, std::string details, int second = 0) {
  return {At(second), word, std::move(details)};
}

// What the hooks write: a line for each variable.
std::string Seen(const Event& notice) {
  return std::string(notice.word) + "\n" + history::TimeStamp(notice.time) + "\n" + kBoard + "\n" +
         kAddress + "\n" + notice.details + "\n";
}

// Reads the event's variables through delayed expansion, so that no
// character in them is read as part of the command.
constexpr char kBatchHook[] =
    "@echo off\r\n"
    "setlocal EnableDelayedExpansion\r\n"
    ">>\"!HOOK_DIR!\\seen\" echo.!BOARDWATCH_EVENT!\r\n"
    ">>\"!HOOK_DIR!\\seen\" echo.!BOARDWATCH_TIME!\r\n"
    ">>\"!HOOK_DIR!\\seen\" echo.!BOARDWATCH_BOARD!\r\n"
    ">>\"!HOOK_DIR!\\seen\" echo.!BOARDWATCH_ADDRESS!\r\n"
    ">>\"!HOOK_DIR!\\seen\" echo.!BOARDWATCH_DETAILS!\r\n";

// A folder of its own for each test, named to the hooks in HOOK_DIR.
class HookWindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = history_test::HookFolder(GetCurrentProcessId());
    SetEnvironmentVariableA("HOOK_DIR", dir_.string().c_str());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
};

// A hook's name, blanks and an ampersand in it, and how it is made there.
struct HookKind {
  std::string name;
  std::string file_name;
  void (*make)(const fs::path& path);
};

class HookKindTest : public HookWindowsTest, public testing::WithParamInterface<HookKind> {};

TEST_P(HookKindTest, ReadsTheEventFromItsEnvironment) {
  const fs::path hook = dir_ / GetParam().file_name;
  GetParam().make(hook);
  const std::vector<Event> notices = {Notice("board-lost", kAwkward, 5),
                                      Notice("motion-seen", "", 6)};
  history_test::RunAllHooks(hook, notices);

  EXPECT_EQ(ReadFile(dir_ / "seen"), Seen(notices[0]) + Seen(notices[1]));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HookKindTest,
    testing::Values(HookKind{"batch", "the hook & co.cmd",
                             [](const fs::path& path) { std::ofstream(path) << kBatchHook; }},
                    HookKind{"program", "the hook & co.exe",
                             [](const fs::path& path) { fs::copy_file(HOOK_PROBE_EXE, path); }}),
    [](const auto& info) { return info.param.name; });

// At its limit the hook is ended and reported; the next notice's hook runs.
TEST_F(HookWindowsTest, AHookAtItsLimitIsEndedAndTheNextRuns) {
  const auto start = SteadyClock::now();
  testing::internal::CaptureStderr();
  history_test::RunAllHooks(
      HOOK_PROBE_EXE, {Notice("alarm-started", "child", 1), Notice("motion-seen", "", 2)}, 1s);
  const std::string stderr_text = testing::internal::GetCapturedStderr();

  EXPECT_LT(SteadyClock::now() - start, kWaitLimit) << "the hook ran to its end";
  EXPECT_EQ(stderr_text, "boardwatch-history: hook " + std::string(HOOK_PROBE_EXE) +
                             ": still running after 1 s: ended it\n");
  EXPECT_EQ(ReadFile(dir_ / "seen"), Seen(Notice("motion-seen", "", 2)));
}

// The job ends what the hook started with it, here at the stop's deadline.
TEST_F(HookWindowsTest, WhatTheHookStartedIsEndedWithIt) {
  auto outlet = history_test::StartedHook(HOOK_PROBE_EXE, kEnoughTime);
  outlet->Tell(history_test::HookState(), {Notice("alarm-started", "parent")});
  const fs::path child_file = dir_ / "child";
  const auto until = SteadyClock::now() + kWaitLimit;
  while (ReadFile(child_file).empty() && SteadyClock::now() < until) {
    std::this_thread::sleep_for(kPollStep);
  }
  const std::string child = ReadFile(child_file);
  ASSERT_FALSE(child.empty()) << "the hook started no child";
  outlet->Stop(SteadyClock::now());

  EXPECT_TRUE(testing_support::ProcessEnds(std::stoul(child), kWaitLimit));
}

}  // namespace
