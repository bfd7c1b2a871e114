/*
 * Each case pairs arguments with the exact line expected: bare words, a path with blanks, an empty
 * argument, a tab, inner quotes, and backslash runs that stay single unless a quote, inner or
 * closing, follows them.
 */
#include "history/command_line.h"

#include <gtest/gtest.h>

namespace history {
namespace {

TEST(WindowsCommandLine, QuotesWhatTheRuntimeWouldSplitOrUnescape) {
  const struct {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"boardwatch.exe"}, "boardwatch.exe"},
      {{"C:\\Program Files\\bw\\boardwatch.exe", "a"}, R"("C:\Program Files\bw\boardwatch.exe" a)"},
      {{"x", ""}, R"(x "")"},
      {{"x", "tab\there"}, "x \"tab\there\""},
      {{"x", R"(say "hi")"}, R"(x "say \"hi\"")"},
      // Backslashes count only before a quote: doubled there, kept elsewhere.
      {{"x", R"(a\b\\c)"}, R"(x a\b\\c)"},
      {{"x", R"(end\ )"}, R"(x "end\ ")"},
      {{"x", R"(dir with blank\)"}, R"(x "dir with blank\\")"},
      {{"x", R"(a\"b)"}, R"(x "a\\\"b")"},
  };
  // The expected line is printed on failure, so it names the failing case.
  for (const auto& c : cases) EXPECT_EQ(WindowsCommandLine(c.arguments), c.line) << c.line;
}

}  // namespace
}  // namespace history
