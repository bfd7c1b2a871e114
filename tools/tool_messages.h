// How the tools (boardsim, boardwatch-history, boardwatch-report,
// boardwatch-boards) word what they say on standard error: "PROGRAM: what" on
// a line, and after a usage error a pointer to the help.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tools {

// Writes text to stream as it is, at once: scripts read a tool's output
// while it runs.
inline void Print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// "PROGRAM: what", a line.
inline std::string ToolMessage(std::string_view program, std::string_view what) {
  return std::string(program) + ": " + std::string(what) + "\n";
}

// A usage error's lines: the message, then where the help is.
inline std::string UsageMessage(std::string_view program, std::string_view what) {
  return ToolMessage(program, what) + "Try '" + std::string(program) + " --help'.\n";
}

}  // namespace tools
