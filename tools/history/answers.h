// The answers file of a boardwatch service: the two answers boardwatch asks
// for, checked before boardwatch runs, so that a mistake is reported once
// with its line instead of showing as a board that never answers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace history {

// A file of two short lines needs no more; a longer one is not an answers file.
inline constexpr std::size_t kAnswersMaxBytes = 512;

// The status of a refused answers file: EX_CONFIG of sysexits.h, apart from
// every status boardwatch and the filter end with otherwise. The services
// do not restart an instance that ends with it.
inline constexpr int kAnswersRefused = 78;

struct AnswersMistake {
  int line = 0;  // from 1; 0 when the file as a whole cannot be read
  std::string what;
};

// The first mistake in an answers file's content, or nothing when it holds
// at most two lines (LF or CR LF ends, the last end optional): an empty line
// or none takes boardwatch's default; otherwise line 1 is a dotted IPv4
// address of four decimal parts 0-255 without leading zeros, line 2 a port
// 1-65535 in decimal digits.
std::optional<AnswersMistake> FindAnswersMistake(std::string_view text);

// Reads at most kAnswersMaxBytes + 1 bytes of the file and checks them. A
// file that is not a regular one (a FIFO, a device, a folder) is refused
// at once, never waited on.
std::optional<AnswersMistake> CheckAnswersFile(const std::string& path);

// "PATH:LINE: what", or "PATH: what" without a line.
std::string DescribeAnswersMistake(std::string_view path, const AnswersMistake& mistake);

// The mistake without the path: "line LINE: what", or "what".
std::string AnswersMistakeReason(const AnswersMistake& mistake);

}  // namespace history
