/*
 * Turns a list of images into an orientation matrix without a dialog: checks that cell and
 * symmetry are known, collects spots image by image, writes them to a file and has it indexed. The
 * steps pass their data through the program's shared blocks, so order matters: each pass sets the
 * rotation range and detector centre before the search fills the next slot of SpotCom. The
 * switches and identifier altered for the loop are put back afterwards, and the request flag is
 * cleared at the end.
 */
#include "autoindex_batch.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "keyword_input.hpp"
#include "process_list.hpp"
#include "ravelt/autoindex/autoindex_request.hpp"
#include "ravelt/autoindex/indexrefix.hpp"
#include "ravelt/autoindex/refixpar.hpp"
#include "ravelt/autoindex/wrspots.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/crystal_input.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/geometry/spotsize.hpp"
#include "ravelt/geometry/spotsrch.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/openods.hpp"
#include "ravelt/images/scanner_settings.hpp"

namespace rav::control {

namespace {

// Strips blanks only, not tabs, from a copy; an all-blank field becomes empty, which the callers
// take as "not given".
std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

}  // namespace

bool batch_autoindex_requested(rav::core::Program& p) {
  if (!p.block<autoindex::AutoindexRequest>().AUTOINDEX) return false;
  // Without a terminal the keyword alone is enough; an online run also needs NODISPLAY.
  return !p.units.ONLINE || p.block<KeywordInput>().NODISPLAY;
}

void AUTOINDEX_BATCH(rav::core::Program& p) {
  using namespace rav::geometry;
  auto& u = p.units;
  auto& a = p.block<autoindex::AutoindexRequest>();
  auto& x = p.block<geometry::Crystal>();
  auto& cin = p.block<CrystalInput>();
  auto& img = p.block<rav::images::ImageState>();
  auto& pl = p.block<ProcessList>();
  auto& rot = p.block<RotPar>();
  auto& spot = p.block<SpotSearchSettings>();
  auto& sl = p.block<SpotCom>();
  auto& r = p.run;
  // 1-2: a cell (or matrix) and the symmetry are needed
  if (x.CELLSET == 0 && !x.AMATSET && x.CELL[0] <= 0.0f) {
    u.msg("");
    u.msg(" ***** ERROR *****");
    u.msg(" Must supply a unit cell (or an initial matrix)");
    rav::core::STOPRUN(p);
  }
  if (!cin.SYMMSET) {
    u.msg("");
    u.msg(" ***** ERROR *****");
    u.msg(" Must supply symmetry if autoindexing in batch mode");
    rav::core::STOPRUN(p);
  }
  // 3: the images and their rotation ranges (without an image list, each
  // listed image's own from its header, unless AUTOINDEX gave them)
  const bool listless = r.NSER == 0;
  // Image number from which the phi of the other images is counted; index 1 is the first pack.
  const int first = listless ? a.AUTOIMG[0] : pl.IMAGENUM[1];
  rot.PHIBEG = pl.PACKPHI1[1];
  rot.PHIEND = pl.PACKPHI2[1];
  if (a.NAUTO == 0) {
    a.NAUTO = 1;
    a.AUTOIMG[0] = first;
  }
  // Kept apart because the loop overwrites the range in RotPar for each image, while the indexing
  // needs the starting one.
  float phibeg = rot.PHIBEG, phiend = rot.PHIEND;
  // 5-6: what is done
  char b[256];
  u.msg("");
  if (a.NAUTO > 1) {
    u.msgf(" Autoindexing using%3d images", a.NAUTO);
    std::string line = " Image numbers: ";
    for (int i = 0; i < a.NAUTO; ++i) {
      std::snprintf(b, sizeof b, "%5d", a.AUTOIMG[static_cast<size_t>(i)]);
      line += b;
    }
    u.msg(line);
  } else {
    u.msgf(" Autoindexing image%5d", a.AUTOIMG[0]);
    u.msg(" =======================");
    u.msg("");
  }
  if (a.FIXCELL) {
    u.msg(" *** Cell parameters will NOT be refined (FIXCELL) ***");
    u.msg("");
  }
  if (!a.DISTFIXED) {
    u.msg(" *** Detector distance will be refined (UNFIXDIST) ***");
    if (!a.FIXCELL) {
      u.msg("");
      u.msg(" *** This is NOT recommended unless the cell is fixed (FIXCELL) ***");
      u.msg("");
    }
  }
  // the search radii of FIND, when not given: 0.05 and 0.45 of the image
  // extent along X when the rotation axis lies along Y, else along Y
  {
    const auto& scan = p.block<ScanPar>();
    const float w = p.block<rav::images::ScannerSettings>().OMEGA;
    const bool along_y = std::fabs(w) < 1.0f || std::fabs(w - 180.0f) < 1.0f;
    // With NREC 2000 and PIXEL 0.1 the extent is 200, giving radii of 10 and 90. Zero stands for
    // "not given", so non-zero radii are left alone.
    const float extent = (along_y ? scan.NREC : scan.IYLEN) * scan.PIXEL;
    if (spot.RMIN == 0.0f) spot.RMIN = 0.05f * extent;
    if (spot.RMAX == 0.0f) spot.RMAX = 0.45f * extent;
  }
  // the images are read one by one: no summation of partials meanwhile
  const bool sumpart = img.set.SUMPART, addpart = r.ADDPART, postref = r.POSTREF;
  img.set.SUMPART = false;
  r.ADDPART = r.POSTREF = false;
  // 7: the spot search on every image
  const std::string ident = img.set.IDENT;
  sl.clear();
  // Counts the images actually opened, so it falls behind i once one is skipped and the slots stay
  // contiguous from 1.
  int slot = 0;
  for (int i = 0; i < a.NAUTO; ++i) {
    const auto k = static_cast<size_t>(i);
    const int n = a.AUTOIMG[k];
    if (!a.AUTOPHISET[k]) {
      // Centre of the image's range, assuming equal steps from the first image: with 0 to 1 degree
      // for image 1, image 5 gets 4 * 1 + 0.5 = 4.5 and width 1.
      a.AUTOPHI[k] = (phiend - phibeg) * static_cast<float>(n - first) + 0.5f * (phibeg + phiend);
      a.AUTOWIDTH[k] = phiend - phibeg;
    }
    if (!trim(a.AUTOIDENT[k]).empty()) img.set.IDENT = trim(a.AUTOIDENT[k]);
    // A copy, because OPENODS reports failure through this argument; n keeps the image number for
    // the search and the list.
    int number = n, mode = 0;
    bool packed = img.set.PACKED, force = true;
    std::string name;
    rav::images::OPENODS(img, u, number, 1, mode, packed, name, force, 0);
    if (number < 0) continue;  // an image that cannot be had is skipped
    if (listless && !a.AUTOPHISET[k]) {
      // The header replaces the extrapolated values above: 10.0 to 10.5 gives width 0.5 and centre
      // 10.25.
      a.AUTOWIDTH[k] = static_cast<float>(img.hdr.HDRPHIEND - img.hdr.HDRPHIBEG);
      a.AUTOPHI[k] = static_cast<float>(img.hdr.HDRPHIBEG) + 0.5f * a.AUTOWIDTH[k];
    }
    rot.PHIBEG = a.AUTOPHI[k] - 0.5f * a.AUTOWIDTH[k];
    rot.PHIEND = rot.PHIBEG + a.AUTOWIDTH[k];
    // the range the indexing takes: the first pack's, else the first image's
    if (listless && i == 0) {
      phibeg = rot.PHIBEG;
      phiend = rot.PHIEND;
    }
    if (std::fabs(rot.PHIEND - rot.PHIBEG) < 0.001f) {
      u.msg("");
      u.msg(" ***** ERROR *****");
      u.msg(" Phi values have not been specified on AUTOINDEX keyword, and oscillation range");
      u.msg(" from image header is zero. Supply phi values on AUTOINDEX keyword");
      rav::core::STOPRUN(p);
    }
    // the image's detector geometry, as the per-image loop sets it
    {
      auto& dp = p.block<DetPar>();
      const auto& film = p.block<FilmCon>();
      const auto& kin = p.block<KeywordInput>();
      dp.COSOM = kin.COSROT;
      dp.SINOM = kin.SINROT;
      // Every listed image uses the first pack's beam position.
      dp.XCEN = static_cast<float>(film.CCX[0]) + 100.0f * pl.XCENPACK[1][0];
      dp.YCEN = static_cast<float>(film.CCY[0]) + 100.0f * pl.YCENPACK[1][0];
    }
    ++slot;
    sl.ISLOT = slot;
    sl.WRITE[static_cast<size_t>(slot)] = 1;
    int ierr = 0;
    // Repeats the search only while the list overflows, raising the threshold by half each time:
    // 300 becomes 450, then 675, then 1012.5, where the limit of 1000 ends the loop without
    // another search.
    for (;;) {
      int print = 1, window = 0;
      SPOTSRCH(p, spot.THRESHSET ? 0 : 10, n, print, window, ierr);
      if (ierr != -3) break;  // -3: the spot list filled up
      spot.THRESH *= 1.5f;
      u.msg("");
      u.msgf(" Threshold increased to:%8.1f", double(spot.THRESH));
      if (spot.THRESH >= 1000.0f) break;
    }
    if (ierr >= 1) {
      // A positive ierr is a radius in pixels, turned into mm by the pixel size: 120 at 0.1 prints
      // 12.0.
      u.msgf(" Too few pixels with non-zero values at radius%6.1fmm, change Rmin or Rmax",
             double(ierr * p.block<ScanPar>().PIXEL));
      rav::core::STOPRUN(p);
    }
    sl.NUMBER[static_cast<size_t>(slot)] = n;
    // Slot 1 is the first image that could be opened, not necessarily the first listed. Sizing is
    // skipped when both box and separation were given.
    if (slot == 1) {
      auto& box = p.block<rav::geometry::IntegrationSettings>().raster;
      if (!(box.RASTSET && box.separation_given())) {
        int box_given = box.RASTSET ? 1 : 0, sep_given = box.separation_given() ? 1 : 0;
        std::array<int, 5> raster{box.NXS, box.NYS, box.NC, box.NRX, box.NRY};
        auto& scan = p.block<ScanPar>();
        int sepx = box.SEPARATION[0], sepy = box.SEPARATION[1];
        SPOTSIZE(p, box_given, sep_given, raster, n, scan.MINDTX, scan.MINDTY, sepx, sepy, 0, ierr);
      }
      if (ierr != 0) rav::core::STOPRUN(p);
    }
  }
  img.set.IDENT = ident;
  // 8: the spot file
  const std::string stem = trim(ident);
  // With a blank identifier the name already in the list is kept.
  if (!stem.empty()) sl.NAME = stem + ".spt";
  spot.SPTNEW = true;  // REFIX reads the formatted form
  {
    // The enclosing block closes the stream, and so flushes it, before the indexing starts.
    std::ofstream out(sl.NAME);
    if (!out) {
      u.msg(" !!! ERROR !!! Cannot open the spot file " + sl.NAME);
      rav::core::STOPRUN(p);
    }
    // Non-zero on entry selects writing to the stream passed in, without the file-name dialog.
    int istat = 1;
    autoindex::WRSPOTS(p, istat, &out);
    if (istat != 1 || !out) {
      u.msg(" !!! ERROR !!! Cannot write the spot file " + sl.NAME);
      rav::core::STOPRUN(p);
    }
  }
  // 9: the indexing (the AUTOINDEX THRESHOLD is the I/sigma of the spots used)
  sl.ISIGMIN = a.THRESHOLDSET ? a.THRESHOLD : 20;
  // Taken before the indexing so that CELLKEEP can put the input cell back afterwards.
  const Cell saved = x.CELL;
  int jsol = 0, win = 0;
  // The loop left the last image's range here.
  rot.PHIBEG = phibeg;
  rot.PHIEND = phiend;
  autoindex::INDEXREFIX(p, jsol, win, a.FIXCELL ? 1 : 0, a.DISTFIXED ? 1 : 0);
  if (p.block<autoindex::RefixPar>().IRFXST == 1) rav::core::STOPRUN(p);
  if (cin.CELLKEEP) {
    x.CELL = saved;
    x.CELLSET = 1;
  }
  // 10: the matrix counts as given
  auto& o = p.block<Orient>();
  o.PHIX = o.PHIY = o.PHIZ = 0.0f;
  x.AMATSET = true;
  r.DISPREQ = false;
  // From here batch_autoindex_requested returns false, so the step is not asked for again unless
  // the keyword sets the flag anew.
  a.AUTOINDEX = false;
  img.set.SUMPART = sumpart;
  r.ADDPART = addpart;
  r.POSTREF = postref;
}

}  // namespace rav::control
