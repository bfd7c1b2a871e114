#include "app/arguments.h"

#include <cstddef>
#include <string>

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/env.h"

#ifndef BOARDWATCH_VERSION
#error "BOARDWATCH_VERSION must be defined by the build"
#endif

namespace {

constexpr std::string_view kVersionArgument = "--version";

constexpr std::string_view kHelp =
    "Usage: boardwatch [--help | --version]\r\n"
    "Supervises a board on the network over UDP. It asks for the board's IPv4\r\n"
    "address and UDP port on standard input, then polls the board about once a\r\n"
    "second until its switch is off, tracing every step on standard output.\r\n"
    "\r\n"
    "  --help     show this and end\r\n"
    "  --version  show the version and end\r\n"
    "\r\n"
    "Exit status: 0 the switch was turned off, 1 the board was lost, 2 a wrong\r\n"
    "argument, 217 a standard stream or the socket interface failed.\r\n";

constexpr std::string_view kVersionLine = "boardwatch " BOARDWATCH_VERSION "\r\n";

constexpr std::string_view kTryHelp = "; try 'boardwatch --help'\r\n";

// How much of an unknown argument the usage error repeats. It is shown as
// printable ASCII, so the error stays one short line whatever was typed.
constexpr std::size_t kShownArgumentBytes = 64;
constexpr std::string_view kCutMark = "...";

std::string Shown(std::string_view argument) {
  std::string shown;
  for (char c : argument.substr(0, kShownArgumentBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    shown.push_back(byte >= ' ' && byte < 0x7f ? c : '?');
  }
  if (argument.size() > kShownArgumentBytes) shown.append(kCutMark);
  return shown;
}

// The usage error for arguments that are not one known argument.
std::string UsageError(std::span<const std::string_view> arguments) {
  if (arguments.size() > 1) return "boardwatch: too many arguments" + std::string(kTryHelp);
  return "boardwatch: unknown argument '" + Shown(arguments.front()) + "'" + std::string(kTryHelp);
}

}  // namespace

void handleArguments(std::span<const std::string_view> arguments) {
  if (arguments.empty()) return;
  if (arguments.size() == 1 && platform::IsHelpArgument(arguments.front())) {
    platform::Write(kHelp);
    platform::EndProcess(0);
  }
  if (arguments.size() == 1 && arguments.front() == kVersionArgument) {
    platform::Write(kVersionLine);
    platform::EndProcess(0);
  }
  platform::Write(UsageError(arguments));
  platform::EndProcess(kUsageErrorStatus);
}
