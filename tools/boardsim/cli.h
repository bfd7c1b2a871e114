// The boardsim program's command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boardsim/board.h"

namespace boardsim {

inline constexpr std::uint16_t kDefaultPort = 8888;

struct Options {
  BoardConfig board;
  bool quiet = false;    // no log lines, only the listening line
  std::string log_path;  // the log goes to this file instead of stdout
  bool help = false;
  bool version = false;

  Options() { board.port = kDefaultPort; }
};

// Reads the arguments after the program name. Nothing, with *error set,
// when one is unknown, lacks its value or has a bad one.
std::optional<Options> ParseOptions(const std::vector<std::string_view>& args, std::string* error);

// What --help prints: the options and the scenario syntax.
std::string Usage();

}  // namespace boardsim
