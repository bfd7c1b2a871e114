// klaxon: writes the default alarm sound, a short klaxon, as a WAV file.
//
// Usage: klaxon OUTPUT.wav
//
// The sound is synthesised with integer arithmetic only and written byte by
// byte in little-endian order, so every build on every machine writes the
// same file; a test checks it against contrib/sound/klaxon-short.wav.
// Three rising blasts of two sawtooth tones a major third apart, 1.5 s in
// all, 16-bit PCM, mono, 16 kHz.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kSampleRate = 16000;
constexpr int kBlasts = 3;
constexpr std::uint32_t kBlastSamples = kSampleRate * 4 / 10;   // 0.4 s
constexpr std::uint32_t kGapSamples = kSampleRate / 10;         // 0.1 s
constexpr std::uint32_t kRampSamples = kSampleRate * 8 / 1000;  // 8 ms fade in and out
constexpr std::uint64_t kStartHz = 300;
constexpr std::uint64_t kEndHz = 900;
// Peak level as a share of full scale, in per mille: loud, with headroom.
constexpr std::int32_t kLevelPerMille = 700;

// Envelope of sample i of a blast, 0 to kRampSamples: ramps at both ends
// keep the blasts from clicking.
std::int32_t Envelope(std::uint32_t i) {
  std::uint32_t from_end = kBlastSamples - 1 - i;
  std::uint32_t nearest = i < from_end ? i : from_end;
  return static_cast<std::int32_t>(nearest < kRampSamples ? nearest : kRampSamples);
}

// The phase step per sample of a tone, where a full turn is 2^32.
std::uint32_t PhaseStep(std::uint64_t millihertz) {
  return static_cast<std::uint32_t>((millihertz << 32) / (1000ull * kSampleRate));
}

std::int32_t Sawtooth(std::uint32_t phase) {
  return static_cast<std::int32_t>(phase >> 16) - 32768;
}

void AppendBlast(std::vector<std::int16_t>* samples) {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  for (std::uint32_t i = 0; i < kBlastSamples; ++i) {
    // The pitch sweeps linearly from kStartHz to kEndHz over the blast; the
    // second tone sits a major third (5:4) above the first.
    std::uint64_t millihertz = 1000 * kStartHz + 1000 * (kEndHz - kStartHz) * i / kBlastSamples;
    low += PhaseStep(millihertz);
    high += PhaseStep(millihertz * 5 / 4);
    std::int32_t mixed = (Sawtooth(low) + Sawtooth(high)) / 2;
    std::int32_t level = mixed * kLevelPerMille / 1000 * Envelope(i) / kRampSamples;
    samples->push_back(static_cast<std::int16_t>(level));
  }
}

std::vector<std::int16_t> Synthesise() {
  std::vector<std::int16_t> samples;
  for (int blast = 0; blast < kBlasts; ++blast) {
    AppendBlast(&samples);
    samples.insert(samples.end(), kGapSamples, 0);
  }
  return samples;
}

void PutLittleEndian(std::string* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A canonical 44-byte header: RIFF, one "fmt " chunk for PCM, one "data" chunk.
std::string Wav(const std::vector<std::int16_t>& samples) {
  constexpr std::uint32_t kBytesPerSample = 2;
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size()) * kBytesPerSample;
  std::string out = "RIFF";
  PutLittleEndian(&out, 36 + data_bytes, 4);
  out += "WAVEfmt ";
  PutLittleEndian(&out, 16, 4);  // size of the fmt chunk
  PutLittleEndian(&out, 1, 2);   // PCM
  PutLittleEndian(&out, 1, 2);   // mono
  PutLittleEndian(&out, kSampleRate, 4);
  PutLittleEndian(&out, kSampleRate * kBytesPerSample, 4);  // bytes per second
  PutLittleEndian(&out, kBytesPerSample, 2);                // bytes per frame
  PutLittleEndian(&out, 16, 2);                             // bits per sample
  out += "data";
  PutLittleEndian(&out, data_bytes, 4);
  for (std::int16_t sample : samples) {
    PutLittleEndian(&out, static_cast<std::uint16_t>(sample), 2);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: klaxon OUTPUT.wav\n";
    return 2;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << Wav(Synthesise());
  file.close();
  if (!file) {
    std::cerr << "klaxon: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
