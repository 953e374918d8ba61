/*
 * Finds spots in one pass over the image stripes, holding only the spots still growing. In each
 * stripe, pixels above a radius-dependent threshold form lines, and each line joins an open spot
 * or starts a new one. After the stripe, spots that have fallen far enough behind are closed,
 * tested and copied to the candidate list. The open spots live in the slots of the work area,
 * where a pixel count of 0 marks a free slot, and the active list names the occupied slots from
 * oldest to newest.
 */
#include "spotscan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ravelt/core/units.hpp"

namespace rav::geometry {

namespace {

inline int nint(double v) { return static_cast<int>(std::lround(v)); }

void say(const SpotScanInput& in, const char* text) {
  if (in.units != nullptr) in.units->msg(text);
}

}  // namespace

// The image and threshold pointers must be set and the pixel size nonzero. IERR is 1 when the
// radius exceeds the table, too many spots are open at once or the candidate list is full;
// otherwise it is 0.
void SPOTSCAN(const SpotScanInput& in, float XC, float YC, float RMIN, float RMAX, float SPLITX,
              float SPLITY, int MINPIX, int& NSPOT, int PRINT, int& IERR, SpotScanWork& work,
              SpotCandidates& out) {
  // step 1: set-up
  IERR = 0;
  NSPOT = 0;
  // An earlier call can end with spots still open, so every slot is freed here. The other slot
  // fields are filled when a slot is taken.
  for (auto& s : work.slot) s.npix = 0;
  int nactive = 0, nexcl = 0;
  const float pix = in.pixel;
  const int IXC = nint(XC / pix), IYC = nint(YC / pix);
  const int IR = nint(RMAX / pix);
  const int ISPLITX = nint(SPLITX / pix), ISPLITY = nint(SPLITY / pix);
  char buf[160];
  if (PRINT != 0) {
    say(in, "");
    say(in, "Starting spot search...");
  }
  // The threshold table covers radii 1..NTHRESH pixels; a larger circle
  // would read past it.
  if (IR > NTHRESH) {
    std::snprintf(
        buf, sizeof buf,
        "Spot search radius of %d pixels exceeds the threshold table (limit NTHRESH = %d)", IR,
        NTHRESH);
    say(in, buf);
    IERR = 1;
    return;
  }
  // step 2: X range
  const int IXMIN = std::max(IXC - IR, 1);
  const int IXMAX = std::min(IXC + IR, in.nrec);
  const rav::images::PEL& pel = *in.pel;
  // the threshold table as integers; radius 0 has threshold 0
  work.ithr.resize(NTHRESH + 1);
  work.rowthr.resize(NTHRESH + 2);
  work.ithr[0] = 0;
  for (int m = 1; m <= NTHRESH; ++m)
    work.ithr[static_cast<size_t>(m)] = static_cast<int>(in.thresh[m]);
  auto& ithr = work.ithr;
  auto& rowthr = work.rowthr;
  const bool have_excl = in.excl != nullptr && !in.excl->empty();
  const double gain = in.gain;

  for (int IX = IXMIN; IX <= IXMAX; ++IX) {
    // step 3.1: the stripe and its chord
    const std::int16_t* rec = pel.IJBA.data() + (pel.record_base(IX) - 1);
    const int DX = IX - IXC;
    const int IYR = nint(std::sqrt(std::max(0.0, double(IR) * IR - double(DX) * DX)));
    const int IYLO = std::max(IYC - IYR, 1);
    const int IYHI = std::min(IYC + IYR, in.iylen);
    if (IYLO > IYHI) continue;  // the chord lies off the image
    bool open = false;
    int ly1 = 0;
    double lsw = 0, lswy = 0;
    // Thresholds of the stripe by |IY - IYC|: the pixel's radius
    // m = trunc(sqrt(DX^2 + dy^2)) tracked upwards as dy grows.
    const int dymax = std::max(std::abs(IYLO - IYC), std::abs(IYHI - IYC));
    {
      const long dx2 = long(DX) * DX;
      int m = static_cast<int>(std::sqrt(double(dx2)));
      while (long(m) * m > dx2) --m;
      while (long(m + 1) * (m + 1) <= dx2) ++m;
      // The radius is followed in integers, without a square root per pixel. With DX = 3, m starts
      // at 3 and next at 16; dy = 0, 1, 2 give r2 = 9, 10, 13 and keep m = 3, while dy = 3 gives
      // 18 and moves m to 4.
      long r2 = dx2;                      // DX^2 + dy^2
      long next = long(m + 1) * (m + 1);  // (m + 1)^2
      int t = ithr[static_cast<size_t>(m)];
      int* row = rowthr.data();
      for (int dy = 0; dy <= dymax; ++dy) {
        while (r2 >= next) {
          // (m + 2)^2 - (m + 1)^2 = 2m + 3, so this must use m before it is incremented.
          next += 2 * m + 3;
          ++m;
          t = ithr[static_cast<size_t>(m)];
        }
        row[dy] = t;
        r2 += 2 * dy + 1;
      }
    }
    for (int IY = IYLO; IY <= IYHI; ++IY) {
      if (!open) {
        // fast path: skip the pixels at or below threshold
        // (left of the beam the row is read backwards, right of it forwards)
        const int* row = rowthr.data();
        // Below split the table index is IYC - IY, from there on IY - IYC, so neither loop needs
        // an absolute value. If the first loop stops at a bright pixel, IY is still below split
        // and the second is skipped.
        const int split = std::min(IYHI + 1, std::max(IY, IYC));
        for (; IY < split; ++IY) {
          // Negative stored values are not counts themselves; UNPKPIX turns them into the pixel
          // value.
          const int w = rec[IY - 1];
          if ((w >= 0 ? w : rav::images::UNPKPIX(pel, w)) > row[IYC - IY]) break;
        }
        if (IY >= split)
          for (; IY <= IYHI; ++IY) {
            const int w = rec[IY - 1];
            if ((w >= 0 ? w : rav::images::UNPKPIX(pel, w)) > row[IY - IYC]) break;
          }
        if (IY > IYHI) break;
      }
      const int w = rec[IY - 1];
      const int P = w >= 0 ? w : rav::images::UNPKPIX(pel, w);
      const int T = rowthr[static_cast<size_t>(std::abs(IY - IYC))];
      if (!open) {
        if (P > T) {
          open = true;
          ly1 = IY;
          lsw = P - T;
          lswy = double(IY) * (P - T);
          if (in.debug) {
            std::snprintf(buf, sizeof buf,
                          "Start a new line at IX=%5d IY=%5d Counts%6d  Threshold%5d", IX, IY, P,
                          T);
            say(in, buf);
          }
        }
        continue;
      }
      const bool last = IY == IYHI;
      // The last pixel of the chord closes an open line even when it is above threshold, and its
      // counts are then left out of the line.
      if (P > T && !last) {
        lsw += P - T;
        lswy += double(IY) * (P - T);
        continue;
      }
      // close the line
      open = false;
      const int ly2 = IY - 1;
      const int len = IY - ly1;
      // The centroid is weighted by the excess over threshold: excesses 10, 30, 10 at IY 100 to
      // 102 give 101. The divisor is at least 1, because a line opens only when the integer P
      // exceeds T.
      const int YL = nint(lswy / lsw);
      if (in.debug) {
        std::snprintf(buf, sizeof buf, "Line ended at IX=%5d IY=%5d Y Centroid%5d  Length%5d", IX,
                      IY, YL, len);
        say(in, buf);
      }
      // step 3.3: attach to the first matching open spot
      int found = -1;
      for (int a = 0; a < nactive; ++a) {
        const auto& s = work.slot[work.active[a]];
        // A line matches when it overlaps the spot's latest line in Y or when the centroids lie
        // within ISPLITY. The oldest matching spot takes it; two spots that a line bridges are not
        // merged.
        if ((ly1 <= s.liney2 && ly2 >= s.liney1) || std::abs(YL - s.ycen) <= ISPLITY) {
          found = a;
          break;
        }
      }
      if (found >= 0) {
        auto& s = work.slot[work.active[found]];
        s.swx += lsw * IX;
        s.swy += lswy;
        s.sw += lsw;
        s.xcen = nint(s.swx / s.sw);
        s.ycen = nint(s.swy / s.sw);
        s.npix += len;
        s.liney1 = ly1;
        s.liney2 = ly2;
        s.lastx = IX;
        s.ylo = std::min(s.ylo, ly1);
        s.yhi = std::max(s.yhi, ly2);
        if (ly1 == IYLO || last) s.edge = 1;
        if (in.debug) {
          std::snprintf(buf, sizeof buf, "Line belongs to spot%3d in slot%4d", found + 1,
                        work.active[found]);
          say(in, buf);
        }
      } else {
        if (++nactive > MAXACTIVE) {
          std::snprintf(buf, sizeof buf,
                        "Too many active spots, Maximum is:%6d Increase threshold and rerun",
                        MAXACTIVE);
          say(in, buf);
          IERR = 1;
          return;
        }
        // The search ends within the array: at most MAXACTIVE - 1 slots are occupied here, and
        // each of them has at least one pixel.
        int k = 1;
        while (work.slot[k].npix != 0) ++k;
        work.active[nactive - 1] = k;
        auto& s = work.slot[k];
        s.npix = len;
        s.swx = lsw * IX;
        s.swy = lswy;
        s.sw = lsw;
        s.xcen = nint(s.swx / s.sw);
        s.ycen = nint(s.swy / s.sw);
        s.liney1 = ly1;
        s.liney2 = ly2;
        s.ylo = ly1;
        s.yhi = ly2;
        s.firstx = s.lastx = IX;
        s.t0 = T;
        s.edge = (ly1 == IYLO || IX == IXMIN) ? 1 : 0;
        if (in.debug) {
          std::snprintf(buf, sizeof buf, "Starting new spot number%5d in slot%4d", nactive, k);
          say(in, buf);
        }
      }
    }
    // step 3.4: a line still open at the end of the stripe is dropped
    // step 3.5: close the finished spots
    for (int a = 0; a < nactive;) {
      const int k = work.active[a];
      auto& s = work.slot[k];
      // A spot closes once the scan is more than ISPLITX stripes past its X centroid and the
      // current stripe added nothing to it. With ISPLITX = 3 and a centroid at 100, it can close
      // at stripe 104, not at 103.
      if (!(IX - s.xcen > ISPLITX && s.lastx != IX)) {
        ++a;
        continue;
      }
      bool keep = s.npix >= MINPIX && s.edge == 0;
      float X = 0, Y = 0, R = 0;
      if (keep) {
        X = static_cast<float>(pix * (s.swx / s.sw));
        Y = static_cast<float>(pix * (s.swy / s.sw));
        if (have_excl) {
          // The rectangles refer to the unreversed axis, so a reversed X is mirrored first: on an
          // image 200 mm wide, X = 50 mm is tested as 15000.
          const float x100 = in.invertx ? 100.0f * (in.nrec * pix) - 100.0f * X : 100.0f * X;
          const float y100 = 100.0f * Y;
          for (const auto& e : *in.excl) {
            if (e[0] <= x100 && x100 <= e[2] && e[1] <= y100 && y100 <= e[3]) {
              ++nexcl;
              keep = false;
              break;
            }
          }
        }
      }
      if (keep) {
        // The distance is cut to whole mm before the test, so 50.7 mm counts as 50 and passes RMAX
        // = 50, while 5.9 mm counts as 5 and fails RMIN = 5.5.
        R = std::trunc(std::sqrt((XC - X) * (XC - X) + (YC - Y) * (YC - Y)));
        keep = !(R > RMAX || R < RMIN);
      }
      if (keep) {
        if (++NSPOT > MAXCAND) {
          say(in, "");
          std::snprintf(buf, sizeof buf,
                        "Too many spots, Maximum is:%6d. Rerun with an increased threshold.",
                        MAXCAND);
          say(in, buf);
          IERR = 1;
          // The count is set back so that it matches the entries actually filled.
          NSPOT = MAXCAND;
          return;
        }
        if (in.debug) {
          std::snprintf(buf, sizeof buf,
                        "Spot finished, slot number%4d centroid%8.2f%8.2f X pixel limits%5d%5d  Y "
                        "limits%5d%5d  number of pixels%6d",
                        k, X, Y, s.firstx, s.lastx, s.ylo, s.yhi, s.npix);
          say(in, buf);
        }
        out.X[NSPOT] = X;
        out.Y[NSPOT] = Y;
        out.R[NSPOT] = R;
        // The intensity is the sum of the excess over threshold, not over the background.
        out.I[NSPOT] = nint(s.sw);
        // The total counts are taken as the starting threshold times the pixels plus the excess:
        // gain 1, 10 pixels, t0 = 50 and an excess of 400 give sqrt(900) = 30.
        out.SIG[NSPOT] = nint(std::sqrt(gain * (s.npix * double(s.t0) + s.sw)));
        out.NPIX[NSPOT] = s.npix;
        out.WX[NSPOT] = s.lastx - s.firstx + 1;
        out.WY[NSPOT] = s.yhi - s.ylo + 1;
      }
      // Frees the slot, so it must follow the last use of the pixel count. The shift below keeps
      // the list in age order, and a stays put because the next spot has moved into its place.
      s.npix = 0;
      for (int b = a; b + 1 < nactive; ++b) work.active[b] = work.active[b + 1];
      --nactive;
    }
  }
  // step 4: open spots are discarded
  if (nexcl > 0) {
    std::snprintf(buf, sizeof buf, "Number of spots excluded from defined areas:%8d", nexcl);
    say(in, buf);
  }
}

}  // namespace rav::geometry
