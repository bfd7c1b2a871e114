// The files a rotation left, for the filter's tests on both OSes.
#pragma once

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace history_test {

inline std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The files of a rotation, oldest first: path.N down to path.1, then path.
// The old ones are numbered from 1 without a gap, and at most keep of them.
inline std::vector<std::string> RotatedFiles(const std::filesystem::path& path, std::size_t keep) {
  std::size_t old_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    const std::string name = entry.path().filename().string();
    const std::string prefix = path.filename().string() + ".";
    if (name.starts_with(prefix) && name.size() > prefix.size() &&
        name.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
      ++old_files;
    }
  }
  EXPECT_LE(old_files, keep) << "more old files than kept";
  std::vector<std::string> files;
  for (std::size_t number = old_files; number >= 1; --number) {
    const std::filesystem::path old = path.string() + "." + std::to_string(number);
    EXPECT_TRUE(std::filesystem::exists(old)) << "a gap at " << old;
    files.push_back(ReadWhole(old));
  }
  files.push_back(ReadWhole(path));
  return files;
}

inline std::string Joined(const std::vector<std::string>& files) {
  std::string all;
  for (const std::string& file : files) all += file;
  return all;
}

// "trace line 0000001" to count, each with CR LF: what a fast command
// writes for the log's rotation.
inline std::string NumberedLines(int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    const std::string number = std::to_string(i);
    lines += "trace line " + std::string(7 - number.size(), '0') + number + "\r\n";
  }
  return lines;
}

// The cases of the log's rotation test: a few old files kept, so the
// oldest are deleted, and more than the trace fills, so none is.
struct RotationCase {
  std::size_t keep;
  bool keeps_all;
};
inline constexpr RotationCase kRotationCases[] = {{3, false}, {1000, true}};

// The files a rotation of log at limit bytes left of trace, NumberedLines
// written chunk after chunk: each file holds whole lines and has reached the
// limit before its rotation, and the files kept, oldest first, are the
// trace's last part exactly: no line lost or doubled at any of the
// rotations.
inline void ExpectRotatedLog(const std::filesystem::path& log, const std::string& trace,
                             std::size_t limit, const RotationCase& c) {
  const std::size_t line_size = trace.find('\n') + 1;
  const std::vector<std::string> files = RotatedFiles(log, c.keep);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    if (file.empty()) continue;
    EXPECT_TRUE(file.starts_with("trace line ") && file.ends_with("\r\n")) << "file " << i;
    if (i + 1 == files.size()) continue;
    EXPECT_GE(file.size(), limit) << "rotated early: file " << i;
    EXPECT_LT(file.size(), limit + line_size) << "rotated late: file " << i;
  }
  const std::string kept = Joined(files);
  ASSERT_TRUE(trace.ends_with(kept)) << "the kept files are not the trace's last part";
  if (!c.keeps_all) {
    EXPECT_EQ(files.size() - 1, c.keep);
    return;
  }
  const std::size_t lost = (trace.size() - kept.size()) / line_size;
  EXPECT_EQ(lost, 0u);
  std::cout << "[ figures  ] " << trace.size() / line_size << " lines, " << files.size() - 1
            << " rotations, lines lost: " << lost << "\n";
}

}  // namespace history_test
