// The index's costs against a whole expansion, memory to memory: building the index of a stream
// (rlegolomb_index_build, which decodes it once through a room of its own and takes the CRC-32C of
// every stretch), and reading 64 KiB at a random offset through a loaded index
// (rlegolomb_extract: the stream's fingerprint checked, the decoding started at the last
// checkpoint before the offset). Each round times one whole expansion (rlegolomb_expand into a
// buffer that holds it), one build and 16 reads, in that order; prints per set the medians over
// the rounds of build / expansion and of (median read) / expansion, and the index's size against
// the stream's, at the default spacing (1 MiB). Every read, and 256 KiB after a seek, is checked
// against the expansion (outside the time taken): a difference ends the run with status 1.
//
//   rleg-index-bench ROUNDS FILE...   (FILE.rlg streams, or raw files compressed first at their
//                                      best k: any name not ending in .rlg)
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "rlegolomb.h"

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;
constexpr int kReadsPerRound = 16;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: rleg-index-bench ROUNDS FILE...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  std::printf("%-12s %10s %10s %8s %9s %9s %10s %10s\n", "set", "stream B", "index B", "index %",
              "expand ms", "build", "64K read", "read ms");
  for (int f = 2; f < argc; ++f) {
    const std::string name = argv[f];
    std::vector<std::uint8_t> stream = ReadFile(argv[f]);
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".rlg") != 0) {
      std::vector<std::uint8_t> packed(rlegolomb_compress_bound(stream.size(), -1));
      std::size_t size = 0;
      if (rlegolomb_compress(stream.data(), stream.size(), -1, packed.data(), packed.size(),
                             &size) != RLEGOLOMB_DONE) {
        std::fprintf(stderr, "cannot compress %s\n", argv[f]);
        return 1;
      }
      packed.resize(size);
      stream.swap(packed);
    }
    const std::uint64_t bits = rlegolomb_expanded_bits(stream.data(), stream.size());
    std::vector<std::uint8_t> output((bits + 7) / 8);
    std::vector<std::uint8_t> read(kReadBytes);
    rlegolomb_index* saved = rlegolomb_index_build(stream.data(), stream.size(), 0);
    std::vector<std::uint8_t> file(rlegolomb_index_save(saved, nullptr, 0));
    rlegolomb_index_save(saved, file.data(), file.size());
    rlegolomb_index_free(saved);
    rlegolomb_index* idx = rlegolomb_index_load(file.data(), file.size());
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    std::vector<double> expandTimes;
    std::vector<double> buildRatios;
    std::vector<double> readRatios;
    std::vector<double> readTimes;
    for (int r = 0; r < rounds; ++r) {
      std::size_t size = 0;
      auto start = std::chrono::steady_clock::now();
      rlegolomb_expand(stream.data(), stream.size(), output.data(), output.size(), &size);
      const double expand = Seconds(start);
      start = std::chrono::steady_clock::now();
      rlegolomb_index* built = rlegolomb_index_build(stream.data(), stream.size(), 0);
      const double build = Seconds(start);
      rlegolomb_index_free(built);
      std::vector<double> reads;
      for (int i = 0; i < kReadsPerRound; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const std::uint64_t offset =
            state % (output.size() > kReadBytes ? output.size() - kReadBytes : 1);
        start = std::chrono::steady_clock::now();
        const rlegolomb_status status = rlegolomb_extract(stream.data(), stream.size(), idx, offset,
                                                          read.data(), read.size(), &size);
        reads.push_back(Seconds(start));
        // Every read is checked against the whole expansion, outside the time taken.
        const std::size_t want = std::min<std::size_t>(read.size(), output.size() - offset);
        if (status != RLEGOLOMB_DONE || size != want ||
            std::memcmp(read.data(), output.data() + offset, want) != 0) {
          std::fprintf(stderr, "%s: the %zu bytes at %llu through the index differ\n", argv[f],
                       want, static_cast<unsigned long long>(offset));
          return 1;
        }
      }
      expandTimes.push_back(expand);
      buildRatios.push_back(build / expand);
      readRatios.push_back(Median(reads) / expand);
      readTimes.push_back(Median(reads));
    }
    // A seek, then the stream fed from where the decoder says in pieces of 64 KiB: the next
    // 256 KiB must be the expansion's (checked once per set, after the rounds).
    {
      const std::uint64_t offset = output.size() / 3 + 12345;
      rlegolomb_decoder* d = rlegolomb_decoder_create();
      std::uint64_t inputPos = 0;
      rlegolomb_decoder_seek(d, idx, offset, &inputPos);
      std::vector<std::uint8_t> got(std::min<std::uint64_t>(256 << 10, output.size() - offset));
      rlegolomb_out out{got.data(), got.size(), 0};
      rlegolomb_status status = RLEGOLOMB_MORE;
      std::size_t at = static_cast<std::size_t>(inputPos);
      while (status == RLEGOLOMB_MORE && out.pos < out.size) {
        const std::size_t piece = std::min<std::size_t>(64 << 10, stream.size() - at);
        rlegolomb_in in{stream.data() + at, piece, 0};
        status = rlegolomb_decode(d, &out, &in, at + piece == stream.size() ? 1 : 0);
        at += in.pos;
      }
      rlegolomb_decoder_free(d);
      if (out.pos != got.size() ||
          std::memcmp(got.data(), output.data() + offset, got.size()) != 0) {
        std::fprintf(stderr, "%s: the bytes after a seek to %llu differ\n", argv[f],
                     static_cast<unsigned long long>(offset));
        return 1;
      }
    }
    const char* slash = std::strrchr(argv[f], '/');
    std::printf("%-12s %10zu %10zu %7.3f%% %9.2f %8.3fx %9.4fx %10.3f\n",
                slash != nullptr ? slash + 1 : argv[f], stream.size(), file.size(),
                100.0 * static_cast<double>(file.size()) / static_cast<double>(stream.size()),
                1e3 * Median(expandTimes), Median(buildRatios), Median(readRatios),
                1e3 * Median(readTimes));
    rlegolomb_index_free(idx);
  }
  return 0;
}
