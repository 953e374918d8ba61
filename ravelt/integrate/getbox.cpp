#include "getbox.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "lanes.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"

namespace rav::integrate {

namespace {

// 1-based index of the first line with coord < nint(scale * line), nlines
// when coord equals the last line, 0 beyond it.
int line_index(const std::array<float, 7>& L, int n, float scale, int coord) {
  for (int i = 1; i <= n; ++i)
    if (coord < nint(scale * L[static_cast<std::size_t>(i)])) return i;
  if (coord == nint(scale * L[static_cast<std::size_t>(n)])) return n;
  return 0;
}

[[noreturn]] void outside_areas(KernelEnv& env, const ProfileLayout& lay, int IX, int IY) {
  auto& u = env.u;
  u.msg(" *** FATAL ERROR ***");
  u.msgf(" The spot with coordinates%7.1f%7.1f mm wrt an origin at lower left",
         IX / lay.scale * 0.01f, IY / lay.scale * 0.01f);
  u.msg(" hand corner of image lies outside currently defined standard profile areas");
  u.msg(" The coordinates of the lines (in mm) defining the standard areas are:");
  std::string x = " In X direction", y = " In Y direction";
  for (int i = 1; i <= lay.NXLINES; ++i)
    x += core::strf("%8.1f", lay.XLINES[static_cast<std::size_t>(i)] * 0.01f);
  for (int i = 1; i <= lay.NYLINES; ++i)
    y += core::strf("%8.1f", lay.YLINES[static_cast<std::size_t>(i)] * 0.01f);
  u.msg(x);
  u.msg(y);
  u.msg(" Note that these coordinates MUST include the lines defining the outside edges");
  u.msg(" of the detector (normally 0 and 180mm for Mar detector)");
  u.msg(" These coordinates can be changed using the PROFILE XLINE");
  u.msg(" and PROFILE YLINE keywords");
  env.fatal();
}

void lines_advice(rav::core::Units& u) {
  u.msg(" If PROFILES XLINES, YLINES have been supplied then");
  u.msg(" make sure the values are appropriate for the");
  u.msg(" resolution limit being used.");
}

bool valid(const ProfileLayout& lay, int k) {
  return k >= 1 && k <= lay.NPBOX && lay.genuine[static_cast<std::size_t>(k)];
}

}  // namespace

int BOXCOL(const ProfileLayout& lay, int npbox) { return lay.column(npbox); }
int BOXROW(const ProfileLayout& lay, int npbox) { return lay.row(npbox); }

void GETBOX(KernelEnv& env, const ProfileLayout& lay, int IX, int IY, int& NXX, int& NYY,
            int& NPBOX) {
  const int nxl = lay.NXLINES, nyl = lay.NYLINES;
  // steps 1, 2
  int ixb = line_index(lay.XLINES, nxl, lay.scale, IX);
  int iyb = line_index(lay.YLINES, nyl, lay.scale, IY);
  if (ixb <= 1 || iyb <= 1) outside_areas(env, lay, IX, IY);
  // step 3
  if (env.set.profile.HIGHRES && lay.CIRCULAR && (ixb == 2 || ixb == nxl)) {
    if (iyb == 2) iyb = 3;
    if (iyb == nyl) iyb = nyl - 1;
  }
  // step 4
  int k = (nyl - 1) * (ixb - 2) + iyb - 1;
  if (k < 1 || k > lay.NPBOX) {
    env.u.msgf(" ERROR IN GETBOX, NPBOX OUTSIDE RANGE,NPBOX%5d", k);
    lines_advice(env.u);
    env.fatal();
  }
  // step 5: neighbours of an area that is not valid
  if (!valid(lay, k)) {
    const bool firstrow = iyb == 2, lastrow = iyb == nyl, firstcol = ixb == 2, lastcol = ixb == nxl;
    const int steps[8] = {1, -1, nyl - 1, -(nyl - 1), nyl, iyb - 2, -(nyl - 2), -iyb};
    const bool apply[8] = {firstrow, lastrow, firstcol, lastcol, firstrow && firstcol,
                           lastrow && firstcol, firstrow && lastcol, lastrow && lastcol};
    bool found = false;
    for (int s = 0; s < 8 && !found; ++s) {
      if (!apply[s]) continue;
      k += steps[s];
      found = valid(lay, k);
    }
    if (!found) {
      env.u.msgf(" IX,IY,NPBOX,NXX,NYY,NX,NY%6d%6d%4d%4d%4d%4d%4d", IX, IY, k, NXX, NYY, ixb, iyb);
      env.u.msg(" ERROR, NON VALID BOX IN GETBOX");
      lines_advice(env.u);
      env.fatal();
    }
  }
  // step 6
  NPBOX = k;
  NXX = lay.NX[static_cast<std::size_t>(k)];
  NYY = lay.NY[static_cast<std::size_t>(k)];
}

void GETCENT(KernelEnv& env, const ProfileLayout& lay, int IX, int IY, int& ICENBOX,
             int& central) {
  const int nxl = lay.NXLINES, nyl = lay.NYLINES;
  int ixb = line_index(lay.XLINES, nxl, lay.scale, IX);
  int iyb = line_index(lay.YLINES, nyl, lay.scale, IY);
  central = 1;
  if (ixb == 0) ixb = nxl, central = 0;
  if (iyb == 0) iyb = nyl, central = 0;
  if (ixb == 1 || iyb == 1) central = 0;
  if (ixb == 1) {
    ICENBOX = std::max(1, iyb - 1);
    return;
  }
  if (iyb == 1) {
    ICENBOX = (nyl - 1) * (ixb - 2) + 1;
    return;
  }
  ICENBOX = (nyl - 1) * (ixb - 2) + iyb - 1;
  if (ICENBOX < 1 || ICENBOX > lay.NPBOX) {
    env.u.msgf(" ERROR IN GETCENT,ICENBOX OUTSIDE RANGE,ICENBOX%5d", ICENBOX);
    env.fatal();
  }
  if (central == 0) return;
  const float x = IX / lay.scale, y = IY / lay.scale;  // 0.01 mm
  const float x0 = lay.XLINES[static_cast<std::size_t>(ixb - 1)], x1 = lay.XLINES[static_cast<std::size_t>(ixb)];
  const float y0 = lay.YLINES[static_cast<std::size_t>(iyb - 1)], y1 = lay.YLINES[static_cast<std::size_t>(iyb)];
  const float dx = std::min(x - x0, x1 - x), dy = std::min(y - y0, y1 - y);
  central = (dx > 0.25f * (x1 - x0) && dy > 0.25f * (y1 - y0)) ? 1 : 0;
}

namespace {

constexpr int GRID = 41;  // box coordinates -20..20 both ways
using Grid = std::array<unsigned char, GRID * GRID>;

// Marks area k's rejected pixels in the grid centred on the box centre.
void mark_rejected(const ProfileLayout& lay, const ProfileStore& st, int k, Grid& g) {
  const int nx = lay.NX[static_cast<std::size_t>(k)], ny = lay.NY[static_cast<std::size_t>(k)];
  const PixList& rej = st.area[static_cast<std::size_t>(k)].rej;
  for (int i = 1; i <= rej.count(); ++i) {
    const int idx = rej[i] - 1;
    const int p = idx / ny - nx / 2, q = idx % ny - ny / 2;
    if (std::abs(p) <= 20 && std::abs(q) <= 20)
      g[static_cast<std::size_t>((p + 20) * GRID + (q + 20))] = 1;
  }
}

[[noreturn]] void too_many_rejected(KernelEnv& env) {
  auto& u = env.u;
  u.msg("");
  u.msg("");
  u.msg(" ****** FATAL ERROR ******");
  u.msgf(" More than%5d Background pixels rejected due to overlap of neighbouring", NREJMAX + 1);
  for (const char* t :
       {" spots. Check that the minimum  allowed spot separation (SEPARATION keyword)",
        " is appropriate for this image...problems will arise if these values are", " too small",
        " If this is not the problem, try to reduce the overall size of the",
        " measurement box. If profile optimisation is being used (this is the default)",
        " then PROFILE RATIO keywords determine how large the overall box will be.",
        " Reduce RATIO to get a smaller box, or alternatively use PROFILE FIXBOX",
        " keywords to prevent optimisation of the overall dimensions of the box.",
        " If this is not a viable option, change parameter NREJMAX to a larger",
        " and recompile the program"})
    u.msg(t);
  env.fatal();
}

// Appends target pixels whose cell is marked and whose mask is below 1.
void collect_rejected(KernelEnv& env, const Grid& g, int nx, int ny, const int* mask,
                      PixList& rej, int* keep) {
  rej.clear();
  int k = 0;
  for (int p = -nx / 2; p <= nx / 2; ++p)
    for (int q = -ny / 2; q <= ny / 2; ++q, ++k) {
      if (!g[static_cast<std::size_t>((p + 20) * GRID + (q + 20))] || mask[k] >= 1) continue;
      if (rej.count() >= NREJMAX) too_many_rejected(env);
      rej[rej.count() + 1] = k + 1;
      rej[0] += 1;
      if (keep) keep[k] = 0;
    }
}

}  // namespace

namespace {

// The weighted lines of one source profile added into the spot's profile.
template <typename T>
__attribute__((always_inline)) inline void add_lines(int* out, const T* src, int nx, int ny, int sx, int sy, int hx, int hy, float w) {
  using namespace lanes;
  int len = 2 * hy + 1, lines = 2 * hx + 1;
  if (len == ny && len == sy) {  // whole lines of both boxes: one run
    len *= lines;
    lines = 1;
  }
  // each pixel's sum depends on its own two values alone: a line's last
  // group, taken from the values as they were before the line, is stored
  // over the groups before it, and no pixel is left for one at a time
  auto sum8 = [w](const int* o, const T* v) __attribute__((always_inline)) {
    V8f x;
    if constexpr (std::is_same_v<T, int>)
      x = __builtin_convertvector(load8(v), V8f);
    else
      x = load8(v);
    const V8f t = __builtin_convertvector(load8(o), V8f) + w * x;
    return __builtin_convertvector(t < 0.0f ? t - 0.5f : t + 0.5f, V8i);
  };
  auto sum4 = [w](const int* o, const T* v) __attribute__((always_inline)) {
    V4f x;
    if constexpr (std::is_same_v<T, int>)
      x = to_f(load(v));
    else
      x = load(v);
    const V4f t = to_f(load(o)) + w * x;
    return __builtin_convertvector(t < 0.0f ? t - 0.5f : t + 0.5f, V4i);
  };
  for (int l = 0; l < lines; ++l) {
    const int p = l - hx;
    int* o = out + (p + nx / 2) * ny + (ny / 2 - hy);
    const T* v = src + (p + sx / 2) * sy + (sy / 2 - hy);
    if (len >= 8) {  // the same rounding lane by lane, eight at a time
      const V8i last = sum8(o + len - 8, v + len - 8);
      for (int j = 0; j + 8 <= len; j += 8) store8(o + j, sum8(o + j, v + j));
      store8(o + len - 8, last);
    } else if (len >= 4) {
      const V4i last = sum4(o + len - 4, v + len - 4);
      store(o, sum4(o, v));
      store(o + len - 4, last);
    } else {
      for (int j = 0; j < len; ++j) o[j] = nint(static_cast<float>(o[j]) + w * static_cast<float>(v[j]));
    }
  }
}

}  // namespace

namespace {
// The nine profile numbers, as the debug lines print them.
std::string profile_numbers(const std::array<int, 9>& nums) {
  std::string s;
  for (int v : nums) s += core::strf("%4d", v);
  return s;
}
// The rejected-list counts of the first four profiles (0 for none).
std::string first_four_counts(const ProfileStore& st, const std::array<int, 9>& nums) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const int src = nums[static_cast<std::size_t>(i)];
    s += core::strf("%5d", src > 0 && src <= NPROFSLOTS ? std::max(0, st.area[static_cast<std::size_t>(src)].rej.count()) : 0);
  }
  return s;
}
}  // namespace

RAV_LANES_CLONES void GETPROF(KernelEnv& env, const ProfileLayout& lay, const ProfileStore& st, int store,
             int npbox, const std::array<int, 9>& nums, const std::array<float, 9>& wts,
             const int* mask, SpotProfile& out, bool print, GetprofCache* cache, bool squares,
             const WidthAt* width) {
  const int nx = lay.NX[static_cast<std::size_t>(npbox)], ny = lay.NY[static_cast<std::size_t>(npbox)];
  const int n = nx * ny;
  // step 1 (the profile's tail to the next group of eight cleared too)
  const int n8 = (n + 7) / 8 * 8;
  std::fill(out.prof.begin(), out.prof.begin() + n8, 0);
  // the sources taken (their rejected pixels make the spot's list)
  std::array<int, 9> srcs{};
  for (int s = 0; s < 9; ++s) {
    const int src = nums[static_cast<std::size_t>(s)];
    const float w = wts[static_cast<std::size_t>(s)];
    if (src <= 0 || src > NPROFSLOTS || std::fabs(w) < 0.001f) continue;
    srcs[static_cast<std::size_t>(s)] = src;
  }
  // the area's entry for these sources and mask, else the one to fill
  GetprofCache::Entry* ce = nullptr;
  bool hit = false;
  if (cache) {
    cache->slot = -1;
    if (npbox >= 1 && npbox <= NPROFSLOTS) {
      auto& ca = cache->area[static_cast<std::size_t>(npbox)];
      int free = -1;
      for (int i = 0; i < GetprofCache::kSlots && !hit; ++i) {
        GetprofCache::Entry* e = ca.slot[static_cast<std::size_t>(i)].get();
        if (!e || e->n < 0) {  // never filled, or forgotten
          if (free < 0) free = i;
          continue;
        }
        if (e->store == store && e->n == n && e->srcs == srcs &&
            std::memcmp(e->mask.data(), mask, sizeof(int) * static_cast<std::size_t>(n)) == 0) {
          hit = true;
          ce = e;
          cache->slot = i;
        }
      }
      if (!hit) {
        int i = free;
        if (i < 0) {
          i = ca.next;
          ca.next = (ca.next + 1) % GetprofCache::kSlots;
        }
        auto& e = ca.slot[static_cast<std::size_t>(i)];
        if (!e) e = std::make_unique<GetprofCache::Entry>();
        ce = e.get();
        ce->n = -1;  // filled below
        cache->slot = i;
      }
    }
    cache->hit = hit;
  }
  // step 2. The finished profiles (store 0) are scaled to a common peak
  // height: each is weighted by the inverse of its volume (its sum over the
  // usable pixels) so that the mix is the weighted mean of their shapes, not
  // one biased towards the broader profiles, at the mean volume of the sources.
  std::array<float, 9> vw = wts;
  if (store == 0) {
    double wsum = 0.0, vsum = 0.0;
    for (int s = 0; s < 9; ++s) {
      const int src = srcs[static_cast<std::size_t>(s)];
      if (src == 0) continue;
      const float v = st.area[static_cast<std::size_t>(src)].WPROFSUMS[2];
      if (!(v > 0.0f)) {  // a source without its sums: the weights as they are
        wsum = 0.0;
        break;
      }
      wsum += wts[static_cast<std::size_t>(s)];
      vsum += wts[static_cast<std::size_t>(s)] * v;
    }
    const double mean = wsum != 0.0 ? vsum / wsum : 0.0;
    for (int s = 0; s < 9; ++s) {
      const int src = srcs[static_cast<std::size_t>(s)];
      if (src != 0 && mean > 0.0)
        vw[static_cast<std::size_t>(s)] *= static_cast<float>(mean / st.area[static_cast<std::size_t>(src)].WPROFSUMS[2]);
    }
  }
  // the sources stretched to the spot's width at its place
  ProfileWidths* pw = width ? width->w : nullptr;
  const bool ladder = store == 0 && pw && pw->ok && nx <= kStretchMaxSide && ny <= kStretchMaxSide;
  float R2 = 0.0f;
  int sector = 0;
  if (ladder) {
    const float dx = width->X - pw->xb, dy = width->Y - pw->yb;
    R2 = dx * dx + dy * dy;
    sector = ProfileWidths::sector_of(dx, dy);
  }
  Grid g;  // the sources' rejected pixels: only needed when the cache has not got them
  if (!hit) g.fill(0);
  for (int s = 0; s < 9; ++s) {
    const int src = srcs[static_cast<std::size_t>(s)];
    if (src == 0) continue;
    const float w = vw[static_cast<std::size_t>(s)];
    if (!hit) mark_rejected(lay, st, src, g);
    const int sx = lay.NX[static_cast<std::size_t>(src)], sy = lay.NY[static_cast<std::size_t>(src)];
    const auto& A = st.area[static_cast<std::size_t>(src)];
    const int hx = std::min(nx, sx) / 2, hy = std::min(ny, sy) / 2;
    // the indices grow with p and q: the first and last pixel bound them all
    const int t0 = (-hx + nx / 2) * ny + (-hy + ny / 2), t1 = (hx + nx / 2) * ny + (hy + ny / 2);
    const int s0 = (-hx + sx / 2) * sy + (-hy + sy / 2), s1 = (hx + sx / 2) * sy + (hy + sy / 2);
    if (t0 < 0 || t1 >= n || s0 < 0 || s1 >= MAXBOX) {
      env.u.msgf(" In Subroutine GETPROF, The Pixel count (N or NP)is TOO Large, N=%6d", (t0 < 0 ? t0 : t1) + 1);
      env.u.msgf(" NP=%6d", (s0 < 0 ? s0 : s1) + 1);
      env.u.msg(" Try DEBUG Option");
      env.fatal();
    }
    // one line of the source profile at a time, added into the same line here
    if (store == 0 && ladder && pw->step[static_cast<std::size_t>(src)] > 0.0f && sx <= kStretchMaxSide &&
        sy <= kStretchMaxSide) {
      // the source's copies of the spot's sector about the spot's R^2, blended
      const auto ks = static_cast<std::size_t>(src);
      const float x = std::clamp((R2 - pw->r2[ks]) / pw->step[ks], static_cast<float>(ProfileWidths::kLow),
                                 static_cast<float>(ProfileWidths::kHigh));
      const int j0 = std::min(static_cast<int>(std::floor(x)), ProfileWidths::kHigh - 1);
      const float beta = x - static_cast<float>(j0);
      for (int j = j0; j <= j0 + 1; ++j)
        add_lines(out.prof.data(), pw->level(src, sector, j, A.prof.data(), sx, sy, width->scratch), nx, ny, sx, sy,
                  hx, hy, j == j0 ? w * (1.0f - beta) : w * beta);
    } else if (store == 0)
      add_lines(out.prof.data(), A.prof.data(), nx, ny, sx, sy, hx, hy, w);
    else
      add_lines(out.prof.data(), A.wsum.data(), nx, ny, sx, sy, hx, hy, w);
  }
  // step 3
  std::array<int, MAXBOX + 8> keep_here;
  const int* keep;
  if (hit) {
    std::copy(ce->rej.v.begin(), ce->rej.v.begin() + std::max(0, ce->rej.count()) + 1, out.rej.v.begin());
    keep = ce->keep.data();
  } else {
    std::fill(keep_here.begin(), keep_here.begin() + n, 1);
    std::fill(keep_here.begin() + n, keep_here.begin() + n8, 0);
    collect_rejected(env, g, nx, ny, mask, out.rej, keep_here.data());
    keep = keep_here.data();
  }
  // step 4: sums. Those of p P, q P and P are sums of integers: when every
  // partial sum is an integer of at most 2^24 (bounded by the largest |p|, |q|
  // times the sum of |P|), each float addition in pixel order was exact, and
  // the exact integer sums (in lanes) are those float sums. The sums of P^2
  // (rounded terms) are taken in pixel order.
  Sums4 ps{}, ss{};
  Sums6 pq{};
  int pmax = 0;
  const lanes::Grid& gq = lanes::grid(nx, ny);
  {
    using namespace lanes;
    // the profile, mask and kept flags padded with zeros to a whole group
    // of eight (the profile and the kept flags are, the mask is copied)
    std::array<int, MAXBOX + 8> M4;
    const int* P4 = out.prof.data();
    const int* K4 = keep;
    std::memcpy(M4.data(), mask, sizeof(int) * static_cast<std::size_t>(n));
    std::fill(M4.begin() + n, M4.begin() + n8, 0);
    // |P| at most 2^20 keeps the lanes' sum of |P| (at most MAXBOX terms) below 2^31
    // (a larger value takes the float sums, which the integer sums equal
    // whenever they are taken)
    V8i absP{}, big{}, mx{};
    for (int k = 0; k < n8; k += 8) {
      const V8i v = load8(P4 + k);
      big |= (v > (1 << 20)) | (v < -(1 << 20));
      absP += v < 0 ? -v : v;
      mx = max(mx, load8(M4.data() + k) > 0 ? v : V8i{});
    }
    pmax = hmax(mx);
    const long long maxpq = std::max({1, nx / 2, ny / 2});
    const bool small = hmin(big) == 0;  // lanes -1 where a value is large
    if (small && static_cast<long long>(sum(absP)) * maxpq <= (1LL << 24)) {
      V8i i0{}, i1{}, i2{}, i3{}, i4{}, i5{};
      for (int k = 0; k < n8; k += 8) {
        const V8i v = load8(P4 + k), p = load8(gq.p.data() + k), q = load8(gq.q.data() + k);
        const V8i tp = v * p, tq = v * q;
        const V8i pk = load8(M4.data() + k) > 0, kp = load8(K4 + k) != 0;
        i0 += pk & tp;
        i1 += pk & tq;
        i2 += pk & v;
        i3 += kp & tp;
        i4 += kp & tq;
        i5 += kp & v;
      }
      ps[0] = static_cast<float>(sum(i0));
      ps[1] = static_cast<float>(sum(i1));
      ps[2] = static_cast<float>(sum(i2));
      ss[0] = static_cast<float>(sum(i3));
      ss[1] = static_cast<float>(sum(i4));
      ss[2] = static_cast<float>(sum(i5));
    } else {
      for (int k = 0; k < n; ++k) {
        const float P = static_cast<float>(out.prof[static_cast<std::size_t>(k)]);
        const float fp = gq.fp[static_cast<std::size_t>(k)], fq = gq.fq[static_cast<std::size_t>(k)];
        if (mask[k] > 0) {
          ps[0] += P * fp;
          ps[1] += P * fq;
          ps[2] += P;
        }
        if (keep[k]) {
          ss[0] += P * fp;
          ss[1] += P * fq;
          ss[2] += P;
        }
      }
    }
    if (squares) {
      float p3 = 0.0f, s3 = 0.0f;
      for (int k = 0; k < n; ++k) {
        const float P = static_cast<float>(out.prof[static_cast<std::size_t>(k)]);
        const float P2 = P * P;
        p3 += mask[k] > 0 ? P2 : 0.0f;  // +0 leaves a sum of squares as it was
        s3 += keep[k] ? P2 : 0.0f;
      }
      ps[3] = p3;
      ss[3] = s3;
    }
  }
  out.psums = ps;
  out.scalesums = ss;
  if (hit) {
    out.pqsums = ce->pq;
    if (store == 0) out.pqinv = ce->pqinv;
  } else {
    if (store == 0)
      for (int k = 0; k < n; ++k)
        if (keep[k] && mask[k] < 0) add_pq(pq, gq.fp[static_cast<std::size_t>(k)], gq.fq[static_cast<std::size_t>(k)]);
    out.pqsums = pq;
    if (store == 0) PQINV(out.pqsums, out.pqinv);
    if (ce) {
      ce->store = store;
      ce->n = n;
      ce->srcs = srcs;
      std::memcpy(ce->mask.data(), mask, sizeof(int) * static_cast<std::size_t>(n));
      std::copy(out.rej.v.begin(), out.rej.v.begin() + std::max(0, out.rej.count()) + 1, ce->rej.v.begin());
      std::copy(keep, keep + n8, ce->keep.begin());
      ce->pq = out.pqsums;
      ce->pqinv = out.pqinv;
    }
  }
  // step 5
  if (pmax > 15000) {
    env.u.msgf(" IPROFN TOO LARGE%8d NSBOX%4d", pmax, npbox);
    env.u.msg(" IPRNUM" + profile_numbers(nums));
    std::string w = " WTPR";
    for (int s = 0; s < 9; ++s) w += core::strf("%7.3f", wts[static_cast<std::size_t>(s)]);
    env.u.msg(w);
  }
  // step 6
  if (print || env.u.debug(DEBUG_GETP)) {
    std::string b = " Weights:";
    for (int s = 0; s < 9; ++s) b += core::strf("%7.3f", wts[static_cast<std::size_t>(s)]);
    env.u.msg(" In GETPROF, NSBOX" + core::strf("%4d", npbox) + " Profile numbers:" + profile_numbers(nums));
    env.u.msg(b);
    env.u.msg(" Number of rejected pixels for 4 profiles" + first_four_counts(st, nums));
    env.u.msgf(" Number for weighted profile%5d", out.rej.count());
    if (print) {
      env.u.msgf(" Array profsums%12.1f%12.1f%12.1f%14.1f", out.psums[0], out.psums[1], out.psums[2], out.psums[3]);
      env.u.msgf(" Array WPROFSUMS%12.1f%12.1f%12.1f%14.1f", out.scalesums[0], out.scalesums[1], out.scalesums[2],
                 out.scalesums[3]);
      env.u.msg(" Averaged ods");
      for (int k = 0; k < n; k += 20) {
        std::string line;
        for (int j = k; j < std::min(n, k + 20); ++j) line += core::strf("%6d", out.prof[static_cast<std::size_t>(j)]);
        env.u.msg(line);
      }
      env.u.msgf(" Sum of profile over peak pixels only%12.1f", out.psums[2]);
      env.u.msgf(" Sum of profile over all non-rejected  pixels%12.1f", out.scalesums[2]);
      env.u.msgf(" Number of non-rejected background pixels%6d", nint(out.pqsums[5]));
    }
  }
}

void GETREJ(KernelEnv& env, const ProfileLayout& lay, const ProfileStore& st, int npbox, int mode,
            const std::array<int, 9>& nums, const int* mask, PixList& rej) {
  const int nx = lay.NX[static_cast<std::size_t>(npbox)], ny = lay.NY[static_cast<std::size_t>(npbox)];
  Grid g{};
  const int n = mode == 1 ? 5 : 9;
  for (int s = 0; s < n; ++s) {
    const int src = nums[static_cast<std::size_t>(s)];
    if (src > 0 && src <= NPROFSLOTS) mark_rejected(lay, st, src, g);
  }
  collect_rejected(env, g, nx, ny, mask, rej, nullptr);
  if (env.u.debug(DEBUG_GETR)) {
    env.u.msgf(" In GETREJ, NSBOX%4d NBOXES%4d rejected%5d", npbox, lay.NPBOX, rej.count());
    env.u.msg(" Profile numbers:" + profile_numbers(nums));
    env.u.msg(" Number of rejected pixels for 4 profiles" + first_four_counts(st, nums));
  }
}

}  // namespace rav::integrate
