// The image renderer without a server: a 2048 x 2048 16-bit frame into a
// 1024 x 1024 image area at binning 2 (averaged and centre pixel), a zoom of
// 2 into 512 x 512, every orientation, 8-bit and 32-bit client images. The
// counter "allocs" is the number of heap allocations per render (0 wanted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "image.hpp"

namespace {
std::atomic<long> g_allocs{0};
}

// The replacement operators below pair malloc with free; GCC cannot see
// that through the replacement and warns at the call sites.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  ++g_allocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::vector<std::uint16_t>& frame() {
  static std::vector<std::uint16_t> px = [] {
    std::vector<std::uint16_t> v(2048u * 2048u);
    std::uint32_t s = 1;
    for (auto& x : v) {
      s = s * 1103515245u + 12345u;
      x = static_cast<std::uint16_t>((s >> 16) & 0x3fff);
    }
    return v;
  }();
  return px;
}

void run(benchmark::State& state, int binning, int zoom, int section, int bits) {
  int view = static_cast<int>(state.range(0));
  qmv::ImageRecord r;
  qmv::ImageArgs a;
  a.pixels = frame().data();
  a.pixel_type = 2;
  a.extent1 = a.extent2 = a.row_pitch = 2048;
  a.section_x = a.section_y = 1;
  a.section_width = a.section_height = section;
  a.binning = binning;
  a.scan_orientation = 5;
  a.view_orientation = view;
  a.value_min = 0;
  a.value_max = 65535;
  a.disp_min = 0;
  a.disp_max = 16000;
  qmv::qmv_image_setup(r, a);
  for (int i = 0; i < 64; ++i) r.level_pixels[static_cast<size_t>(i)] = static_cast<unsigned long>(i);
  ++r.level_generation;
  r.zoom = zoom;
  if (zoom > 1) {
    // A zoomed view shows 1/zoom of the section: keep the image area.
    r.disp_width = r.disp_height = section;
  }
  qmv::qmv_image_buffers(r, bits, 0);
  r.row_sums.assign(static_cast<size_t>(std::max(r.disp_width, r.disp_height) + 1), 0);
    r.row_values.assign(r.row_sums.size() * qmv::QMV_RENDER_GROUP, 0);
  qmv::qmv_image_render(r);  // warm: the level table
  long before = g_allocs.load();
  for (auto _ : state) {
    qmv::qmv_image_render(r);
    benchmark::DoNotOptimize(r.ximage_data.data());
  }
  state.counters["allocs"] = static_cast<double>(g_allocs.load() - before) / static_cast<double>(state.iterations());
}

void BM_Binning2Averaged(benchmark::State& s) { run(s, 2, 1, 2048, 8); }
void BM_Binning2Centre(benchmark::State& s) { run(s, -2, 1, 2048, 8); }
void BM_Zoom2(benchmark::State& s) { run(s, 1, 2, 512, 8); }
void BM_Binning2Averaged32(benchmark::State& s) { run(s, 2, 1, 2048, 32); }

}  // namespace

BENCHMARK(BM_Binning2Averaged)->DenseRange(1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Binning2Centre)->DenseRange(1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zoom2)->DenseRange(1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Binning2Averaged32)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
