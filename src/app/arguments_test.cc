#include "app/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "support/test_env.h"

namespace {

using testing_support::ExitStatusOf;
using testing_support::TestEnv;

// Whether every line of text ends with CR LF, and there is no bare CR or LF.
bool EveryLineEndsWithCrLf(const std::string& text) {
  static const std::regex kCrLfLines(R"(([^\r\n]*\r\n)+)");
  return std::regex_match(text, kCrLfLines);
}

TEST(Arguments, HelpAndVersionEndAtOnceAnythingElseIsAUsageError) {
  struct Case {
    std::vector<std::string_view> arguments;
    int status;
    std::string output_pattern;  // a regular expression the whole output matches
  };
  const std::string kLongArgument(100000, 'x');
  const Case cases[] = {
      {{"--help"},
       0,
       R"(Usage: boardwatch \[--help \| --version\]\r\n(.*\r\n)*  --help .*\r\n  --version .*\r\n(.*\r\n)*)"},
      {{"--version"}, 0, R"(boardwatch [0-9]+\.[0-9]+\.[0-9]+\r\n)"},
      {{"-h"}, 2, R"(boardwatch: unknown argument '-h'; try 'boardwatch --help'\r\n)"},
      {{"--HELP"}, 2, R"(boardwatch: unknown argument '--HELP'; try 'boardwatch --help'\r\n)"},
      {{"--version="},
       2,
       R"(boardwatch: unknown argument '--version='; try 'boardwatch --help'\r\n)"},
      {{""}, 2, R"(boardwatch: unknown argument ''; try 'boardwatch --help'\r\n)"},
      // Line ends and other control bytes cannot break the line; a long
      // argument is cut.
      {{"a\r\nb\x1b"},
       2,
       R"(boardwatch: unknown argument 'a\?\?b\?'; try 'boardwatch --help'\r\n)"},
      {{kLongArgument},
       2,
       "boardwatch: unknown argument '" + std::string(64, 'x') +
           R"(\.\.\.'; try 'boardwatch --help'\r\n)"},
      {{"--help", "--version"},
       2,
       R"(boardwatch: too many arguments; try 'boardwatch --help'\r\n)"},
      {{"--help", "--help"}, 2, R"(boardwatch: too many arguments; try 'boardwatch --help'\r\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    TestEnv env;
    EXPECT_EQ(ExitStatusOf([&] { handleArguments(c.arguments); }), c.status);
    EXPECT_TRUE(std::regex_match(env.output, std::regex(c.output_pattern))) << env.output;
    EXPECT_TRUE(EveryLineEndsWithCrLf(env.output));
    EXPECT_EQ(env.write_calls, 1);
  }
}

// "--help", and on Windows "/?" too.
TEST(Arguments, EveryHelpArgumentOfTheOsShowsTheHelp) {
  for (std::string_view help : platform::kHelpArguments) {
    SCOPED_TRACE(help);
    TestEnv env;
    const std::string_view arguments[] = {help};
    EXPECT_EQ(ExitStatusOf([&] { handleArguments(arguments); }), 0);
    EXPECT_TRUE(env.output.starts_with("Usage: boardwatch ")) << env.output;
  }
}

TEST(Arguments, NoArgumentLetsSupervisionGoAhead) {
  TestEnv env;
  EXPECT_EQ(ExitStatusOf([] { handleArguments({}); }), std::nullopt);
  EXPECT_EQ(env.write_calls, 0);
}

}  // namespace
