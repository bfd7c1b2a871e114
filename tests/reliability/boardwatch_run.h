// Runs the real boardwatch executable as a child process and reads off what
// the reliability tests look at: its output, exit status and peak memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace reliability {

// How often memory and descriptors are sampled while boardwatch runs.
inline constexpr std::chrono::milliseconds kSampleEvery{5};

// Runs boardwatch with input on standard input, sampled every sample_every.
testing_support::ProcessResult RunBoardwatch(std::string_view input,
                                             std::chrono::milliseconds limit,
                                             testing_support::ProcessOptions options = {},
                                             std::chrono::milliseconds sample_every = kSampleEvery);

// The answers that point boardwatch at a board on 127.0.0.1:port.
std::string AnswersFor(std::uint16_t port);

// The last count lines of a CR LF trace, without their line ends.
std::vector<std::string> LastLines(const std::string& trace, std::size_t count);

// How many times piece occurs in text, without overlaps.
std::size_t Occurrences(std::string_view text, std::string_view piece);

// True when these tests, and so the boardwatch beside them, carry
// AddressSanitizer, whose quarantine holds freed memory back on purpose:
// memory figures are then printed but not judged.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

}  // namespace reliability
