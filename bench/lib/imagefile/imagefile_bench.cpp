// Reading a 2048 x 2048 unsigned-short keyword-header image from a file in
// the page cache (host order and swapped), and decoding a 2048 x 2048
// "swap_rlmsb" image held in memory. Bytes processed are pixel bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "smv_read.hpp"
#include "smv_write.hpp"

namespace {

// Builds one synthetic image and times the ways back from its stored form to pixels. The stored
// form, a file or a block of records in memory, is made once before the loop; an iteration then
// reads or decodes it and touches one output pixel so that the work is kept. Throughput is counted
// on the unpacked pixels at two bytes each, so raw and compressed rates can be compared directly.
constexpr int kSize = 2048;

// A diffraction-like image: background of a few hundred counts with noise
// and scattered strong spots.
std::vector<std::uint16_t> test_image() {
  std::vector<std::uint16_t> px(static_cast<std::size_t>(kSize) * kSize);
  // The fixed seed gives the benchmarks the same image, so their times can be compared.
  std::mt19937 rng(11);
  std::poisson_distribution<int> bg(150);
  for (auto& p : px) p = static_cast<std::uint16_t>(bg(rng));
  // Centres lie between 5 and 2042, so a 5 x 5 spot, which reaches 2 pixels out, stays inside the
  // image.
  std::uniform_int_distribution<int> pos(5, kSize - 6);
  for (int s = 0; s < 2000; ++s) {
    int x = pos(rng), y = pos(rng);
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        // A spot falls from 40000 at its centre to 20000 beside it and 40000 / 9 = 4444 at its
        // corners. Where spots overlap, the later one overwrites.
        px[static_cast<std::size_t>(y + dy) * kSize + x + dx] =
            static_cast<std::uint16_t>(40000 / (1 + dx * dx + dy * dy));
      }
    }
  }
  return px;
}

std::string temp_path(const char* tag) {
  // The tag keeps the benchmarks' files apart, and the process id those of runs at the same time.
  return (std::filesystem::temp_directory_path() /
          ("kyp_bench_" + std::string(tag) + "_" + std::to_string(getpid()) + ".img"))
      .string();
}

void BM_ReadSmvImage(benchmark::State& state) {
  const bool swapped = state.range(0) != 0;
  auto px = test_image();
  // On a little-endian host, swapped gives true == true and so big-endian; not swapped gives false
  // == true and so little-endian. On a big-endian host both choices turn round.
  const kyp::ByteOrder order = swapped == (kyp::host_byte_order() == kyp::ByteOrder::little_endian)
                                   ? kyp::ByteOrder::big_endian
                                   : kyp::ByteOrder::little_endian;
  std::string path = temp_path(swapped ? "swapped" : "host");
  kyp::write_smv_image(path, kyp::KeywordHeader(), px.data(), kSize, kSize, order);
  for (auto _ : state) {
    auto img = kyp::read_smv_image(path);
    benchmark::DoNotOptimize(img.data<std::uint16_t>()[12345]);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(px.size()) * 2);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadSmvImage)->Arg(0)->Arg(1)->ArgName("swapped")->Unit(benchmark::kMillisecond);

void BM_ReadMadIntoArray(benchmark::State& state) {
  auto px = test_image();
  std::string path = temp_path("mad");
  kyp::write_smv_image(path, kyp::KeywordHeader(), px.data(), kSize, kSize);
  // Allocated once before the loop, so the timing holds no allocation of the output.
  std::vector<std::uint16_t> out(px.size());
  for (auto _ : state) {
    int s1 = 0, s2 = 0;
    kyp::read_mad_image(path, out.data(), kSize, kSize, &s1, &s2);
    benchmark::DoNotOptimize(out[12345]);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(px.size()) * 2);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadMadIntoArray)->Unit(benchmark::kMillisecond);

void BM_DecodeRlmsb(benchmark::State& state) {
  auto px = test_image();
  std::vector<std::uint8_t> records;
  // The loop needs a complete encoding, so a failure ends the benchmark here.
  if (!kyp::encode_rlmsb(px.data(), kSize, kSize, kSize, records)) {
    state.SkipWithError("encoding failed");
    return;
  }
  std::vector<std::uint16_t> out(px.size());
  for (auto _ : state) {
    bool ok =
        kyp::decode_rlmsb(records.data(), records.size(), kSize, kSize, out.data(), kSize, nullptr);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out[12345]);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(px.size()) * 2);
  // In units of 1e6 bytes; on this scale the raw image of 2048 x 2048 x 2 bytes is about 8.4.
  state.counters["compressed_MB"] = static_cast<double>(records.size()) / 1e6;
}
BENCHMARK(BM_DecodeRlmsb)->Unit(benchmark::kMillisecond);

void BM_ReadRlmsbFile(benchmark::State& state) {
  auto px = test_image();
  std::string path = temp_path("rlmsb");
  kyp::write_smv_compressed(path, kyp::KeywordHeader(), px.data(), kSize, kSize);
  for (auto _ : state) {
    auto img = kyp::read_smv_image(path);
    benchmark::DoNotOptimize(img.data<std::uint16_t>()[12345]);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(px.size()) * 2);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadRlmsbFile)->Unit(benchmark::kMillisecond);

}  // namespace
