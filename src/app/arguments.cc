#include "app/arguments.h"

#include <string>

#include "platform/console.h"
#include "platform/env.h"

#ifndef BOARDWATCH_VERSION
#error "BOARDWATCH_VERSION must be defined by the build"
#endif

namespace {

constexpr std::string_view kHelpArgument = "--help";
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

// The usage error for arguments that are not one known argument.
std::string UsageError(std::span<const std::string_view> arguments) {
  if (arguments.size() > 1) return "boardwatch: too many arguments" + std::string(kTryHelp);
  return "boardwatch: unknown argument '" + std::string(arguments.front()) + "'" +
         std::string(kTryHelp);
}

}  // namespace

void handleArguments(std::span<const std::string_view> arguments) {
  if (arguments.empty()) return;
  if (arguments.size() == 1 && arguments.front() == kHelpArgument) {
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
