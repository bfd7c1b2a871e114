#include "link/packet.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace {

using testing_support::Lines;
using testing_support::TestEnv;

TEST(EncodePacket, FramesTheCommandCodes) {
  TestEnv env;
  std::string packet;
  p2a_i_encodePacket("1", packet);
  EXPECT_EQ(packet, "5041");
  EXPECT_EQ(Lines(env.output),
            "@p2a_i_encodePacket: s=1\np2a_i_computeChecksum: \n@p2a_i_getPacketLen\n"
            " returning len as 4\n  cksum=53/5\n");
}

}  // namespace
