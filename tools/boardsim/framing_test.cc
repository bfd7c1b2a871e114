#include "boardsim/framing.h"

#include <gtest/gtest.h>

#include "link/packet.h"
#include "support/test_env.h"

namespace boardsim {
namespace {

struct Framed {
  std::string payload;
  std::string packet;
};

TEST(Frame, ProducesTheProtocolsPackets) {
  const Framed cases[] = {
      {"1", "5041"},
      {"2", "6042"},
      {"3", "7043"},
      {"4", "0044"},
      {"5", "1045"},
      {"2T", "c052T"},
      {"1F", "r051F"},
      {"", "#03"},
      // XOR total 0x01: lifted to 0x21.
      {"40", "!0540"},
  };
  for (const Framed& c : cases) {
    EXPECT_EQ(Frame(c.payload), c.packet) << c.payload;
    EXPECT_EQ(Unframe(c.packet), c.payload) << c.packet;
  }
}

TEST(Checksum, KeepsSevenBitsThenLiftsBelowBlank) {
  EXPECT_EQ(Checksum("?\x85"), '%');
  EXPECT_EQ(Checksum("?\x05"), '%');
  EXPECT_EQ(Checksum("?\x7F"), '\x7F');
}

TEST(Unframe, RefusesAnythingButAnExactPacket) {
  for (std::string_view packet :
       {"6041", "504", "5041X", "5x41", "50", "", "#03X", "\"0540", "5051"}) {
    EXPECT_FALSE(Unframe(packet).has_value()) << packet;
  }
}

// The supervisor's encoder and the board's framing are written apart; they
// must agree on every payload that fits the length digits.
TEST(Frame, AgreesWithTheSupervisorsEncoder) {
  testing_support::TestEnv env;  // takes the encoder's trace lines
  for (std::size_t length = 0; length <= 96; length += 3) {
    for (int first = 0x20; first < 0x100; first += 7) {
      std::string payload(length, static_cast<char>(first));
      for (std::size_t i = 1; i < length; ++i) payload[i] = static_cast<char>(first + 13 * i);
      std::string encoded;
      p2a_i_encodePacket(payload, encoded);
      ASSERT_EQ(Frame(payload), encoded) << Printable(payload);
    }
  }
}

TEST(Printable, EscapesWhatIsNotPlainText) {
  EXPECT_EQ(Printable("r051F\r\n"), "r051F\\r\\n");
  EXPECT_EQ(Printable(std::string("a\0\xFF\\", 4)), "a\\x00\\xFF\\\\");
}

}  // namespace
}  // namespace boardsim
