// The socket component's reply-line assembly, fed by scripted datagrams,
// with the status trace built and thrown away. Long lines show that the cost
// grows with the bytes received and no faster: each byte is copied once and
// searched for the line end once, however many datagrams carry it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "discarding_env.h"
#include "link/status_trace.h"
#include "platform/udp_block_socket.h"
#include "support/scripted_socket.h"

namespace {

using testing_support::ScriptedDatagram;
using testing_support::ScriptedDatagramSocket;

constexpr int kTimeoutMs = 1000;
// How many bytes one refill of the script holds, so that refilling it (not
// timed) is rare next to the receives it feeds.
constexpr std::size_t kBytesPerRefill = 1 << 20;
// The piece size of long lines: the board's sketch sends through a small
// UDP buffer.
constexpr std::size_t kLongLineDatagram = 512;

// A discarding Env whose one datagram socket plays a script.
class ScriptedBoardEnv : public bench::DiscardingEnv {
 public:
  std::unique_ptr<ScriptedDatagramSocket> unopened = std::make_unique<ScriptedDatagramSocket>();
  // Owned by the socket component once it has opened it.
  ScriptedDatagramSocket* board = unopened.get();

  // The program opens one socket: this hands out the scripted one.
  int OpenDatagramSocket(platform::AddressFamily,
                         std::unique_ptr<platform::DatagramSocket>* socket) override {
    if (!unopened) return platform::kErrNotSocket;
    *socket = std::move(unopened);
    return platform::kSocketOk;
  }
};

// A socket component wired as in the program: connected to 127.0.0.1:8888,
// the status trace installed, its lines discarded, datagrams coming from a
// script. Connecting happens here, outside the timed loop.
class ScriptedLink {
 public:
  ScriptedLink() {
    udp_.Connect("127.0.0.1", "8888");
    udp_.OnStatus = TMyEventObject::MyStatus;
  }

  // The datagrams of one line, times as many lines as a refill holds.
  void RefillIfEmpty(benchmark::State& state, const std::vector<ScriptedDatagram>& line) {
    if (!env_.board->script.empty()) return;
    state.PauseTiming();
    std::size_t line_bytes = 0;
    for (const ScriptedDatagram& datagram : line) line_bytes += datagram.bytes.size();
    for (std::size_t bytes = 0; bytes < kBytesPerRefill; bytes += line_bytes) {
      env_.board->script.insert(env_.board->script.end(), line.begin(), line.end());
    }
    state.ResumeTiming();
  }

  std::string Receive() { return udp_.RecvString(kTimeoutMs); }

 private:
  ScriptedBoardEnv env_;
  TUDPBlockSocket udp_;
};

// Receives line after line, each from the same datagrams.
void ReceiveLines(benchmark::State& state, const std::vector<ScriptedDatagram>& line) {
  ScriptedLink link;
  std::int64_t line_bytes = 0;
  for (const ScriptedDatagram& datagram : line) {
    line_bytes += static_cast<std::int64_t>(datagram.bytes.size());
  }
  for (auto _ : state) {
    link.RefillIfEmpty(state, line);
    benchmark::DoNotOptimize(link.Receive());
  }
  state.SetBytesProcessed(state.iterations() * line_bytes);
}

ScriptedDatagram Arriving(std::string bytes) { return {.bytes = std::move(bytes)}; }
ScriptedDatagram Queued(std::string bytes) { return {.bytes = std::move(bytes), .queued = true}; }

// The usual reply: already queued when the receive looks.
void BM_QueuedReply(benchmark::State& state) { ReceiveLines(state, {Queued("c052T\r\n")}); }
BENCHMARK(BM_QueuedReply);

// A reply split in two, the second half arriving while the receive waits.
void BM_SplitReply(benchmark::State& state) {
  ReceiveLines(state, {Queued("c05"), Arriving("2T\r\n")});
}
BENCHMARK(BM_SplitReply);

// A line of state.range(0) bytes, CR LF included, in 512-byte datagrams that
// arrive while the receive waits.
void BM_LongLine(benchmark::State& state) {
  const auto total = static_cast<std::size_t>(state.range(0));
  std::string bytes(total - 2, 'x');
  bytes += "\r\n";
  std::vector<ScriptedDatagram> line;
  for (std::size_t at = 0; at < total; at += kLongLineDatagram) {
    line.push_back(Arriving(bytes.substr(at, kLongLineDatagram)));
  }
  ReceiveLines(state, line);
}
BENCHMARK(BM_LongLine)->Arg(1 << 10)->Arg(8 << 10)->Arg(TUDPBlockSocket::kMaxPendingLine);

}  // namespace
