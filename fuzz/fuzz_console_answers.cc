// Console answers on arbitrary input: the console splits standard input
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
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/link_setup.h"
#include "fuzz_check.h"
#include "number_grammar.h"
#include "platform/console.h"
#include "platform/env.h"

namespace {

constexpr char kCtrlZ = 26;
constexpr std::size_t kLargestRead = 600;

// The script: a flag byte per piece, from the input's end; the literal bytes
// from its front. A run is kShortestRun plus 0 to kRunSpan - 1 characters.
constexpr std::uint8_t kRun = 0x01;
constexpr std::size_t kLongestLiteral = 32;
constexpr std::size_t kShortestRun = 240;
constexpr std::size_t kRunSpan = 24;
// Standard input stops growing here, far below the length past which the
// console keeps only the front of an answer.
constexpr std::size_t kLongestInput = 4096;

// Standard input that hands out at most chunk bytes per read.
class ChunkedInputEnv : public testing_support::TestEnv {
 public:
  std::size_t chunk = 1;
  std::string_view rest;  // what standard input still holds

  int ReadInput(char* buffer, std::size_t capacity, std::size_t* count) override {
    *count = std::min({capacity, chunk, rest.size()});
    std::memcpy(buffer, rest.data(), *count);
    rest.remove_prefix(*count);
    return platform::kSocketOk;
  }
};

// The answers the input holds: the text before the first Ctrl-Z, split at
// each CR LF, CR or LF. Every answer after these is empty.
std::vector<std::string> SplitAnswers(std::string_view input) {
  input = input.substr(0, input.find(kCtrlZ));
  std::vector<std::string> answers;
  for (;;) {
    const std::size_t end = input.find_first_of("\r\n");
    answers.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) return answers;
    input.remove_prefix(input.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1);
  }
}

// Standard input as the script builds it.
std::string ScriptedInput(FuzzedDataProvider& provider) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ChunkedInputEnv* env = new ChunkedInputEnv;
  FuzzedDataProvider provider(data, size);
  env->chunk = provider.ConsumeIntegralInRange<std::size_t>(1, kLargestRead);
  const std::string input = ScriptedInput(provider);
  env->rest = input;
  env->output.clear();
  // Installing the env again starts standard input afresh: nothing read
  // ahead of the last input, nor its end, carries over.
  platform::SetEnv(env);

  FUZZ_CHECK(isWholeNumber(input) == fuzzing::FollowsNumberRule(input));

  const std::vector<std::string> expected = SplitAnswers(input);
  for (const std::string& answer : expected) {
    const std::string read = platform::ReadLine();
    FUZZ_CHECK(read == answer);
    FUZZ_CHECK(isWholeNumber(read) == fuzzing::FollowsNumberRule(read));
  }
  // Past the last answer, as at the end of input: empty answers, so the port
  // prompt cannot spin on refused answers.
  FUZZ_CHECK(platform::ReadLine().empty());
  FUZZ_CHECK(platform::ReadLine().empty());
  FUZZ_CHECK(env->output.empty());
  return 0;
}
