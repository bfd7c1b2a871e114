// The socket component's reply-line assembly fed an arbitrary sequence of
// datagrams through its real receive path, with only the OS socket replaced.
//
// The input is a script: for each datagram a flag byte (already queued or
// arriving during the wait, which sender, a failing wait or read, content
// repeated a few or many times) and its bytes. Repetition lets a small input
// build datagrams of any size up to the read buffer and past it, so floods
// past the pending-line cap are reached.
//
// Properties: every byte delivered comes back exactly once and in order, as
// a returned line plus CR LF, as part of a run dropped at the cap, or still
// pending; a line is the text before the first CR LF; a failed receive leaves
// no CR LF pending; only a pending run longer than the cap and without CR LF
// is dropped; Pending() never exceeds the cap; the status events count the
// delivered bytes and the drops; the last sender becomes the remote address.
//
// Speed: a run's cost grows with the bytes it moves, so each run is held to a
// budget of bytes, enough to cross the cap and go on. A datagram's bytes are
// made only when it is read, straight into the reader's buffer; the record of
// delivered bytes keeps its memory from run to run; and, as in every target,
// the target's own code is not traced for coverage.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/udp_block_socket.h"
#include "support/scripted_socket.h"

namespace {

using testing_support::Loopback;

constexpr std::size_t kCap = TUDPBlockSocket::kMaxPendingLine;
constexpr std::size_t kLongestDatagram = platform::kDatagramBufferSize + 16;
constexpr std::size_t kLongestPiece = 64;
// Most repeated datagrams stay small, so most runs are quick; a second flag
// makes the long ones that overflow the cap.
constexpr std::uint16_t kFewRepeats = 256;
constexpr std::uint16_t kMostRepeats = 4096;
constexpr int kTimeoutMs = 1000;
// Each line taken moves the rest of the carry-over forward, so draining a
// datagram packed with short lines costs its size per line: the receives are
// bounded in count and in the carry-over they leave behind. The product takes
// one line per exchange.
constexpr int kMostReceives = 64;
constexpr std::size_t kMostPendingPerRun = 2 * kCap;
// The datagrams of one run: past either bound the script ends. Enough bytes
// to overflow the cap and go on with lines after the drop.
constexpr std::size_t kMostScriptBytes = 2 * kCap;
constexpr std::size_t kMostDatagrams = 64;

// Flag bits of a script entry.
constexpr std::uint8_t kQueued = 0x01;
constexpr std::uint8_t kOtherSender = 0x02;
constexpr std::uint8_t kRepeated = 0x04;
constexpr std::uint8_t kManyRepeats = 0x08;
constexpr std::uint8_t kFaultMask = 0xF0;
constexpr std::uint8_t kReadFault = 0xF0;
constexpr std::uint8_t kWaitFault = 0xE0;

// One datagram of the script: piece repeated up to size bytes.
struct Entry {
  std::string piece;
  std::size_t size = 0;
  platform::SocketAddress from;
  // Already queued when the receive first looks; otherwise it arrives during
  // the receive's wait.
  bool queued = false;
  int wait_error = 0;
  int read_error = 0;
};

// Fills size bytes at destination with piece repeated, doubling each copy.
void fillRepeated(char* destination, std::size_t size, std::string_view piece) {
  std::size_t filled = std::min(size, piece.size());
  std::memcpy(destination, piece.data(), filled);
  while (filled < size) {
    const std::size_t more = std::min(filled, size - filled);
    std::memcpy(destination + filled, destination, more);
    filled += more;
  }
}

// Every byte handed over so far, and how far it is known to hold no CR LF.
struct Delivered {
  std::string bytes;
  std::size_t scanned = 0;

  void clear() {
    bytes.clear();
    scanned = 0;
  }

  // Where the first CR LF at or after position starts, or npos. Positions
  // only grow from call to call, so each byte is scanned about once.
  std::size_t lineEndFrom(std::size_t position) {
    scanned = std::max(scanned, position);
    const char* end = bytes.data() + bytes.size();
    for (const char* from = bytes.data() + scanned; from < end;) {
      const auto* cr = static_cast<const char*>(std::memchr(from, '\r', end - from));
      if (cr == nullptr || cr + 1 == end) break;
      if (cr[1] == '\n') {
        scanned = cr - bytes.data();
        return scanned;
      }
      from = cr + 1;
    }
    // A CR at the very end may yet be followed by its LF.
    scanned = std::max(scanned, bytes.empty() ? 0 : bytes.size() - 1);
    return std::string::npos;
  }
};

// An OS socket that plays the script and keeps every byte it hands over.
class ScriptSocket : public platform::DatagramSocket {
 public:
  std::deque<Entry> script;
  Delivered* delivered;  // kept by the caller from run to run
  platform::SocketAddress last_sender;
  platform::SocketAddress last_sent_to;
  bool read_since_check = false;

  explicit ScriptSocket(Delivered* record) : delivered(record) { delivered->clear(); }

  int WaitReadable(std::chrono::milliseconds timeout) override {
    if (script.empty()) return platform::kErrTimedOut;
    Entry& next = script.front();
    if (next.wait_error != 0) {
      const int code = next.wait_error;
      script.pop_front();
      return code;
    }
    if (next.queued) return platform::kSocketOk;
    if (timeout.count() == 0) return platform::kErrTimedOut;
    next.queued = true;
    return platform::kSocketOk;
  }

  int ReceiveFrom(char* buffer, std::size_t capacity, std::size_t* received,
                  platform::SocketAddress* from) override {
    if (script.empty()) return platform::kErrTimedOut;
    const Entry next = std::move(script.front());
    script.pop_front();
    if (next.read_error != 0) return next.read_error;
    *received = std::min(capacity, next.size);
    fillRepeated(buffer, *received, next.piece);
    *from = next.from;
    delivered->bytes.append(buffer, *received);
    last_sender = next.from;
    read_since_check = true;
    return platform::kSocketOk;
  }

  int SendTo(std::string_view, const platform::SocketAddress& to) override {
    last_sent_to = to;
    return platform::kSocketOk;
  }
  int Bind(const platform::SocketAddress&) override { return platform::kSocketOk; }
  int LocalAddress(platform::SocketAddress* local) override {
    *local = Loopback(0);
    return platform::kSocketOk;
  }
};

struct EventTally {
  std::size_t bytes_read = 0;
  std::size_t drops = 0;
};
EventTally tally;

// The number a status value begins with: a byte count, -1 or an error code.
long leadingNumber(std::string_view value) {
  long number = 0;
  std::from_chars(value.data(), value.data() + value.size(), number);
  return number;
}

void countEvent(TUDPBlockSocket*, THookSocketReason reason, std::string_view value) {
  const long number = leadingNumber(value);
  if (reason == HR_ReadCount && number > 0) tally.bytes_read += static_cast<std::size_t>(number);
  if (reason == HR_Error && number == platform::kErrMessageTooLong) ++tally.drops;
}

Entry nextEntry(FuzzedDataProvider& provider) {
  Entry entry;
  const auto flags = provider.ConsumeIntegral<std::uint8_t>();
  entry.queued = (flags & kQueued) != 0;
  entry.from = (flags & kOtherSender) != 0 ? Loopback(9999, 2) : Loopback(8888);
  if ((flags & kFaultMask) == kReadFault) entry.read_error = platform::kErrConnReset;
  if ((flags & kFaultMask) == kWaitFault) entry.wait_error = platform::kErrConnReset;
  std::size_t repeats = 1;
  if ((flags & kManyRepeats) != 0) {
    repeats = provider.ConsumeIntegralInRange<std::uint16_t>(1, kMostRepeats);
  } else if ((flags & kRepeated) != 0) {
    repeats = provider.ConsumeIntegralInRange<std::uint16_t>(1, kFewRepeats);
  }
  entry.piece = provider.ConsumeRandomLengthString(kLongestPiece);
  if (!entry.piece.empty()) {
    // Whole pieces, up to the first that reaches the longest datagram.
    const std::size_t most_pieces =
        (kLongestDatagram + entry.piece.size() - 1) / entry.piece.size();
    entry.size = std::min(repeats, most_pieces) * entry.piece.size();
  }
  return entry;
}

// Checks one receive's result against the bytes delivered so far; consumed
// is how many of them have been accounted for.
void checkReceive(const std::string& line, int error, Delivered& delivered, std::size_t& consumed) {
  const std::size_t line_end = delivered.lineEndFrom(consumed);
  if (error == platform::kSocketOk) {
    // The bytes up to the first CR LF, without it.
    FUZZ_CHECK(line_end != std::string::npos && line.size() == line_end - consumed);
    FUZZ_CHECK(delivered.bytes.compare(consumed, line.size(), line) == 0);
    consumed = line_end + 2;
    return;
  }
  // A failed receive leaves no whole line behind.
  FUZZ_CHECK(line.empty());
  FUZZ_CHECK(line_end == std::string::npos);
  if (error == platform::kErrMessageTooLong) {
    FUZZ_CHECK(delivered.bytes.size() - consumed > kCap);
    consumed = delivered.bytes.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::CapturedEnv();
  static Delivered* delivered = new Delivered;
  FuzzedDataProvider provider(data, size);
  auto owned = std::make_unique<ScriptSocket>(delivered);
  ScriptSocket& scripted = *owned;
  std::size_t script_bytes = 0;
  while (provider.remaining_bytes() > 0 && script_bytes <= kMostScriptBytes &&
         scripted.script.size() < kMostDatagrams) {
    scripted.script.push_back(nextEntry(provider));
    script_bytes += scripted.script.back().size;
  }

  tally = {};
  std::size_t expected_drops = 0;
  TUDPBlockSocket socket;
  socket.OnStatus = countEvent;
  socket.AttachForTesting(std::move(owned), Loopback(8888));

  std::size_t consumed = 0;
  std::size_t pending_left = 0;
  for (int receives = 0; receives < kMostReceives && pending_left <= kMostPendingPerRun;
       ++receives) {
    const std::string line = socket.RecvString(kTimeoutMs);
    const int error = socket.LastError();
    if (error == platform::kErrMessageTooLong) ++expected_drops;
    checkReceive(line, error, *delivered, consumed);
    // The bytes themselves are compared as lines are taken and at the end.
    FUZZ_CHECK(socket.Pending().size() == delivered->bytes.size() - consumed);
    FUZZ_CHECK(socket.Pending().size() <= kCap);
    pending_left += socket.Pending().size();
    if (scripted.read_since_check) {
      scripted.read_since_check = false;
      scripted.last_sent_to = {};
      socket.SendString("1");
      FUZZ_CHECK(scripted.last_sent_to == scripted.last_sender);
    }
    if (error == platform::kErrTimedOut && scripted.script.empty()) break;
  }
  FUZZ_CHECK(socket.Pending() == std::string_view(delivered->bytes).substr(consumed));
  FUZZ_CHECK(tally.bytes_read == delivered->bytes.size());
  FUZZ_CHECK(tally.drops == expected_drops);
  return 0;
}
