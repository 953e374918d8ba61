/*
 * Cuts a box of pixels out of the image store for each usable entry of the sorted measurement list
 * and passes it on as a scratch-file record or to the strip receiver. In profile mode a box runs
 * through one order of steps: size, copy, pairing, overload count, optional sub-pixel shift, then
 * writing or storing. A partial is completed either from the second image slot in the same call
 * or, with POSTHOC, from a half that the call for the previous pack left in the state object. That
 * state therefore has to persist between calls, and the pack numbers have to follow one another
 * for halves to pair. The last two functions supply the predicted centres and scanner positions
 * that the shift and its listing use.
 */
#include "meas.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "getbox.hpp"
#include "lanes.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/mmtoscan.hpp"
#include "ravelt/geometry/precession.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/images/limits.hpp"
#include "ravelt/images/pel.hpp"
#include "setmask.hpp"

namespace rav::integrate {

namespace {

// Copies the box around (x, y) (1-based record and position) of the slot
// starting at record `first`; outside pixels read as NULLPIX.
void copy_box(const images::PEL& pel, int first, int x, int y, int nx, int ny, int nullpix,
              std::int16_t* out) {
  // Sides have to be odd: the loop covers 2 * (nx / 2) + 1 records, which equals nx only then.
  // Pixel (i, j) of the box lands at i * ny + j, the layout the mask and the shift also use.
  const int hx = nx / 2, hy = ny / 2;
  // `first` counts records, not words: 0 is the slot at the start of the store, and NREC the one
  // right behind it.
  const std::int16_t* slot = pel.IJBA.data() + static_cast<long>(first) * pel.IYLEN;
  // The fill value has to fit a 16-bit pixel word, so a larger setting is clamped instead of
  // wrapping round.
  const auto nullw = static_cast<std::int16_t>(std::clamp(nullpix, -32768, 32767));
  int k = 0;
  for (int rec = x - hx; rec <= x + hx; ++rec) {
    if (rec < 1 || rec > pel.NREC) {
      // A record outside the image still takes its ny words, otherwise all later records of the
      // box would move up.
      std::fill(out + k, out + k + ny, nullw);
      k += ny;
      continue;
    }
    const std::int16_t* row = slot + static_cast<long>(rec - 1) * pel.IYLEN;
    const int y0 = y - hy, y1 = y + hy;
    if (y0 >= 1 && y1 <= pel.IYLEN) {
      // a short line (41 words at most): in groups of eight words, the last
      // group ending with the line (over words already copied), not by a
      // call per line
      const std::int16_t* from = row + (y0 - 1);
      std::int16_t* to = out + k;
      if (ny >= 8) {
        // For ny = 21 the loop copies words 0-7 and 8-15, and the last group copies 13-20, so
        // 13-15 are written twice with the same values. For ny = 16 the loop stops after the first
        // group and the last one copies 8-15.
        for (int j = 0; j + 8 < ny; j += 8) std::memcpy(to + j, from + j, 16);
        std::memcpy(to + ny - 8, from + ny - 8, 16);
      } else {
        // Below eight words the closing group would start before the line, hence the plain loop.
        for (int j = 0; j < ny; ++j) to[j] = from[j];
      }
      k += ny;
    } else {
      // The line crosses an edge of the record, so each position is tested by itself; positions
      // are 1-based, so j reads row[j - 1].
      for (int j = y0; j <= y1; ++j) out[k++] = (j >= 1 && j <= pel.IYLEN) ? row[j - 1] : nullw;
    }
  }
}

// A word's intensity: non-negative words are the intensity itself.
inline int value_of(const images::PEL& pel, std::int16_t w) { return w >= 0 ? w : images::UNPKPIX(pel, w); }

// Overloaded peak pixels and big pixels of a box (or of box - first half).
RAV_LANES_CLONES void count_over(const images::PEL& pel, const std::int16_t* w, const std::int16_t* minus,
                const int* mask, int n, int cutoff, int prcutoff, int& nover, int& nbig) {
  // The two counts differ in scope: nover takes only pixels with mask > 0, nbig takes the whole
  // box. With `minus` given, the tested value is the sum less one half, that is the other half
  // alone: a sum of 100 with 40 in `minus` is tested as 60.
  nover = nbig = 0;
  // words that are all plain intensities (no packed overflow): counted in lanes
  int packed = 0;
#pragma omp simd reduction(+ : packed)
  // A negative word is a packed value that needs UNPKPIX. One such word in either input sends the
  // whole box to the scalar loop further down.
  for (int k = 0; k < n; ++k) packed += w[k] < 0;
  if (minus) {
#pragma omp simd reduction(+ : packed)
    for (int k = 0; k < n; ++k) packed += minus[k] < 0;
  }
  if (packed == 0) {
    int no = 0, nb = 0;
    auto count = [&](auto v, int k) __attribute__((always_inline)) {
      // The plain & evaluates both tests without a branch, which keeps the loop fit for lanes.
      no += (mask[k] > 0) & (v > cutoff);
      nb += v > prcutoff;
    };
    if (minus) {
#pragma omp simd reduction(+ : no, nb)
      for (int k = 0; k < n; ++k) count(static_cast<int>(w[k]) - minus[k], k);
    } else {
#pragma omp simd reduction(+ : no, nb)
      for (int k = 0; k < n; ++k) count(static_cast<int>(w[k]), k);
    }
    nover = no;
    nbig = nb;
    return;
  }
  // Same tests as in the lanes, with each word unpacked first, so both paths give the same counts.
  for (int k = 0; k < n; ++k) {
    int v = value_of(pel, w[k]);
    if (minus) v -= value_of(pel, minus[k]);
    if (mask[k] > 0 && v > cutoff) ++nover;
    if (v > prcutoff) ++nbig;
  }
}

}  // namespace

// Only peak pixels off the kept line and column are written, so `out` has to hold the unshifted
// box beforehand. All sums read the unpacked copy of `in`, never pixels already shifted, so the
// order of the loops does not affect the result.
RAV_LANES_CLONES bool BOXSHIFT(const images::PEL& pel, const int* mask, int nx, int ny, float dx, float dy, int sx,
              int sy, bool xedge, bool yedge, const std::int16_t* in, std::int16_t* out) {
  const int n = nx * ny;
  // the box's values, unpacked once (each pixel is read by up to four
  // interpolations)
  std::array<int, MAXBOX> v;
  // The size check in MEAS keeps n within MAXBOX; another caller has to ensure the same, as
  // nothing is tested here.
  images::UNPKRUN(pel, in, v.data(), n);
  // the line and the column left as they are at a box edge the shift runs off
  const int xkeep = !xedge ? -1 : sx > 0 ? nx - 1 : sx < 0 ? 0 : -1;
  const int ykeep = !yedge ? -1 : sy > 0 ? ny - 1 : sy < 0 ? 0 : -1;
  // The value -1 for xkeep or ykeep matches no index, so it means that nothing is kept in that
  // direction.
  auto shifted = [&](int x, int y) { return x != xkeep && y != ykeep && mask[x * ny + y] > 0; };
  using namespace lanes;
  // a shifted pixel without counts leaves the whole box as it was
  {
    // Each lane of e becomes all ones once a peak pixel below 1 is seen in it. This quick scan
    // ignores the kept lines and can only over-report, so the exact loop runs just when it finds
    // something.
    V4i e{};
    int k = 0;
    for (; k + 4 <= n; k += 4) e |= (load(mask + k) > 0) & (load(v.data() + k) < 1);
    bool empty = (e[0] | e[1] | e[2] | e[3]) != 0;
    for (; k < n; ++k) empty |= mask[k] > 0 && v[static_cast<std::size_t>(k)] < 1;
    if (empty)  // one of them may lie on a line or column left as it is
      for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
          if (shifted(x, y) && v[static_cast<std::size_t>(x * ny + y)] < 1) {
            // No pixel has been shifted yet at this point, so a false return leaves `out` equal to
            // `in`.
            std::copy(in, in + n, out);
            return false;
          }
  }
  // the weights of the four pixels, each pixel's sum formed in the same order
  const float w11 = dx * dy, w10 = dx * (1 - dy), w01 = (1 - dx) * dy, w00 = (1 - dx) * (1 - dy);
  // Scalar form for positions the lanes do not take. A neighbour beyond the box is clamped to the
  // edge, so there the pixel is mixed with itself in that direction.
  auto one = [&](int x, int xs, int y) {
    const int k = x * ny + y;
    const int ys = std::clamp(y + sy, 0, ny - 1);
    const float py = static_cast<float>(v[static_cast<std::size_t>(x * ny + ys)]);
    const float px = static_cast<float>(v[static_cast<std::size_t>(xs * ny + y)]);
    const float pxy = static_cast<float>(v[static_cast<std::size_t>(xs * ny + ys)]);
    // Adding 0.5 before the cut to int rounds a positive sum to the nearest whole number.
    int s = static_cast<int>(w11 * pxy + w10 * px + w01 * py + w00 * static_cast<float>(v[static_cast<std::size_t>(k)]) +
                             0.5f);
    // Sums above 32767 do not fit a plain word and go through PACKPIX, whose result is the word
    // stored.
    out[k] = static_cast<std::int16_t>(s <= 32767 ? s : images::PACKPIX(pel, s));
  };
  // the columns whose shifted neighbour lies in the box without clamping,
  // four at a time (the same float operations lane by lane)
  const int ylo = std::max(0, -sy), yhi = std::min(ny, ny - sy);  // y in [ylo, yhi)
  const V4f W11 = V4f{} + w11, W10 = V4f{} + w10, W01 = V4f{} + w01, W00 = V4f{} + w00, half = V4f{} + 0.5f;
  for (int x = 0; x < nx; ++x) {
    if (x == xkeep) continue;
    const int xs = std::clamp(x + sx, 0, nx - 1);
    const int* r0 = v.data() + x * ny;
    const int* r1 = v.data() + xs * ny;
    const int* m = mask + x * ny;
    std::int16_t* o = out + x * ny;
    int y = 0;
    // Handles the y = 0 position that a negative sy leaves out of the lane range.
    for (; y < std::min(ylo, ny); ++y)
      if (shifted(x, y)) one(x, xs, y);
    for (; y + 4 <= yhi; y += 4) {
      const V4i yv = V4i{y, y + 1, y + 2, y + 3};
      const V4i sh = (load(m + y) > 0) & (yv != ykeep);
      // Groups without a pixel to shift are common outside the peak and cost no interpolation.
      if ((sh[0] | sh[1] | sh[2] | sh[3]) == 0) continue;
      const V4f p0 = to_f(load(r0 + y)), py = to_f(load(r0 + y + sy)), px = to_f(load(r1 + y)),
                pxy = to_f(load(r1 + y + sy));
      const V4i sv = __builtin_convertvector(W11 * pxy + W10 * px + W01 * py + W00 * p0 + half, V4i);
      const V4i big = sh & (sv > 32767);
      if ((big[0] | big[1] | big[2] | big[3]) == 0) {  // the words are the values: blended in
        typedef std::int16_t V4s __attribute__((vector_size(8)));
        V4s old;
        std::memcpy(&old, o + y, sizeof old);
        // Lanes with sh = 0 take back the word already in `out`, so background pixels and the kept
        // column survive the four-word store.
        const V4s w = __builtin_convertvector(sh ? sv : __builtin_convertvector(old, V4i), V4s);
        std::memcpy(o + y, &w, sizeof w);
      } else {
        // At least one sum needs packing, which goes pixel by pixel; lanes not to be shifted are
        // left alone.
        for (int j = 0; j < 4; ++j)
          if (sh[j]) {
            int sj = sv[j];
            o[y + j] = static_cast<std::int16_t>(sj <= 32767 ? sj : images::PACKPIX(pel, sj));
          }
      }
    }
    // Takes the remainder of fewer than four positions, and the last one when sy is positive.
    for (; y < ny; ++y)
      if (shifted(x, y)) one(x, xs, y);
  }
  return true;
}

void RESIZBOX(const std::int16_t* stored, int snx, int sny, int nx, int ny, std::int16_t* out) {
  const int shx = snx / 2, shy = sny / 2;
  int k = 0;
  for (int i = -(nx / 2); i <= nx / 2; ++i) {
    const int si = std::clamp(i, -shx, shx);
    for (int j = -(ny / 2); j <= ny / 2; ++j) {
      const int sj = std::clamp(j, -shy, shy);
      out[k++] = stored[(si + shx) * sny + (sj + shy)];
    }
  }
}

void PIXDUMP(rav::core::Units& u, const images::PEL& pel, const std::int16_t* words, int nx, int ny,
             int mode) {
  std::array<int, MAXBOX> v;
  const int n = std::min(nx * ny, MAXBOX);
  images::UNPKRUN(pel, words, v.data(), n);
  u.msg(" Dump of pixel values, X across page, Y up page");
  int mx = 0;
  BOXDUMP(u, v.data(), nx, ny, mode, mx);
}

// `st` carries the partial store and the first half's overload flags from one entry or image to
// the next, so the same object has to be passed for the whole run. The current image has to be in
// the slot at pel.ISTART; without POSTHOC the other slot supplies the second part of each pair.
void MEAS(KernelEnv& env, MeasState& st, images::PEL& pel, const geometry::SortList& sort,
          const geometry::RefList& ref, const ProfileLayout& lay, const MeasArgs& a) {
  auto& u = env.u;
  const auto& set = env.set;
  // Words taken by one image slot.
  const long S = static_cast<long>(pel.NREC) * pel.IYLEN;
  // set-up 1: the partial-store areas, laid out by the first image
  if (st.area_words < 0) {
    st.first_image_words = S;
    // What the first image leaves of the store is split evenly. The figure serves as a limit and
    // for the listed addresses; the halves themselves live in the vectors of `st`.
    st.area_words = (static_cast<long>(images::STORE_WORDS) - S) / 2;
  } else if (S > st.first_image_words) {
    // The split was fixed by the first image, so a larger one would no longer agree with it.
    u.msg(" *** FATAL ERROR ***");
    u.msgf(" Image of %d x %d pixels is larger than the first image of the run", pel.NREC, pel.IYLEN);
    env.fatal();
  }
  const int nsort = sort.NMEAS;
  // the boxes this call writes: the first halves stored for the next image
  // are left out unless they are written for the post-refinement too
  int nwrite = nsort - sort.NPARTEND;
  // The header precedes the boxes in the file, so the first halves that will be written have to be
  // counted in advance.
  if (a.write_first_halves && a.POSTHOC && a.ADDPART) {
    for (int n = 1; n <= nsort; ++n) {
      const int R = sort.MEASREC[static_cast<std::size_t>(n)];
      const auto e = static_cast<std::size_t>(std::abs(R));
      // With W = 100 the code 201 marks a first half. The range test on e comes before ref.IR is
      // read, because entries outside the list have not been filtered yet.
      if (R <= 0 && e >= 1 && e <= static_cast<std::size_t>(geometry::NREFLS) && ref.IR[e] == 2 * a.W + 1) ++nwrite;
    }
    nwrite = std::min(nwrite, nsort);
  }
  // set-up 2
  if (a.LPROFILE) {
    SpotodHeader h{a.XCEN, a.YCEN, nwrite, a.MAXR, sort.NPARTEND};
    st.spotod.write(&h, sizeof h);
  }
  auto tf = [](bool b) { return b ? 'T' : 'F'; };
  if (u.debug(DEBUG_MEAS)) {
    u.msgf(" Entering MEAS with%8d reflections NPARTEND=%6d  MAXR=%6d LPROFILE: %c INTERPOL: %c ADDPART: %c"
           " POSTREF: %c IPACK=%5d MULTISEG: %c POSTHOC: %c",
           nsort, sort.NPARTEND, a.MAXR, tf(a.LPROFILE), tf(a.INTERPOL), tf(a.ADDPART), tf(a.POSTREF), a.IPACK,
           tf(a.MULTISEG), tf(a.POSTHOC));
  }
  if (u.ONLINE) u.term_line(" Collecting measurement boxes for each spot ");
  if (u.BRIEFOUT && a.LPROFILE) u.brief_line(" Collecting measurement boxes for each spot ");
  // set-up 4, 5
  const geometry::Raster rr = set.raster.box();
  // With a border narrower than 2, BOXSHIFT leaves the outermost line on the side of the shift
  // unchanged.
  const bool xedge = rr.NRX < 2, yedge = rr.NRY < 2;
  // The two areas swap roles with the parity of the pack: pack 5 gives prev = 2 and cur = 1, pack
  // 6 gives prev = 1 and cur = 2, so pack 6 reads what pack 5 stored.
  const int prev = a.IPACK % 2 + 1, cur = 3 - prev;
  MeasState::Area& prevarea = st.area[static_cast<std::size_t>(prev)];
  MeasState::Area& curarea = st.area[static_cast<std::size_t>(cur)];
  // Only the current area is emptied; the previous one is still needed for pairing. clear() keeps
  // the capacity, so later images reuse the memory.
  curarea.halves.clear();
  curarea.words.clear();
  // Pack 0 marks an area that can never be a partner, which is the case for images measured
  // without POSTHOC.
  curarea.pack = a.POSTHOC ? a.IPACK : 0;
  if (a.POSTHOC && curarea.halves.capacity() == 0) {
    // room for a whole image's halves at once: no allocation per box
    for (MeasState::Area* ar : {&prevarea, &curarea}) {
      ar->halves.reserve(MAXSTORED);
      // The reservation stops at 2097152 words; beyond that the vector grows by itself up to
      // area_words.
      ar->words.reserve(static_cast<std::size_t>(std::min<long>(st.area_words, 1L << 21)));
    }
  }
  // the previous image's halves pair only with the image right after it (a
  // restarted block, a repeated or abandoned image leaves older ones behind)
  const bool partner = prevarea.pack >= 1 && prevarea.pack == a.IPACK - 1;
  // a word of a partial-store area as its address in the pixel store (the
  // areas follow the first image's words)
  auto store_word = [&](int area, std::size_t off) {
    // The 1 makes the address 1-based: offset 0 of area 1 is the word after the first image. It is
    // used for listings only.
    return st.first_image_words + 1 + (area - 1) * st.area_words + static_cast<long>(off);
  };
  if (u.debug(DEBUG_MEAS))
    u.msgf(" ICUR=%2d IPREV=%2d Address in IMAGE to  start storing spots%12ld Final address%12ld"
           " Number stored from previous image%6d",
           cur, prev, store_word(cur, 0), store_word(cur, 0) + st.area_words - 1,
           static_cast<int>(prevarea.halves.size()));
  st.boxes_written = 0;
  st.max_active = std::min(nsort, 120);
  if (!a.LPROFILE || a.POSTREF) {
    // An opening call with a null word pointer and a count of 0: the receiver has to recognise it
    // before reading pixels.
    if (a.strip) a.strip({0, 0, 0, 0, 0, 0}, nullptr, 0);
  }
  const int cutoff = set.overload.CUTOFF, prcutoff = set.profile.PROFCUTOFF, nov = set.overload.NOVPIX;
  // The two slots start at records 0 and NREC; this is the one not holding the current image.
  const int other_first = pel.ISTART == 0 ? pel.NREC : 0;
  std::array<std::int16_t, MAXBOX> words, first, outbuf, saved;
  // the box's mask for each box size met (the areas' sizes alternate from
  // one reflection to the next)
  struct SizedMask {
    int nx, ny;
    std::array<int, MAXBOX> m;
  };
  // Each mask is allocated on its own because `mask` points into it: growing the vector then moves
  // the pointers but not the masks.
  std::vector<std::unique_ptr<SizedMask>> masks;
  const int* mask = nullptr;
  int mask_nx = 0, mask_ny = 0;  // the box size `mask` was built for
  int nfound = 0, nmissing = 0;
  int strip = 0;  // the strip of areas of the last box whose mask was taken (DEBUG MEAS)

  for (int n = 1; n <= nsort; ++n) {
    const auto nn = static_cast<std::size_t>(n);
    int R = sort.MEASREC[nn];
    const int absr = std::abs(R);
    // Neighbouring entries with the same index are the two halves of one partial, so the pairing
    // relies on the list being sorted.
    const bool same_prev = n > 1 && std::abs(sort.MEASREC[nn - 1]) == absr;
    bool same_next = n < nsort && std::abs(sort.MEASREC[nn + 1]) == absr;
    // absr was taken before this, so the reflection list is still read at the original index while
    // the record written carries n.
    if (a.automatch) R = R > 0 ? n : -n;
    const int X = sort.MEASX[nn], Y = sort.MEASY[nn];
    if (X == 0 && Y == 0)
      u.stdout_line(core::strf(" ZERO X,Y AT NR,M%8d%5d", n, (n - 1) % 120 + 1));
    if (absr > geometry::NREFLS) {
      u.msgf(" IST%8d IRECNO%8d LEN%6d", 0, R, 0);
      continue;  // not a reflection of the list: reported, not measured
    }
    // A long list would otherwise leave the display without event handling until the end.
    if ((n % 300) == 0 && env.prog && env.prog->run.DISPACTIVE) {
      int events = 0;
      env.prog->display().qmvf_flush_events(events);
    }
    int NX = 0, NY = 0, NPBOX = 0;
    GETBOX(env, lay, X, Y, NX, NY, NPBOX);
    // The box buffers hold MAXBOX words, so this test has to come before the first copy.
    if (NX > MAXDIM || NY > MAXDIM || NX * NY > MAXBOX) {
      u.msgf(" Box of %d x %d pixels for reflection %d is larger than MAXDIM/MAXBOX; not measured", NX,
             NY, absr);
      continue;
    }
    // DEBUG MEAS lists the first entries of the run (the switch's level):
    // each entry's lines from taking it up to storing its half
    const bool listed = u.debug_call(DEBUG_MEAS);
    const auto e = static_cast<std::size_t>(absr);
    // pairing (POSTHOC, partials only)
    int pairing = 0;
    std::size_t half_start = 0;
    // Pairing codes: 0 no pairing, 1 second half with its first half stored, 2 second half alone,
    // 3 first half to be stored. With W = 100 a status of 202 leads to 1 or 2, and 201 to 3.
    if (a.POSTHOC && R <= 0) {
      const int C = ref.IR[e];
      if (C == 2 * a.W + 2) {
        pairing = 2;
        // A plain search by indices H, K, L; the first match is taken. Without a partner image it
        // ends at once and the code stays 2.
        for (const auto& h : prevarea.halves) {
          if (!partner) break;
          if (h.H == ref.H[e] && h.K == ref.K[e] && h.L == ref.L[e]) {
            pairing = 1;
            half_start = h.start;
            break;
          }
        }
        (pairing == 1 ? nfound : nmissing)++;
        if (pairing == 1 && listed) {
          const std::int16_t* h = prevarea.words.data() + half_start;
          u.msgf(" Found matching pair%6d HKL%5d%5d%5d Box size on previous image%4d%4d this image%4d%4d", nfound,
                 ref.H[e], ref.K[e], ref.L[e], h[0], h[1], NX, NY);
          if (h[0] != NX || h[1] != NY || h[2] != NPBOX)
            u.msgf(" Non-matching box numbers%4d%4d", h[2], NPBOX);
        }
      } else if (C == 2 * a.W + 1) {
        pairing = 3;
      }
    }
    // The offset moves only the place the box is cut from; the record keeps the unshifted X and Y.
    const int x = X + a.XSHIFT, y = Y + a.YSHIFT;
    if (listed)
      u.msgf(" New NR=%6d Slot%4d Pixel coords%6d%6d IREC%8d Box size%4d%4d Box number%3d Status%5d Pairing%2d", n,
             (n - 1) % 120 + 1, x, y, R, NX, NY, NPBOX, static_cast<int>(ref.IR[e]), pairing);
    const int N = NX * NY;
    copy_box(pel, pel.ISTART, x, y, NX, NY, env.NULLPIX, words.data());
    // Second entry of a pair with both images in memory. The current slot's box is kept in `first`
    // so that the overload count can separate the halves after the sum.
    if (same_prev && !a.POSTHOC) {
      std::copy(words.begin(), words.begin() + N, first.begin());  // the first half alone
      std::array<std::int16_t, MAXBOX> other;
      copy_box(pel, other_first, x, y, NX, NY, env.NULLPIX, other.data());
      images::SUMWORDS(pel, words.data(), other.data(), N);
    } else if (same_prev && a.POSTHOC) {
      // With POSTHOC the halves come from successive calls, so two entries for one reflection in
      // the same list contradict that mode.
      u.stdout_line(" ***** HORRIBLE ERROR ******");
      env.fatal();
    }
    BoxHeader hdr{};
    // The entry number can exceed 16 bits and is therefore spread over two header words, sign
    // included.
    SPLIT16(hdr[0], hdr[1], R);
    hdr[2] = static_cast<std::int16_t>(X);
    hdr[3] = static_cast<std::int16_t>(Y);
    hdr[4] = static_cast<std::int16_t>(NX);
    hdr[5] = static_cast<std::int16_t>(NY);
    hdr[6] = static_cast<std::int16_t>(NPBOX);
    hdr[7] = same_prev ? 1 : 0;
    bool sp = same_prev;
    // A second pass happens only for pairing 1, through the `continue` at the end of the body;
    // every other route leaves by a `break`.
    for (int pass = 0; pass < 2; ++pass) {
      // F1
      if (a.POSTHOC && pass == 0) {
        // On this pass same_next means that the summed box follows, so the flags are saved for it
        // just as for two neighbouring entries.
        same_next = pairing == 1;
        sp = false;
      }
      // F2
      if (listed) {
        u.msgf(" Finished reflection%4d Raster size%4d%4d IREC%8d Pixel coords%6d%6d Profile number%3d", (n - 1) % 120 + 1,
               NX, NY, R, X, Y, NPBOX);
        if (sp) u.msg(" ** This is a summed partial  **");
        if (pairing == 1) u.msgf(" Pointer to first half of this reflection%12ld", store_word(prev, half_start));
        if (set.dump.DUMPPIXELS) PIXDUMP(u, pel, words.data(), NX, NY, 1);
      }
      // F3: strip mode
      if (!a.LPROFILE) {
        // Strip mode ends here: the box goes out without mask, overload test or shift. With
        // POSTHOC no half is stored or added either.
        if (a.strip) a.strip({R, X, Y, NX, NY, NPBOX}, words.data(), N);
        break;
      }
      // F4: mask of the box and the overload test
      if (NX != mask_nx || NY != mask_ny) {
        // build_mask runs once per box size and call; the search is needed only when the size
        // differs from the last box.
        auto it = std::find_if(masks.begin(), masks.end(), [&](const auto& m) { return m->nx == NX && m->ny == NY; });
        if (it == masks.end()) {
          masks.push_back(std::make_unique<SizedMask>());
          masks.back()->nx = NX;
          masks.back()->ny = NY;
          build_mask(masks.back()->m.data(), geometry::Raster{NX, NY, rr.NC, rr.NRX, rr.NRY});
          it = masks.end() - 1;
        }
        mask = (*it)->m.data();
        mask_nx = NX;
        mask_ny = NY;
      }
      if (u.debug(DEBUG_MEAS) && lay.column(NPBOX) != strip) {
        strip = lay.column(NPBOX);
        u.msgf(" In MEAS setting up new MASKS at ISTRIP=%4d NFBOX=%4d", strip,
               (strip - 1) * std::max(1, lay.NYLINES - 1) + 1);
      }
      // Copied because the flags in `st` are cleared before the listing prints them.
      const bool ovl1 = st.OVL1;  // the first half's flag as this box meets it
      bool OVL = false, BIG = false;
      int nover = 0, nbig = 0;
      if (!sp) {
        // The limit is exclusive: a box counts as overloaded from nov + 1 pixels on.
        count_over(pel, words.data(), nullptr, mask, N, cutoff, prcutoff, nover, nbig);
        OVL = nover > nov;
        BIG = nbig > nov;
        if (same_next) {
          // Kept for the summed box, which inherits an overload of either half.
          st.OVL1 = OVL;
          st.BIG1 = BIG;
        }
      } else {
        // With POSTHOC the half subtracted is this image's own, so the difference is the stored
        // half of the previous image.
        const std::int16_t* firsthalf = a.POSTHOC ? saved.data() : first.data();
        // If both flags are already set, counting could not change the result and is left out; the
        // count listed is then 0.
        if (!(st.OVL1 && st.BIG1)) {
          count_over(pel, words.data(), firsthalf, mask, N, cutoff, prcutoff, nover, nbig);
          OVL = nover > nov;
          BIG = nbig > nov;
        }
        OVL = OVL || st.OVL1;
        BIG = BIG || st.BIG1;
        // Cleared once used, so the next summed box does not inherit the flags of this reflection.
        st.OVL1 = st.BIG1 = false;
      }
      if (listed)
        u.msgf(" Number of overloads%5d First half: %c Second half: %c OVL: %c", nover, tf(sp && ovl1),
               tf(nover > nov), tf(OVL));
      // F5
      if (!a.ADDPART && sp) break;
      // With ADDPART the first entry of a pair is dropped here and the next entry writes the sum.
      // Without it the first entry goes on alone and the sum has already left the loop.
      if (a.ADDPART && same_next && !a.POSTHOC) break;
      // MULTISEG writes no box to the scratch file: without POSTHOC the entry ends here, with
      // POSTHOC it goes on to fill the partial store only.
      if (a.MULTISEG && !a.POSTHOC) break;
      // F6: copy, and the sub-pixel shift
      std::copy(words.begin(), words.begin() + N, outbuf.begin());
      if (a.INTERPOL && a.predicted && !(a.POSTHOC && sp)) {
        float px = 0, py = 0;
        a.predicted(absr, px, py);
        float dx = px - static_cast<float>(X), dy = py - static_cast<float>(Y);
        // Direction and amount are separated: a centre predicted at 99.6 for X = 100 gives sx = -1
        // and dx = 0.4.
        const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
        dx = std::fabs(dx);
        dy = std::fabs(dy);
        if (listed) {
          u.msgf(" PhiW = %7.3f Image%5d PHI%9.3f X%9.1f Y%9.1f HKL%5d%5d%5d IR%5d I%8d SIGI%6d FRAC%7.3f", ref.WIDTH[e],
                 a.IPACK, ref.PHI[e], ref.X[e], ref.Y[e], ref.H[e], ref.K[e], ref.L[e], ref.IR[e], ref.INTSUM[e],
                 ref.SDSUM[e], ref.FRAC[e]);
          float xs = 0, ys = 0;
          if (a.scanner) a.scanner(absr, xs, ys);
          u.msgf(" RECORD Scanner%9.1f%9.1f Generate file%9.1f%9.1f DX%7.3f DY%7.3f SX%3d SY%3d Box size%4d%4d", xs,
                 ys, ref.X[e], ref.Y[e], dx, dy, sx, sy, NX, NY);
        }
        // Offsets up to a tenth of a pixel are ignored, and overloaded boxes stay as measured. The
        // cap at 1 keeps the weight 1 - dx from going negative when the prediction is further off.
        if ((dx > 0.1f || dy > 0.1f) && !OVL) {
          const bool moved = BOXSHIFT(pel, mask, NX, NY, std::min(dx, 1.0f), std::min(dy, 1.0f), sx, sy,
                                      xedge, yedge, words.data(), outbuf.data());
          if (listed) {
            if (!moved) {
              u.msg(" A peak pixel holds no measurement: the box is not shifted");
              if (set.dump.DUMPPIXELS) PIXDUMP(u, pel, words.data(), NX, NY, 1);
            }
            u.msg(" After interpolation");
            if (set.dump.DUMPPIXELS) PIXDUMP(u, pel, outbuf.data(), NX, NY, 1);
          }
        }
      }
      // F7
      hdr[8] = static_cast<std::int16_t>(OVL && !BIG ? 1 : (BIG && !OVL ? 2 : (OVL && BIG ? 3 : 0)));
      // F8
      const bool held = a.ADDPART && ((a.POSTHOC && same_next) || (pairing == 3 && !a.write_first_halves));
      // Held boxes are a POSTHOC first pass whose sum is still to come, and first halves that go
      // only to the store. Without ADDPART nothing is held.
      if (!held) {
        // The header was filled before the sum existed, so the partial code is corrected here: 1
        // for a summed partial, 2 for a second half without its first.
        if (a.POSTHOC && sp) hdr[7] = 1;
        if (pairing == 2) hdr[7] = 2;
        if (!(a.MULTISEG && a.POSTHOC)) {
          WRBOX(st.spotod, hdr, outbuf.data(), N);
          ++st.boxes_written;
        }
      }
      // F9
      if (!a.POSTHOC) break;
      // F10: store the first half for the next image
      if (pairing == 3) {
        // Three words for the sizes and box number precede the pixels: a 21 x 21 box needs 441 + 3
        // = 444.
        const long need = static_cast<long>(curarea.words.size()) + N + 3;
        if (need > st.area_words || static_cast<int>(curarea.halves.size()) >= MAXSTORED) {
          u.msg(" *** FATAL ERROR ***");
          u.msg(" Memory limit exceeded. Increase parameter IXWDTH and recompile");
          env.fatal();
        }
        if (listed)
          u.msgf(" Storing partial HKL%5d%5d%5d at%12ld Box size%4d%4d", ref.H[e], ref.K[e], ref.L[e],
                 store_word(cur, curarea.words.size()), NX, NY);
        // The start offset has to be taken before the words are appended, as it is the current
        // length of the area.
        curarea.halves.push_back({ref.H[e], ref.K[e], ref.L[e], curarea.words.size()});
        curarea.words.push_back(static_cast<std::int16_t>(NX));
        curarea.words.push_back(static_cast<std::int16_t>(NY));
        curarea.words.push_back(static_cast<std::int16_t>(NPBOX));
        // Stored from outbuf, so a half that was shifted goes into the store shifted.
        curarea.words.insert(curarea.words.end(), outbuf.begin(), outbuf.begin() + N);
        break;
      }
      // F11: add the stored half of the previous image and finish again
      if (pairing == 1 && pass == 0) {
        // This image's half has to be saved before the sum overwrites `words`; the second pass
        // subtracts it again for the overload count.
        std::copy(words.begin(), words.begin() + N, saved.begin());
        const std::int16_t* h = prevarea.words.data() + half_start;
        const int snx = h[0], sny = h[1];
        std::array<std::int16_t, MAXBOX> sized;
        const std::int16_t* add = h + 3;
        // The box size depends on the area, and the reflection may have fallen into another area
        // on the previous image; the sum needs equal sizes.
        if (snx != NX || sny != NY) {
          RESIZBOX(h + 3, snx, sny, NX, NY, sized.data());
          add = sized.data();
        }
        if (listed)
          u.msgf(" Adding stored half HKL%5d%5d%5d from%12ld Box size%4d%4d", ref.H[e], ref.K[e], ref.L[e],
                 store_word(prev, half_start), snx, sny);
        images::SUMWORDS(pel, words.data(), add, N);
        // Without this reset the second pass would still count as a first part and the sum would
        // be held back.
        same_next = false;
        sp = true;
        continue;
      }
      break;
    }
  }
  // end of the call
  u.msgf(" MAX. No. of Active Reflexions=%6d", st.max_active);
  if (a.LPROFILE) {
    const std::string line =
        core::strf("%6d Reflections written to scratch file for integration", nwrite);
    u.msg(line);
    if (u.ONLINE && u.BRIEFOUT) u.brief_line(line);
    // Rewound so that reading starts at the header; with `accumulate` the position stays behind
    // the last box.
    if (!a.accumulate) st.spotod.rewind();
  } else if (!a.automatch && a.strip) {
    // Closing call, told from the opening one by the leading 1 and the count of 1; the word
    // pointer is null again.
    a.strip({1, 0, 0, 0, 0, 0}, nullptr, 1);
  }
  st.halves_found = nfound;
  st.halves_missing = nmissing;
  if (u.debug(DEBUG_MEAS))
    u.msgf(" Partials stored in memory%6d, final pointer is%12ld Actual number written to SPOTOD file%8d"
           " (pairs found%6d, missing%6d)",
           static_cast<int>(curarea.halves.size()), store_word(cur, curarea.words.size()) - 1,
           st.boxes_written, nfound, nmissing);
}

// `p` is captured by reference, so it has to outlive the returned function. The entry number n is
// used as an index without a range check.
std::function<void(int n, float& xs, float& ys)> reflist_scanner(core::Program& p) {
  return [&p](int n, float& xs, float& ys) {
    const auto& ref = p.block<geometry::RefList>();
    const auto& d = p.block<geometry::DetPar>();
    const auto& s = p.block<geometry::ScanPar>();
    const auto e = static_cast<std::size_t>(n);
    // Outside PRECMODE a null film pointer is handed on to scan_position.
    const geometry::FilmCon* film =
        p.block<geometry::GenPar>().PRECMODE ? &p.block<geometry::FilmCon>() : nullptr;
    geometry::scan_position(d, geometry::ScanCentre(s), film, xs, ys, ref.X[e], ref.Y[e]);
  };
}

// The scanner function is built once and kept inside the returned one, so the limits on the
// lifetime of `p` and on n hold here too.
std::function<void(int n, float& x, float& y)> reflist_centres(core::Program& p) {
  return [&p, scanner = reflist_scanner(p)](int n, float& x, float& y) {
    const auto& s = p.block<geometry::ScanPar>();
    float xs = 0, ys = 0;
    scanner(n, xs, ys);
    // the same scale GENSORT rounds the measurement list's centres with
    const float pixscale = s.PIXEL > 0.0f ? 0.01f / s.PIXEL : s.FACT;
    // With PIXEL = 0.1 the scale is 0.01 / 0.1 = 0.1, so a scanner position of 1500 becomes pixel
    // 150. A PIXEL of zero or less falls back to FACT, which avoids the division.
    x = xs * pixscale;
    y = ys * pixscale;
  };
}

}  // namespace rav::integrate
