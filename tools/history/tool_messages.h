// How the tools (boardwatch-history, boardwatch-report, boardwatch-boards)
// word what they say on standard error: "PROGRAM: what" on a line, and after
// a usage error a pointer to the help. Here because every tool links the
// history's event core.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace history {

// Writes text to stream as it is.
inline void Print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// "PROGRAM: what", a line.
inline std::string ToolMessage(std::string_view program, std::string_view what) {
  return std::string(program) + ": " + std::string(what) + "\n";
}

// A usage error's lines: the message, then where the help is.
inline std::string UsageMessage(std::string_view program, std::string_view what) {
  return ToolMessage(program, what) + "Try '" + std::string(program) + " --help'.\n";
}

}  // namespace history
