// The port answer's number rule written as a grammar, for the fuzz target
// to judge the product's check against.
#include "number_grammar.h"

#include <charconv>
#include <cstdint>
#include <regex>
#include <string>

namespace fuzzing {
namespace {

constexpr std::size_t kLongestAnswerJudged = 255;

unsigned BaseOfMark(const std::string& mark) {
  if (mark.empty()) return 10;
  if (mark == "%") return 2;
  if (mark == "&") return 8;
  return 16;
}

}  // namespace

// No more than 255 characters in the whole answer, a NUL and what follows it
// counted too. Then, judging only the part before a NUL: blanks and tabs, at
// most one sign, at most one base mark, digits of the base, nothing else; the
// value within the signed 32-bit range for decimal, the unsigned one
// otherwise.
bool FollowsNumberRule(std::string_view answer) {
  static const std::regex kGrammar("[ \t]*([+-]?)(\\$|0x|0X|x|X|%|&)?([0-9A-Za-z]+)");
  if (answer.size() > kLongestAnswerJudged) return false;
  answer = answer.substr(0, answer.find('\0'));
  // Only these characters can match; most fuzzed answers stop here, sparing
  // the slower grammar.
  static constexpr std::string_view kAlphabet =
      " \t+-$%&0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  if (answer.find_first_not_of(kAlphabet) != std::string_view::npos) return false;
  std::match_results<std::string_view::const_iterator> parts;
  if (!std::regex_match(answer.begin(), answer.end(), parts, kGrammar)) return false;
  const unsigned base = BaseOfMark(parts[2].str());
  const std::string digits = parts[3].str();
  std::uint64_t value = 0;
  auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, static_cast<int>(base));
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  const bool negative = parts[1].str() == "-";
  const std::uint64_t limit = base != 10 ? 0xFFFFFFFFull : negative ? 0x80000000ull : 0x7FFFFFFFull;
  return value <= limit;
}

}  // namespace fuzzing
