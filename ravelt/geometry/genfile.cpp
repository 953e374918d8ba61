/*
 * Keeps the generate file on disk through the CCP4 library in byte mode, with GenFile holding the
 * open handle and, for a fresh file, the temporary it may be written to. GenFile reports failures
 * by return value; the gen_ functions turn them into a stopped run, and the header and record
 * transfers are built on those. START must come first, since it creates the file, writes the run
 * header and points IPACKHEAD at the first pack. WRGEN then reads the headers back, changes some
 * words and stores the measured intensities of the pack at IPACKHEAD. The two share their state
 * through the program's blocks, and finish() decides at the end whether a temporary replaces the
 * real file.
 */
#include "genfile.hpp"

#include <ccp4/ccp4_errno.h>
#include <ccp4/library_file.h>
#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "blocks.hpp"
#include "crystal.hpp"
#include "integration_settings.hpp"
#include "limits.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "reflist.hpp"

namespace rav::geometry {

using rav::core::strf;

// The handle is closed before the temporary is discarded, so that no file is removed while still
// open here.
GenFile::~GenFile() {
  close();
  rav::core::discard_output(out_);
}

bool GenFile::open(const std::string& name, bool fresh) {
  // An object may be opened again: the earlier handle and any unfinished temporary are dropped
  // before the new name is considered.
  close();
  rav::core::discard_output(out_);
  const int flags = fresh ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDWR;
  if (fresh && through_temporary_) out_ = rav::core::output_name(name);
  f_ = CCP4::ccp4_file_open(out_.active() ? out_.writing.c_str() : name.c_str(), flags);
  if (f_ == nullptr) {
    rav::core::discard_output(out_);
    return false;
  }
  CCP4::ccp4_file_setmode(f_, 0);  // QMODE 0: every item is a byte
  // The real name is kept even while a temporary is being written, so messages show the name the
  // caller gave.
  name_ = name;
  failed_ = false;
  return true;
}

bool GenFile::open_read(const std::string& name) {
  close();
  f_ = CCP4::ccp4_file_open(name.c_str(), O_RDONLY);
  if (f_ == nullptr) return false;
  CCP4::ccp4_file_setmode(f_, 0);
  name_ = name;
  return true;
}

void GenFile::close() {
  if (f_ != nullptr) CCP4::ccp4_file_close(f_);
  f_ = nullptr;
}

bool GenFile::finish(std::string& error) {
  // The length must be taken before the close, since length() gives -1 without a handle. The run
  // header alone is 720 bytes, so a file of exactly that size holds no pack.
  const bool packs = f_ != nullptr && length() > GENTITLEBYTES;
  // A file closed earlier through close() passes as closed, but packs is then false, so its
  // temporary is discarded and not renamed.
  const bool closed = f_ == nullptr || CCP4::ccp4_file_close(f_) == 0;
  f_ = nullptr;
  if (!closed) {
    error = "cannot complete the generate file " + name_;
    rav::core::discard_output(out_);
    return false;
  }
  // Without a temporary the data already went to the real name, so there is nothing to rename or
  // remove.
  if (!out_.active()) return true;
  if (!packs || failed_) {
    // nothing predicted, or a file not written whole (a full device): an
    // earlier file of that name is worth more
    rav::core::discard_output(out_);
    return true;
  }
  return rav::core::commit_output(out_, error);
}

bool GenFile::seek_record(long r) {
  if (f_ == nullptr || r < 1) return false;
  // Record 21, the first pack header, gives (21 - 1) * 36 = 720, the byte just after the run
  // header.
  return CCP4::ccp4_file_seek(f_, (r - 1) * GENRECLEN, SEEK_SET) == 0;
}

long GenFile::read(void* buf, std::size_t n) {
  if (f_ == nullptr) return -1;
  const int got = CCP4::ccp4_file_read(f_, static_cast<uint8*>(buf), n);
  // A short count at the end of the file is passed on as it is; gen_read is where it becomes
  // fatal.
  return got < 0 ? -1 : got;
}

bool GenFile::write(const void* buf, std::size_t n) {
  if (f_ == nullptr) return false;
  const int put = CCP4::ccp4_file_write(f_, static_cast<const uint8*>(buf), n);
  // every transfer reaches the file at once, so that a full device is
  // found at the write that meets it
  CCP4::ccp4_file_flush(f_);
  // Buffered output can accept all n bytes and fail only at the flush, so the stream's error flag
  // is tested besides the count. A handle without a stream is judged by the count alone.
  const bool ok = put >= 0 && static_cast<std::size_t>(put) == n &&
                  (f_->stream == nullptr || std::ferror(f_->stream) == 0);
  // The mark stays set through later successful writes until the next open(), and makes finish()
  // discard the temporary.
  if (!ok) failed_ = true;
  return ok;
}

bool GenFile::back(std::size_t n) {
  if (f_ == nullptr) return false;
  // n is made signed before the minus sign is applied; negating the unsigned value would wrap to a
  // huge number.
  return CCP4::ccp4_file_seek(f_, -static_cast<long>(n), SEEK_CUR) == 0;
}

long GenFile::length() const { return f_ == nullptr ? -1 : CCP4::ccp4_file_length(f_); }
long GenFile::position() const { return f_ == nullptr ? -1 : CCP4::ccp4_file_tell(f_); }

namespace {

[[noreturn]] void fatal_io(rav::core::Program& p, const GenFile& f, const char* what) {
  auto& u = p.units;
  u.msg("");
  u.msg(" ***** FATAL ERROR *****");
  u.msg(strf(" Cannot %s the generate file %s", what, f.name().c_str()));
  u.brief_line(
      strf(" ***** FATAL ERROR ***** Cannot %s the generate file %s", what, f.name().c_str()));
  rav::core::STOPRUN(p);
}

}  // namespace

void gen_seek(rav::core::Program& p, GenFile& f, long record) {
  if (!f.seek_record(record)) fatal_io(p, f, "position");
}

void gen_write(rav::core::Program& p, GenFile& f, const void* buf, std::size_t n) {
  if (!f.write(buf, n)) fatal_io(p, f, "write");
}

void gen_read(rav::core::Program& p, GenFile& f, void* buf, std::size_t n) {
  const long got = f.read(buf, n);
  // A partial transfer is as fatal as a failed one. The count reported below is -1 when the read
  // failed or no file is open.
  if (got == static_cast<long>(n)) return;
  auto& u = p.units;
  u.msg("");
  u.msg(" ***** FATAL ERROR in reading GENERATE FILE *****");
  u.msg(strf(" %6ld BYTES transferred in read", got));
  u.msg(" This most commonly occurs when there are two processing jobs using");
  u.msg(" the same generate filename. Be absolutely sure to use unique filenames");
  u.msg(" for the generate file, the SPOTOD file and the COORDS file (if using SEPARATION CLOSE)");
  u.msg(" File: " + f.name());
  rav::core::STOPRUN(p);
}

void read_run_header(rav::core::Program& p, GenFile& f, RunHeader& h) {
  gen_seek(p, f, 1);
  gen_read(p, f, h.bytes.data(), GENTITLEBYTES);
}

// All 180 words are replaced, so a caller that changes a few must start from read_run_header, as
// WRGEN does.
void write_run_header(rav::core::Program& p, GenFile& f, const RunHeader& h) {
  gen_seek(p, f, 1);
  gen_write(p, f, h.bytes.data(), GENTITLEBYTES);
}

void read_pack_header(rav::core::Program& p, GenFile& f, long record, PackHeader& h) {
  gen_seek(p, f, record);
  gen_read(p, f, h.bytes.data(), GENPACKBYTES);
}

void write_pack_header(rav::core::Program& p, GenFile& f, long record, const PackHeader& h) {
  gen_seek(p, f, record);
  gen_write(p, f, h.bytes.data(), GENPACKBYTES);
}

void read_records(rav::core::Program& p, GenFile& f, long record, int n,
                  std::vector<GenRecord>& recs) {
  // A negative n counts as 0: recs is emptied and the file position is left alone.
  recs.resize(static_cast<size_t>(std::max(n, 0)));
  if (recs.empty()) return;
  gen_seek(p, f, record);
  // The bytes land directly in the vector, which works because a GenRecord is nothing but its
  // 36-byte array. Another member in it would break this transfer and the one in write_records.
  gen_read(p, f, recs.data(), recs.size() * GENRECLEN);
}

void write_records(rav::core::Program& p, GenFile& f, long record,
                   const std::vector<GenRecord>& recs) {
  if (recs.empty()) return;
  gen_seek(p, f, record);
  gen_write(p, f, recs.data(), recs.size() * GENRECLEN);
}

namespace {

// At most one turn is added or removed: 190 becomes -170, while 600 becomes 240 and is still out
// of range. Both 180 and -180 are kept.
float wrap180(float a) {
  if (a > 180.0f) return a - 360.0f;
  if (a < -180.0f) return a + 360.0f;
  return a;
}

}  // namespace

// Besides writing the header this changes the run's own settings: the wrapped PHIX, PHIY and PHIZ,
// RMIN2, FACT, the raster and, with VEE, XTOFD. Several header words are taken before the matching
// setting is altered, so the order of the steps matters.
void START(rav::core::Program& p, const std::string& name, const std::string& title,
           const std::string& ident, int& first, int& hdrmode, int npack) {
  auto& u = p.units;
  auto& gf = p.block<GenFile>();
  auto& g = p.block<GenPar>();
  auto& o = p.block<Orient>();
  auto& bx = p.block<IntegrationSettings>().raster;
  auto& s = p.block<ScanPar>();
  auto& f = p.block<FilmCon>();
  const auto& r = p.block<RotPar>();
  const auto& x = p.block<Crystal>();
  // step 1: a fresh file, so that no stale pack of an earlier run can be found
  if (!gf.open(name, true)) {
    u.msg("");
    u.msg(" ***** FATAL ERROR *****");
    u.msg(" Cannot open the generate file " + name);
    rav::core::STOPRUN(p);
  }
  u.GENHANDLE = 1;
  RunHeader h;
  // step 2
  h.set_text(0, title, 80);
  // The 80 characters of the title fill words 0 to 19 and these 8 fill words 20 and 21, so the
  // matrix starts at word 22.
  h.set_text(20, ident, 8);
  // step 3
  std::string t = title;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  u.msg(" Title for MTZ and GENERATE Files (TITLE):");
  u.msg(" " + t);
  u.msg(" Crystal identifier (IDENT): " + ident.substr(0, std::min<size_t>(ident.size(), 40)));
  // step 4
  for (int k = 0; k < 9; ++k) h.set_r(22 + k, x.AMAT[static_cast<size_t>(k)]);
  o.PHIX = wrap180(o.PHIX);
  o.PHIY = wrap180(o.PHIY);
  o.PHIZ = wrap180(o.PHIZ);
  h.set_r(31, o.PHIX);
  h.set_r(32, o.PHIY);
  h.set_r(33, o.PHIZ);
  // Taken before step 10, so with VEE the header holds the distance without the factor 0.866.
  h.set_r(34, f.XTOFD);
  h.set_r(35, s.XMIN);
  h.set_r(36, s.XMAX);
  h.set_r(37, s.YMAX);
  h.set_r(38, s.RMIN);
  s.RMIN2 = s.RMIN * s.RMIN;
  h.set_r(39, s.RMAX);
  h.set_i(40, npack);
  h.set_i(41, p.block<IntegrationSettings>().MINT);
  h.set_i(42, f.ICASS);
  h.set_i(43, s.MINDTX);
  h.set_i(44, s.MINDTY);
  // centring code and vector from the first letter of the space-group name
  int code = 0;
  std::array<int, 3> vec{1, 1, 1};
  switch (x.LATT) {
    case 'A':
      code = 2, vec = {0, 1, 1};
      break;
    case 'B':
      code = 2, vec = {1, 0, 1};
      break;
    case 'C':
      code = 2, vec = {1, 1, 0};
      break;
    case 'I':
      code = 2;
      break;
    case 'F':
      code = 4;
      break;
    case 'R':
      // An R lattice with ISYS 8 is written like a primitive one, with code 0 and vector 1 1 1.
      if (x.ISYS != 8) code = 3, vec = {-1, 1, 1};
      break;
    default:
      break;
  }
  h.set_i(45, code);
  for (int k = 0; k < 3; ++k) h.set_i(46 + k, vec[static_cast<size_t>(k)]);
  const double deg = 180.0 / (4.0 * std::atan(1.0));
  h.set_r(49, o.DSTMAX);
  // DIVH, DIVV and ETA are held in radians and stored doubled in degrees: 0.001 becomes about
  // 0.1146.
  h.set_r(50, static_cast<float>(2.0 * o.DIVH * deg));
  h.set_r(51, static_cast<float>(2.0 * o.DIVV * deg));
  h.set_r(52, o.DISPERSION);
  // word() returns a reference, so the lower limit of 1 also changes the settings: a raster left
  // at 0 becomes 1 from here on.
  for (int k = 0; k < 5; ++k) bx.word(k) = std::max(bx.word(k), 1);
  for (int k = 0; k < 5; ++k) h.set_i(53 + k, bx.word(k));
  h.set_r(58, 100.0f * s.PIXEL);
  for (int k = 0; k < 3; ++k) h.set_i(59 + k, r.IPQR[static_cast<size_t>(k)]);
  h.set_r(62, r.WAVELENGTH);
  h.set_i(63, o.SYNCHROTRON ? 1 : 0);
  h.set_r(64, static_cast<float>(2.0 * o.ETA * deg));
  h.set_r(65, o.DELCOR);
  for (int k = 0; k < 6; ++k) h.set_i(66 + k, x.LCON[static_cast<size_t>(k)]);
  h.set_i(72, 1);
  // step 5
  first = 1;
  const float scnsz = 40.0f * s.PIXEL;
  // FACT is the reciprocal of header word 58: a PIXEL of 0.1 gives scnsz 4 and FACT 0.1, against
  // 10 in the header. Without a positive PIXEL the division is skipped and FACT keeps its value.
  if (scnsz > 0.0f) s.FACT = 0.4f / scnsz;
  // step 6
  if (u.debug(DEBUG_START)) {
    u.msg(" ***** DEBUG OUTPUT FROM SUBROUTINE START *****");
    u.msg(strf(" NPACKS=%5d NPACK=%5d XTOFD=%10.1f MINT=%6d JUMPAX=%2d VEE=%2d RAST=%8.4f",
               g.NPACKS, npack, f.XTOFD, p.block<IntegrationSettings>().MINT, r.IPQR[2],
               f.VEE ? 1 : 0, s.PIXEL));
    u.msg(strf(" RASTER=%4d%4d%4d%4d%4d", bx.NXS, bx.NYS, bx.NC, bx.NRX, bx.NRY));
    u.msg(strf(" XMIN,XMAX,YMAX,RMIN,RMAX=%10.1f%10.1f%10.1f%10.1f%10.1f ICASS=%3d", s.XMIN, s.XMAX,
               s.YMAX, s.RMIN, s.RMAX, f.ICASS));
    u.msg(strf(" MINDTX,MINDTY=%6d%6d SCNSZ=%8.4f FACT=%10.6f DSTMAX=%8.5f", s.MINDTX, s.MINDTY,
               scnsz, s.FACT, o.DSTMAX));
  }
  // step 7: odd box sizes from here on (the header keeps the values given)
  bx.NXS |= 1;
  // Setting the lowest bit turns 18 into 19 and leaves 19 as it is.
  bx.NYS |= 1;
  // step 8
  hdrmode = 2;
  // Word 73 is still 0 here, from the zero-filled block; WRGEN sets it to 1.
  write_run_header(p, gf, h);
  // step 9
  g.IPACKREC = g.IPACKHEAD = GENFIRSTPACK;
  // step 10
  if (f.VEE) f.XTOFD *= 0.866f;
}

// The reflection list must hold the pack at IPACKHEAD in file order, because entry k is stored in
// record IPACKHEAD + 4 + k with no comparison of indices.
void WRGEN(rav::core::Program& p, int mode, bool profile, bool addpart) {
  auto& u = p.units;
  auto& gf = p.block<GenFile>();
  auto& g = p.block<GenPar>();
  auto& bx = p.block<IntegrationSettings>().raster;
  const auto& d = p.block<DetPar>();
  const auto& f = p.block<FilmCon>();
  const auto& L = p.block<RefList>();
  const bool debug = u.debug(DEBUG_WRGEN);
  // step 1
  if (debug)
    u.msg(strf(" Enter WRGEN MODE=%3d PROFILE=%c ADDPART=%c", mode, profile ? 'T' : 'F',
               addpart ? 'T' : 'F'));
  // RESEST is an inverse square of the resolution: 0.25 prints as 2.00 A.
  if (g.RESEST > 0.0f)
    u.msg(strf(" No data will be written beyond%7.2fA as the mean I/sigma(I) falls below%6.2f",
               1.0 / std::sqrt(g.RESEST), g.ISIGCUT));
  // step 2: the camera-constant slot of the film
  const int film = std::clamp(g.FILM, 1, 3);
  // Each film owns three words of the pack header, 6 to 8, 18 to 20 or 21 to 23; words 9 to 17
  // between them are filled with film 1.
  const int slot = film == 1 ? 6 : (film == 2 ? 18 : 21);
  bool force = false;
  // Force lets films 2 and 3 store their constants. Mode 3 then goes on as mode 1, headers only,
  // and mode -1 as mode 0, with intensities.
  if (mode > 2 || mode == -1) {
    force = true;
    mode = mode > 2 ? 1 : 0;
  }
  // step 3: the run header
  RunHeader h;
  read_run_header(p, gf, h);
  if (bx.CHANGED) {
    if (debug) u.msg(" WRGEN, WRITING BACK NEW RASTER PARAMS");
    for (int k = 0; k < 5; ++k) h.set_i(53 + k, bx.word(k));
  }
  h.set_i(73, 1);
  write_run_header(p, gf, h);
  // Cleared after the write, which stops the run if it fails, so the mark goes only once the new
  // raster has been written.
  bx.CHANGED = false;
  // step 4: the pack header's constants
  if (mode != 2 && (film == 1 || force)) {
    if (debug) {
      u.msg(strf(" CURRENT IPACKREC %6d IPACKHEAD %6d", g.IPACKREC, g.IPACKHEAD));
      u.msg(strf(" IN WRGEN, WRITING PACK HEADER BACK TO RECORD %6d", g.IPACKHEAD));
    }
    PackHeader ph;
    // Read first so that the other films' constants and the remaining words of the header survive
    // the rewrite.
    read_pack_header(p, gf, g.IPACKHEAD, ph);
    const auto fi = static_cast<size_t>(film - 1);
    ph.set_i(slot, f.CCX[fi]);
    ph.set_i(slot + 1, f.CCY[fi]);
    ph.set_r(slot + 2, f.CCOMEGA[fi]);
    if (film == 1) {
      ph.set_r(9, d.XTOFRA);
      ph.set_i(10, static_cast<std::int32_t>(d.CBAR));
      if (!f.VEE) {
        // A DISTUNIT of 0 is replaced by 1 to avoid dividing by zero. The casts below drop the
        // fraction towards zero, so 12.9 is stored as 12.
        const float unit = d.DISTUNIT != 0.0f ? d.DISTUNIT : 1.0f;
        ph.set_i(11, static_cast<std::int32_t>(d.TILT / unit));
        ph.set_i(12, static_cast<std::int32_t>(d.TWIST / unit));
        ph.set_i(13, static_cast<std::int32_t>(100.0f * d.ROFF));
      } else {
        // XTOFD has by now been multiplied by 0.866 in START, unlike the value in the run header.
        ph.set_i(11, static_cast<std::int32_t>(d.TILT * f.XTOFD * 5729.5825f));
        ph.set_i(12, static_cast<std::int32_t>(d.TWIST * f.XTOFD * 5729.5825f));
        for (int k = 0; k < 3; ++k)
          ph.set_i(15 + k, static_cast<std::int32_t>(f.VEEPAR[static_cast<size_t>(k)] * f.XTOFD));
      }
      ph.set_r(14, d.YSCALE);
    }
    write_pack_header(p, gf, g.IPACKHEAD, ph);
  }
  // step 5
  g.IPACKREC = g.IPACKHEAD + 5;
  const int n = L.NREF;
  if (mode == 1) {
    // With the header at record 21 and 100 reflections this gives 126, where the next pack header
    // belongs. IPACKHEAD itself is not moved.
    g.IPACKREC += n;
    if (debug) u.msg(strf(" WRGEN, POSITION GEN FILE AT RECORD %6d", g.IPACKREC));
    gen_seek(p, gf, g.IPACKREC);
    return;
  }
  // step 6: the intensities of the pack, read and written in one transfer each
  if (debug) u.msg(strf(" WRGEN, WRITING INTENSITIES FOR %6d REFLECTIONS", n));
  const long measured_limit = 2L * g.NWMAX + 2;
  std::vector<GenRecord> recs;
  // The old records are needed because just some fields are replaced: the indices, IR and PHI must
  // come through unchanged.
  read_records(p, gf, g.IPACKREC, n, recs);
  // k runs from 1 to match the arrays of the reflection list, while recs starts at 0.
  for (int k = 1; k <= n; ++k) {
    GenRecord& rec = recs[static_cast<size_t>(k - 1)];
    const auto uk = static_cast<size_t>(k);
    // The four intensity fields lie over the predicted XG, YG, WIDTH and FRAC, so those values are
    // lost for every reflection of the pack, measured or not. Setting them to -9999 first means an
    // unmeasured reflection cannot pass off a predicted position as an intensity.
    rec.set32(genrec::ISUM, GENMISSING);
    rec.set16(genrec::SDSUM, GENMISSING);
    rec.set32(genrec::IPRF, GENMISSING);
    rec.set16(genrec::SDPRF, GENMISSING);
    // measured: selected, and not a partial over more than two images
    if (L.MEASFLG[uk] != 0 && L.IR[uk] <= measured_limit) {
      rec.set32(genrec::ISUM, L.INTSUM[uk]);
      rec.set16(genrec::SDSUM, L.SDSUM[uk]);
      // Without profile fitting the profile fields stay at -9999 even for a measured reflection.
      if (profile) {
        rec.set32(genrec::IPRF, L.INTPRF[uk]);
        rec.set16(genrec::SDPRF, L.SDPRF[uk]);
      }
      // Readers can tell a measured record by this 0; an unmeasured one keeps the IM it was read
      // with.
      rec.set16(genrec::IM, 0);
    }
    if (debug && k <= u.DEBUGLEVEL[DEBUG_WRGEN])
      u.msg(strf(" REFL%6d FLAG%4d DATA%5d%5d%5d%4d%4d%8d%6d%8d%6d", k, L.MEASFLG[uk], rec.w16(0),
                 rec.w16(2), rec.w16(4), rec.w16(6) & 0xff, rec.w16(8) & 0xff, rec.i32(12),
                 rec.w16(16), rec.i32(24), rec.w16(28)));
  }
  write_records(p, gf, g.IPACKREC, recs);
  // step 7
  g.IPACKREC += n;
}

}  // namespace rav::geometry
