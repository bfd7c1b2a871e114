// Lost requests: the board can behave as if a lossy network lay between it
// and the supervisor, dropping each request with a set probability. The
// draws come from a generator of our own, so a seed gives the same requests
// lost with every compiler and standard library.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace boardsim {

// Probabilities are held exactly, in parts per billion: "0.01" is 10,000,000.
inline constexpr std::uint32_t kLossScale = 1000000000;

// A fraction from 0 to 1 in decimal ("0", "1", "0.01", ".5", "1.000") with at
// most nine digits after the point, in parts per billion. Nothing for other
// text (signs, exponents, percentages) or a value above 1.
std::optional<std::uint32_t> ParseLossFraction(std::string_view text);

// splitmix64: small, fast, well mixed, and fully specified by its constants.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();

 private:
  std::uint64_t state_;
};

// Decides, request by request, which ones the network loses.
class Loss {
 public:
  Loss(std::uint32_t per_billion, std::uint64_t seed) : per_billion_(per_billion), random_(seed) {}

  // True when the next request is lost. Draws nothing when the loss is 0,
  // so a board without loss behaves exactly as before.
  bool Lose();

 private:
  std::uint32_t per_billion_;
  SplitMix64 random_;
};

}  // namespace boardsim
