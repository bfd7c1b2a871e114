/*
 * Parses SIZE,COUNT rotation limits and decides where to cut written bytes so that a file ends on
 * a CR LF once it reaches its limit. WriteRotating writes in pieces, asking CutForRotation for
 * each one and rotating after each cut. PlanRotation lists the renames, plus the removal when
 * every number is taken, that shift path.1 … path.keep up by one.
 */
#include "history/rotation.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace history {
namespace {

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kLineEnd = "\r\n";

// Leading decimal digits of text, taken off it; nothing when there are none
// or their value does not fit.
std::optional<std::uint64_t> TakeNumber(std::string_view* text) {
  std::uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  // from_chars refuses a leading sign or space, so "+5" and " 5" are not numbers.
  if (error != std::errc() || stop == text->data()) return std::nullopt;
  text->remove_prefix(static_cast<std::size_t>(stop - text->data()));
  return value;
}

// The factor of a size's suffix; nothing for an unknown one.
std::optional<std::uint64_t> SuffixFactor(std::string_view suffix) {
  // A bare number is a count of bytes.
  if (suffix.empty()) return 1;
  if (suffix.size() != 1) return std::nullopt;
  switch (suffix[0]) {
    case 'K':
    case 'k':
      return std::uint64_t{1} << 10;
    case 'M':
    case 'm':
      return std::uint64_t{1} << 20;
    case 'G':
    case 'g':
      return std::uint64_t{1} << 30;
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> ParseSize(std::string_view text) {
  const std::optional<std::uint64_t> number = TakeNumber(&text);
  const std::optional<std::uint64_t> factor = SuffixFactor(text);
  // Refuses a zero size and any product that would overflow 64 bits. Example: "2K" gives 2 × 1024
  // = 2048.
  if (!number || !factor || *number == 0 || *number > kMaxBytes / *factor) return std::nullopt;
  return *number * *factor;
}

std::optional<std::uint32_t> ParseKeep(std::string_view text) {
  const std::optional<std::uint64_t> number = TakeNumber(&text);
  // Unlike a size, the count must take up the whole text after the comma.
  if (!number || !text.empty() || *number == 0 || *number > kMaxRotationKeep) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

std::string Numbered(const std::string& path, std::uint32_t number) {
  return path + "." + std::to_string(number);
}

}  // namespace

// Splits at the first comma, so "1K,2,3" fails, since "2,3" is no count.
std::optional<RotationLimit> ParseRotationLimit(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> size = ParseSize(text.substr(0, comma));
  const std::optional<std::uint32_t> keep = ParseKeep(text.substr(comma + 1));
  if (!size || !keep) return std::nullopt;
  return RotationLimit{*size, *keep};
}

LogCut CutForRotation(const RotationLimit& limit, std::uint64_t size, std::string_view chunk) {
  // The hard limit is twice max_bytes, held at the largest value on overflow; there a file is cut
  // even in mid-line.
  const std::uint64_t hard_limit =
      limit.max_bytes > kMaxBytes / 2 ? kMaxBytes : 2 * limit.max_bytes;
  // The chunk's bytes to write before the file reaches each limit.
  const auto short_of = [size](std::uint64_t bytes) {
    return bytes > size ? bytes - size : std::uint64_t{0};
  };
  // A file already at or past the hard limit gets the whole chunk before it rotates, unless a line
  // end comes sooner.
  std::uint64_t cut = size < hard_limit ? short_of(hard_limit) : chunk.size();
  // A line end whose LF reaches max_bytes; from the byte before it, its CR.
  const std::uint64_t line_end_from = std::max<std::uint64_t>(short_of(limit.max_bytes), 2) - 2;
  if (line_end_from < chunk.size()) {
    const std::size_t line_end = chunk.find(kLineEnd, static_cast<std::size_t>(line_end_from));
    if (line_end != std::string_view::npos) {
      cut = std::min<std::uint64_t>(cut, line_end + kLineEnd.size());
    }
  }
  // With no cut inside the chunk, all of it is written and there is no rotation.
  if (cut > chunk.size()) return {chunk.size(), false};
  return {static_cast<std::size_t>(cut), true};
}

std::size_t WriteRotating(const std::optional<RotationLimit>& limit, std::string_view bytes,
                          const RotatingFile& file) {
  std::size_t written = 0;
  bool may_rotate = limit.has_value();
  while (written < bytes.size()) {
    const std::string_view rest = bytes.substr(written);
    LogCut cut{rest.size(), false};
    if (may_rotate) {
      // If the file's size is unknown, the rest is written whole without rotating.
      if (const std::optional<std::uint64_t> size = file.size()) {
        cut = CutForRotation(*limit, *size, rest);
      }
    }
    const std::size_t part = file.write(rest.substr(0, cut.length));
    written += part;
    // Stops on a short write, which means failure, and when no rotation is due; written then
    // counts only the bytes that reached the file.
    if (part < cut.length || !cut.rotate) break;
    // After a failed rotation, what remains of the bytes goes to the same file uncut.
    may_rotate = file.rotate();
  }
  return written;
}

bool RotationDue(const RotationLimit& limit, std::uint64_t size) { return size >= limit.max_bytes; }

RotationPlan PlanRotation(const std::string& path, std::uint32_t keep,
                          const std::function<bool(const std::string&)>& exists) {
  // Counts only the numbers in a row from 1; a file past the first missing number is left alone.
  std::uint32_t first_free = 1;
  while (first_free <= keep && exists(Numbered(path, first_free))) ++first_free;
  RotationPlan plan;
  // Example: keep 3 with .1, .2 and .3 present removes .3, then renames .2 to .3, .1 to .2, and
  // path to .1.
  if (first_free > keep) plan.remove = Numbered(path, keep);
  // Highest first, so that no rename lands on a file that has not yet moved.
  for (std::uint32_t number = std::min(first_free, keep); number > 1; --number) {
    plan.renames.push_back({Numbered(path, number - 1), Numbered(path, number)});
  }
  plan.renames.push_back({path, Numbered(path, 1)});
  return plan;
}

}  // namespace history
