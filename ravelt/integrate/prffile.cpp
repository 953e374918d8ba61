/*
 * Saves the standard profiles of a forming to a numbered binary file and loads them back in place
 * of a new forming. WRPROF and RDPROF share one record order: the layout's three sizes, one block
 * for the areas as a whole, then for each box its header, its pixels and its sums. Both build the
 * file name from PROFILE and their own counter in PrfCounters, so the nth read opens the file of
 * the nth write under the same value. Data pass between the file and the program's ProfileStore
 * and VarprofState, while ProfileLayout is compared but not changed. A change to a record or its
 * order must be made in both routines.
 */
#include "prffile.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "profstore.hpp"
#include "prprof.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/temporaries.hpp"
#include "scratch.hpp"
#include "setmask.hpp"
#include "varprof.hpp"

namespace rav::integrate {

std::string profile_stem(const std::string& value) {
  // The search for the dot starts after the last slash, so "run.1/prof.a.b" gives "run.1/prof" and
  // not "run".
  const auto slash = value.find_last_of('/');
  const auto dot = value.find('.', slash == std::string::npos ? 0 : slash + 1);
  return dot == std::string::npos ? value : value.substr(0, dot);
}

std::string profile_file_base(const std::string& value) {
  std::string base = profile_stem(value.empty() ? std::string("PROFILE") : value);
  const std::size_t slash = base.find_last_of('/');
  // Upper-casing starts after the last slash, because directory names can be case sensitive. The
  // cast to unsigned char is needed as toupper is undefined for negative values.
  for (std::size_t i = slash == std::string::npos ? 0 : slash + 1; i < base.size(); ++i)
    base[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(base[i])));
  return base;
}

std::string profile_file_name(const std::string& value, int counter) {
  // "data/run.x" with counter 7 gives "data/RUN_007.PRF". Three digits are the minimum width:
  // counter 1000 is written with four.
  return profile_file_base(value) + core::strf("_%03d.PRF", counter);
}

namespace {

std::string profile_value() {
  const char* v = std::getenv("PROFILE");
  return v && *v ? std::string(v) : std::string("PROFILE");
}

#pragma pack(push, 1)
// These structs are the file's bytes, packed so that no padding enters. The arrays have 25 places,
// one per area from area 1 at index 0, and raster holds three values for each, so NPROFMAX may not
// exceed 25 without a change of format.
struct Record2 {
  std::int32_t raster[75];
  float xcg[25], ycg[25];
  float xcgcen, ycgcen;
  std::int32_t central, central_switch;
};
struct BoxRecord {
  std::int32_t k, nx, ny, nref;
  float rmsbg;
};
// rej[0] is the number of rejected pixels and rej[1] onwards their numbers, which leaves room for
// 599.
struct SumsRecord {
  std::int32_t rej[600];
  float pqsums[6];
  float pqinv[9];
  float profsums[4];
  float wprofsums[4];
};
#pragma pack(pop)

}  // namespace

// PROCESS calls this after setup_varprof, so that with variable profiles the central region and
// its switch are those of the image just formed. A failed commit leaves as InputError, which is
// not caught here.
void WRPROF(core::Program& p) {
  auto& cnt = p.block<PrfCounters>();
  const std::string name = profile_file_name(profile_value(), ++cnt.write);
  const auto& lay = p.block<ProfileLayout>();
  const auto& st = p.block<ProfileStore>();
  // written under a temporary name, renamed once complete
  core::OutputName out = core::output_name(name);
  // The destructor runs on each way out, an exception included. As f is declared later it is
  // destroyed first, so the output is discarded after the file object has gone.
  struct Discard {
    core::OutputName& o;
    ~Discard() { core::discard_output(o); }
  } discard{out};
  ScratchFile f;
  f.open_path(out.writing);
  const std::int32_t r1[3] = {lay.NPBOX, lay.NXLINES, lay.NYLINES};
  f.write(r1, sizeof r1);
  auto r2 = std::make_unique<Record2>();
  *r2 = Record2{};
  // The loop covers all NPROFMAX places and not just the NPBOX in use, which keeps the record one
  // fixed size.
  for (int k = 1; k <= NPROFMAX; ++k) {
    const auto& A = st.area[static_cast<std::size_t>(k)];
    r2->raster[3 * (k - 1)] = A.optNC;
    r2->raster[3 * (k - 1) + 1] = A.optNRX;
    r2->raster[3 * (k - 1) + 2] = A.optNRY;
  }
  // the centres of gravity of the variable profiles, the central region and area
  const auto& vs = p.block<VarprofState>();
  for (int k = 1; k <= NPROFMAX; ++k) {
    r2->xcg[k - 1] = vs.XCG[static_cast<std::size_t>(k)];
    r2->ycg[k - 1] = vs.YCG[static_cast<std::size_t>(k)];
  }
  r2->xcgcen = vs.XCGCEN;
  r2->ycgcen = vs.YCGCEN;
  r2->central = st.central;
  r2->central_switch = vs.central_switch ? 1 : 0;
  f.write(r2.get(), sizeof *r2);
  auto sr = std::make_unique<SumsRecord>();
  for (int k = 1; k <= lay.NPBOX; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    const auto& A = st.area[kk];
    const BoxRecord br{k, lay.NX[kk], lay.NY[kk], A.NREF, A.rmsbg};
    f.write(&br, sizeof br);
    // The pixel block varies in length with the box, so the reader needs the header before it to
    // find the sums that follow.
    f.write(A.prof.data(), static_cast<std::size_t>(lay.NX[kk] * lay.NY[kk]) * sizeof(int));
    *sr = SumsRecord{};
    // The count is held to 0-599: a negative one is stored as 0, and of 650 pixels the first 599
    // are kept.
    const int nrej = std::min(std::max(0, A.rej.count()), 599);
    sr->rej[0] = nrej;
    for (int i = 1; i <= nrej; ++i) sr->rej[i] = A.rej[i];
    std::copy(A.pqsums.begin(), A.pqsums.end(), sr->pqsums);
    std::copy(A.pqinv.begin(), A.pqinv.end(), sr->pqinv);
    std::copy(A.PROFSUMS.begin(), A.PROFSUMS.end(), sr->profsums);
    std::copy(A.WPROFSUMS.begin(), A.WPROFSUMS.end(), sr->wprofsums);
    f.write(sr.get(), sizeof *sr);
  }
  // Finishing comes before the commit, so the final name is given to a completed file.
  f.finish();
  if (std::string why; !core::commit_output(out, why)) throw core::InputError(name, why);
  const std::string line = core::strf("%3d Profiles written to file ", lay.NPBOX) + name;
  p.units.msg(line);
  p.units.brief_line(line);
}

void RDPROF(core::Program& p) {
  auto& u = p.units;
  auto& cnt = p.block<PrfCounters>();
  const std::string name = profile_file_name(profile_value(), ++cnt.read);
  auto& lay = p.block<ProfileLayout>();
  auto& st = p.block<ProfileStore>();
  auto& set = p.block<geometry::IntegrationSettings>();
  ScratchFile f;
  try {
    f.open_existing(name);
    std::int32_t r1[3];
    f.read(r1, sizeof r1);
    // The layout is checked first because NPBOX sets how many boxes are read below.
    if (r1[0] != lay.NPBOX || r1[1] != lay.NXLINES || r1[2] != lay.NYLINES) {
      u.msg(" *** FATAL ERROR ***");
      u.msg(" The number of standard profiles, or the number of bins in the");
      u.msg(" X and Y directions specified for processing the current images differs from that");
      u.msg("  used when forming the profiles being read from the input file");
      u.msgf(" For current images, the numbers are%4d%4d%4d", lay.NPBOX, lay.NXLINES, lay.NYLINES);
      u.msgf(" For the profiles in the file they are%4d%4d%4d", r1[0], r1[1], r1[2]);
      u.msg(" You must change the binning for the current images (given on the PROFILE keyword)");
      u.msg(" so that it matches that used when generating the saved profiles");
      u.msg(" being read");
      core::STOPRUN(p);
    }
    const std::string line =
        core::strf("%3d Profiles for the integration pass will be read from file:", lay.NPBOX);
    u.msg(line);
    u.msg(" " + name);
    u.brief_line(line);
    u.brief_line(" " + name);
    auto r2 = std::make_unique<Record2>();
    f.read(r2.get(), sizeof *r2);
    // 0 is allowed: it means that the direct beam lies in no area.
    if (r2->central < 0 || r2->central > lay.NPBOX) throw core::InputError(name, "central area out of range");
    for (int k = 0; k < NPROFMAX; ++k)
      if (!std::isfinite(r2->xcg[k]) || !std::isfinite(r2->ycg[k])) throw core::InputError(name, "centre of gravity not a number");
    if (!std::isfinite(r2->xcgcen) || !std::isfinite(r2->ycgcen)) throw core::InputError(name, "central region not a number");
    st.central = r2->central;
    auto& vs = p.block<VarprofState>();
    for (int k = 1; k <= NPROFMAX; ++k) {
      vs.XCG[static_cast<std::size_t>(k)] = r2->xcg[k - 1];
      vs.YCG[static_cast<std::size_t>(k)] = r2->ycg[k - 1];
    }
    vs.XCGCEN = r2->xcgcen;
    vs.YCGCEN = r2->ycgcen;
    vs.central = r2->central;
    vs.central_switch = r2->central_switch != 0;
    // Tells setup_varprof to keep these centres and the central area instead of working them out
    // from the image; the next forming clears it in store_centres.
    vs.cg_read = true;
    auto sr = std::make_unique<SumsRecord>();
    for (int k = 1; k <= lay.NPBOX; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      auto& A = st.area[kk];
      BoxRecord br{};
      f.read(&br, sizeof br);
      if (br.nx != lay.NX[kk] || br.ny != lay.NY[kk]) {
        u.msg(" *** FATAL ERROR ***");
        u.msgf(" For profile number%4d the measurement box size calculated for the", k);
        u.msg(" current image does not match that in the file containing the saved profiles");
        u.msgf(" Box size for current image is%4d%4d that read from file is%4d%4d", lay.NX[kk], lay.NY[kk], br.nx,
               br.ny);
        u.msg(" Check that all processing parameters are the same for current images and those used to generate");
        u.msg(" the saved profiles (RASTER, THICKNESS, resolution limits etc)");
        core::STOPRUN(p);
      }
      // The count is bounded before the pixels are read straight into the area's array.
      if (br.nx * br.ny < 0 || br.nx * br.ny > MAXBOX)
        throw core::InputError(name, "box too large");
      f.read(A.prof.data(), static_cast<std::size_t>(br.nx * br.ny) * sizeof(int));
      f.read(sr.get(), sizeof *sr);
      const int nrej = sr->rej[0];
      if (nrej < 0 || nrej > 599) throw core::InputError(name, "rejected-pixel list out of range");
      A.rej[0] = nrej;
      for (int i = 1; i <= nrej; ++i) {
        // Pixel numbers start at 1: a 21 by 21 box allows 1 to 441. The integration clears
        // mask[number - 1], so a number outside the range would write beyond the box.
        if (sr->rej[i] < 1 || sr->rej[i] > br.nx * br.ny)
          throw core::InputError(name, "pixel out of the box");
        A.rej[i] = sr->rej[i];
      }
      std::copy(sr->pqsums, sr->pqsums + 6, A.pqsums.begin());
      std::copy(sr->pqinv, sr->pqinv + 9, A.pqinv.begin());
      std::copy(sr->profsums, sr->profsums + 4, A.PROFSUMS.begin());
      std::copy(sr->wprofsums, sr->wprofsums + 4, A.WPROFSUMS.begin());
      A.optNC = r2->raster[3 * (k - 1)];
      A.optNRX = r2->raster[3 * (k - 1) + 1];
      A.optNRY = r2->raster[3 * (k - 1) + 2];
      // These three are not in the file and get neutral values.
      A.simple = false;
      A.scalefac = 1.0f;
      A.offset = 0.0f;
      // the profile factor of a genuine box
      geometry::Raster r{br.nx, br.ny, set.raster.NC, set.raster.NRX, set.raster.NRY};
      // The file's optimised raster replaces the keyword's where there is one; optNC 0 means that
      // the box was not optimised.
      if (A.optNC > 0) {
        r.NC = A.optNC;
        r.NRX = A.optNRX;
        r.NRY = A.optNRY;
      }
      std::vector<int> mask;
      int npk = 0;
      // A box that is not genuine keeps an empty mask, which is why the printing below has the
      // same condition.
      if (lay.genuine[kk]) {
        mask.resize(static_cast<std::size_t>(r.npix()));
        build_mask(mask.data(), r);
        npk = nint(BOXSUMS(mask.data(), r).npeak());
        // The factor is (sum P)^2 / (NPEAK sum P^2): a flat peak gives 1, while peak pixels of 10,
        // 5, 5 and 0 give 400 / (4 x 150) = 0.67.
        A.proffac = npk > 0 && A.PROFSUMS[3] > 0
                        ? A.PROFSUMS[2] * A.PROFSUMS[2] / (A.PROFSUMS[3] * static_cast<float>(npk))
                        : 0.0f;
      }
      // step 7: the debug listing of every box read
      if (u.debug(DEBUG_PROC)) {
        u.msgf(" Profile for BOX%4d Read in", k);
        u.msgf(" Box size%4d by%4d Number of reflections%6d RMSBG=%7.2f PROFILE Factor=%7.3f", br.nx, br.ny, br.nref,
               br.rmsbg, A.proffac);
        u.msgf(" LRAS%5d%5d%5d%5d%5d  NPK%6d", r.NX, r.NY, r.NC, r.NRX, r.NRY, npk);
        u.msgf(" PROFSUMS%12.1f%12.1f%12.1f%14.1f", A.PROFSUMS[0], A.PROFSUMS[1], A.PROFSUMS[2], A.PROFSUMS[3]);
        u.msgf(" WPROFSUMS%12.1f%12.1f%12.1f%14.1f", A.WPROFSUMS[0], A.WPROFSUMS[1], A.WPROFSUMS[2],
               A.WPROFSUMS[3]);
      }
      if (lay.genuine[kk]) {
        // step 8: the profile printed (PROFILE PRINT)
        if (set.profile.PROFPRINT) {
          for (const std::string& t :
               {core::strf(" Profile for BOX%4d Box size%4d by%4d", k, br.nx, br.ny),
                core::strf(" Number of reflections in PROFILE%6d  RMSBG%7.2f PROFILE Factor %7.3f", br.nref, br.rmsbg,
                           A.proffac)}) {
            u.msg(t);
            u.brief_line(t);
          }
          PRPROF2(u, A.prof.data(), br.nx, br.ny, mask.data(), &A.rej, 1);
          if (u.BRIEFOUT) core::PAUSECR(u);
        }
      }
    }
    // Set after the last box has been read, since PROCESS takes it as leave to integrate.
    st.formed = true;
  } catch (const core::InputError&) {
    // The range checks above throw InputError too, so they also end the run here.
    u.msg(" **** FATAL ERROR *****");
    u.msg(" EOF When reading array IBOX from file " + name);
    u.brief_line(" EOF When reading array IBOX from file " + name);
    core::STOPRUN(p);
  }
}

}  // namespace rav::integrate
