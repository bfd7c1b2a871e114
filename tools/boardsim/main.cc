// boardsim: the simulated board as a program. See Usage() for the options.
#include <fstream>
#include <iostream>

#include "boardsim/board.h"
#include "boardsim/cli.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kEndedEarly = 1;

void Print(const std::string& text) { platform::env()->WriteOutput(text); }

}  // namespace

int main(int argc, char** argv) {
  using namespace boardsim;
  std::string error;
  auto options = ParseOptions(std::vector<std::string_view>(argv + 1, argv + argc), &error);
  if (!options) {
    std::cerr << "boardsim: " << error << "\nTry 'boardsim --help'.\n";
    return kUsageError;
  }
  if (options->help) {
    Print(Usage());
    return 0;
  }
  if (options->version) {
    Print("boardsim " BOARDSIM_VERSION "\n");
    return 0;
  }
  std::ofstream log_file;
  if (!options->log_path.empty()) {
    log_file.open(options->log_path);
    if (!log_file) {
      std::cerr << "boardsim: cannot write " << options->log_path << "\n";
      return kUsageError;
    }
  }
  // The log goes to the file or standard output as it is made; a run of
  // days must not also hold it all.
  options->board.keeps_records = false;
  auto board = Board::Open(options->board, &error);
  if (!board) {
    std::cerr << "boardsim: " << error << "\n";
    return kEndedEarly;
  }
  board->OnLog([&](const std::string& line) {
    if (log_file.is_open()) {
      log_file << line << std::endl;
    } else if (!options->quiet) {
      Print(line + "\n");
    }
  });
  Print("boardsim listening on " + board->Where() + "\n");
  return board->Run() == EndReason::kFinished ? 0 : kEndedEarly;
}
