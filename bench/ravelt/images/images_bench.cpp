// Image input into the pixel store: a 2000 x 2000 MAR plate (record file
// with overload records, and packed-pixel plate), a packed image, and a
// 2048 x 2048 image with a keyword (brace) text header.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pack_image.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/images/marplate.hpp"
#include "ravelt/images/openods.hpp"

namespace {

namespace fs = std::filesystem;

// A diffraction-like image: smooth background, noise and a few strong spots.
std::vector<std::uint16_t> synthetic(int n, unsigned seed) {
  // The fixed seed gives the same image on each run, so timings can be compared.
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 8.0);
  std::uniform_int_distribution<int> pos(0, n * n - 1);
  std::vector<std::uint16_t> v(static_cast<std::size_t>(n) * n);
  // The background rises from 120 at the first pixel to about 200 at the last. Clamping at zero
  // matters because converting a negative double to an unsigned type is undefined.
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      v[static_cast<std::size_t>(r) * n + c] =
          static_cast<std::uint16_t>(std::max(0.0, 120.0 + 0.02 * (r + c) + noise(gen)));
  // Positions may repeat, so there are at most 2000 strong pixels. The value 40000 is above 32767
  // and reads as -25536 when the packing code gets the same bits as signed words.
  for (int k = 0; k < 2000; ++k) v[static_cast<std::size_t>(pos(gen))] = 40000;
  return v;
}

// Owns one directory per process and deletes it with its contents on destruction. The name depends
// on the process id alone, so two objects alive together would share the directory and the first
// destroyed would empty it.
struct Scratch {
  fs::path dir;
  Scratch() {
    dir = fs::temp_directory_path() / ("rav_images_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  std::string file(const std::string& name) const { return (dir / name).string(); }
};

// Without append the file is truncated, so a benchmark writes its header first and then appends
// the pixels.
void write(const std::string& path, const void* data, std::size_t n, bool append = false) {
  std::FILE* f = std::fopen(path.c_str(), append ? "ab" : "wb");
  std::fwrite(data, 1, n, f);
  std::fclose(f);
}

struct Reader {
  rav::core::Units u;
  std::ostringstream log, out;
  rav::images::ImageState s;
  // The log and output streams are members because the units keep pointers to them; they must live
  // as long as the reader.
  Reader(const Scratch& sc, const char* ident, const char* ext) {
    u.log = &log;
    u.stdout_ = &out;
    s.set.DIRNAMES = {sc.dir.string() + "/"};
    s.set.IDENT = ident;
    s.set.EXTENSION = ext;
  }
  void read() {
    // OPENODS may change these variables, so they are set again for each read.
    int n = 1, mode = 1;
    bool packed = false, force = true;
    std::string name;
    rav::images::OPENODS(s, u, n, 1, mode, packed, name, force, 0);
    // An n other than 1 after the call is taken as failure, and the log text goes into the
    // exception. On success the log is emptied so that it does not grow over the iterations.
    if (n != 1) throw std::runtime_error("read failed: " + log.str());
    log.str("");
  }
};

void BM_MarRecordPlate2000(benchmark::State& state) {
  Scratch sc;
  const int n = 2000;
  const auto pix = synthetic(n, 1);
  // The header is as long as one row of pixels, 2000 x 2 = 4000 bytes, which agrees with NBYTE and
  // the single header record set below. The five words take 20 bytes and the rest stays zero.
  std::vector<unsigned char> head(2 * n, 0);
  // The last word equals the number of overload pairs appended after the pixels; the packed plate
  // below has none and puts 0 there.
  const std::int32_t words[5] = {n, n, 2 * n, n, 100};
  std::memcpy(head.data(), words, sizeof words);
  std::vector<std::int32_t> ovfl;
  // The first number of a pair stays inside the 4,000,000 pixels: for k = 99 it is 3,663,011. The
  // second starts at 100000, more than a 16-bit pixel can hold.
  for (int k = 0; k < 100; ++k) {
    ovfl.push_back(k * 37000 + 11);
    ovfl.push_back(100000 + k);
  }
  const auto path = sc.file("mar_001.image");
  write(path, head.data(), head.size());
  write(path, pix.data(), 2 * pix.size(), true);
  write(path, ovfl.data(), 4 * ovfl.size(), true);
  Reader r(sc, "mar", "image");
  r.s.hdr.NHEADREC = 1;
  r.s.set.INVERTX = 1;
  r.s.pel.NBYTE = 2 * n;
  for (auto _ : state) {
    r.read();
    benchmark::DoNotOptimize(r.s.pel.IJBA.data());
  }
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_MarRecordPlate2000)->Unit(benchmark::kMillisecond);

void BM_MarPackedPlate2000(benchmark::State& state) {
  Scratch sc;
  const int n = 2000;
  const auto pix = synthetic(n, 2);
  std::vector<unsigned char> b(2 * n, 0);
  const std::int32_t words[5] = {n, n, 2 * n, n, 0};
  std::memcpy(b.data(), words, sizeof words);
  const auto packed =
      kyp::pack_words_to_bytes(reinterpret_cast<const std::int16_t*>(pix.data()), n, n, 1);
  // The packed stream follows the 4000-byte header directly.
  b.insert(b.end(), packed.begin(), packed.end());
  const auto path = sc.file("plate.mar");
  write(path, b.data(), b.size());
  // Allocated before the loop so that its cost is not timed.
  std::vector<std::int16_t> store(static_cast<std::size_t>(n) * n);
  rav::core::Units u;
  std::ostringstream out;
  u.stdout_ = &out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rav::images::mar_plate_read(path, store, u));
  }
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_MarPackedPlate2000)->Unit(benchmark::kMillisecond);

void BM_PackedImage2000(benchmark::State& state) {
  Scratch sc;
  const int n = 2000;
  const auto pix = synthetic(n, 3);
  kyp::pack_word_image(reinterpret_cast<const std::int16_t*>(pix.data()), n, n,
                       sc.file("img_001.pck"));
  Reader r(sc, "img", "pck");
  for (auto _ : state) {
    r.read();
    benchmark::DoNotOptimize(r.s.pel.IJBA.data());
  }
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_PackedImage2000)->Unit(benchmark::kMillisecond);

void BM_PackImage2000(benchmark::State& state) {
  const int n = 2000;
  const auto pix = synthetic(n, 4);
  for (auto _ : state) {
    std::size_t bytes = 0;
    // The sink just adds up the lengths, so the time covers packing without any file output.
    kyp::pack_words(reinterpret_cast<const std::int16_t*>(pix.data()), n, n, 2,
                    [&](const std::uint8_t*, std::size_t k) { bytes += k; });
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_PackImage2000)->Unit(benchmark::kMillisecond);

void BM_KeywordHeaderImage2048(benchmark::State& state) {
  Scratch sc;
  const int n = 2048;
  const auto pix = synthetic(n, 5);
  std::string head =
      "{\nHEADER_BYTES=  512;\nSIZE1=2048;\nSIZE2=2048;\nPIXEL_SIZE=0.1024;\n"
      "BYTE_ORDER=little_endian;\nDISTANCE=150.0;\nWAVELENGTH=1.0;\nPHI=0.0;\nOSC_RANGE=1.0;\n}\n";
  // Blanks fill the header to the 512 bytes that HEADER_BYTES announces, so the first pixel is at
  // offset 512.
  head.resize(512, ' ');
  const auto path = sc.file("kw_001.img");
  write(path, head.data(), head.size());
  write(path, pix.data(), 2 * pix.size(), true);
  Reader r(sc, "kw", "img");
  r.s.pel.set_scanner("TORV", "");
  r.s.hdr.NHEADREC = 1;
  for (auto _ : state) {
    // Cleared before each read so that a length left by the previous image cannot influence this
    // one.
    r.s.pel.NBYTE = 0;
    r.read();
    benchmark::DoNotOptimize(r.s.pel.IJBA.data());
  }
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_KeywordHeaderImage2048)->Unit(benchmark::kMillisecond);

}  // namespace
