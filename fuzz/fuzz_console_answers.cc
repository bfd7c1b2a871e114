// Console answers on arbitrary input: the line reader splits standard input
// into answers, and each answer goes through the port's number check, as link
// setup does. Standard input arrives in reads of a size the input chooses, so
// line ends fall across read boundaries.
//
// The input is a script that builds standard input from pieces: a flag byte
// each, then either literal bytes or a run of one character whose length
// lies around the 255-character limit of a port answer. A few pieces thus
// build answers of 250 to 260 characters, blanks, zeros and NULs included,
// which literal bytes alone almost never reach.
//
// Each result is compared with the rule written out a second, independent
// way: the answers by splitting the text, the number check by a grammar and
// the standard library's number parser.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/link_setup.h"
#include "fuzz_check.h"
#include "platform/console.h"

namespace {

constexpr char kCtrlZ = 26;
constexpr std::size_t kLongestAnswerJudged = 255;
constexpr std::size_t kLargestRead = 600;

// The script: a flag byte per piece, from the input's end; the literal bytes
// from its front. A run is kShortestRun plus 0 to kRunSpan - 1 characters.
constexpr std::uint8_t kRun = 0x01;
constexpr std::size_t kLongestLiteral = 32;
constexpr std::size_t kShortestRun = 240;
constexpr std::size_t kRunSpan = 24;
// Standard input stops growing here, far below the length past which the
// reader keeps only the front of an answer.
constexpr std::size_t kLongestInput = 16384;

// Standard input that hands out at most chunk bytes per read.
class ChunkedInputEnv : public testing_support::TestEnv {
 public:
  std::size_t chunk = 1;

  long ReadInput(char* buffer, std::size_t capacity) override {
    return TestEnv::ReadInput(buffer, std::min(capacity, chunk));
  }
};

// The answers the input holds: the text before the first Ctrl-Z, split at
// each CR LF, CR or LF. Every answer after these is empty.
std::vector<std::string> splitAnswers(std::string_view input) {
  input = input.substr(0, input.find(kCtrlZ));
  std::vector<std::string> answers(1);
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r' || input[i] == '\n') {
      if (input.substr(i, 2) == "\r\n") ++i;
      answers.emplace_back();
    } else {
      answers.back().push_back(input[i]);
    }
  }
  return answers;
}

unsigned baseOfMark(const std::string& mark) {
  if (mark.empty()) return 10;
  if (mark == "%") return 2;
  if (mark == "&") return 8;
  return 16;
}

// Standard input as the script builds it.
std::string scriptedInput(FuzzedDataProvider& provider) {
  std::string input;
  while (provider.remaining_bytes() > 0 && input.size() < kLongestInput) {
    if ((provider.ConsumeIntegral<std::uint8_t>() & kRun) != 0) {
      const auto length =
          kShortestRun + provider.ConsumeIntegralInRange<std::size_t>(0, kRunSpan - 1);
      input.append(length, provider.ConsumeIntegral<char>());
    } else {
      input += provider.ConsumeRandomLengthString(kLongestLiteral);
    }
  }
  return input;
}

// No more than 255 characters in the whole answer, a NUL and what follows it
// counted too. Then, judging only the part before a NUL: blanks and tabs, at
// most one sign, at most one base mark, digits of the base, nothing else; the
// value within the signed 32-bit range for decimal, the unsigned one
// otherwise.
bool followsNumberRule(std::string_view answer) {
  static const std::regex kGrammar("[ \t]*([+-]?)(\\$|0x|0X|x|X|%|&)?([0-9A-Za-z]+)");
  if (answer.size() > kLongestAnswerJudged) return false;
  answer = answer.substr(0, answer.find('\0'));
  std::match_results<std::string_view::const_iterator> parts;
  if (!std::regex_match(answer.begin(), answer.end(), parts, kGrammar)) return false;
  const unsigned base = baseOfMark(parts[2].str());
  const std::string digits = parts[3].str();
  std::uint64_t value = 0;
  auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, static_cast<int>(base));
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  const bool negative = parts[1].str() == "-";
  const std::uint64_t limit = base != 10 ? 0xFFFFFFFFull : negative ? 0x80000000ull : 0x7FFFFFFFull;
  return value <= limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ChunkedInputEnv* env = new ChunkedInputEnv;
  FuzzedDataProvider provider(data, size);
  env->chunk = provider.ConsumeIntegralInRange<std::size_t>(1, kLargestRead);
  const std::string input = scriptedInput(provider);
  env->input = input;
  env->output.clear();

  FUZZ_CHECK(isWholeNumber(input) == followsNumberRule(input));

  platform::LineReader reader(env);
  const std::vector<std::string> expected = splitAnswers(input);
  for (const std::string& answer : expected) {
    const std::string read = reader.ReadLine();
    FUZZ_CHECK(read == answer);
    FUZZ_CHECK(isWholeNumber(read) == followsNumberRule(read));
  }
  // Past the last answer, as at the end of input: empty answers, so the port
  // prompt cannot spin on refused answers.
  FUZZ_CHECK(reader.ReadLine().empty());
  FUZZ_CHECK(reader.ReadLine().empty());
  FUZZ_CHECK(env->output.empty());
  return 0;
}
