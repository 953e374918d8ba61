// Direct-space vector search: projections, their periodicity, the scan of
// the hemisphere, and the refinement of the best directions.
#include "vector_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "nrutil.hpp"
#include "output_file.hpp"
#include "real_fft.hpp"

namespace kyp {
namespace {

constexpr float kPi = INDEX_PI;

int g_debug_level = 0;

// The listing of one get_fitting call at debug level 2 and above: the lines
// go to standard output as the steps run, the three side files are written
// when the call leaves.
struct FitDebug {
  int level = 0;
  std::string bins;
  std::string spectrum;
  std::string projections;

  bool on() const { return level >= 2; }
  void enter(int target_count) {
    if (!on()) return;
    std::printf(" GET_FITTING %d entered, num_targets %d\n", level, target_count);
  }
  void leave() {
    if (!on()) return;
    std::printf("GET_FITTING left...\n");
    std::fflush(stdout);
    const std::pair<const char*, const std::string*> files[] = {
        {FIT_DEBUG_FFT_FILE, &spectrum},
        {FIT_DEBUG_PROJ_FILE, &projections},
        {FIT_DEBUG_BIN_FILE, &bins}};
    for (const auto& [name, text] : files)
      if (std::string why; !write_output_file(name, *text, why)) note_output_failure(why);
  }
  void line(std::string& to, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    char buf[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    to += buf;
  }
};

vector3 direction_of(float th, float ph) {
  const float st = std::sin(th);
  return {std::sin(ph) * st, std::cos(ph) * st, std::cos(th)};
}

// One direction: projections and their fit.
void evaluate(FitWorkArea& work, const vector3* points, int n, float max_cell, vector3 u,
              float* projections, int target_count, target_vector* targets, float* d, float* fit,
              int debug = 0) {
  get_projections_unsorted(points, n, u.x, u.y, u.z, projections);
  get_fitting(work, 5, 1.0f, max_cell, projections, n, d, fit, target_count, targets, debug);
}

}  // namespace

void set_vector_search_debug(int level) { g_debug_level = level; }
int vector_search_debug() { return g_debug_level; }

void get_projections_unsorted(const vector3* points, int n, float ux, float uy, float uz,
                              float* out) {
  if (n <= 0) return;
  int imax = 0;
  for (int i = 0; i < n; ++i) {
    out[i] = points[i].x * ux + points[i].y * uy + points[i].z * uz;
    if (out[i] > out[imax]) imax = i;
  }
  std::swap(out[0], out[imax]);
  int imin = n - 1;
  for (int i = 0; i < n; ++i)
    if (out[i] < out[imin]) imin = i;
  std::swap(out[n - 1], out[imin]);
}

void get_fitting(FitWorkArea& work, int oversampling, float stretch_factor, float max_cell,
                 const float* p, int n, float* d_out, float* fit_out, int target_count,
                 target_vector* targets, int debug) {
  FitDebug dbg;
  dbg.level = debug;
  dbg.enter(target_count);
  *d_out = 0.0f;
  *fit_out = 0.0f;
  if (n < 2) return dbg.leave();
  if (dbg.on())
    for (int i = 1; i < n; ++i) dbg.line(dbg.projections, "%d %f\n", i, p[i]);
  // step 1
  const float range = p[0] - p[n - 1];
  const int nbin =
      static_cast<int>(range * max_cell * static_cast<float>(oversampling) * stretch_factor);
  if (nbin < 1) return dbg.leave();  // all projections equal: no period to measure
  // step 2
  const float e_real = static_cast<float>(
      static_cast<int>(std::log(static_cast<float>(nbin)) / std::log(2.0f) + 1.0f));
  const int e = static_cast<int>(e_real);
  if (dbg.on()) std::printf("max %d exp %f ", nbin, e_real);
  if (e > 13) {
    ++work.refused;
    return dbg.leave();
  }
  int length = 1 << e;
  // step 3
  const float stretch = stretch_factor * static_cast<float>(length) / static_cast<float>(nbin);
  const float step = range * stretch / static_cast<float>(length - 1);
  if (dbg.on()) std::printf("max_int %d stretch %f step %f \n", length, stretch, step);
  // step 4
  float* data = work.data.data();
  if (e != work.exponent) {
    rffti_(&length, work.wsave.data());
    work.exponent = e;
  }
  // step 5
  std::fill(data, data + length, 0.0f);
  const float low = p[n - 1];
  for (int i = 0; i < n; ++i) {
    int k = static_cast<int>((p[i] - low) / step);
    if (k > length - 1) k = length - 1;
    data[k] += 1.0f;
  }
  if (dbg.on())
    for (int k = 1; k < length; ++k)
      if (data[k] > 0.01f) dbg.line(dbg.bins, "%d %f\n", k, data[k]);
  // step 6
  rfftf_(&length, data, work.wsave.data());
  // step 7: power of harmonic k at data[k], k = 1 .. length/2 - 1
  for (int i = 1; i < length - 1; i += 2)
    data[(i + 1) / 2] = data[i] * data[i] + data[i + 1] * data[i + 1];
  const int top = length / 2 - 1;  // last valid harmonic
  if (dbg.on())
    for (int k = 1; k <= top; ++k)
      dbg.line(dbg.spectrum, "%d %f %f\n", k,
               static_cast<float>(k) / (static_cast<float>(length - 1) * step), data[k]);
  // step 8
  float best = data[0] * data[0];
  const float kmax = max_cell * static_cast<float>(length - 1) * step;
  const int start = std::min(10, static_cast<int>(0.1f * kmax));
  if (dbg.on()) std::printf("start at %d ", start);
  // step 9: skip the slope down from the origin peak
  int m = start - 1;
  if (best > data[start]) {
    m = start;
    while (m + 1 < top && data[m] > data[m + 1]) ++m;
  }
  if (dbg.on()) std::printf("minimum %d with %f\n", m, m >= 0 ? data[m] : 0.0f);
  // step 10
  const int k0 = m + 2;
  if (k0 > top) return dbg.leave();
  best = data[k0];
  int best_k = k0;
  double sum = 0.0;
  double sum2 = 0.0;
  int count = 0;
  for (int k = k0; static_cast<float>(k) < kmax && k <= top; ++k) {
    sum += data[k];
    sum2 += static_cast<double>(data[k]) * data[k];
    ++count;
    if (data[k] > best) {
      best = data[k];
      best_k = k;
      if (dbg.on()) std::printf("%d ", k);
    }
  }
  // A lattice direction's projections fall on layers 1/|t| apart (t its
  // shortest lattice vector), and every multiple of that frequency carries
  // nearly the same power. A peak that falls between two bins shares its
  // power between them while its harmonic may fall on one: the multiple n
  // of the fundamental then scores highest, and the direction stands for
  // n t, a vector no basis of the lattice can be built from (the cell comes
  // out a supercell). Each peak is measured by its bin and the larger
  // neighbour (what the bins share); the shortest vector whose peak holds
  // at least kFundamentalShare of the best one's is taken. Along a true long
  // axis the halves and thirds of its frequency hold next to nothing. The
  // fundamental's period comes from the harmonic's bin (n times as finely
  // placed).
  auto peak = [&](int k) {
    const float left = k - 1 >= 1 ? data[k - 1] : 0.0f, right = k + 1 <= top ? data[k + 1] : 0.0f;
    return data[k] + std::max(left, right);
  };
  int harmonic = 1;
  const float best_peak = peak(best_k);
  for (int nh = kMaxHarmonic; nh >= 2; --nh) {
    const int lo = std::max(best_k / nh, k0), hi = std::min((best_k + nh - 1) / nh, top);
    float fundamental = 0.0f;
    for (int k = lo; k <= hi; ++k) fundamental = std::max(fundamental, peak(k));
    if (lo <= hi && fundamental >= kFundamentalShare * best_peak) {
      if (dbg.on()) std::printf("the fundamental of harmonic %d at %d ", nh, best_k);
      harmonic = nh;
      break;
    }
  }
  // step 11
  if (dbg.level >= 3) std::printf("d_exp before %f ", static_cast<float>(best_k));
  const float d =
      static_cast<float>(length - 1) * step * static_cast<float>(harmonic) / static_cast<float>(best_k);
  double sigma = 0.0;
  if (count > 1) sigma = std::sqrt(std::max(0.0, (sum2 - sum * sum / count) / (count - 1)));
  if (dbg.on()) {
    std::printf("max_search %f fit %f d_exp %f 1/d_exp %f\n", std::fabs(kmax), best, d,
                d != 0.0f ? 1.0f / d : 0.0f);
    std::printf("sigma %f\n", sigma);
  }
  // step 12
  if (target_count > 0 && count > 1 && best > 10.0 * sigma) {
    for (int t = 0; t < target_count; ++t) {
      target_vector& tv = targets[t];
      if (std::fabs(d - tv.d) / tv.d < 0.02f && tv.best_fit < best) {
        if (dbg.on())
          std::printf("Update target %d %f, old fit %f new fit %f", t, tv.d, tv.best_fit, best);
        tv.best_fit = best;
        tv.flag = 1;
        best *= 100.0f;
        break;
      }
    }
  }
  // step 13
  *d_out = d;
  *fit_out = best;
  dbg.leave();
}

void ref_n_vector(FitWorkArea& work, const vector3* points, int n, float max_cell,
                  float* projections, int target_count, target_vector* targets, float th, float ph,
                  float th_step, float ph_step, vector3* direction_out, float* fit_out,
                  float* d_out) {
  (void)target_count;
  (void)targets;
  // The pattern cannot wander for ever: every cycle that does not halve the
  // steps improves the fit, and this bound ends a search that keeps doing so.
  constexpr int kMaxCycles = 400;
  // step 1
  float s_th = th_step / 2.0f;
  float s_ph = ph_step / 2.0f;
  float best_fit = 0.0f;
  float best_d = 0.0f;
  vector3 best_dir = direction_of(th, ph);
  float th0 = th;
  float ph0 = ph;
  const float two_pi_fifth = 2.0f * kPi / 5.0f;
  for (int cycle = 0; cycle < kMaxCycles; ++cycle) {
    // step 2
    bool improved = false;
    int best_i = 0;
    int best_j = 0;
    float best_th = th0;
    float best_ph = ph0;
    for (int i = -2; i <= 2; ++i) {
      const float t_th = th0 - static_cast<float>(i) * s_th;
      const float at = std::fabs(t_th);
      const float st = std::sin(at);
      float t = 0.0f;
      if (st >= 1e-6f) t = two_pi_fifth > s_ph ? s_ph / st : two_pi_fifth;
      for (int j = -2; j <= 2; ++j) {
        const float t_ph = ph0 + static_cast<float>(j) * t;
        const vector3 u = direction_of(at, t_ph);
        float d = 0.0f;
        float fit = 0.0f;
        evaluate(work, points, n, max_cell, u, projections, 0, nullptr, &d, &fit);
        if (fit > best_fit) {
          best_fit = fit;
          best_d = d;
          best_dir = u;
          best_i = i;
          best_j = j;
          best_th = at;
          best_ph = t_ph;
          improved = true;
        }
      }
    }
    // step 3
    const bool inner = std::abs(best_i) <= 1 && std::abs(best_j) <= 1;
    if (!improved || inner || best_th < 1e-6f) {
      s_th /= 2.0f;
      s_ph /= 2.0f;
    }
    // step 4
    if (!(s_th > 1e-4f) && !(s_ph > 1e-4f)) break;
    if (improved) {
      th0 = best_th;
      ph0 = best_ph;
    }
  }
  // step 5
  *direction_out = best_dir;
  *fit_out = best_fit;
  *d_out = best_d;
}

int gen_direct_lattice_vectors(int count, float max_cell, const vector3* points, const int* n_in,
                               t_vector* list, int target_count, target_vector* targets) {
  const int n = *n_in;
  std::vector<float> projections = kyp_vector<float>("gen_direct_lattice_vectors", "proj",
                                                     static_cast<std::size_t>(std::max(n, 0)) + 1);
  std::vector<float> map =
      kyp_vector<float>("gen_direct_lattice_vectors", "circle",
                        static_cast<std::size_t>(FIT_MAP_ROWS) * FIT_MAP_COLUMNS, 0.0f);
  FitWorkArea work = kyp_allocate("gen_direct_lattice_vectors", "data",
                                  2LL * FFT_WORK_SIZE * static_cast<long long>(sizeof(float)),
                                  [] { return FitWorkArea{}; });
  auto cell = [&](int r, int c) -> float& {
    return map[static_cast<std::size_t>(r) * FIT_MAP_COLUMNS + c];
  };

  // step 1
  std::printf("Generating direct lattice vectors (This may take some time):\n|");
  for (int i = 0; i < FIT_MAP_ROWS; ++i) std::printf("-");
  std::printf("|\n");
  // step 2: the scan
  // At debug level 2 the scan lists each target that a direction wins.
  const bool list_targets = g_debug_level >= 2 && target_count > 0;
  std::vector<float> old_best(list_targets ? static_cast<std::size_t>(target_count) : 0);
  double sum = 0.0;
  long evaluated = 0;
  float largest = 0.0f;
  float ph = 0.0f;
  float th = -SCAN_STEP;
  int row = 0;
  do {
    th += SCAN_STEP;
    std::printf(".");
    std::fflush(stdout);
    const float st = static_cast<float>(std::sin(th));
    const float step = st == 0.0f ? 2.0f * kPi : SCAN_STEP / st;
    ph = -kPi - step;
    int column = 0;
    do {
      ph += step;
      const vector3 u = direction_of(th, ph);
      float d = 0.0f;
      float fit = 0.0f;
      if (list_targets)
        for (int t = 0; t < target_count; ++t) old_best[t] = targets[t].best_fit;
      evaluate(work, points, n, max_cell, u, projections.data(), target_count, targets, &d, &fit);
      for (int t = 0; t < target_count; ++t) {
        target_vector& tv = targets[t];
        if (tv.flag == 0) continue;
        if (list_targets)
          std::printf("\nUpdate target %d %f, old fit %f new fit %f\n", t, tv.d, old_best[t],
                      tv.best_fit);
        if (tv.row >= 0) cell(tv.row, tv.column) /= 100.0f;
        tv.row = row;
        tv.column = column;
        tv.flag = 0;
      }
      cell(row, column) = fit;
      sum += fit;
      largest = std::max(largest, fit);
      ++evaluated;
      ++column;
    } while (ph < kPi && column < FIT_MAP_COLUMNS);
    ++row;
  } while (th < kPi / 2.0f && row < FIT_MAP_ROWS);
  std::printf(".\n");
  const float mean = static_cast<float>(sum / static_cast<double>(evaluated));
  if (work.refused > 0)
    std::printf(
        " Warning: %ld directions need a transform longer than %d and were not scored;\n"
        " lower the maximum cell edge or the resolution limit.\n",
        work.refused, MAX_FFT_LENGTH);
  // A target acts only through the directions it won; say so when it won
  // none, so that a target-cell run is not taken for one the targets led.
  if (target_count > 0) {
    int won = 0;
    for (int t = 0; t < target_count; ++t) won += targets[t].row >= 0;
    if (won == 0)
      std::printf(
          " Warning: no direction matched a target length with a fit above 10 sigma of its\n"
          " spectrum; the vectors are searched as without targets (a larger maximum cell\n"
          " edge widens the spectrum searched).\n");
  }

  // step 3
  std::printf(" Refining  %d direct space vectors:\n|", count);
  for (int i = 0; i < count - 2; ++i) std::printf("-");
  std::printf("|\n");

  // steps 4 and 5: passes over shrinking bands of the map
  int stored = 0;
  float level = largest;  // X
  float upper = largest;
  auto threshold_of = [&](int p) {
    return (static_cast<float>(p) * mean + level) / static_cast<float>(p + 1);
  };
  int pass = 1;
  while (stored < count) {
    const float threshold = threshold_of(pass);
    bool any_band = false;
    float below_max = 0.0f;  // largest fit still waiting below this band
    bool any_below = false;
    for (int r = 0; r < FIT_MAP_ROWS && stored < count; ++r) {
      for (int c = 0; c < FIT_MAP_COLUMNS && stored < count; ++c) {
        const float f = cell(r, c);
        if (f > mean && f <= threshold && (!any_below || f > below_max)) {
          below_max = f;
          any_below = true;
        }
        if (!(threshold < f && f <= upper)) continue;
        any_band = true;
        level = f;
        bool is_max = true;
        for (int dr = -1; dr <= 1 && is_max; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) {
            const int rr = r + dr;
            const int cc = c + dc;
            if ((dr == 0 && dc == 0) || rr < 0 || rr >= FIT_MAP_ROWS || cc < 0 ||
                cc >= FIT_MAP_COLUMNS)
              continue;
            if (cell(rr, cc) > f) {
              is_max = false;
              break;
            }
          }
        }
        if (!is_max) continue;
        const float cth = SCAN_STEP * static_cast<float>(r);
        if (cth != 0.0f)
          ph = SCAN_STEP * static_cast<float>(c) / static_cast<float>(std::sin(cth)) - kPi;
        vector3 u;
        float fit = 0.0f;
        float d = 0.0f;
        ref_n_vector(work, points, n, max_cell, projections.data(), 0, nullptr, cth, ph, SCAN_STEP,
                     SCAN_STEP, &u, &fit, &d);
        // The check of the refined direction carries the debug listing.
        evaluate(work, points, n, max_cell, u, projections.data(), 0, nullptr, &d, &fit,
                 std::max(1, g_debug_level));
        if (target_count > 0 && fit < f - 1.0f) fit *= 100.0f;
        if (!(d > 0.0f)) continue;  // nothing periodic along this direction
        t_vector& tv = list[stored++];
        tv.x = u.x / d;
        tv.y = u.y / d;
        tv.z = u.z / d;
        tv.n = std::sqrt(fit);
        tv.length = vec_lenf({tv.x, tv.y, tv.z});
        std::printf(".");
        std::fflush(stdout);
      }
    }
    if (stored >= count) break;
    // The map holds no more maxima above the mean: stop with what was found.
    if (!any_below) break;
    // Passes whose band holds no cell change nothing but the threshold: go
    // straight to the first pass whose band reaches the next waiting cell.
    upper = threshold;
    ++pass;
    if (!any_band) {
      // threshold_of(p) < f exactly when p > (X - f) / (f - mean).
      const double jump = std::floor((static_cast<double>(level) - below_max) /
                                     (static_cast<double>(below_max) - mean)) +
                          1.0;
      const int first = pass;
      if (jump > pass && jump < 1e9) pass = static_cast<int>(jump);
      while (pass > first && threshold_of(pass - 1) < below_max) --pass;
      while (threshold_of(pass) >= below_max && pass < 1000000000) ++pass;
      upper = threshold_of(pass - 1);
    }
  }
  std::printf("\n");
  return stored - 1;
}

}  // namespace kyp
