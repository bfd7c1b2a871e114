// A Windows command line from a list of arguments. Portable: no OS calls, so
// it is tested everywhere.
#pragma once

#include <string>
#include <vector>

namespace history {

// The arguments joined by blanks, each quoted so that the C runtime's
// command-line parsing (and CommandLineToArgvW) gives it back unchanged: an
// argument that is empty or holds a blank, tab, line end or quote is put in
// quotes, a quote in it escaped with a backslash, and backslashes doubled
// where a quote follows them.
std::string WindowsCommandLine(const std::vector<std::string>& arguments);

}  // namespace history
