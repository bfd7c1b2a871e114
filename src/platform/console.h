// The console as the program uses it: answers read from standard input, and
// trace lines and prompts written to standard output, each with one OS write.
//
// A write the OS refuses, or a read it refuses other than at the end of
// input, cannot be reported anywhere else: it ends the program with the
// unhandled-failure report and exit status 217.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int kUnhandledFailureStatus = 217;

// Writes text as it stands (a prompt).
void Write(std::string_view text);

// Writes text followed by CR LF.
void WriteLine(std::string_view text);

// Writes "An unhandled exception occurred at $XXXXXXXX :", "kind : message"
// and an empty line, then ends the process with status 217. address is the
// failing call's code address; only its low 32 bits are shown.
[[noreturn]] void ReportUnhandledFailure(std::string_view kind, std::string_view message,
                                         std::uintptr_t address);

// The most of one answer that is kept; the rest of its line is read and
// dropped, so memory stays bounded whatever is typed or piped in.
inline constexpr std::size_t kMaxAnswerBytes = 65536;

// The next answer on standard input. An answer ends at CR, LF or Ctrl-Z or
// at the end of input; a CR, LF or CR LF is consumed with it, a Ctrl-Z is not,
// so from a Ctrl-Z on every answer is empty, as at the end of input. Only the
// first kMaxAnswerBytes of an answer are kept. An answer is returned as soon
// as its end is read: a CR does not wait for a LF that may follow.
std::string ReadLine();

}  // namespace platform
