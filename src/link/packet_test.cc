#include "link/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

using testing_support::Crlf;
using testing_support::TestEnv;

// The packet the encoder makes for payload, without its trace.
std::string Framed(const std::string& payload) {
  TestEnv quiet;
  std::string packet;
  p2a_i_encodePacket(payload, packet);
  return packet;
}

std::string LengthLine(int length) { return " returning len as " + std::to_string(length); }

// The lines of one p2a_i_computeChecksum call over a packet of that length.
std::vector<std::string> ChecksumLines(int length, const std::string& cksum) {
  return {"p2a_i_computeChecksum: ", "@p2a_i_getPacketLen", LengthLine(length), "  cksum=" + cksum};
}

std::vector<std::string> Join(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

TEST(EncodePacket, FramesTheWorkedExamples) {
  struct Case {
    std::string payload, packet, cksum;
  };
  const Case cases[] = {
      {"1", "5041", "53/5"},    {"2", "6042", "54/6"}, {"3", "7043", "55/7"},
      {"4", "0044", "48/0"},    {"5", "1045", "49/1"}, {"2T", "c052T", "99/c"},
      {"1F", "r051F", "114/r"}, {"", "#03", "35/#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("payload \"" + c.payload + "\"");
    TestEnv env;
    std::string packet = "stale";
    p2a_i_encodePacket(c.payload, packet);
    EXPECT_EQ(packet, c.packet);
    EXPECT_EQ(env.output, Crlf(Join({"@p2a_i_encodePacket: s=" + c.payload},
                                    ChecksumLines(int(c.packet.size()), c.cksum))));
  }
}

// The length field holds the length modulo 100, and the checksum covers only
// positions 1 up to, not including, that reduced length.
TEST(EncodePacket, LongPayloadsWrapTheLengthModulo100) {
  struct Case {
    std::size_t payload_size;
    std::string header;
  };
  const Case cases[] = {
      {96, " 99"},    // the longest that fits: '9' ^ '9' and 96 'A's cancel out to 0
      {97, " 00"},    // length 100: no position is covered, 0 lifts to 0x20
      {98, " 01"},    // length 101 declares 1: again nothing is covered
      {110, "\"13"},  // length 113: '1' ^ '3' and ten 'A's = 0x02, lifted to 0x22
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload_size);
    std::string payload(c.payload_size, 'A');
    EXPECT_EQ(Framed(payload), c.header + payload);
  }
}

TEST(ComputeChecksum, KeepsSevenBitsAndLiftsLowValuesIntoPrintableRange) {
  struct Case {
    std::string packet;
    std::uint32_t checksum;
  };
  const Case cases[] = {
      {"?04\x01", 0x25},             // '0' ^ '4' ^ 0x01 = 0x05, lifted by OR 0x20
      {"?04\x81", 0x25},             // 0x85: AND 0x7F gives 0x05, then lifted
      {"?04{", 0x7F},                // 0x7F itself can occur
      {"?04\x04", 0x20},             // a total of 0 is lifted to a blank
      {"?01ZZ", 0x20},               // declared 1: no position from 1 on lies before it
      {"?x4ZZ", 0x20},               // no length (-1): nothing counts
      {"?04ABCD", '0' ^ '4' ^ 'A'},  // characters after the declared length are ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packet);
    TestEnv env;
    EXPECT_EQ(p2a_i_computeChecksum(c.packet), c.checksum);
  }
}

TEST(GetPacketLen, ReadsBothDigitsOrGivesMinusOne) {
  struct Case {
    std::string packet;
    std::int32_t length;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"?12", 12, {"@p2a_i_getPacketLen", LengthLine(12)}},
      {"?00", 0, {"@p2a_i_getPacketLen", LengthLine(0)}},
      {"?99", 99, {"@p2a_i_getPacketLen", LengthLine(99)}},
      {"?x4", -1, {"@p2a_i_getPacketLen"}},
      {"?4x", -1, {"@p2a_i_getPacketLen"}},
      {"? 4", -1, {"@p2a_i_getPacketLen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packet);
    TestEnv env;
    EXPECT_EQ(p2a_i_getPacketLen(c.packet), c.length);
    EXPECT_EQ(env.output, Crlf(c.lines));
  }
}

TEST(DecodePacket, ChecksPacketsWithExactTraces) {
  const std::string kPayload20 = std::string(17, 'Q');
  const std::string kPacket20 = "S20" + kPayload20;
  const std::string kPacket21 = "#21" + std::string(18, 'Q');  // right checksum
  struct Case {
    std::string packet;
    bool accepted;
    std::string payload;
    std::vector<std::string> after_entry;  // the lines after the entry line
  };
  const Case cases[] = {
      {"#03", false, "", {"  length packet < 4"}},
      {"504", false, "", {"  length packet < 4"}},
      {"", false, "", {"  length packet < 4"}},
      {"#03X", true, "", Join({"@p2a_i_getPacketLen", LengthLine(3)}, ChecksumLines(3, "35/#"))},
      {"5041", true, "1", Join({"@p2a_i_getPacketLen", LengthLine(4)}, ChecksumLines(4, "53/5"))},
      {"6041", false, "", Join({"@p2a_i_getPacketLen", LengthLine(4)}, ChecksumLines(4, "53/5"))},
      {"5x41", false, "", {"@p2a_i_getPacketLen"}},
      {"c052T", true, "2T", Join({"@p2a_i_getPacketLen", LengthLine(5)}, ChecksumLines(5, "99/c"))},
      {"5041XYZ", true, "1",
       Join({"@p2a_i_getPacketLen", LengthLine(4)}, ChecksumLines(4, "53/5"))},
      {":123anything", true, "3anything",
       Join({"@p2a_i_getPacketLen", LengthLine(12)}, ChecksumLines(12, "58/:"))},
      {kPacket20, true, kPayload20,
       Join({"@p2a_i_getPacketLen", LengthLine(20)}, ChecksumLines(20, "83/S"))},
      {kPacket21, false, "", {"@p2a_i_getPacketLen", LengthLine(21)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("packet \"" + c.packet + "\"");
    TestEnv env;
    std::string payload = "stale";
    EXPECT_EQ(p2a_i_decodePacket(c.packet, payload), c.accepted);
    EXPECT_EQ(payload, c.payload);
    EXPECT_EQ(env.output, Crlf(Join({"@p2a_i_decode4Packet: packet=" + c.packet}, c.after_entry)));
  }
}

// Every declared length 00..99, over packets of 12 and of 25 characters whose
// checksum is right wherever the declared length lies within them. Accepted
// iff 3..20 and not beyond the characters received; every refusal comes right
// after the length line, before any checksum is computed.
TEST(DecodePacket, AcceptsADeclaredLengthOnlyWithinLimitsAndReceivedCharacters) {
  for (std::size_t received : {12u, 25u}) {
    for (int declared = 0; declared <= 99; ++declared) {
      const bool covered = declared >= MINPACKETLEN && declared <= int(received);
      const std::string payload(covered ? declared - MINPACKETLEN : 0, 'A');
      std::string packet =
          covered ? Framed(payload) : std::string("?").append(std::to_string(100 + declared), 1);
      packet.resize(received, 'A');
      SCOPED_TRACE("packet \"" + packet + "\"");
      const bool accepted = covered && declared <= MAXPACKETLEN;

      TestEnv env;
      std::string decoded;
      EXPECT_EQ(p2a_i_decodePacket(packet, decoded), accepted);
      if (accepted) {
        EXPECT_EQ(decoded, payload);
      } else {
        EXPECT_EQ(env.output, Crlf({"@p2a_i_decode4Packet: packet=" + packet, "@p2a_i_getPacketLen",
                                    LengthLine(declared)}));
      }
    }
  }
}

}  // namespace
