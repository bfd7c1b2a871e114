// The protocol guide quotes packets, a capture and a trace in fenced blocks
// tagged "packets", "capture" and "trace". Every line of those blocks is
// parsed and compared with what the codec and the commands really produce;
// a line that does not parse fails the test rather than being skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "link/packet.h"
#include "support/scripted_link.h"
#include "support/test_env.h"

namespace {

using testing_support::Lines;
using testing_support::ScriptedLinkEnv;
using testing_support::TestEnv;

// The lines of the guide's one fenced block opened with "```" + tag.
std::vector<std::string> FencedBlock(const std::string& tag) {
  std::ifstream guide(PROTOCOL_GUIDE_PATH, std::ios::binary);
  EXPECT_TRUE(guide) << "cannot open " << PROTOCOL_GUIDE_PATH;
  std::vector<std::string> lines;
  bool inside = false;
  int blocks = 0;
  for (std::string line; std::getline(guide, line);) {
    if (!inside && line == "```" + tag) {
      inside = true;
      ++blocks;
    } else if (inside && line == "```") {
      inside = false;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  EXPECT_EQ(blocks, 1) << "blocks tagged " << tag;
  return lines;
}

// "35 30 34 31" -> "5041".
std::string BytesFromHex(const std::string& hex) {
  std::istringstream in(hex);
  std::string bytes;
  for (std::string pair; in >> pair;)
    bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
  return bytes;
}

std::string Encode(const std::string& payload) {
  std::string packet;
  p2a_i_encodePacket(payload, packet);
  return packet;
}

// The payload, or nullopt when the packet is refused.
std::optional<std::string> Decode(const std::string& packet) {
  std::string payload;
  if (!p2a_i_decodePacket(packet, payload)) return std::nullopt;
  return payload;
}

const std::string kHexBytes = R"((?:[0-9A-F]{2} )*[0-9A-F]{2})";

TEST(ProtocolGuide, WorkedExamplesAreTheCodecsPackets) {
  TestEnv env;  // takes the codec's trace lines
  // payload, packet, its bytes, the XOR chain and total, the checksum byte.
  const std::regex row(
      R"re(^"([^"]*)"\s+"([^"]*)"\s+()re" + kHexBytes +
      R"re()\s+([0-9A-F]{2}(?:\^[0-9A-F]{2})*) = ([0-9A-F]{2})\s+([0-9A-F]{2}) "(.)"$)re");
  std::vector<std::string> lines = FencedBlock("packets");
  ASSERT_GT(lines.size(), 1u);
  for (std::size_t i = 1; i < lines.size(); ++i) {  // line 0 names the columns
    SCOPED_TRACE(lines[i]);
    std::smatch field;
    ASSERT_TRUE(std::regex_match(lines[i], field, row));
    const std::string payload = field[1], packet = field[2];
    EXPECT_EQ(Encode(payload), packet);
    EXPECT_EQ(Decode(packet), payload);
    EXPECT_EQ(BytesFromHex(field[3]), packet);

    std::string chain = field[4];
    std::replace(chain.begin(), chain.end(), '^', ' ');
    const std::string xored = BytesFromHex(chain);
    EXPECT_EQ(xored, packet.substr(1)) << "the XOR takes bytes 2..n";
    unsigned total = 0;
    for (char c : xored) total ^= static_cast<unsigned char>(c);
    EXPECT_EQ(total, static_cast<unsigned>(std::stoi(field[5], nullptr, 16)));

    const std::string checksum = BytesFromHex(field[6]);
    EXPECT_EQ(checksum, packet.substr(0, 1));
    EXPECT_EQ(field[7], checksum);
  }
}

TEST(ProtocolGuide, CaptureIsOneWholeCycleOfValidExchanges) {
  TestEnv env;
  const std::regex row(R"re(^(PC|board)\s+-> (board|PC)\s+()re" + kHexBytes +
                       R"re()\s+"([^"]*)"\s+\S.*$)re");
  std::string codes;  // the request codes, in order
  for (const std::string& line : FencedBlock("capture")) {
    SCOPED_TRACE(line);
    std::smatch field;
    ASSERT_TRUE(std::regex_match(line, field, row));
    const std::string bytes = BytesFromHex(field[3]), packet = field[4];
    if (field[1] == "PC") {
      ASSERT_EQ(packet.size(), 4u);
      codes.push_back(packet[3]);
      EXPECT_EQ(Encode(codes.substr(codes.size() - 1)), packet);
      EXPECT_EQ(bytes, packet);
    } else {
      ASSERT_FALSE(codes.empty()) << "a reply before any request";
      std::optional<std::string> reply = Decode(packet);
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->substr(0, 1), codes.substr(codes.size() - 1)) << "echoes the request";
      EXPECT_EQ(bytes, packet + "\r\n");
    }
  }
  EXPECT_TRUE(codes == "1235" || codes == "1245") << codes;
}

TEST(ProtocolGuide, TraceIsWhatTheMotionQueryWrites) {
  ScriptedLinkEnv env;
  env.board->script.push_back({.bytes = "c052T\r\n"});  // arrives while the PC waits

  EXPECT_TRUE(isMotionDetected());

  std::string expected;
  for (const std::string& line : FencedBlock("trace")) expected += line + "\n";
  EXPECT_EQ(Lines(env.output), expected);
  EXPECT_EQ(env.board->sent, std::vector<std::string>{"6042"});
}

}  // namespace
