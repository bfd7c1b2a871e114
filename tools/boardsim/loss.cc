#include "boardsim/loss.h"

#include "boardsim/decimal.h"

namespace boardsim {
namespace {

constexpr int kMostDecimals = 9;

}  // namespace

std::optional<std::uint32_t> ParseLossFraction(std::string_view text) {
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view decimals = point == std::string_view::npos ? "" : text.substr(point + 1);
  if ((whole.empty() && decimals.empty()) || decimals.size() > kMostDecimals) return std::nullopt;
  std::uint64_t value = 0;  // in units of 10^-9
  for (char c : whole) {
    if (!IsDigit(c) || value > kLossScale) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0') * kLossScale;
  }
  std::uint64_t unit = kLossScale;
  for (char c : decimals) {
    if (!IsDigit(c)) return std::nullopt;
    unit /= 10;
    value += static_cast<std::uint64_t>(c - '0') * unit;
  }
  if (value > kLossScale) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::uint64_t SplitMix64::Next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

bool Loss::Lose() {
  if (per_billion_ == 0) return false;
  // The remainder's bias towards small values is below 1e-10: nothing a
  // benchmark could see.
  return random_.Next() % kLossScale < per_billion_;
}

}  // namespace boardsim
