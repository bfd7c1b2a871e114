#include "app/link_setup.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "link/exchange.h"
#include "support/scripted_network.h"

namespace {

using namespace std::string_literals;
using testing_support::Crlf;
using testing_support::ExitStatusOf;
using testing_support::ScriptedNetworkEnv;

// A NUL ends the answer: only the part before it is judged.
TEST(IsWholeNumber, AcceptsBlanksSignBaseMarkAndDigitsOnly) {
  // clang-format off
  const std::string kAccepted[] = {
      "8888", " 8888", "\t \t8888", "+8888", "-1", "0", "-0", "0008888", "  -12", "$22B8",
      "$22b8", "x22B8", "X22b8", "0x22B8", "0X22b8", "+$22B8", "%1010", "&17", "-2147483648",
      "2147483647", "$FFFFFFFF", "0xffffffff", "-$FFFFFFFF", "%" + std::string(32, '1'),
      "&37777777777", "8888\0 junk"s,
  };
  const std::string kRefused[] = {
      "8888 ", "88 88", "   ", "+", "0x", "8888a", "2147483648", "-2147483649", "", "\t", "+-1",
      "--1", "+ 1", "$$1", "0x$1", "$0x1", "x-1", "00x1", "$", "x", "%", "&", "%2", "&8", "$G",
      "1.0", "1,000", "1e3", "8888\r", "$100000000", "%1" + std::string(32, '0'), "&40000000000",
      "\0" "8888"s,
  };
  // clang-format on
  for (const std::string& answer : kAccepted) EXPECT_TRUE(isWholeNumber(answer)) << answer;
  for (const std::string& answer : kRefused) EXPECT_FALSE(isWholeNumber(answer)) << answer;
}

// The whole answer counts, also the part after a NUL.
TEST(IsWholeNumber, RefusesMoreThan255Characters) {
  struct Case {
    std::string answer;
    bool accepted;
  };
  const std::string kPortAndNul = "8888\0"s;
  const Case cases[] = {
      {std::string(251, ' ') + "8888", true},         {std::string(252, ' ') + "8888", false},
      {std::string(251, '0') + "8888", true},         {std::string(252, '0') + "8888", false},
      {kPortAndNul + std::string(250, 'x'), true},    {kPortAndNul + std::string(251, 'x'), false},
      {kPortAndNul + std::string(65536, 'x'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isWholeNumber(c.answer), c.accepted) << c.answer.size();
}

const std::string kAddressPrompt = "Enter Arduino IP Address: ["s + DEFAULTADDRESS + "]: ";
const std::string kPortPrompt = "Enter the Arduino's UDP port[8888]: ";

// The prompts (the port prompt port_prompts times), then link setup's own
// lines for the address and port texts and what they resolved to.
std::string SetupTrace(int port_prompts, const std::string& host_and_port,
                       const std::string& resolved) {
  std::string prompts = kAddressPrompt;
  for (int i = 0; i < port_prompts; ++i) prompts += kPortPrompt;
  std::vector<std::string> lines = {
      "  HR_ResolvingBegin: " + host_and_port,
      "  HR_ResolvingEnd: " + resolved,
      "  HR_SocketCreate: IPv4",
      "  HR_Connect: " + host_and_port,
      "On exit from initcomm, lasterror=0",
  };
  return prompts + Crlf(lines);
}

TEST(InitializeComm, AsksForAddressAndPortAndConnects) {
  const std::string kDefaults = DEFAULTADDRESS + ":8888"s;
  const std::string kCtrlZ = "\x1a";
  struct Case {
    const char* name;
    std::string input;
    int port_prompts;
    std::string host_and_port, resolved;
    std::vector<std::string> lookups;
  };
  const Case cases[] = {
      {"two empty answers", "\n\n", 1, kDefaults, kDefaults, {}},
      {"CR LF line ends", "\r\n\r\n", 1, kDefaults, kDefaults, {}},
      {"input closed", "", 1, kDefaults, kDefaults, {}},
      {"Ctrl-Z", kCtrlZ + "127.0.0.9\n", 1, kDefaults, kDefaults, {}},
      {"refused ports repeat the prompt",
       "\nabc\n80 80\n9000\n",
       3,
       DEFAULTADDRESS + ":9000"s,
       DEFAULTADDRESS + ":9000"s,
       {}},
      {"port 0", "\n0\n", 1, DEFAULTADDRESS + ":0"s, DEFAULTADDRESS + ":0"s, {}},
      {"address given", "127.0.0.2\n8889\n", 1, "127.0.0.2:8889", "127.0.0.2:8889", {}},
      {"leading blank kept, no lookup", " 127.0.0.1\n\n", 1, " 127.0.0.1:8888", ":0", {}},
      {"unknown name", "board\n\n", 1, "board:8888", ":0", {"board"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNetworkEnv env;
    env.input = c.input;
    initializeComm();
    EXPECT_EQ(env.output, SetupTrace(c.port_prompts, c.host_and_port, c.resolved));
    EXPECT_EQ(env.lookups, c.lookups);
    ASSERT_NE(UDP, nullptr);
    EXPECT_EQ(UDP->LastError(), 0);
    EXPECT_TRUE(env.board->sent.empty());
    // UDP is the socket this setup opened, not one an earlier case left: it
    // reads what this env's board holds.
    env.board->script.push_back({.bytes = "x\r\n", .queued = true});
    UDP->OnStatus = nullptr;
    EXPECT_EQ(UDP->RecvString(0), "x");
  }
}

TEST(InitializeComm, FailedResolutionShowsAtTheFirstSend) {
  ScriptedNetworkEnv env;
  env.input = "board\n\n";
  initializeComm();
  env.output.clear();

  EXPECT_EQ(ExitStatusOf(isSwitchOn), 1);
  EXPECT_NE(env.output.find(Crlf({"@p2a_i_xmitPacket: packet=5041",
                                  "  HR_Error: 10039,Destination address required",
                                  "  HR_WriteCount: -1", "@p2a_getStr"})),
            std::string::npos)
      << env.output;
  EXPECT_TRUE(env.output.ends_with("\r\np2a_getStr returned false\r\n"));
  EXPECT_TRUE(env.board->sent.empty());
}

TEST(InitializeComm, ReportsASocketThatCannotBeCreated) {
  ScriptedNetworkEnv env;
  env.open_error = 10024;
  env.input = "127.0.0.1\n\n";
  initializeComm();
  EXPECT_EQ(env.output,
            kAddressPrompt + kPortPrompt +
                Crlf({"  HR_ResolvingBegin: 127.0.0.1:8888", "  HR_ResolvingEnd: 127.0.0.1:8888",
                      "  HR_Error: 10024,Too many open files", "  HR_SocketCreate: IPv4",
                      "  HR_Connect: 127.0.0.1:8888", "On exit from initcomm, lasterror=10024"}));
}

// Connect raises only for failures outside the network, such as an
// exhausted heap.
class HeapExhaustedEnv : public ScriptedNetworkEnv {
 public:
  int OpenDatagramSocket(platform::AddressFamily,
                         std::unique_ptr<platform::DatagramSocket>*) override {
    throw std::bad_alloc();
  }
};

TEST(InitializeComm, StopsWhenConnectRaises) {
  HeapExhaustedEnv env;
  env.input = "127.0.0.1\n\n";
  EXPECT_EQ(ExitStatusOf(initializeComm), 1);
  EXPECT_EQ(env.output,
            kAddressPrompt + kPortPrompt +
                Crlf({"  HR_ResolvingBegin: 127.0.0.1:8888", "  HR_ResolvingEnd: 127.0.0.1:8888",
                      "Error connecting to Arduino via UDP."}));
}

}  // namespace
