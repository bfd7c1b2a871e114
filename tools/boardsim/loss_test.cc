#include "boardsim/loss.h"

#include <gtest/gtest.h>

#include <vector>

namespace boardsim {
namespace {

constexpr std::uint32_t kOnePercent = kLossScale / 100;
constexpr std::uint32_t kPerMille = kLossScale / 1000;

std::vector<bool> Pattern(std::uint32_t per_billion, std::uint64_t seed, int draws) {
  Loss loss(per_billion, seed);
  std::vector<bool> lost;
  for (int i = 0; i < draws; ++i) lost.push_back(loss.Lose());
  return lost;
}

double Rate(std::uint32_t per_billion, std::uint64_t seed, int draws) {
  int lost = 0;
  for (bool one : Pattern(per_billion, seed, draws)) lost += one;
  return static_cast<double>(lost) / draws;
}

TEST(ParseLossFraction, ReadsDecimalFractionsExactly) {
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"0", 0},
      {"1", kLossScale},
      {"0.01", kOnePercent},
      {"0.001", kPerMille},
      {".5", kLossScale / 2},
      {"1.000", kLossScale},
      {"00.25", kLossScale / 4},
      {"0.000000001", 1},
      {"1.", kLossScale},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ParseLossFraction(text), expected) << text;
  }
}

TEST(ParseLossFraction, RefusesWhatIsNotAFractionFromZeroToOne) {
  for (std::string_view text :
       {"", ".", "-0.1", "+0.1", "1.1", "2", "10", "1.000000001", "0.0000000001", "1e-3", "1%",
        "0,01", " 0.1", "0.1 ", "0..1", "abc", "99999999999999999999"}) {
    EXPECT_FALSE(ParseLossFraction(text)) << text;
  }
}

// The published first outputs of splitmix64 from seed 0: the drop pattern of
// a seed must not change with the compiler or the standard library.
TEST(SplitMix64, GivesTheReferenceSequence) {
  SplitMix64 random(0);
  EXPECT_EQ(random.Next(), 0xE220A8397B1DCDAFu);
  EXPECT_EQ(random.Next(), 0x6E789E6AA1B965F4u);
  EXPECT_EQ(random.Next(), 0x06C45D188009454Fu);
}

TEST(Loss, RepeatsItsPatternFromTheSeed) {
  constexpr int kDraws = 10000;
  EXPECT_EQ(Pattern(kOnePercent * 10, 7, kDraws), Pattern(kOnePercent * 10, 7, kDraws));
  EXPECT_NE(Pattern(kOnePercent * 10, 7, kDraws), Pattern(kOnePercent * 10, 8, kDraws));
}

TEST(Loss, LosesNothingAtZeroAndEverythingAtOne) {
  constexpr int kDraws = 10000;
  EXPECT_EQ(Pattern(0, 1, kDraws), std::vector<bool>(kDraws, false));
  EXPECT_EQ(Pattern(kLossScale, 1, kDraws), std::vector<bool>(kDraws, true));
}

// Fixed seeds: the rates are the same at every run. A million draws put the
// rate within a few standard deviations of P.
TEST(Loss, LosesAboutTheShareAskedFor) {
  constexpr int kDraws = 1000000;
  const std::pair<std::uint32_t, double> cases[] = {
      {kOnePercent, 0.0003}, {kPerMille, 0.0001}, {kLossScale / 2, 0.002}};
  for (const auto& [per_billion, tolerance] : cases) {
    for (std::uint64_t seed : {1u, 2u, 12345u}) {
      const double expected = static_cast<double>(per_billion) / kLossScale;
      EXPECT_NEAR(Rate(per_billion, seed, kDraws), expected, tolerance)
          << per_billion << " seed " << seed;
    }
  }
}

}  // namespace
}  // namespace boardsim
