// What the tests of whole programs do again and again: files read and
// written whole, their lines, and waiting for something to happen, within a
// bound.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The bound of WaitFor: an end instead of never.
inline constexpr std::chrono::seconds kWaitLimit{60};

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces the file's bytes.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// The text's lines without their line ends (LF or CR LF).
std::vector<std::string> SplitLines(const std::string& text);
// Polls done until it holds; false after limit.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit);

}  // namespace testing_support
