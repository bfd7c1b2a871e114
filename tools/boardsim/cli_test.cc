#include "boardsim/cli.h"

#include <gtest/gtest.h>

#include "boardsim/loss.h"
#include "platform/command_line.h"

namespace boardsim {
namespace {

std::optional<Options> Parse(std::vector<std::string_view> args, std::string* error) {
  return ParseOptions(args, error);
}

TEST(ParseOptions, DefaultsToASmallQuietlyEndingRunOnPort8888) {
  std::string error;
  auto options = Parse({}, &error);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->board.address, "127.0.0.1");
  EXPECT_EQ(options->board.port, 8888);
  EXPECT_EQ(options->board.scenario.cycles, 3);
  EXPECT_EQ(options->board.scenario.motion, "0");
  EXPECT_EQ(options->board.scenario.delay, std::chrono::milliseconds(30));
  EXPECT_EQ(options->board.idle_timeout, std::chrono::seconds(10));
  EXPECT_FALSE(options->board.scenario.soak);
}

TEST(ParseOptions, ReadsEveryOption) {
  std::string error;
  auto options = Parse(
      {"--address", "127.0.0.5", "--port",       "0",       "--cycles",       "7",       "--motion",
       "0110",      "--fault",   "2:drop",       "--fault", "c3.5:late=1100", "--delay", "0",
       "--idle",    "3",         "--time-limit", "60",      "--log",          "x.log",   "--quiet"},
      &error);
  ASSERT_TRUE(options) << error;
  const BoardConfig& board = options->board;
  EXPECT_EQ(board.address, "127.0.0.5");
  EXPECT_EQ(board.port, 0);
  EXPECT_EQ(board.scenario.cycles, 7);
  EXPECT_EQ(board.scenario.motion, "0110");
  ASSERT_EQ(board.scenario.faults.size(), 2u);
  EXPECT_EQ(board.scenario.faults[1].cycle, 3);
  EXPECT_EQ(board.scenario.delay, std::chrono::milliseconds(0));
  EXPECT_EQ(board.idle_timeout, std::chrono::seconds(3));
  EXPECT_EQ(board.time_limit, std::chrono::seconds(60));
  EXPECT_EQ(options->log_path, "x.log");
  EXPECT_TRUE(options->quiet);
}

TEST(ParseOptions, SoakSetsCyclesAndSeed) {
  std::string error;
  auto options = Parse({"--soak", "60", "--seed", "4294967295"}, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->board.scenario.soak);
  EXPECT_EQ(options->board.scenario.cycles, 60);
  EXPECT_EQ(options->board.scenario.seed, 4294967295u);
}

TEST(ParseOptions, ReadsTheLossAsAFraction) {
  std::string error;
  auto options = Parse({"--loss", "0.01", "--seed", "9"}, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->board.scenario.loss_per_billion, kLossScale / 100);
  EXPECT_EQ(options->board.scenario.seed, 9u);
  EXPECT_FALSE(options->board.scenario.soak);
  EXPECT_EQ(Parse({}, &error)->board.scenario.loss_per_billion, 0u);
}

// "--help", and on Windows "/?" too.
TEST(ParseOptions, EveryHelpArgumentOfTheOsAsksForHelp) {
  for (std::string_view help : platform::kHelpArguments) {
    std::string error;
    const auto options = Parse({help}, &error);
    ASSERT_TRUE(options) << help << ": " << error;
    EXPECT_TRUE(options->help) << help;
  }
}

TEST(ParseOptions, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string_view>> cases = {
      {"--bogus"},          {"--port"},         {"--port", "65536"},      {"--port", "-1"},
      {"--cycles", "x"},    {"--cycles", "-1"}, {"--motion", "012"},      {"--motion", ""},
      {"--delay", "60001"}, {"--idle", "0"},    {"--seed", "4294967296"}, {"--fault", "0:drop"},
      {"--log", ""},        {"8888"},           {"--loss", "1.5"},        {"--loss", "-0.1"},
      {"--loss", "1%"},     {"--loss"},
  };
  for (const auto& args : cases) {
    std::string error;
    EXPECT_FALSE(Parse(args, &error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

TEST(ParseFault, ReadsTargetKindAndValue) {
  struct Case {
    std::string_view text;
    int request, cycle;
    char code;
    FaultKind kind;
    int value;
  };
  const Case cases[] = {
      {"1:drop", 1, 0, 0, FaultKind::kDrop, 0},
      {"12:late=1100", 12, 0, 0, FaultKind::kLate, 1100},
      {"c2.5:wrong-echo", 0, 2, '5', FaultKind::kWrongEcho, 0},
      {"3:bad-checksum", 3, 0, 0, FaultKind::kBadChecksum, 0},
      {"c1.1:split=0", 0, 1, '1', FaultKind::kSplit, 0},
      {"4:double", 4, 0, 0, FaultKind::kDouble, 0},
      {"5:cr-only", 5, 0, 0, FaultKind::kCrOnly, 0},
      {"6:empty", 6, 0, 0, FaultKind::kEmpty, 0},
      {"c10.3:other-address", 0, 10, '3', FaultKind::kOtherAddress, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    auto fault = ParseFault(c.text, &error);
    ASSERT_TRUE(fault) << c.text << ": " << error;
    EXPECT_EQ(fault->request, c.request) << c.text;
    EXPECT_EQ(fault->cycle, c.cycle) << c.text;
    EXPECT_EQ(fault->code, c.code) << c.text;
    EXPECT_EQ(fault->kind, c.kind) << c.text;
    EXPECT_EQ(fault->value, c.value) << c.text;
  }
}

TEST(ParseFault, RefusesMalformedFaults) {
  for (std::string_view text :
       {"drop", ":drop", "1:", "1:dropp", "1:drop=3", "1:late", "1:late=", "1:late=-5",
        "1:late=60001", "1:split=65536", "c1:drop", "c1.6:drop", "c0.1:drop", "c1.12:drop",
        "x1:drop", "1.5:drop", " 1:drop"}) {
    std::string error;
    EXPECT_FALSE(ParseFault(text, &error)) << text;
    EXPECT_NE(error.find(text), std::string::npos) << text << " -> " << error;
  }
}

// The scenario syntax is written by hand; it must not fall behind the kinds.
TEST(Usage, NamesEveryFaultKind) {
  const std::string usage = Usage();
  for (FaultKind kind : {FaultKind::kDrop, FaultKind::kLate, FaultKind::kWrongEcho,
                         FaultKind::kBadChecksum, FaultKind::kSplit, FaultKind::kDouble,
                         FaultKind::kCrOnly, FaultKind::kEmpty, FaultKind::kOtherAddress}) {
    EXPECT_NE(usage.find("  " + std::string(FaultName(kind))), std::string::npos)
        << FaultName(kind);
  }
}

}  // namespace
}  // namespace boardsim
