/*
 * Maps history file paths to board names and rotation numbers, groups the paths per board in
 * reading order, and streams each file through zlib into a BoardHistory. BoardName and
 * RotationNumber peel a name the same way: folder, then ".gz", then a trailing all-digit ".N".
 * GroupByBoard drops restart-state files and puts each board's highest rotation number first and
 * the live file, numbered 0, last. ReadHistoryFile opens a file's tally with BeginFile, and
 * ReadFile closes it with EndFile or FailFile.
 */
#include "report/history_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include <zlib.h>

#include "history/events.h"

namespace report {
namespace {

constexpr std::string_view kCompressedSuffix = ".gz";
constexpr std::size_t kChunkSize = 64 * 1024;

std::string_view FileName(std::string_view path) {
  // Both separators count, so a Windows path such as C:\logs\garage.history.3 yields its file name
  // too.
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string_view WithoutCompressedSuffix(std::string_view name) {
  if (name.ends_with(kCompressedSuffix)) name.remove_suffix(kCompressedSuffix.size());
  return name;
}

// The digits of a trailing ".N", empty when there is none.
std::string_view RotationDigits(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  const std::string_view digits = name.substr(dot + 1);
  const bool all_digits = std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  return all_digits ? digits : std::string_view();
}

// zlib reads a plain file as it is, and a gzip file decompressed.
bool ReadFile(const std::string& path, BoardHistory* board) {
  // errno is cleared first because gzopen can fail without setting it; a failure that leaves errno
  // at 0 is reported as out of memory.
  errno = 0;
  const gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    board->FailFile(std::string("cannot open: ") +
                    (errno != 0 ? std::strerror(errno) : "out of memory"));
    return false;
  }
  std::array<char, kChunkSize> chunk;
  int size = 0;
  // gzread returns 0 at end of file and a negative count on error; either ends the loop, and size
  // keeps which one it was.
  while ((size = gzread(file, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0) {
    board->Feed(std::string_view(chunk.data(), static_cast<std::size_t>(size)));
  }
  int error = Z_OK;
  // The message is taken before gzclose, because gzclose frees the handle that gzerror reads from.
  const std::string message = size < 0 ? gzerror(file, &error) : "";
  gzclose(file);
  if (size < 0) {
    board->FailFile("cannot read: " + message);
    return false;
  }
  // Reached only after the whole file was fed; a read error ends the tally with FailFile instead.
  board->EndFile();
  return true;
}

}  // namespace

std::string BoardName(std::string_view path) {
  std::string_view name = WithoutCompressedSuffix(FileName(path));
  const std::string_view digits = RotationDigits(name);
  // Worked: "hall.history.12.gz" loses ".gz", then ".12" (two digits plus the dot), leaving
  // "hall.history", and the extension step below gives "hall".
  if (!digits.empty()) name.remove_suffix(digits.size() + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot is not an extension: ".history" stays whole, as does a name with no dot.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

unsigned long RotationNumber(std::string_view path) {
  const std::string_view digits = RotationDigits(WithoutCompressedSuffix(FileName(path)));
  constexpr unsigned long kMost = std::numeric_limits<unsigned long>::max();
  unsigned long number = 0;
  for (const char digit : digits) {
    const unsigned long value = static_cast<unsigned long>(digit - '0');
    // Saturates instead of wrapping: once another digit would pass the largest unsigned long, the
    // result stays at that maximum.
    number = number > (kMost - value) / 10 ? kMost : number * 10 + value;
  }
  return number;
}

bool IsRestartStateFile(std::string_view path) {
  const std::string state(history::kStateSuffix);
  return path.ends_with(state) || path.ends_with(state + std::string(history::kTempSuffix));
}

std::vector<BoardFiles> GroupByBoard(const std::vector<std::string>& paths) {
  std::vector<BoardFiles> boards;
  for (const std::string& path : paths) {
    if (IsRestartStateFile(path)) continue;
    const std::string board = BoardName(path);
    auto found = std::ranges::find(boards, board, &BoardFiles::board);
    if (found == boards.end()) found = boards.insert(boards.end(), {board, {}});
    found->paths.push_back(path);
  }
  for (BoardFiles& board : boards) {
    // Descending and stable: ".10.gz" comes before ".2.gz" by number, not by text, and paths with
    // equal numbers keep the order they were given in.
    std::ranges::stable_sort(board.paths, std::ranges::greater(), RotationNumber);
  }
  return boards;
}

bool ReadHistoryFile(const std::string& path, BoardHistory* board) {
  board->BeginFile(path);
  return ReadFile(path, board);
}

}  // namespace report
