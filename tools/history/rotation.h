// Files kept to a size without logrotate: a file that has grown to its limit
// becomes FILE.1 (FILE.1 becomes FILE.2 and so on, the oldest kept one is
// deleted) and a new FILE is started. What to cut and what to rename is
// decided here; the runners close, rename and open files the way their OS
// allows (Windows refuses to rename a file that is open without sharing
// delete access: its runner closes the file first and opens it again
// whatever the renames did).
//
// Portable: no OS calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace history {

struct RotationLimit {
  std::uint64_t max_bytes = 0;  // a file this large is rotated (at least 1)
  std::uint32_t keep = 0;       // old files kept, at least 1: FILE.1 (the newest) to FILE.keep

  bool operator==(const RotationLimit&) const = default;
};

// More old files than anyone reads; each rotation looks at them all.
inline constexpr std::uint32_t kMaxRotationKeep = 1000;

// "SIZE,COUNT": SIZE decimal digits with an optional K, M or G (or k, m, g)
// for 1024, 1024^2 or 1024^3 of them, at least 1 byte in all; COUNT decimal
// digits, 1 to kMaxRotationKeep. Nothing for anything else: a missing part,
// zero, a sign, a blank, another suffix, a value that does not fit.
std::optional<RotationLimit> ParseRotationLimit(std::string_view text);

// Where a chunk of the log's trace is cut for a rotation.
struct LogCut {
  std::size_t length = 0;  // bytes of the chunk to write first
  bool rotate = false;     // then rotate, and go on with the rest
};

// The log, size bytes long, is about to get chunk. It rotates after the
// first line end (CR LF) that leaves it at max_bytes or more, so that each
// file holds whole lines. A line so long that the file would pass twice
// max_bytes is cut there, and a file that is past that already (left so by
// an earlier run, or by renames that failed) rotates at the chunk's end at
// the latest: a trace without line ends cannot keep one file growing. A CR
// LF split between two chunks is not seen; the next line end serves. The cut
// is never before the chunk's first byte, so a runner that rotates and goes
// on with the rest gets through any chunk.
LogCut CutForRotation(const RotationLimit& limit, std::uint64_t size, std::string_view chunk);

// What WriteRotating needs of the log file.
struct RotatingFile {
  // Writes a part; how much of it the file took.
  std::function<std::size_t(std::string_view)> write;
  // The file's size; none when it is not a regular file (never rotated).
  std::function<std::optional<std::uint64_t>()> size;
  // Rotates the file; true when a new file is open.
  std::function<bool()> rotate;
};

// Writes bytes to the log, rotating it where CutForRotation says (never
// without a limit); how many bytes the file took. After a rotation that
// failed the rest goes to the file in hand: the next chunk tries again.
std::size_t WriteRotating(const std::optional<RotationLimit>& limit, std::string_view bytes,
                          const RotatingFile& file);

// A file written in whole lines (the history), size bytes long after a
// write: whether to rotate it now.
bool RotationDue(const RotationLimit& limit, std::uint64_t size);

struct Rename {
  std::string from;
  std::string to;

  bool operator==(const Rename&) const = default;
};

// The steps of one rotation, in order. Each rename goes to a name that is
// free by then, so no step replaces a file: a runner stops at the first step
// that fails, keeps writing to the file it has and tries the whole rotation
// again later, and no old file is lost for it.
struct RotationPlan {
  std::string remove;  // the oldest kept file, when all keep numbers are taken; empty: none
  std::vector<Rename> renames;  // ends with path to path.1
};

// The plan that rotates path, keeping keep old files. exists says whether a
// file of that name is there. The old files move up by one as far as the
// first free number (an earlier rotation that stopped half way left a gap
// there); path.keep is deleted only when all of path.1 to path.keep exist.
// Files numbered above keep (kept by an earlier, larger count) are left
// alone.
RotationPlan PlanRotation(const std::string& path, std::uint32_t keep,
                          const std::function<bool(const std::string&)>& exists);

}  // namespace history
