/*
 * Builds the line argument by argument; AppendArgument holds back each run of backslashes until it
 * sees what follows, because only a following quote, inner or closing, changes how many are
 * written.
 */
#include "history/command_line.h"

#include <string_view>

namespace history {
namespace {

constexpr std::string_view kNeedsQuotes = " \t\n\v\"";

void AppendArgument(std::string_view argument, std::string* line) {
  if (!line->empty()) line->push_back(' ');
  if (!argument.empty() && argument.find_first_of(kNeedsQuotes) == std::string_view::npos) {
    line->append(argument);
    return;
  }
  line->push_back('"');
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before an inner quote, n backslashes become 2n + 1, so a\"b gives a\\\"b.
    line->append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line->push_back(c);
  }
  line->append(2 * backslashes, '\\');
  line->push_back('"');
}

}  // namespace

std::string WindowsCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) AppendArgument(argument, &line);
  return line;
}

}  // namespace history
