// The precession road of the generate file: a file made beforehand for
// precession photographs by an outside film program (run-header word 72 =
// 1), read and rewritten in the film layout (eighteen 16-bit words per
// record: h, k, l, status, X, Y, then summation I and sigma of films A, B,
// C, then profile-fitted I and sigma of films A, B, C; -9999 not measured).
#pragma once

#include <string>

#include "blocks.hpp"
#include "mmtoscan.hpp"

namespace rav::core {
struct Program;
}

namespace rav::geometry {

// Optional check of the measurement box after each raster edit of PSTART
// (the integration's mask set-up); none by default.
struct PrecessionHooks {
  void (*raster_check)(rav::core::Program&) = nullptr;
};

// The film values of the precession road (held as p.block<PrecessionFilm>()).
struct PrecessionFilm {
  float PCTOFD = 0.0f;     // film distance of the generate file (10 micrometres)
  float FILMSCALE = 0.0f;  // scale of TILT, TWIST and BULGE: 1 / (XTOFD x 5729.5776)
  float BULGE = 0.0f;      // bulge coefficient
  // PRAVELTDAT's film constants: the fifth constant (times 50), base optical
  // density, granularity, non-linearity factor, N1OD
  float FILMK5 = 0.0f, BASEOD = 0.0f, GRANULARITY = 0.0f, NONLIN = 0.0f, N1OD = 0.0f;
  float PACKPHI = 0.0f, PACKPSI = 0.0f;  // PHI and PSI of the current pack
};

// PSTART(file name, title out, identifier out): opens the existing file,
// takes its title block, lets an online user edit the raster, and reads the
// film constants file PRAVELTDAT.
void PSTART(rav::core::Program& p, const std::string& name, std::string& title, std::string& ident);
// PFINDPACK(pack wanted, no-fiducial flag, NFGEN out, pack counter, quiet,
// constants flag): reads the next pack; wanted is set to -1 when it is not
// the pack wanted, -2 when no intensity of the previous film exceeds MINT.
void PFINDPACK(rav::core::Program& p, int& wanted, int nofid, int& nfgen, int& counter, int quiet,
               int constants);
// The intensities and SDs that the film before the current one left in the
// current pack's records (IPACKHEAD; words 7, 8 after film A, 9, 10 after
// film B) into INTSUM and SDSUM of the list's NREF entries, as PFINDPACK
// takes them: a list kept since before that film was integrated gets them
// for the selective measurement of the current film. True when one of
// them is above MINT (also for film A, which has no film before it).
bool read_previous_film(rav::core::Program& p);
// PWRGEN(mode, profile): mode 0 header (first image of a pack) and records,
// 1 header only, 2 records only, 3 and more as 1 and -1 as 0 but writing the
// header for any image of the pack.
void PWRGEN(rav::core::Program& p, int mode, bool profile);

// The current pack back into the generate file on either road, in the
// modes of WRGEN and PWRGEN (0 constants and intensities, 1 constants only,
// 2 intensities only): PWRGEN for a precession photograph's pack, which
// keeps its film layout, else WRGEN.
void write_pack_back(rav::core::Program& p, int mode, bool profile, bool addpart);

// Scanner position (10 micrometres) of a precession-photograph position
// (x, y) relative to the direct beam: the film's model in the scanner
// (FILMPOS: the scale constants D1, D2, the skew A1 and rotation A2 of the
// pack, refined by FIDREF) about the beam position XCEN, YCEN.
void PRECTOSCAN(const FilmCon& f, const DetPar& d, float& xs, float& ys, float x, float y);

// The scanner position of a reflection on either road: PRECTOSCAN with the
// film model `film` of a precession photograph, MMTOSCAN without one.
inline void scan_position(const DetPar& d, const ScanCentre& c, const FilmCon* film, float& xs, float& ys,
                          float x, float y) {
  if (film != nullptr)
    PRECTOSCAN(*film, d, xs, ys, x, y);
  else
    MMTOSCAN(d, c, xs, ys, x, y);
}

// The film model that puts a position at the beam plus its offset (unit
// scales, axes at right angles, no rotation): a pack header without film
// constants starts from it.
void identity_film_model(FilmCon& f);

}  // namespace rav::geometry
