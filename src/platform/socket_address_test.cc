#include "platform/socket_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scripted_network.h"

namespace {

using namespace std::string_literals;
using testing_support::ScriptedNetworkEnv;

// Port answers pass a looser number check first; only plain decimal digits
// name a port here, as many as typed.
TEST(ParsePort, TakesDecimalDigitsOnlyWithAValueUpTo65535) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"8888", 8888},
      {"0", 0},
      {"000", 0},
      {"65535", 65535},
      {"08888", 8888},
      {"0008888", 8888},
      {std::string(300, '0') + "8888", 8888},
      {"00065535", 65535},
      {"65536", std::nullopt},
      {"00065536", std::nullopt},
      {"4294976184", std::nullopt},  // 8888 past a 32-bit wrap
      {"", std::nullopt},
      {"+8888", std::nullopt},
      {"-0", std::nullopt},
      {" 8888", std::nullopt},
      {"\t8888", std::nullopt},
      {"8888 ", std::nullopt},
      {"$22B8", std::nullopt},
      {"0x22B8", std::nullopt},
      {"x22B8", std::nullopt},
      {"%10001010111000", std::nullopt},
      {"&21270", std::nullopt},
      {"0\0"s, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ParsePort(c.text), c.port) << c.text.substr(0, 20) << " " << c.text.size();
  }
}

// The port text is read up to its first NUL, as the address text is.
TEST(ResolveUdpAddress, ReadsEachTextUpToItsNul) {
  ScriptedNetworkEnv env;
  const auto resolved = platform::ResolveUdpAddress("127.0.0.2\0junk"s, "0008888\0 junk"s);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(platform::FormatHost(*resolved), "127.0.0.2");
  EXPECT_EQ(resolved->port, 8888);
  EXPECT_FALSE(platform::ResolveUdpAddress("127.0.0.2",
                                           "\0"
                                           "8888"s));
  EXPECT_TRUE(env.lookups.empty());
}

}  // namespace
