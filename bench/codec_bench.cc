// The packet codec with its trace lines built and thrown away: what framing
// one request and checking one reply cost the program.
#include <benchmark/benchmark.h>

#include <string>

#include "discarding_env.h"
#include "link/packet.h"

namespace {

void BM_EncodeRequest(benchmark::State& state) {
  bench::DiscardingEnv env;
  const std::string payload = "2";
  std::string packet;
  for (auto _ : state) {
    p2a_i_encodePacket(payload, packet);
    benchmark::DoNotOptimize(packet);
  }
}
BENCHMARK(BM_EncodeRequest);

// A typical reply and the longest packet the decoder accepts: the checksum
// runs over every declared character.
void BM_DecodeReply(benchmark::State& state, const std::string& packet) {
  bench::DiscardingEnv env;
  std::string payload;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p2a_i_decodePacket(packet, payload));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packet.size()));
}
BENCHMARK_CAPTURE(BM_DecodeReply, motion_reply, std::string("c052T"));
BENCHMARK_CAPTURE(BM_DecodeReply, longest_packet, std::string("32012345678901234567"));

}  // namespace
