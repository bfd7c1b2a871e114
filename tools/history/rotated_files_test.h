// The files a rotation left, for the filter's tests on both OSes.
#pragma once

#include <filesystem>
#include <fstream>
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

}  // namespace history_test
