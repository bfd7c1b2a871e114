// boardsim: the simulated board as a program. See Usage() for the options.
#include <cstdio>
#include <fstream>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "boardsim/board.h"
#include "boardsim/cli.h"
#include "tool_messages.h"

namespace {

constexpr char kProgram[] = "boardsim";
constexpr int kUsageError = 2;
constexpr int kEndedEarly = 1;

}  // namespace

int main(int argc, char** argv) {
  using namespace boardsim;
  using tools::Print;
#ifdef _WIN32
  // Standard output carries the board's bytes as they are, "\n" untranslated.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::string error;
  auto options = ParseOptions(std::vector<std::string_view>(argv + 1, argv + argc), &error);
  if (!options) {
    Print(stderr, tools::UsageMessage(kProgram, error));
    return kUsageError;
  }
  if (options->help) {
    Print(stdout, Usage());
    return 0;
  }
  if (options->version) {
    Print(stdout, "boardsim " BOARDSIM_VERSION "\n");
    return 0;
  }
  std::ofstream log_file;
  if (!options->log_path.empty()) {
    log_file.open(options->log_path);
    if (!log_file) {
      Print(stderr, tools::ToolMessage(kProgram, "cannot write " + options->log_path));
      return kUsageError;
    }
  }
  // The log goes to the file or standard output as it is made; a run of
  // days must not also hold it all.
  options->board.keeps_records = false;
  auto board = Board::Open(options->board, &error);
  if (!board) {
    Print(stderr, tools::ToolMessage(kProgram, error));
    return kEndedEarly;
  }
  board->OnLog([&](const std::string& line) {
    if (log_file.is_open()) {
      log_file << line << std::endl;
    } else if (!options->quiet) {
      Print(stdout, line + "\n");
    }
  });
  Print(stdout, "boardsim listening on " + board->Where() + "\n");
  return board->Run() == EndReason::kFinished ? 0 : kEndedEarly;
}
