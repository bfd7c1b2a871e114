// The socket component's reply-line assembly fed an arbitrary sequence of
// datagrams through its real receive path, with only the OS socket replaced:
// the Env hands out a scripted socket, which the component opens as it
// connects to 127.0.0.1:8888.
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
// is dropped; what stays pending never exceeds the cap; the status events
// count the delivered bytes and the drops; the last sender becomes the
// remote address. What is still pending after the script is shown byte for
// byte: a last datagram, CR LF alone, makes the socket hand it back as lines.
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
#include <string>
#include <string_view>

#include "boardsim/loopback.h"
#include "fuzz_check.h"
#include "platform/udp_block_socket.h"
#include "support/scripted_network.h"
#include "support/scripted_socket.h"

namespace {

using boardsim::Loopback;
using testing_support::ScriptedDatagram;
using testing_support::ScriptedDatagramSocket;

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
// bounded in count and in the carry-over they leave behind, and so is the
// draining after the script. The product takes one line per exchange.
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
  std::size_t LineEndFrom(std::size_t position) {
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

struct EventTally {
  std::size_t bytes_read = 0;
  std::size_t drops = 0;
};
EventTally tally;

// The number a status value begins with: a byte count, -1 or an error code.
long LeadingNumber(std::string_view value) {
  long number = 0;
  std::from_chars(value.data(), value.data() + value.size(), number);
  return number;
}

void CountEvent(TUDPBlockSocket*, THookSocketReason reason, std::string_view value) {
  const long number = LeadingNumber(value);
  if (reason == HR_ReadCount && number > 0) tally.bytes_read += static_cast<std::size_t>(number);
  if (reason == HR_Error && number == platform::kErrMessageTooLong) ++tally.drops;
}

ScriptedDatagram NextDatagram(FuzzedDataProvider& provider) {
  ScriptedDatagram datagram;
  const auto flags = provider.ConsumeIntegral<std::uint8_t>();
  datagram.queued = (flags & kQueued) != 0;
  datagram.from = (flags & kOtherSender) != 0 ? Loopback(9999, 2) : Loopback(8888);
  if ((flags & kFaultMask) == kReadFault) datagram.read_error = platform::kErrConnReset;
  if ((flags & kFaultMask) == kWaitFault) datagram.wait_error = platform::kErrConnReset;
  std::size_t repeats = 1;
  if ((flags & kManyRepeats) != 0) {
    repeats = provider.ConsumeIntegralInRange<std::uint16_t>(1, kMostRepeats);
  } else if ((flags & kRepeated) != 0) {
    repeats = provider.ConsumeIntegralInRange<std::uint16_t>(1, kFewRepeats);
  }
  datagram.bytes = provider.ConsumeRandomLengthString(kLongestPiece);
  if (!datagram.bytes.empty()) {
    // Whole pieces, up to the first that reaches the longest datagram.
    const std::size_t piece = datagram.bytes.size();
    const std::size_t most_pieces = (kLongestDatagram + piece - 1) / piece;
    datagram.repeated_to = std::min(repeats, most_pieces) * piece;
  }
  return datagram;
}

// One run's receives, each checked against the bytes delivered so far.
class CheckedReceiver {
 public:
  CheckedReceiver(TUDPBlockSocket* socket, ScriptedDatagramSocket* board, Delivered* delivered)
      : socket_(socket), board_(board), delivered_(delivered) {}

  // Takes one line, checks it, and returns the receive's error.
  int receive() {
    const std::string line = socket_->RecvString(kTimeoutMs);
    const int error = socket_->LastError();
    if (error == platform::kErrMessageTooLong) ++drops_;
    CheckLine(line, error);
    // What the socket still holds is what was delivered and not accounted
    // for; the lines taken later, and the draining at the end, show it byte
    // for byte.
    FUZZ_CHECK(pending() <= kCap);
    CheckRemoteAddress();
    ++receives_;
    pending_left_ += pending();
    return error;
  }

  // Whether the run may afford another receive.
  bool WithinBudget() const {
    return receives_ < kMostReceives && pending_left_ <= kMostPendingPerRun;
  }

  std::size_t pending() const { return delivered_->bytes.size() - consumed_; }
  std::size_t drops() const { return drops_; }

 private:
  // The bytes up to the first CR LF not yet accounted for, without it; or,
  // for a failed receive, nothing, with no whole line left behind.
  void CheckLine(const std::string& line, int error) {
    const std::size_t line_end = delivered_->LineEndFrom(consumed_);
    if (error == platform::kSocketOk) {
      FUZZ_CHECK(line_end != std::string::npos && line.size() == line_end - consumed_);
      FUZZ_CHECK(delivered_->bytes.compare(consumed_, line.size(), line) == 0);
      consumed_ = line_end + 2;
      return;
    }
    FUZZ_CHECK(line.empty());
    FUZZ_CHECK(line_end == std::string::npos);
    if (error == platform::kErrMessageTooLong) {
      FUZZ_CHECK(pending() > kCap);
      consumed_ = delivered_->bytes.size();
    }
  }

  // After a read, the next send goes to the last datagram's sender.
  void CheckRemoteAddress() {
    if (board_->received_from.size() == reads_checked_) return;
    reads_checked_ = board_->received_from.size();
    const std::size_t sends = board_->sent_to.size();
    socket_->SendString("1");
    FUZZ_CHECK(board_->sent_to.size() == sends + 1);
    FUZZ_CHECK(board_->sent_to.back() == board_->received_from.back());
  }

  TUDPBlockSocket* socket_;
  ScriptedDatagramSocket* board_;
  Delivered* delivered_;
  std::size_t consumed_ = 0;  // delivered bytes accounted for
  std::size_t drops_ = 0;
  std::size_t reads_checked_ = 0;
  int receives_ = 0;
  std::size_t pending_left_ = 0;  // the pending bytes summed after each receive
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Delivered* delivered = new Delivered;
  delivered->clear();
  testing_support::ScriptedNetworkEnv env;
  ScriptedDatagramSocket& board = *env.board;
  board.received_bytes = &delivered->bytes;
  FuzzedDataProvider provider(data, size);
  std::size_t script_bytes = 0;
  while (provider.remaining_bytes() > 0 && script_bytes <= kMostScriptBytes &&
         board.script.size() < kMostDatagrams) {
    board.script.push_back(NextDatagram(provider));
    script_bytes += board.script.back().repeated_to;
  }

  tally = {};
  TUDPBlockSocket socket;
  socket.Connect("127.0.0.1", "8888");
  socket.OnStatus = CountEvent;
  CheckedReceiver receiver(&socket, &board, delivered);
  while (receiver.WithinBudget()) {
    const int error = receiver.receive();
    if (error == platform::kErrTimedOut && board.script.empty()) break;
  }

  // What is left of the script never arrives; CR LF alone does, after
  // everything pending, which then comes back as lines up to that CR LF. The
  // draining shares the run's budget but always takes one line, so a run
  // that spent the budget is shown up to its first pending CR LF.
  board.script.clear();
  board.script.push_back({.bytes = "\r\n", .queued = true});
  do {
    FUZZ_CHECK(receiver.receive() == platform::kSocketOk);
  } while (receiver.WithinBudget() && (!board.script.empty() || receiver.pending() > 0));
  FUZZ_CHECK(tally.bytes_read == delivered->bytes.size());
  FUZZ_CHECK(tally.drops == receiver.drops());
  return 0;
}
