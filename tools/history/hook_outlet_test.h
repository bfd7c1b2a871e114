// What the hook outlet's tests on both OSes share: the board the notices
// are about, a folder of its own for each test, and outlets run over
// notices.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/hook.h"

namespace history_test {

using namespace std::chrono_literals;

inline constexpr auto kEnoughTime = 60s;  // for whatever must happen: a hang ends the test
inline constexpr auto kWaitLimit = 30s;
inline constexpr char kAddress[] = "127.0.0.1:8888";
inline constexpr char kBoard[] = "garage";

// A new, empty folder for the running test, told apart by the test's name
// and the process's id pid.
inline std::filesystem::path HookFolder(unsigned long pid) {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  std::ranges::replace(name, '/', '-');
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("boardwatch-hook-" + name + "-" + std::to_string(pid));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// The board's state the notices are told with.
inline history::BoardState HookState() {
  history::BoardState state;
  state.address = kAddress;
  return state;
}

// A hook outlet running program for kBoard, started.
inline std::unique_ptr<history::Outlet> StartedHook(const std::filesystem::path& program,
                                                    std::chrono::milliseconds limit = 10s) {
  auto outlet = history::MakeHookOutlet({program.string(), limit, kBoard});
  outlet->Start();
  return outlet;
}

// Tells the notices, then lets every hook run.
inline void RunAllHooks(const std::filesystem::path& program,
                        const std::vector<history::Event>& notices,
                        std::chrono::milliseconds limit = 10s) {
  auto outlet = StartedHook(program, limit);
  outlet->Tell(HookState(), notices);
  outlet->Stop(history::SteadyClock::now() + kEnoughTime);
}

}  // namespace history_test
