// The command line. boardwatch takes its settings at its prompts; of
// arguments it knows only --help and --version.
#pragma once

#include <span>
#include <string_view>

// The exit status of a command line that is not understood.
inline constexpr int kUsageErrorStatus = 2;

// Answers the command line before anything else starts (the socket
// interface included). No argument: returns, and supervision goes ahead.
// "--help" or "--version" alone: writes the help or the version on standard
// output and ends the process with status 0. Anything else: writes a
// one-line usage error on standard output and ends it with kUsageErrorStatus.
void handleArguments(std::span<const std::string_view> arguments);
