// The hook outlet: each notice runs a program of the user's choice (a
// desktop notification, a message to a phone) with the event in its
// environment.
//
// One hook runs at a time, on the outlet's own thread, for at most its time
// limit; notices that come faster than the hooks end wait in a bounded queue,
// and those beyond it are dropped and owed to the history as a hook-gap line.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "history/notices.h"

namespace history {

// Notices waiting for their hook; more are dropped and counted.
inline constexpr std::size_t kMaxQueuedHooks = 100;

// The variables a hook finds in its environment, besides the filter's own.
inline constexpr std::string_view kHookEventVariable = "BOARDWATCH_EVENT";      // the event word
inline constexpr std::string_view kHookTimeVariable = "BOARDWATCH_TIME";        // its time stamp
inline constexpr std::string_view kHookBoardVariable = "BOARDWATCH_BOARD";      // HookConfig::board
inline constexpr std::string_view kHookAddressVariable = "BOARDWATCH_ADDRESS";  // BoardState's
inline constexpr std::string_view kHookDetailsVariable = "BOARDWATCH_DETAILS";  // as in the history

struct HookConfig {
  // Run with no arguments, never through a shell line: looked up on PATH
  // when it names no folder. On Windows a .cmd or .bat runs through cmd.exe.
  std::string program;
  // A hook still running then is ended, with everything it started.
  std::chrono::milliseconds time_limit{std::chrono::seconds(10)};
  std::string board;  // the board's name for the people notified
};

std::unique_ptr<Outlet> MakeHookOutlet(HookConfig config);

}  // namespace history
