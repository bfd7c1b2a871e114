/*
 * Tests TUDPBlockSocket over a scripted network: ScriptedNetworkEnv hands the socket a scripted
 * board whose datagrams, arrival delays and errors each case sets, and the status callback's
 * events land as trace lines in env.output. ScriptedSocket puts a socket where link setup leaves
 * it, and its Held reads back what the socket still buffers by feeding one more CR LF.
 * Table-driven cases cover assembling lines from datagrams, the pending cap, the per-wait and
 * whole-receive time limits, where sends go, and how Connect treats address and port texts.
 */
#include "platform/udp_block_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "boardsim/loopback.h"
#include "link/status_trace.h"
#include "support/scripted_network.h"
#include "support/scripted_socket.h"

namespace {

using boardsim::Loopback;
using testing_support::Crlf;
using testing_support::Lines;
using testing_support::ScriptedDatagram;
using testing_support::ScriptedDatagramSocket;
using testing_support::ScriptedNetworkEnv;

// The trace lines the status callback writes for a wait that found data, a time-out and a reset.
const std::string kCanRead = "  HR_CanRead: ";
const std::string kTimedOut = "  HR_Error: 10060,Connection timed out";
const std::string kReset = "  HR_Error: 10054,Connection reset by peer";

// Takes long long so the same helper formats both a 64 KiB size and the -1 of a failed read.
std::string ReadCount(long long count) { return "  HR_ReadCount: " + std::to_string(count); }

// A socket as link setup leaves it (remote 127.0.0.1:8888, status trace
// installed) over a scripted board.
struct ScriptedSocket {
  // Connect runs before OnStatus is installed, so its resolving and creation events never reach
  // output; the script is loaded after it.
  explicit ScriptedSocket(const std::vector<ScriptedDatagram>& script = {}) : board(env.board) {
    socket.Connect("127.0.0.1", "8888");
    socket.OnStatus = TMyEventObject::MyStatus;
    board->script.assign(script.begin(), script.end());
  }
  // The release at the end is not part of any expectation.
  ~ScriptedSocket() { socket.OnStatus = nullptr; }

  // What the socket still holds from earlier datagrams, seen through what it
  // hands out once a CR LF follows: every line up to the first time-out,
  // each with its CR LF. The status trace is off meanwhile.
  std::string Held() {
    // The extra CR LF datagram ends whatever is pending as a line: pending "c05" comes back as
    // "c05\r\n", and nothing pending gives just "\r\n".
    socket.OnStatus = nullptr;
    board->script.push_back({"\r\n"});
    std::string held;
    // Reads until a RecvString leaves a nonzero LastError; the line from that failing call is not
    // appended.
    for (std::string line = socket.RecvString(1000); socket.LastError() == 0;
         line = socket.RecvString(1000)) {
      held.append(line).append("\r\n");
    }
    socket.OnStatus = TMyEventObject::MyStatus;
    return held;
  }

  ScriptedNetworkEnv env;
  TUDPBlockSocket socket;
  // Members are destroyed in reverse order, so socket is released while env, which holds this
  // board, still exists.
  ScriptedDatagramSocket* board;  // kept by env
};

TEST(SocketReceive, AssemblesLinesFromDatagrams) {
  // Exactly the cap: a datagram of this size is kept whole, and one more byte without a line end
  // drops it with 10040.
  const std::string kBig(TUDPBlockSocket::kMaxPendingLine, 'x');
  struct Case {
    const char* name;
    std::vector<ScriptedDatagram> script;
    std::string line;
    std::vector<std::string> events;
    int last_error;
    std::string pending;
  };
  // Queued datagrams are there before the receive starts, so their ReadCount has no HR_CanRead
  // before it. A time-out or failure shows HR_Error twice in the trace. In the last case pending
  // reaches 66000 bytes, past the cap of 65536, but the CR LF at 65600 yields a line, so nothing
  // is dropped and the 398 bytes after it stay.
  const Case cases[] = {
      {"queued before the receive",
       {{.bytes = "c052T\r\n", .queued = true}},
       "c052T",
       {ReadCount(7)},
       0,
       ""},
      {"waited for", {{"c052T\r\n"}}, "c052T", {kCanRead, ReadCount(7)}, 0, ""},
      {"split over two datagrams",
       {{"c05"}, {"2T\r\n"}},
       "c052T",
       {kCanRead, ReadCount(3), kCanRead, ReadCount(4)},
       0,
       ""},
      {"split, both queued",
       {{.bytes = "c05", .queued = true}, {.bytes = "2T\r\n", .queued = true}},
       "c052T",
       {ReadCount(3), ReadCount(4)},
       0,
       ""},
      {"CR LF split between datagrams",
       {{"5041\r"}, {"\n"}},
       "5041",
       {kCanRead, ReadCount(5), kCanRead, ReadCount(1)},
       0,
       ""},
      {"CR alone and LF alone are text",
       {{"50\n41\r"}, {"X\r\n"}},
       "50\n41\rX",
       {kCanRead, ReadCount(6), kCanRead, ReadCount(3)},
       0,
       ""},
      {"an empty line", {{"\r\n"}}, "", {kCanRead, ReadCount(2)}, 0, ""},
      {"a zero-length datagram restarts the wait",
       {{""}, {"5041\r\n"}},
       "5041",
       {kCanRead, ReadCount(0), kCanRead, ReadCount(6)},
       0,
       ""},
      {"two lines in one datagram",
       {{"5041\r\nc052T\r\n"}},
       "5041",
       {kCanRead, ReadCount(13)},
       0,
       "c052T\r\n"},
      {"nothing comes", {}, "", {kTimedOut, kTimedOut}, 10060, ""},
      {"CR-only line end times out and is kept",
       {{"c052T\r"}},
       "",
       {kCanRead, ReadCount(6), kTimedOut, kTimedOut},
       10060,
       "c052T\r"},
      {"reset reported by the stack",
       {{.bytes = "", .queued = true, .read_error = 10054}},
       "",
       {kReset, ReadCount(-1), kReset},
       10054,
       ""},
      {"reset after part of a line",
       {{"c05"}, {.bytes = "", .queued = true, .read_error = 10054}},
       "",
       {kCanRead, ReadCount(3), kReset, ReadCount(-1), kReset},
       10054,
       "c05"},
      {"the wait fails",
       {{.bytes = "", .wait_error = 10022}},
       "",
       {"  HR_Error: 10022,Invalid argument", "  HR_Error: 10022,Invalid argument"},
       10022,
       ""},
      {"exactly at the pending cap",
       {{kBig}},
       "",
       {kCanRead, ReadCount(kBig.size()), kTimedOut, kTimedOut},
       10060,
       kBig},
      {"one byte over the pending cap",
       {{kBig}, {"y"}},
       "",
       {kCanRead, ReadCount(kBig.size()), kCanRead, ReadCount(1),
        "  HR_Error: 10040,Message too long"},
       10040,
       ""},
      {"a line end in the datagram that crosses the cap",
       {{std::string(65000, 'x')}, {std::string(600, 'y') + "\r\n" + std::string(398, 'z')}},
       std::string(65000, 'x') + std::string(600, 'y'),
       {kCanRead, ReadCount(65000), kCanRead, ReadCount(1000)},
       0,
       std::string(398, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSocket s(c.script);
    // Compared without printing: some texts run to 64 KiB.
    EXPECT_TRUE(s.socket.RecvString(1000) == c.line);
    EXPECT_EQ(s.env.output, Crlf(c.events));
    EXPECT_EQ(s.socket.LastError(), c.last_error);
    // Held runs after the trace and LastError are checked, with the trace off, so its own reads
    // cannot change them.
    const std::string held = s.Held();
    // held ends with the CR LF Held supplied itself, hence the appended "\r\n".
    EXPECT_TRUE(held == c.pending + "\r\n") << "held " << held.size();
  }
}

// The second line comes from what the first datagram left: the trace stays empty and the third
// datagram is still unread in the script.
TEST(SocketReceive, TakesALineLeftFromAnEarlierDatagramWithoutTheNetwork) {
  ScriptedSocket s(
      {{.bytes = "5041\r\nc052T\r\n", .queued = true}, {.bytes = "1045\r\n", .queued = true}});
  EXPECT_EQ(s.socket.RecvString(1000), "5041");
  s.env.output.clear();
  EXPECT_EQ(s.socket.RecvString(1000), "c052T");
  EXPECT_EQ(s.env.output, "");
  EXPECT_EQ(s.board->script.size(), 1u);  // the next reply still waits in the socket
  EXPECT_EQ(s.socket.RecvString(1000), "1045");
}

// A time-out keeps "c052T\r"; the next datagram's CR LF ends the line, so the lone CR stays inside
// the text returned.
TEST(SocketReceive, WhatATimeOutKeptPrefixesTheNextLine) {
  ScriptedSocket s({{"c052T\r"}});
  EXPECT_EQ(s.socket.RecvString(1000), "");
  s.board->script.push_back({"1045\r\n"});
  EXPECT_EQ(s.socket.RecvString(1000), "c052T\r1045");
  EXPECT_EQ(s.socket.LastError(), 0);
}

// The first receive drops the 65537 pending bytes with 10040; the second starts from nothing and
// returns only the next line.
TEST(SocketReceive, StartsAfreshAfterDroppingAnOverlongLine) {
  ScriptedSocket s({{std::string(TUDPBlockSocket::kMaxPendingLine, 'x')}, {"y"}, {"5041\r\n"}});
  EXPECT_EQ(s.socket.RecvString(1000), "");
  EXPECT_EQ(s.socket.RecvString(1000), "5041");
  EXPECT_EQ(s.socket.LastError(), 0);
}

// count datagrams of bytes, each arriving spacing after the one before.
std::vector<ScriptedDatagram> Spaced(int count, const std::string& bytes,
                                     std::chrono::milliseconds spacing) {
  // The fill constructor copies one datagram, so each of the count gets the same bytes and the
  // same delay after its predecessor.
  return std::vector<ScriptedDatagram>(count, {.bytes = bytes, .after = spacing});
}

std::vector<ScriptedDatagram> Joined(std::vector<std::vector<ScriptedDatagram>> parts) {
  std::vector<ScriptedDatagram> joined;
  for (auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Each datagram's wait-and-read events, count times.
std::vector<std::string> Reads(int count, long long bytes) {
  std::vector<std::string> events;
  for (int i = 0; i < count; ++i) {
    events.push_back(kCanRead);
    events.push_back(ReadCount(bytes));
  }
  return events;
}

std::vector<std::string> Then(std::vector<std::string> first,
                              const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

TEST(SocketReceive, EachWaitLastsTheTimeOutAndTheWholeReceiveAtMostItsBound) {
  using std::chrono::milliseconds;
  constexpr milliseconds kSpacing{200};
  const milliseconds kBound = TUDPBlockSocket::kMaxReceiveTime;
  // 5 s over 200 ms is 25, so the 25th spaced datagram arrives exactly at the bound; the cases
  // script twice that many so arrivals would go on past it.
  const int kInBound = static_cast<int>(kBound / kSpacing);  // the last arrives at the bound
  struct Case {
    const char* name;
    std::vector<ScriptedDatagram> script;
    std::string line;
    std::vector<std::string> events;
    int last_error;
    std::string pending;
    milliseconds lasted;
  };
  // A datagram at 900 ms restarts the 1000 ms wait, ending at 1900 ms. With 900 ms spacing five
  // arrive by 4500 ms; the wait begun then would run to 5500 ms but is cut at 5000 ms. The split
  // reply spans 1 + 22 + 1 datagrams, 24 × 200 = 4800 ms.
  const Case cases[] = {
      {"nothing comes", {}, "", {kTimedOut, kTimedOut}, 10060, "", milliseconds(1000)},
      {"a datagram without a line end starts the wait again",
       {{.bytes = "c05", .after = milliseconds(900)}},
       "",
       {kCanRead, ReadCount(3), kTimedOut, kTimedOut},
       10060,
       "c05",
       milliseconds(1900)},
      {"empty datagrams keep coming", Spaced(2 * kInBound, "", kSpacing), "",
       Then(Reads(kInBound, 0), {kTimedOut, kTimedOut}), 10060, "", kBound},
      {"datagrams without a line end keep coming", Spaced(2 * kInBound, "A", kSpacing), "",
       Then(Reads(kInBound, 1), {kTimedOut, kTimedOut}), 10060, std::string(kInBound, 'A'), kBound},
      // The sixth would come 400 ms past the bound: the last wait is cut.
      {"the last wait ends at the bound", Spaced(6, "A", milliseconds(900)), "",
       Then(Reads(5, 1), {kTimedOut, kTimedOut}), 10060, "AAAAA", kBound},
      {"a reply split among empty datagrams within the bound",
       Joined({{{.bytes = "c05", .after = kSpacing}},
               Spaced(kInBound - 3, "", kSpacing),
               {{.bytes = "2T\r\n", .after = kSpacing}}}),
       "c052T",
       Then(Then({kCanRead, ReadCount(3)}, Reads(kInBound - 3, 0)), {kCanRead, ReadCount(4)}), 0,
       "", kBound - kSpacing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSocket s(c.script);
    s.env.driven_clock = true;
    // The board times its arrivals against env.clock, the clock the test reads for how long the
    // receive lasted.
    s.board->clock = &s.env.clock;
    const auto start = s.env.clock;
    EXPECT_EQ(s.socket.RecvString(1000), c.line);
    EXPECT_EQ(s.env.clock - start, c.lasted);
    EXPECT_EQ(Lines(s.env.output), Lines(Crlf(c.events)));
    EXPECT_EQ(s.socket.LastError(), c.last_error);
    // Drops datagrams scheduled after the receive ended, so Held shows only what the socket took
    // in.
    s.board->script.clear();  // what never arrived
    EXPECT_EQ(s.Held(), c.pending + "\r\n");
  }
}

TEST(SocketSend, GoesToTheSenderOfTheLastDatagramRead) {
  ScriptedSocket s({{.bytes = "5041\r\n", .from = Loopback(9999, 2)}});
  s.socket.SendString("5041");
  s.socket.RecvString(1000);
  s.socket.SendString("6042");
  EXPECT_EQ(s.board->sent, (std::vector<std::string>{"5041", "6042"}));
  EXPECT_EQ(s.board->sent_to, (std::vector{Loopback(8888), Loopback(9999, 2)}));
}

TEST(SocketSend, ReportsTheByteCountOrTheError) {
  struct Case {
    int send_error;
    std::vector<std::string> events;
    int result;
  };
  // A failed send reports HR_Error before HR_WriteCount -1; a code without a known text is
  // reported as a generic error with its number.
  const Case cases[] = {
      {0, {"  HR_WriteCount: 4"}, 4},
      {10065, {"  HR_Error: 10065,No route to host", "  HR_WriteCount: -1"}, -1},
      {12345, {"  HR_Error: 12345,Other Winsock error (12345)", "  HR_WriteCount: -1"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.send_error);
    ScriptedSocket s;
    s.board->send_error = c.send_error;
    EXPECT_EQ(s.socket.SendString("5041"), c.result);
    EXPECT_EQ(s.env.output, Crlf(c.events));
    EXPECT_EQ(s.socket.LastError(), c.send_error);
  }
}

TEST(SocketConnect, ReportsResolutionAndCreationWithTheTextsUnchanged) {
  struct Case {
    std::string address, port, resolved;
    std::vector<std::string> lookups;
  };
  // A failed resolution still reports HR_ResolvingEnd, as ":0", and leaves LastError 0. lookups
  // holds only names resolved by lookup, so numeric addresses and a text with a blank make none.
  // Port "0" resolves, and "08888" resolves to 8888.
  const Case cases[] = {
      {"127.0.0.1", "8888", "127.0.0.1:8888", {}},
      {"localhost", "8888", "127.0.0.1:8888", {"localhost"}},
      {"board", "8888", ":0", {"board"}},
      {"127.0.0.256", "8888", ":0", {"127.0.0.256"}},
      {" 127.0.0.1", "8888", ":0", {}},  // no lookup for a text with a blank
      {"", "8888", ":0", {}},
      // Port texts that pass the number check but are not plain port numbers
      // do not resolve.
      {"127.0.0.1", " 8888", ":0", {}},
      {"127.0.0.1", "+8888", ":0", {}},
      {"127.0.0.1", "$22B8", ":0", {}},
      {"127.0.0.1", "70000", ":0", {}},
      {"127.0.0.1", "0", "127.0.0.1:0", {}},
      {"127.0.0.1", "08888", "127.0.0.1:8888", {}},
      {"127.0.0.1", "65535", "127.0.0.1:65535", {}},
  };
  for (const Case& c : cases) {
    const std::string given = c.address + ":" + c.port;
    SCOPED_TRACE(given);
    ScriptedNetworkEnv env;
    TUDPBlockSocket socket;
    socket.OnStatus = TMyEventObject::MyStatus;
    socket.Connect(c.address, c.port);
    EXPECT_EQ(env.output, Crlf({"  HR_ResolvingBegin: " + given, "  HR_ResolvingEnd: " + c.resolved,
                                "  HR_SocketCreate: IPv4", "  HR_Connect: " + given}));
    EXPECT_EQ(socket.LastError(), 0);
    EXPECT_EQ(env.lookups, c.lookups);
    EXPECT_TRUE(env.board->sent.empty());
    socket.OnStatus = nullptr;
  }
}

TEST(SocketConnect, DecidesWhereAndWhetherTheFirstSendGoes) {
  struct Case {
    std::string address, port;
    int open_error;
    std::vector<std::string> events;
    std::vector<platform::SocketAddress> sent_to;
  };
  const Case cases[] = {
      {"127.0.0.1", "8888", 0, {"  HR_WriteCount: 4"}, {Loopback(8888)}},
      {"localhost", "9000", 0, {"  HR_WriteCount: 4"}, {Loopback(9000)}},
      {"board",
       "8888",
       0,
       {"  HR_Error: 10039,Destination address required", "  HR_WriteCount: -1"},
       {}},
      {"127.0.0.1",
       "0",
       0,
       {"  HR_Error: 10049,Cannot assign requested address", "  HR_WriteCount: -1"},
       {}},
      {"127.0.0.1",
       "8888",
       10024,
       {"  HR_Error: 10038,Socket operation on non-socket", "  HR_WriteCount: -1"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + ":" + c.port);
    ScriptedNetworkEnv env;
    env.open_error = c.open_error;
    TUDPBlockSocket socket;
    socket.Connect(c.address, c.port);
    // The status trace starts after Connect, so only the send's events are compared. An unresolved
    // name fails the send with 10039, port 0 with 10049, and a socket creation that failed with
    // 10024 makes the send fail with 10038.
    socket.OnStatus = TMyEventObject::MyStatus;
    socket.SendString("5041");
    EXPECT_EQ(env.output, Crlf(c.events));
    EXPECT_EQ(env.board->sent_to, c.sent_to);
    socket.OnStatus = nullptr;
  }
}

}  // namespace
