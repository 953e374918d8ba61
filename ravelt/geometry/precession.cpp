/*
 * Runs the precession-photograph side of a generate file: starts a run from its header, loads a
 * pack's reflections into the reflection list, and writes measured intensities back into the same
 * records. PSTART must come first, as it sets the first pack's record, the raster and the film
 * scale. PFINDPACK then reads the pack at IPACKREC and leaves IPACKHEAD and NREF, which
 * read_previous_film and PWRGEN use to find the same records again. All state passes through the
 * blocks of Program, so a change to one of these fields in between changes where later reads and
 * writes land.
 */
#include "precession.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "filmpos.hpp"
#include "generate.hpp"
#include "genfile.hpp"
#include "integration_settings.hpp"
#include "limits.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "reflist.hpp"

namespace rav::geometry {

using rav::core::strf;

namespace {

// Takes its argument by value, so the caller's string keeps its padding; leading blanks stay, and
// a string of blanks comes back empty.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// 16-bit word w (from 1) of a film-layout record.
std::int16_t word(const GenRecord& r, int w) { return r.w16(2 * (w - 1)); }
// Narrows without a range check, so intensities and SDs go through clamp16 first.
void set_word(GenRecord& r, int w, int v) { r.set16(2 * (w - 1), static_cast<std::int16_t>(v)); }
// A 32-bit value stored in a 16-bit word: clamped, not wrapped.
int clamp16(long v) { return static_cast<int>(std::clamp<long>(v, -32767, 32767)); }

// Reads the header, changes words 53 to 57 and writes it back, so its other words survive. PSTART
// takes the raster from the same five words. The caller clears CHANGED.
void write_raster(rav::core::Program& p, GenFile& gf, BoxSettings& bx) {
  RunHeader h;
  read_run_header(p, gf, h);
  for (int k = 0; k < 5; ++k) h.set_i(53 + k, bx.word(k));
  write_run_header(p, gf, h);
}

}  // namespace

// Forwards to FILMPOS with nothing added, so precession positions follow whatever film model
// FilmCon and DetPar hold.
void PRECTOSCAN(const FilmCon& f, const DetPar& d, float& xs, float& ys, float x, float y) {
  FILMPOS(f, d, xs, ys, x, y);
}

// Chooses D1 and D2 so that their product with the combined scale is 1: with SCALE1 = SCALE2 = 1
// the scale is 0.1 and both become 10. A zero scale also gives 10, which avoids the division.
// PFINDPACK calls this for a pack header whose D1 and D2 are both zero.
void identity_film_model(FilmCon& f) {
  const float scale = f.SCALE1 * 0.1f * f.SCALE2;
  f.D1 = f.D2 = scale != 0.0f ? 1.0f / scale : 10.0f;
  f.A1 = 90.0f;
  f.A2 = 0.0f;
}

// Opens the generate file, checks that it is a precession one, settles the raster with the user
// and reads the film constants. The order matters: XTOFD comes from the run header and is needed
// for FILMSCALE further down, and the raster must be loaded before it can be edited. Failures end
// in STOPRUN after a message.
void PSTART(rav::core::Program& p, const std::string& name, std::string& title,
            std::string& ident) {
  auto& u = p.units;
  GenFile& gf = p.block<GenFile>();
  GenPar& g = p.block<GenPar>();
  auto& bx = p.block<IntegrationSettings>().raster;
  FilmCon& f = p.block<FilmCon>();
  PrecessionFilm& pf = p.block<PrecessionFilm>();
  ScanPar& s = p.block<ScanPar>();
  DetPar& d = p.block<DetPar>();
  const bool debug = u.debug(DEBUG_PSTART);
  // step 1
  if (!gf.open(name, false)) {
    u.msg("");
    u.msg(" ***** FATAL ERROR *****");
    u.msg(" Cannot open the generate file " + name);
    rav::core::STOPRUN(p);
  }
  u.GENHANDLE = 1;
  RunHeader h;
  read_run_header(p, gf, h);
  g.IPACKREC = GENFIRSTPACK;
  title = h.text(0, 80);
  ident = h.text(20, 8);
  // The caller gets exactly 40 characters, blank padded, although 8 are asked of the header.
  ident.resize(40, ' ');
  u.msg(" Title from GENERATE FILE");
  u.msg(" " + trimmed(title));
  u.msg(" Crystal IDENTIFIER: " + trimmed(ident));
  // step 2
  f.XTOFD = pf.PCTOFD = h.r(34);
  g.NPACKS = h.i(40);
  p.block<IntegrationSettings>().MINT = h.i(41);
  // A raster already changed in this run outranks the header's, so it is not overwritten here.
  // CHANGED stays set until the new values have been written to the file.
  if (!bx.CHANGED)
    for (int k = 0; k < 5; ++k) bx.word(k) = h.i(53 + k);
  const float unit = static_cast<float>(h.i(58));
  p.block<RotPar>().WAVELENGTH = h.r(62);
  // Word 72 must be 1 for a precession file; PRECMODE is set after this test and later sends
  // write_pack_back to PWRGEN.
  if (h.i(72) != 1) {
    u.msg("");
    u.msg("");
    u.msg(" ***** FATAL ERROR *****");
    u.msg(" The GENERATE File is not for PRECESSION PHOTOGRAPHS");
    u.msg(" The file must be created using program TOLMEC");
    rav::core::STOPRUN(p);
  }
  g.PRECMODE = true;
  // step 3
  u.msg(strf(" Scanner unit:%6d  MICRONS", static_cast<int>(std::lround(unit))));
  // The unit is in microns and PIXEL in millimetres: a unit of 50 gives PIXEL 0.05 and FACT 0.4 /
  // 2 = 0.2. A zero or negative unit gives FACT 0.
  s.PIXEL = unit / 1000.0f;
  s.FACT = unit > 0.0f ? 0.4f / (unit / 25.0f) : 0.0f;
  // step 4
  if (debug) {
    u.msg(strf(" In PSTART NPACKS=%5d  XTOFD=%10.1f  MINT=%6d  RAST=%8.4f", g.NPACKS, f.XTOFD,
               p.block<IntegrationSettings>().MINT, s.PIXEL));
    u.msg(strf(" RASTER%5d%5d%5d%5d%5d", bx.NXS, bx.NYS, bx.NC, bx.NRX,
               bx.NRY));
    u.msg(strf(" PCTOFD%10.1f XLAMBDA=%8.4f H1,K1,L1%4d%4d%4d  H2,K2,L2%4d%4d%4d", pf.PCTOFD,
               h.r(62), h.i(73), h.i(74), h.i(75), h.i(76), h.i(77), h.i(78)));
  }
  // step 5: raster edit
  const auto& hooks = p.block<PrecessionHooks>();
  // Each pass makes the values valid, shows them and reads a line of changes, so an edit is
  // checked again before it is accepted. The loop ends at a line without changes, at the end of
  // input, or after one pass when not online.
  for (;;) {
    // Integer division makes the box sides odd, so the box has a central pixel: 10 becomes 11, and
    // 11 stays 11.
    bx.NXS = 2 * (bx.NXS / 2) + 1;
    bx.NYS = 2 * (bx.NYS / 2) + 1;
    if (hooks.raster_check != nullptr) hooks.raster_check(p);
    u.msg("  NXS  NYS   NC  NRX  NRY ");
    if (!u.ONLINE || u.in == nullptr) break;
    u.term_text("\a");
    u.term_line(strf("%5d%5d%5d%5d%5d ? (I5 Input to modify, to get 0 enter 99)", bx.NXS,
                     bx.NYS, bx.NC, bx.NRX, bx.NRY));
    std::string line;
    if (!std::getline(*u.in, line)) break;
    // Padding to 25 characters keeps substr within the line and makes missing fields blank, which
    // atoi reads as 0.
    line.resize(25, ' ');
    bool changed = false;
    for (int k = 0; k < 5; ++k) {
      const int v = std::atoi(line.substr(static_cast<size_t>(5 * k), 5).c_str());
      // Zero or blank means leave this value alone, which is why a real zero is entered as 99.
      // Fields 11, blank and 99 set NXS to 11, leave NYS and set NC to 0.
      if (v == 0) continue;
      bx.word(k) = v == 99 ? 0 : v;
      changed = true;
    }
    if (!changed) break;
    bx.CHANGED = true;
  }
  // step 6
  if (u.ONLINE && bx.CHANGED) {
    // Saves the edit at once in an online run. Otherwise CHANGED stays set, and PWRGEN writes the
    // raster with the next pack.
    write_raster(p, gf, bx);
    bx.CHANGED = false;
  }
  // step 7: the film constants file
  const char* env = std::getenv("PRAVELTDAT");
  // The environment variable gives the path; without it, a file with the variable's own name is
  // looked for in the working directory.
  const std::string cname = env != nullptr ? env : "PRAVELTDAT";
  std::ifstream in(cname);
  if (!in) {
    u.msg("");
    u.msg("");
    u.msg(" **** ERROR ****");
    u.msg(" RAVELT Constants file does not exist: " + cname);
    rav::core::STOPRUN(p);
  }
  // step 8
  std::string ctitle;
  // The title must be taken as a whole line before the numbers, since the formatted reads below
  // would stop at its first word. The seven numbers may be spread over several lines.
  std::getline(in, ctitle);
  if (ctitle.size() > 80) ctitle.resize(80);
  u.msg("");
  u.msg(" Title from RAVELT Constants file ");
  u.msg(" " + trimmed(ctitle));
  // step 9
  float k5 = 0, base = 0, gran = 0, nonlin = 0, n1od = 0;
  int width = 0, stripe = 0;
  if (!(in >> k5 >> base >> gran >> nonlin >> n1od >> width >> stripe)) {
    u.msg(" ***** FATAL ERROR *****");
    u.msg(" Cannot read the film constants and image size from the RAVELT Constants file " + cname);
    rav::core::STOPRUN(p);
  }
  pf.FILMK5 = k5 * 50.0f;
  pf.BASEOD = base;
  pf.GRANULARITY = gran;
  pf.NONLIN = nonlin;
  pf.N1OD = n1od;
  u.msg("");
  u.msg("           Film characteristics");
  u.msg(strf(" BASE O.D.=%6.2f GRANULARITY=%6.1f Non-linearity Factor=%6.2f N1OD=%8.1f", base, gran,
             nonlin, n1od));
  // step 10
  pf.FILMSCALE = f.XTOFD != 0.0f ? 1.0f / (f.XTOFD * 5729.5776f) : 0.0f;
  // step 11
  s.NREC = width;
  s.IYLEN = stripe;
  // A factor of 1 with cosine 1 and sine 0 leaves film coordinates unscaled and unrotated by these
  // terms.
  d.XTOFRA = 1.0f;
  d.COSOM = 1.0f;
  d.SINOM = 0.0f;
  g.RECFIRST = 1;
  g.RECLAST = width;
  // step 12
  u.msg(strf(" Width of film scanned (PIXELS)%8d", width));
  u.msg(strf(" Length of each stripe (PIXELS)%8d", stripe));
  // step 13
  if (stripe > 8000) {
    u.msg("");
    u.msg("");
    u.msg(" Stripes are too long to store, need to change size of array IJBA in /PEL/ ");
    rav::core::STOPRUN(p);
  }
  if (width > 8000) {
    u.msg(" Width of image is too large to work with image in core");
    u.msg(
        strf(" Either use Keyword \"NOCORE\" or recompile with PARAMETER \"IXWDTH\" ge %d", width));
    rav::core::STOPRUN(p);
  }
}

// Reads the one pack header at IPACKREC and does not search further. If its number is not
// `wanted`, `wanted` returns as -1; if the previous film has no intensity above MINT, it returns
// as -2, unless `quiet` is set. Both cases end in rewind_packs, whereas success returns early with
// IPACKREC just past the pack. The film constants are replaced before the number is compared.
void PFINDPACK(rav::core::Program& p, int& wanted, int nofid, int& nfgen, int& counter, int quiet,
               int constants) {
  auto& u = p.units;
  GenFile& gf = p.block<GenFile>();
  GenPar& g = p.block<GenPar>();
  FilmCon& f = p.block<FilmCon>();
  PrecessionFilm& pf = p.block<PrecessionFilm>();
  DetPar& d = p.block<DetPar>();
  RefList& L = p.block<RefList>();
  const bool debug = u.debug(DEBUG_PSTART);
  // step 1
  PackHeader h;
  read_pack_header(p, gf, g.IPACKREC, h);
  g.IPACKHEAD = g.IPACKREC;
  // The header takes 5 records, with the reflections directly after it. A header at record 10 with
  // 3 reflections has them at 15 to 17, and IPACKREC ends at 18.
  g.IPACKREC += 5;
  // step 2
  const int id = h.i(0), tospt = h.i(2);
  nfgen = h.i(5);
  f.D1 = h.r(18);
  f.D2 = h.r(19);
  pf.PACKPHI = h.r(20);
  pf.PACKPSI = h.r(21);
  // the film model of the pack: skew PHI and rotation PSI with the scale
  // constants; a header without them starts at the beam plus the offset
  f.A1 = pf.PACKPHI;
  f.A2 = pf.PACKPSI;
  if (f.D1 == 0.0f && f.D2 == 0.0f) {
    identity_film_model(f);
    pf.PACKPHI = f.A1;
    pf.PACKPSI = f.A2;
  }
  if (debug)
    u.msg(strf(
        " In PFINDPACK ID=%5d  TOSPT=%6d  NFGEN=%3d D1=%9.3f  D2=%9.3f  PHI=%8.3f  PSI=%8.3f  "
        "MINT=%6d",
        id, tospt, nfgen, f.D1, f.D2, pf.PACKPHI, pf.PACKPSI, p.block<IntegrationSettings>().MINT));
  // step 3
  if (!(g.STARTA && constants == 0)) {
    // Films A, B and C keep their centre and angle in words 6 to 8, 22 to 24 and 25 to 27, the
    // slots PWRGEN writes. With STARTA set and `constants` 0 this block is skipped, and the values
    // already in memory stay.
    f.CCX = {h.i(6), h.i(22), h.i(25)};
    f.CCY = {h.i(7), h.i(23), h.i(26)};
    f.CCOMEGA = {h.r(8), h.r(24), h.r(27)};
    // FILMSCALE turns the header's integers into working values; PWRGEN divides by it to store
    // them again.
    d.TILT = static_cast<float>(h.i(11)) * pf.FILMSCALE;
    d.TWIST = static_cast<float>(h.i(12)) * pf.FILMSCALE;
    pf.BULGE = static_cast<float>(h.i(13)) * pf.FILMSCALE;
    if (debug) {
      u.msg(strf(" NOFID, CCX FOR A,B,C%3d%8d%8d%8d", nofid, f.CCX[0], f.CCX[1], f.CCX[2]));
      u.msg(strf(" CCY%8d%8d%8d PSI%9.3f%9.3f%9.3f", f.CCY[0], f.CCY[1], f.CCY[2], f.CCOMEGA[0],
                 f.CCOMEGA[1], f.CCOMEGA[2]));
      u.msg(strf(" ITILT=%6d ITWIST=%6d IBULGE=%6d", h.i(11), h.i(12), h.i(13)));
    }
  }
  // step 4
  ++counter;
  if (id == wanted) {
    // step 5.1: a count beyond the list or the file is fatal, naming the file
    if (tospt < 0 || tospt > NREFLS)
      u.msg(strf(" ***** PACK%5d has%7d Reflections but only %6d are allowed", wanted, tospt,
                 NREFLS));
    check_pack_count(p, g.IPACKHEAD, tospt);
    // step 5.2
    std::vector<GenRecord> recs;
    read_records(p, gf, g.IPACKREC, tospt, recs);
    bool above = false;
    const int filmpos = std::clamp(g.FILM, 1, 3);
    for (int i = 1; i <= tospt; ++i) {
      const GenRecord& r = recs[static_cast<size_t>(i - 1)];
      const auto ui = static_cast<size_t>(i);
      if (debug && i < 21) {
        std::string line = strf(" Reflection%6d%5d%5d%5d%7d%7d", i, word(r, 1), word(r, 2), word(r, 3),
                                word(r, 5), word(r, 6));
        for (int w = 7; w <= 18; ++w) line += strf("%6d", word(r, w));
        u.msg(line);
      }
      L.H[ui] = word(r, 1);
      L.K[ui] = word(r, 2);
      L.L[ui] = word(r, 3);
      const int st = word(r, 4);
      // Word 4 packs two numbers: 898 is 3 * 256 + 130, giving IR 3 and IM 130 - 128 = 2. The
      // offset lets IM be negative.
      const int cls = st / 256;
      L.IR[ui] = static_cast<std::int16_t>(cls);
      L.IM[ui] = static_cast<std::int16_t>(st - 256 * cls - 128);
      L.X[ui] = word(r, 5);
      L.Y[ui] = word(r, 6);
      L.MEASFLG[ui] = 0;
      // a film records each reflection whole, on one film
      L.PHI[ui] = L.WIDTH[ui] = 0.0f;
      L.FRAC[ui] = 1.0f;
      L.MPART[ui] = 0;
      L.MISYM[ui] = 0;
      L.INTSUM[ui] = L.INTPRF[ui] = 0;
      L.SDSUM[ui] = L.SDPRF[ui] = 0;
      if (filmpos > 1) {
        // Measurements of film 1 are in words 7 and 8 and those of film 2 in 9 and 10, so film 2
        // loads film 1's and film 3 loads film 2's.
        const int w = filmpos == 2 ? 7 : 9;
        const int inten = word(r, w), sd = word(r, w + 1);
        if (debug && i < 21)
          u.msg(strf(" Intensity and sd stored in INTG and ISDG%6d%6d", inten, sd));
        if (inten > p.block<IntegrationSettings>().MINT) above = true;
        L.INTSUM[ui] = inten;
        L.SDSUM[ui] = static_cast<std::int16_t>(sd);
      }
      if (nofid != 0) {
        // When both coordinates are zero, the second test wins and the flag is 5.
        if (word(r, 5) == 0) L.MEASFLG[ui] = 10;
        if (word(r, 6) == 0) L.MEASFLG[ui] = 5;
      }
    }
    L.NREF = tospt;
    g.TOSPT = tospt;
    // step 5.3
    g.IPACKREC += tospt;
    if (debug) {
      u.msg("");
      u.msg(strf(" In PACKFIND%6d Reflections stored for PACK%5d", tospt, wanted));
    }
    // step 5.4
    if (filmpos == 1 || above || quiet != 0) return;
    u.msg("");
    u.msg("");
    u.msg(" ***** NO Intensities on the previous film for this pack are greater then MINT *****");
    u.msg(" Consequently NO SPOTS will be found for refinement");
    u.msg(" Check that the Previous film has really been measured !!");
    wanted = -2;
  } else {
    // step 6
    u.msg("");
    u.msg("");
    u.msg("");
    u.msg(" ***** ERROR ***** ");
    u.msg(strf(" Cannot find PACK%5d In this generate file", wanted));
    wanted = -1;
  }
  // step 7
  rewind_packs(p, counter);
}

// Reloads the previous film's intensities and SDs for the pack PFINDPACK last loaded, without
// moving IPACKREC. Returns whether any intensity exceeds MINT; film 1 has no predecessor and
// returns true, while an empty list on a later film returns false.
bool read_previous_film(rav::core::Program& p) {
  const GenPar& g = p.block<GenPar>();
  const int filmpos = std::clamp(g.FILM, 1, 3);
  if (filmpos == 1) return true;
  RefList& L = p.block<RefList>();
  std::vector<GenRecord> recs;
  read_records(p, p.block<GenFile>(), g.IPACKHEAD + 5, L.NREF, recs);
  const int w = filmpos == 2 ? 7 : 9;
  const int mint = p.block<IntegrationSettings>().MINT;
  bool above = false;
  for (int i = 1; i <= L.NREF; ++i) {
    const GenRecord& r = recs[static_cast<size_t>(i - 1)];
    const auto ui = static_cast<size_t>(i);
    L.INTSUM[ui] = word(r, w);
    L.SDSUM[ui] = word(r, w + 1);
    if (L.INTSUM[ui] > mint) above = true;
  }
  return above;
}

void write_pack_back(rav::core::Program& p, int mode, bool profile, bool addpart) {
  // Precession packs store profile intensities only when profile fitting is on as well, and
  // `addpart` has no effect on them.
  if (p.block<GenPar>().PRECMODE)
    PWRGEN(p, mode, profile && p.block<IntegrationSettings>().profile.PROFFIT);
  else
    WRGEN(p, mode, profile, addpart);
}

// Mode 0 writes the header and the reflections, 1 the header alone, 2 the reflections alone. In
// modes 0 and 1 the header is written for film 1 only; -1 and values above 2 act as 0 and 1 but
// write it for any film. Whichever mode is used, IPACKREC ends just past the pack.
void PWRGEN(rav::core::Program& p, int mode, bool profile) {
  auto& u = p.units;
  GenFile& gf = p.block<GenFile>();
  GenPar& g = p.block<GenPar>();
  auto& bx = p.block<IntegrationSettings>().raster;
  const FilmCon& f = p.block<FilmCon>();
  const PrecessionFilm& pf = p.block<PrecessionFilm>();
  const DetPar& d = p.block<DetPar>();
  const RefList& L = p.block<RefList>();
  const bool debug = u.debug(DEBUG_PWRGEN);
  const int filmpos = std::clamp(g.FILM, 1, 3);
  // step 1
  int slot = 6;
  bool any_position = false;
  if (mode > 2 || mode == -1) {
    slot = filmpos == 1 ? 6 : (filmpos == 2 ? 22 : 25);
    any_position = true;
    mode = mode > 2 ? 1 : 0;
  }
  // step 2
  if (bx.CHANGED) {
    if (debug) {
      u.term_line("");
      u.term_line(strf(" PWRGEN, Writing back new Raster Params%5d%5d%5d%5d%5d", bx.NXS,
                       bx.NYS, bx.NC, bx.NRX, bx.NRY));
    }
    write_raster(p, gf, bx);
    bx.CHANGED = false;
  }
  // step 3
  if (mode != 2 && (filmpos == 1 || any_position)) {
    if (debug) {
      u.term_line(strf(" Current IPACKREC %6d IPACKHEAD%6d", g.IPACKREC, g.IPACKHEAD));
      u.term_line(strf(" In PWRGEN, Writing Pack Header back to record%6d", g.IPACKHEAD));
    }
    PackHeader h;
    // The header is read first so that words not set here, such as the other films' centres, keep
    // their values.
    read_pack_header(p, gf, g.IPACKHEAD, h);
    // FILMSCALE is 0 when XTOFD was 0; dividing by 1 instead avoids a division by zero.
    const float sc = pf.FILMSCALE != 0.0f ? pf.FILMSCALE : 1.0f;
    const auto fi = static_cast<size_t>(filmpos - 1);
    h.set_i(slot, f.CCX[fi]);
    h.set_i(slot + 1, f.CCY[fi]);
    h.set_r(slot + 2, f.CCOMEGA[fi]);
    // The scales, film model, tilt, twist and bulge are stored once per pack, from film 1; a later
    // film adds just its own centre and angle.
    if (filmpos == 1) {
      h.set_r(14, d.YSCALE);
      h.set_r(18, f.D1);
      h.set_r(19, f.D2);
      // the film model as FIDREF left it
      h.set_r(20, f.A1);
      h.set_r(21, f.A2);
      h.set_i(11, static_cast<std::int32_t>(d.TILT / sc));
      h.set_i(12, static_cast<std::int32_t>(d.TWIST / sc));
      h.set_i(13, static_cast<std::int32_t>(pf.BULGE / sc));
    }
    write_pack_header(p, gf, g.IPACKHEAD, h);
  }
  // step 4
  g.IPACKREC = g.IPACKHEAD + 5;
  const int n = L.NREF;
  // step 5
  if (mode == 1) {
    g.IPACKREC += n;
    gen_seek(p, gf, g.IPACKREC);
    return;
  }
  // step 6
  std::vector<GenRecord> recs;
  // Reading the records back keeps the indices, the positions and the results of earlier films,
  // which are not rewritten below.
  read_records(p, gf, g.IPACKREC, n, recs);
  // Film n has its summed intensity and SD in words 2n + 5 and 2n + 6, and the profile pair in 2n
  // + 11 and 2n + 12: words 7, 8, 13 and 14 for film 1.
  const int fw = 2 * filmpos;
  for (int i = 1; i <= n; ++i) {
    GenRecord& r = recs[static_cast<size_t>(i - 1)];
    const auto ui = static_cast<size_t>(i);
    // Clearing all four words first means an unmeasured reflection, or a profile pair not wanted
    // this time, holds GENMISSING and not a value from an earlier pass.
    for (int w : {fw + 5, fw + 6, fw + 11, fw + 12}) set_word(r, w, GENMISSING);
    if (L.MEASFLG[ui] != 0) {
      set_word(r, fw + 5, clamp16(L.INTSUM[ui]));
      set_word(r, fw + 6, clamp16(L.SDSUM[ui]));
      if (profile) {
        set_word(r, fw + 11, clamp16(L.INTPRF[ui]));
        set_word(r, fw + 12, clamp16(L.SDPRF[ui]));
      }
    }
    // Results of later films are cleared too, so after film 1 is written those of films 2 and 3
    // must be measured again; film 3 has none after it.
    if (filmpos < 3)
      for (int gpos = filmpos + 1; gpos <= 3; ++gpos)
        for (int w : {2 * gpos + 5, 2 * gpos + 6, 2 * gpos + 11, 2 * gpos + 12})
          set_word(r, w, GENMISSING);
    if (debug && i < 20) {
      std::string line = strf(" REFLECTION%6d FLAG%4d  DATA", i, L.MEASFLG[ui]);
      for (int w = 1; w <= 18; ++w) line += strf("%7d", word(r, w));
      u.term_line(line);
    }
  }
  write_records(p, gf, g.IPACKREC, recs);
  g.IPACKREC += n;
}

}  // namespace rav::geometry
