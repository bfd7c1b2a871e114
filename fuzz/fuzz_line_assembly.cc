// The socket component's reply-line assembly fed an arbitrary sequence of
// datagrams through its real receive path, with only the OS socket replaced.
//
// The input is a script: for each datagram a flag byte (already queued or
// arriving during the wait, which sender, a failing wait or read, repeated
// content) and its bytes. Repetition lets a small input build datagrams of
// any size up to the read buffer, so floods past the pending-line cap are
// reached.
//
// Properties: every byte delivered comes back exactly once and in order, as
// a returned line plus CR LF, as part of a run dropped at the cap, or still
// pending; a line holds no CR LF; only a pending run longer than the cap and
// without CR LF is dropped; Pending() never exceeds the cap; the status
// events count the delivered bytes and the drops; the last sender becomes the
// remote address.
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/udp_block_socket.h"
#include "support/scripted_socket.h"

namespace {

using testing_support::Loopback;
using testing_support::ScriptedDatagram;

constexpr std::size_t kCap = TUDPBlockSocket::kMaxPendingLine;
constexpr std::size_t kLongestDatagram = platform::kDatagramBufferSize + 16;
constexpr std::size_t kLongestPiece = 64;
constexpr std::uint16_t kMostRepeats = 4096;
constexpr int kTimeoutMs = 1000;
// Each line taken moves the rest of the carry-over forward, so draining a
// datagram packed with short lines costs its size per line: bounding the
// receives keeps each run short. The product takes one line per exchange.
constexpr int kMostReceives = 64;

// Flag bits of a script entry.
constexpr std::uint8_t kQueued = 0x01;
constexpr std::uint8_t kOtherSender = 0x02;
constexpr std::uint8_t kRepeated = 0x04;
constexpr std::uint8_t kFaultMask = 0xF0;
constexpr std::uint8_t kReadFault = 0xF0;
constexpr std::uint8_t kWaitFault = 0xE0;

// The scripted socket, also keeping every byte it actually handed over.
class RecordingSocket : public testing_support::ScriptedDatagramSocket {
 public:
  std::string delivered;
  platform::SocketAddress last_sender;
  bool read_since_check = false;

  int ReceiveFrom(char* buffer, std::size_t capacity, std::size_t* received,
                  platform::SocketAddress* from) override {
    int code = ScriptedDatagramSocket::ReceiveFrom(buffer, capacity, received, from);
    if (code == platform::kSocketOk) {
      delivered.append(buffer, *received);
      last_sender = *from;
      read_since_check = true;
    }
    return code;
  }
};

struct EventTally {
  std::size_t bytes_read = 0;
  std::size_t drops = 0;
};
EventTally tally;

void countEvent(TUDPBlockSocket*, THookSocketReason reason, std::string_view value) {
  if (reason == HR_ReadCount && value != "-1") tally.bytes_read += std::stoul(std::string(value));
  if (reason == HR_Error && value.starts_with("10040,")) ++tally.drops;
}

ScriptedDatagram nextDatagram(FuzzedDataProvider& provider) {
  ScriptedDatagram entry;
  const auto flags = provider.ConsumeIntegral<std::uint8_t>();
  entry.queued = (flags & kQueued) != 0;
  entry.from = (flags & kOtherSender) != 0 ? Loopback(9999, 2) : Loopback(8888);
  if ((flags & kFaultMask) == kReadFault) entry.read_error = platform::kErrConnReset;
  if ((flags & kFaultMask) == kWaitFault) entry.wait_error = platform::kErrConnReset;
  const std::size_t repeats = (flags & kRepeated) != 0
                                  ? provider.ConsumeIntegralInRange<std::uint16_t>(1, kMostRepeats)
                                  : 1;
  const std::string piece = provider.ConsumeRandomLengthString(kLongestPiece);
  while (entry.bytes.size() < kLongestDatagram && repeats * piece.size() > entry.bytes.size()) {
    entry.bytes += piece;
  }
  return entry;
}

// Checks one receive's result against the bytes delivered so far; consumed
// is how many of them have been accounted for.
void checkReceive(const std::string& line, int error, const std::string& delivered,
                  std::size_t& consumed) {
  if (error == platform::kSocketOk) {
    FUZZ_CHECK(line.find("\r\n") == std::string::npos);
    FUZZ_CHECK(delivered.compare(consumed, line.size() + 2, line + "\r\n") == 0);
    consumed += line.size() + 2;
    return;
  }
  FUZZ_CHECK(line.empty());
  if (error == platform::kErrMessageTooLong) {
    const std::string_view dropped = std::string_view(delivered).substr(consumed);
    FUZZ_CHECK(dropped.size() > kCap);
    FUZZ_CHECK(dropped.find("\r\n") == std::string_view::npos);
    consumed = delivered.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::CapturedEnv();
  FuzzedDataProvider provider(data, size);
  auto owned = std::make_unique<RecordingSocket>();
  RecordingSocket& scripted = *owned;
  while (provider.remaining_bytes() > 0) scripted.script.push_back(nextDatagram(provider));

  tally = {};
  std::size_t expected_drops = 0;
  TUDPBlockSocket socket;
  socket.OnStatus = countEvent;
  socket.AttachForTesting(std::move(owned), Loopback(8888));

  std::size_t consumed = 0;
  for (int receives = 0; receives < kMostReceives; ++receives) {
    const std::string line = socket.RecvString(kTimeoutMs);
    const int error = socket.LastError();
    if (error == platform::kErrMessageTooLong) ++expected_drops;
    checkReceive(line, error, scripted.delivered, consumed);
    FUZZ_CHECK(socket.Pending() == std::string_view(scripted.delivered).substr(consumed));
    FUZZ_CHECK(socket.Pending().size() <= kCap);
    if (scripted.read_since_check) {
      scripted.read_since_check = false;
      socket.SendString("1");
      FUZZ_CHECK(scripted.sent_to.back() == scripted.last_sender);
    }
    if (error == platform::kErrTimedOut && scripted.script.empty()) break;
  }
  FUZZ_CHECK(tally.bytes_read == scripted.delivered.size());
  FUZZ_CHECK(tally.drops == expected_drops);
  return 0;
}
