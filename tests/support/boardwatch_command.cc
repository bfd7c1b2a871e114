/*
 * Builds the argument list that starts boardwatch: launcher words first, then the executable named
 * in the environment or the one built with the tests.
 */
#include "support/boardwatch_command.h"

#include <cstdlib>
#include <sstream>

namespace testing_support {

std::vector<std::string> BoardwatchCommand() {
  std::vector<std::string> command;
  if (const char* launcher = std::getenv("BOARDWATCH_LAUNCHER")) {
    std::istringstream words(launcher);
    // Split on whitespace, so a launcher of only spaces adds no words.
    for (std::string word; words >> word;) command.push_back(word);
  }
  const char* exe = std::getenv("BOARDWATCH_EXE");
  command.push_back(exe != nullptr ? exe : BOARDWATCH_BUILT_EXE);
  return command;
}

bool HasLauncher() { return std::getenv("BOARDWATCH_LAUNCHER") != nullptr; }

}  // namespace testing_support
