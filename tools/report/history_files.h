// The history files named on the command line: which board each belongs to,
// the order they are read in, and reading them (gzip-compressed ones too)
// into a board's history.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/board_history.h"

namespace report {

// The board a file belongs to: the file name without its folder, without
// ".gz", without a rotation number ".N" and then without its extension:
// "/var/log/boardwatch/hall.history.2.gz" -> "hall".
std::string BoardName(std::string_view path);

// The rotation number of a file: N of "HISTORY.N" or "HISTORY.N.gz", 0 for
// the file being written.
unsigned long RotationNumber(std::string_view path);

struct BoardFiles {
  std::string board;
  std::vector<std::string> paths;  // oldest first: the highest rotation number first
};

// The filter's restart-state file beside a history (HISTORY.state, and the
// HISTORY.state.tmp it is replaced through): no history, though a wildcard
// such as hall.history* names it.
bool IsRestartStateFile(std::string_view path);

// The paths grouped by board, the boards in the order they were first named;
// restart-state files are left out.
std::vector<BoardFiles> GroupByBoard(const std::vector<std::string>& paths);

// Feeds the file into the board's history as its next file (BeginFile to
// EndFile or FailFile); false when it could not be read wholly, the reason
// then in the file's tally.
bool ReadHistoryFile(const std::string& path, BoardHistory* board);

}  // namespace report
