/*
 * Adds, draws, rejects and saves the spots laid over the image, and runs the text windows for spot
 * finding and image selection. The spot list holds positions in mm, grouped by image slot, while a
 * separate drawn list holds pixel positions and the list index behind each one. A click that adds
 * a spot measures it in the image, appends it to the current slot and then draws just that entry.
 * A click on a drawn spot goes back through its stored index to flip the sign of the intensity,
 * and a negative sign means rejected. A full redraw rebuilds the drawn list, so editing depends on
 * that having been done.
 */
#include "spots.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iostream>

#include "dispcom.hpp"
#include "qmv/image.hpp"
#include "layer.hpp"
#include "panel.hpp"
#include "qmv/qmv.hpp"
#include "ravelt/autoindex/wrspots.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/images/image_state.hpp"

namespace rav::display {

namespace {

constexpr int DEBUG_ADDS = 67;  // DEBUG ADDS: the steps of DSPADD

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int nint(double v) { return static_cast<int>(std::lround(v)); }

void symbols(core::Program& p, const std::vector<int>& X, const std::vector<int>& Y, int colour,
             int shape) {
  // The shorter vector sets the number of points, and an empty one draws nothing, so callers need
  // not test for it.
  const int n = static_cast<int>(std::min(X.size(), Y.size()));
  if (n < 1 || !image_shown(p)) return;
  const int set = 2;
  if (n == 1)
    qmv::qmv_image_symbol(H_IMAGE, X[0], Y[0], shape, colour, set);
  else
    qmv::qmv_image_symbols(H_IMAGE, n, X.data(), Y.data(), &shape, &colour, &set, 1);
}

// The current slot's range of spots (first, last; last 0 when none).
void slot_range(const geometry::SpotCom& sl, int slot, int& first, int& last) {
  const auto s = static_cast<size_t>(slot);
  const int ns = sl.COUNT[s];
  // Slot 1 starts at entry 1 of the list, so its count is also its last index; later slots need
  // their stored limits.
  if (slot == 1) {
    first = 1;
    last = ns;
  } else {
    first = sl.FIRST[s];
    last = sl.LAST[s];
  }
}

// Appends a drawn spot; false (reported once) when the drawn list is full.
bool append_spot(core::Program& p, DisplayArrays& da, int X, int Y, int k) {
  if (da.nspot() >= MAXDSPOTS) {
    if (!da.spots_full_reported)
      p.units.msg(core::strf(" *** Only the first %d spots are drawn (limit MAXDSPOTS) ***",
                             MAXDSPOTS));
    da.spots_full_reported = true;
    return false;
  }
  // The three vectors run in parallel: element j of DK is the spot-list index of the symbol at
  // element j of DX and DY. DSPTOG relies on this.
  da.DX.push_back(X);
  da.DY.push_back(Y);
  da.DK.push_back(k);
  return true;
}

// The clamp keeps the result a usable index for the per-slot arrays; an ISLOT of 0, for example,
// is taken as slot 1.
int current_slot(const geometry::SpotCom& sl) {
  return std::clamp(sl.ISLOT, 1, geometry::MAXSPTIMG);
}

}  // namespace

// The spot list holds X mirrored (L - X) when the scanner's X axis is
// reversed, as the spot search and the spot-file reader store it; the
// display's pixels are the records' own.
float list_x(const geometry::ScanPar& s, float xmm) {
  // The mirror is its own inverse, so the same call serves list to display and display to list.
  // With 1000 records of 0.1 mm, L is 100, and 30 becomes 70 and 70 becomes 30 again.
  return s.INVERTX ? static_cast<float>(s.NREC) * s.PIXEL - xmm : xmm;
}

// Undoes the conversion in step 7 of DSPADD, apart from rounding to a whole pixel: Y is multiplied
// by YSCALE here and divided by it there. The two must change together.
void spot_pixel(core::Program& p, float xmm, float ymm, int& X, int& Y) {
  const auto& s = p.block<geometry::ScanPar>();
  const float ys = p.block<geometry::DetPar>().YSCALE;
  X = nint(list_x(s, xmm) / s.PIXEL);
  Y = nint(ymm * ys / s.PIXEL);
}

void DSPINS(core::Program& p, int X, int Y, int& outside) {
  const auto& dc = p.block<DispCom>();
  // Pixels count from 1 and both edges belong to the image. The flag is 0 for inside, the reverse
  // of a usual truth value.
  outside = (X >= 1 && X <= dc.NX && Y >= 1 && Y <= dc.NY) ? 0 : 1;
}

void DSPSYM(core::Program& p, const std::vector<int>& X, const std::vector<int>& Y, int colour,
            int size) {
  // Shapes 1 to 10 belong to this symbol and 11 to 20 to the x-shaped cross of DSPXSY, so the
  // clamps stop a size from straying into the other kind. Size 3 gives shape 3 here and 13 there.
  symbols(p, X, Y, colour, std::clamp(size, 1, 10));
}

void DSPXSY(core::Program& p, const std::vector<int>& X, const std::vector<int>& Y, int colour,
            int size) {
  symbols(p, X, Y, colour, std::clamp(size + 10, 11, 20));
}

// Measures the spot near a click and appends it to the current slot. status is written only when
// the box is too large or the list is full, so the caller must set it beforehand; the return in
// step 5 leaves it as it was.
void DSPADD(core::Program& p, int X, int Y, int win_x, int win_y, int box_x, int box_y,
            int& status) {
  auto& u = p.units;
  auto& sl = p.block<geometry::SpotCom>();
  const auto& pel = p.block<images::ImageState>().pel;
  const auto& scan = p.block<geometry::ScanPar>();
  const float yscale = p.block<geometry::DetPar>().YSCALE;
  // The pixel box below is a fixed array with MAXADDBOX elements a side, so larger requests are
  // refused before anything is read.
  if (box_x > MAXADDBOX || box_y > MAXADDBOX) {
    u.msg(core::strf(" *** A spot cannot be added with a spot size above %d (the box of"
                     " MAXADDBOX = %d pixels) ***",
                     MAXADDSPOT, MAXADDBOX));
    status = ADD_SIZE_TOO_LARGE;
    return;
  }
  const bool debug = u.debug(DEBUG_ADDS);
  const int nrec = pel.NREC, len = pel.IYLEN;
  // Skips ISTART records. Pixels of one record (one X) lie together, with Y running fastest, which
  // is why x - 1 is multiplied by len in read_box.
  const std::int16_t* img = pel.IJBA.data() + static_cast<long>(pel.ISTART) * len;
  // step 1
  int hx = box_x / 2, hy = box_y / 2;
  // The box is cut at the image edges, so it may be lopsided about the click: X = 3 with hx = 10
  // gives 1 to 13.
  int X1 = std::max(X - hx, 1), X2 = std::min(X + hx, nrec);
  int Y1 = std::max(Y - hy, 1), Y2 = std::min(Y + hy, len);
  std::array<int, MAXADDBOX * MAXADDBOX> box{};
  int nxb = 0, nyb = 0, I = 0, J = 0, vmax = 0;
  // step 2: the box and its first maximum
  auto read_box = [&] {
    nxb = X2 - X1 + 1;
    nyb = Y2 - Y1 + 1;
    vmax = 0;
    for (int x = X1; x <= X2; ++x)
      for (int y = Y1; y <= Y2; ++y) {
        const int v = images::UNPKPIX(pel, img[static_cast<long>(x - 1) * len + (y - 1)]);
        const int i = x - X1 + 1, j = y - Y1 + 1;
        // The row stride is MAXADDBOX whatever the width of the box, and step 6 must use the same
        // formula.
        box[static_cast<size_t>((i - 1) * MAXADDBOX + (j - 1))] = v;
        if (v > vmax) {
          vmax = v;
          I = i;
          J = j;
        }
      }
  };
  read_box();
  // step 3
  if (debug) {
    u.msg(core::strf("Limits of box in X%6d%6d in Y%6d%6d", X1, X2, Y1, Y2));
    u.msg(core::strf("Max counts at X=%5d Y=%5d with value%8d", I, J, vmax));
  }
  // step 4: a new box centred on the maximum when the window does not fit
  const int wx = win_x / 2, wy = win_y / 2;
  // The whole window around the maximum must lie in the box. With nxb = 21 and win_x = 5, wx is 2,
  // so a maximum at I = 20 would need column 22 and a new box is read.
  if (!(I - wx >= 1 && I + wx <= nxb && J - wy >= 1 && J + wy <= nyb)) {
    const int XM = X1 + I - 1, YM = Y1 + J - 1;
    // Near an edge the half-width shrinks on both sides, which keeps the maximum in the middle: XM
    // = 4 with hx = 10 gives hx = 3 and a box from 1 to 7.
    if (XM - hx <= 0)
      hx = XM - 1;
    else if (XM + hx > nrec)
      hx = nrec - XM;
    if (YM - hy <= 0)
      hy = YM - 1;
    else if (YM + hy > len)
      hy = len - YM;
    X1 = XM - hx;
    X2 = XM + hx;
    Y1 = YM - hy;
    Y2 = YM + hy;
    if (debug)
      u.msg(core::strf("Extract a new box, new limits of box in X%6d%6d in Y%6d%6d", X1, X2, Y1, Y2));
    // read_box captures the limits by reference, so it sees the new ones. A brighter pixel that
    // has come into the box takes over as the maximum, which is why the fit is tested again below.
    read_box();
  }
  // step 5
  const int IA = I - wx, IB = I + wx, JA = J - wy, JB = J + wy;
  // The box is moved only once; if the window still does not fit, the list is left unchanged.
  if (IA < 1 || JA < 1 || IB > nxb || JB > nyb) return;
  // step 6
  double S = 0, SX = 0, SY = 0;
  // Sums the raw counts in the window, with no background taken off, and weights them by box
  // position to find the centre of gravity.
  for (int i = IA; i <= IB; ++i)
    for (int j = JA; j <= JB; ++j) {
      const int v = box[static_cast<size_t>((i - 1) * MAXADDBOX + (j - 1))];
      S += v;
      SX += static_cast<double>(i * v);
      SY += static_cast<double>(j * v);
    }
  if (S > 0) {
    SX /= S;
    SY /= S;
  }
  // step 7 (X into the list's frame)
  const float xmm = list_x(scan, static_cast<float>((X1 + SX - 1) * scan.PIXEL));
  const auto ymm = static_cast<float>((Y1 + SY - 1) * scan.PIXEL / yscale);
  // step 8
  const int slot = current_slot(sl);
  const auto s = static_cast<size_t>(slot);
  // A slot's entries follow those of the slot before it. If slot 1 ends at 40 and slot 2 holds 3
  // spots, base is 40 and the new spot becomes entry 44.
  const int base = slot == 1 ? 0 : sl.LAST[s - 1];
  int& ns = sl.COUNT[s];
  // Entries count from 1, so the last one that can be filled is NSPOTS; the test comes before any
  // change to the slot.
  if (ns + base > geometry::NSPOTS - 1) {
    status = ADD_LIST_FULL;
    return;
  }
  if (sl.FIRST[s] == 0) sl.FIRST[s] = base + 1;
  ++ns;
  const int k = base + ns;
  const auto kk = static_cast<size_t>(k);
  sl.X[kk] = xmm;
  sl.Y[kk] = ymm;
  // The stored intensity is not the sum itself: S = 2600 gives SIGI 3 and I 3000. I / SIGI is
  // therefore 1000 for an added spot, and the minimum of 1 keeps the divisor above zero for weak
  // ones.
  sl.SIGI[kk] = std::max(1, nint(S * 0.001));
  sl.I[kk] = 1000 * sl.SIGI[kk];
  sl.LAST[s] = base + ns;
  sl.NSPT = std::max(sl.NSPT, k);
  sl.NIMG = std::max(sl.NIMG, slot);
  // step 9
  if (debug) {
    u.msg(core::strf("Centre of gravity%8.2f%8.2f Total intensity%8.0f", SX, SY, S));
    u.msg(core::strf("mm coords%8.2f%8.2f added as spot number%5d on image%3d", xmm, ymm, ns, slot));
  }
  // step 10
  DSPSPOT(p, 1);
}

// Mode 0 rebuilds the drawn list from the current slot and draws all of it; mode 1 appends and
// draws only the slot's last spot, as DSPADD needs after adding one.
void DSPSPOT(core::Program& p, int mode) {
  auto& sl = p.block<geometry::SpotCom>();
  auto& da = p.block<DisplayArrays>();
  const int size = p.block<DisplayState>().base_size();
  const int slot = current_slot(sl);
  if (sl.COUNT[static_cast<size_t>(slot)] == 0) return;
  if (mode == 0) da.clear_spots();
  int first = 0, last = 0;
  slot_range(sl, slot, first, last);
  if (last == 0) return;
  if (mode == 1) first = last;
  const int threshold = sl.ISIGMIN;
  // first pass: accepted spots at or above the threshold, and every rejected one
  const int start = da.nspot();
  for (int k = first; k <= last; ++k) {
    const auto kk = static_cast<size_t>(k);
    // The division is in integers, so I = 29 with SIGI = 10 gives 2 and fails a threshold of 3.
    // Only positive intensities can be skipped, which keeps rejected spots visible and open to
    // being accepted again.
    const int ratio = sl.SIGI[kk] > 0 ? sl.I[kk] / sl.SIGI[kk] : 0;
    if (ratio < threshold && sl.I[kk] > 0) continue;
    int X = 0, Y = 0, outside = 1;
    spot_pixel(p, sl.X[kk], sl.Y[kk], X, Y);
    DSPINS(p, X, Y, outside);
    // A spot outside the image is passed over, but a full drawn list ends the loop.
    if (outside == 0 && !append_spot(p, da, X, Y, k)) break;
  }
  if (da.nspot() > start) {
    if (mode == 0) {
      DSPSYM(p, da.DX, da.DY, C_RED, size);
    } else {
      DSPSYM(p, {da.DX.back()}, {da.DY.back()}, C_RED, size);
      return;
    }
  }
  if (mode == 1) return;
  // second pass: the rejected spots get an x-shaped cross too; they are in
  // the drawn list once, from the first pass
  std::vector<int> rx, ry;
  // Runs over the drawn list rather than the spot list, so the pixel positions are ready and spots
  // outside the image are already gone.
  for (int j = 0; j < da.nspot(); ++j)
    if (sl.I[static_cast<size_t>(da.DK[static_cast<size_t>(j)])] < 0) {
      rx.push_back(da.DX[static_cast<size_t>(j)]);
      ry.push_back(da.DY[static_cast<size_t>(j)]);
    }
  DSPXSY(p, rx, ry, C_RED, size);
}

void DSPTOG(core::Program& p, int X, int Y) {
  auto& sl = p.block<geometry::SpotCom>();
  const auto& da = p.block<DisplayArrays>();
  const int size = p.block<DisplayState>().base_size();
  for (int j = 0; j < da.nspot(); ++j) {
    const auto jj = static_cast<size_t>(j);
    if (std::abs(da.DX[jj] - X) > 4 || std::abs(da.DY[jj] - Y) > 4) continue;
    DSPXSY(p, {da.DX[jj]}, {da.DY[jj]}, C_RED, size);
    const int k = da.DK[jj];
    if (k >= 1 && k <= geometry::NSPOTS) sl.I[static_cast<size_t>(k)] = -sl.I[static_cast<size_t>(k)];
    return;
  }
}

void DSPEDH(core::Program& p, bool show) {
  // Done before the test of show, so it happens even when the help is not wanted.
  flush_events();
  if (!show) return;
  VQZCIO(p, 0, 52, 16, 200, 200);
  for (const char* l : {"Clicking on a spot in the displayed spot list will",
                        "result in the intensity for that spot being set to",
                        "the negative of its current value. Negative",
                        "intensities will be rejected by the THRESHOLD",
                        "set in REFIX. Note then clicking on a rejected",
                        "spot will make its intensity positive again.",
                        "Hit the \"End edit\" menu item to finish the edit"})
    VQZTXT(p, std::string(" ") + l, 2);
}

void DSPEDS(core::Program& p) {
  if (popup_two(p, "Do you want to save the edited spot list ?", " ", "Yes", "No") == 1) {
    int istat = 0;
    autoindex::WRSPOTS(p, istat);
  }
}

void DSPSAV(core::Program& p, bool keep_name) {
  auto& sl = p.block<geometry::SpotCom>();
  auto& spot = p.block<geometry::SpotSearchSettings>();
  // Comes round again only when the file cannot be opened and the user chooses to retry; with
  // keep_name the same name is then tried without a prompt.
  for (;;) {
    const std::string prompt = "Saving spots, filename (" + std::string(trimmed(sl.NAME)) + "): ";
    if (!keep_name) {
      std::string reply;
      VQZDLG(p, prompt, 400, 400, reply);
      // A blank reply keeps the name shown in the prompt.
      if (!trimmed(reply).empty()) sl.NAME = std::string(trimmed(reply));
    }
    // Opening the stream empties an existing file of that name, before WRSPOTS has written
    // anything.
    std::ofstream out(std::string(trimmed(sl.NAME)));
    if (!out) {
      if (popup_two(p, "Cannot open file", "", "Try again", "Abort") == 1) continue;
      return;
    }
    // SPTNEW is forced on only for a save under the kept name, then put back so that the user's
    // setting outlives the call.
    const bool formatted = spot.SPTNEW;
    if (keep_name) spot.SPTNEW = true;
    int istat = 1;
    autoindex::WRSPOTS(p, istat, &out);
    spot.SPTNEW = formatted;
    return;
  }
}

int DSPSEL(core::Program& p, std::string& answer) {
  const auto& sl = p.block<geometry::SpotCom>();
  const auto& slots = p.block<SlotState>();
  auto line = [&](const std::string& t) { VQZTXT(p, " " + t, 2); };
  VQZCIO(p, 0, 80, 19, 200, 200);
  line("This allows selection of images for autoindexing");
  const int nslot = std::clamp(slots.NSLOTS, 0, geometry::MAXSPTIMG);
  int processed = 0;
  std::string list;
  for (int s = 1; s <= nslot; ++s) {
    const auto ss = static_cast<size_t>(s);
    // Both limits are included, so 41 to 44 counts as 4 spots; an unset or reversed range counts
    // as none.
    const int n = (sl.FIRST[ss] >= 1 && sl.FIRST[ss] <= sl.LAST[ss]) ? sl.LAST[ss] - sl.FIRST[ss] + 1 : 0;
    line(core::strf("Slot%3d  image number%4d   number of spots%5d", s, sl.NUMBER[ss], n));
    if (slots.HASSPOTS[ss]) {
      ++processed;
      const std::string e = std::to_string(s);
      const std::string next = list.empty() ? e : list + "," + e;
      // A number that would take the list past 80 characters is left out of the text but still
      // counted in processed.
      if (next.size() <= 80) list = next;
    }
  }
  line(core::strf("A total of%3d images have been read of which%3d have been processed", nslot,
                  processed));
  if (processed > 0) {
    line("The slot numbers of processed images are:");
    line(list);
  }
  line("Give the slot (NOT image) numbers to be selected (default use all images)");
  VQZRDS(p, answer);
  VQZCIO(p, 1, 0, 0, 0, 0);
  return processed;
}

std::vector<std::string> dspfsh_lines(core::Program& p) {
  const auto& spot = p.block<geometry::SpotSearchSettings>();
  // the background strip runs along X in Y-offset mode, else along Y
  const bool along_x = spot.YOFFSW;
  // The words change places with the strip direction. For a strip along X the text offers Yoffset
  // to move it and Xoffset to switch to a strip along Y.
  const char* v[4] = {"Yoffset", "Y", "X", "Xoffset"};
  if (!along_x) {
    v[0] = "Xoffset";
    v[1] = "X";
    v[2] = "Y";
    v[3] = "Yoffset";
  }
  const std::string a = v[0], b = v[1], c = v[2], d = v[3];
  return {"Find spots for autoindexing. Parameters determining",
          "the spot finding are listed under *SPOT SEARCH* ",
          "in the \"processing params\" menu. Pixels with values",
          "greater than \"Threshold\" sds above background are ",
          "considered to belong to spots. The program will set ",
          "a suitable threshold automatically, but for ",
          "\"difficult\" images it can be set manually. ",
          "The spot search will be between Rmin and Rmax mm of",
          " the direct beam position.",
          "The median spot size (in X and Y) will be determined",
          "and Xmin,Xmax,Ymin,Ymax are the limits on the spot",
          "sizes as a function of this median size. Reduce ",
          "the max values if spots are not well resolved.",
          "\"Min no of pix\" is the minimum number of pixels in",
          "in a spot. Use the \"Min I/sig(I)\" parameter to test",
          "the effect of changing the intensity threshold ",
          "applied in the actual autoindexing.",
          "",
          "A radial background will be determined within the ",
          "area outlined in red. You should ensure that this",
          "strip does not include the backstop shadow. If it",
          "does, use the " + a + " parameter to move it.",
          "",
          "The length of the strip is determined by Rmin,Rmax.",
          "To determine the background on the other side of ",
          "the direct beam, negate the sign of Rmin or Rmax.",
          "",
          "To determine the background along " + b + " rather than " + c,
          "enter any value (including zero) for " + d};
}

void DSPFSH(core::Program& p, bool show, std::string& answer, bool& window_open) {
  // With show false, answer and window_open keep the caller's values.
  if (!show) return;
  VQZCIO(p, 0, 56, 50, 200, 200);
  window_open = true;
  p.msgs.clear();
  const auto lines = dspfsh_lines(p);
  for (size_t i = 0; i < lines.size() && i < static_cast<size_t>(core::NMSGLINES); ++i) {
    std::string& m = p.msgs.line[i + 1];
    m.assign(core::MSGLINELEN, ' ');
    const std::string t = " " + lines[i];
    if (!lines[i].empty()) m.replace(0, std::min(t.size(), m.size()), t, 0, std::min(t.size(), m.size()));
  }
  core::FLUSHMSG(p, true);
  VQZTXT(p, "Do you wish to continue ? (Y):", 1);
  VQZRDS(p, answer);
}

void DSPSTRIP(core::Program& p) {
  const auto& spot = p.block<geometry::SpotSearchSettings>();
  const auto& d = p.block<geometry::DetPar>();
  const float pix = p.block<geometry::ScanPar>().PIXEL;
  // The centre is cut to a whole pixel, while the radii and offsets are rounded.
  const int xc = static_cast<int>(0.01 * d.XCEN / pix), yc = static_cast<int>(0.01 * d.YCEN / pix);
  const int rmin = nint(spot.RMIN / pix), rmax = nint(spot.RMAX / pix);
  const int ox = nint(spot.XOFFSET / pix), oy = nint(spot.YOFFSET / pix);
  int x1, x2, y1, y2;
  // The strip reaches from RMIN to RMAX along its own axis and spans 51 pixels across it: yc = 600
  // with no offset gives 575 to 626. Negative radii put it on the other side of the centre.
  if (spot.YOFFSW) {  // along X
    x1 = xc + rmin;
    x2 = xc + rmax;
    y1 = yc - 25 + oy;
    y2 = y1 + 51;
  } else {
    x1 = xc - 25 + ox;
    x2 = x1 + 51;
    y1 = yc + rmin;
    y2 = yc + rmax;
  }
  // Each side starts where the one before ended, so the four vectors close the rectangle.
  const int sides[4][4] = {{x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
  if (!image_shown(p)) return;
  std::ostream& out = p.units.stdout_ != nullptr ? *p.units.stdout_ : std::cout;
  for (const auto& s : sides) {
    const int st = qmv::qmv_image_vect(H_IMAGE, B_VECTORS, s[0], s[1], s[2], s[3], C_RED, 2, 0);
    // An error is reported for its own side only, and the remaining sides are still drawn.
    if (st != 0) out << " qmvf_image_vect error " << st << '\n';
  }
}

}  // namespace rav::display
