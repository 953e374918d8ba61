// fracmatch's reflection input: generate files (rdgen) and integration MTZ
// files (rdmtz), with findpack and rfill over either.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>

#include "fortran_format.hpp"
#include "fracmatch.hpp"
#include "mtz_input.hpp"
#include "ravelt/geometry/genfile.hpp"

namespace kyp::fracmatch {

namespace {

using rav::geometry::GenFile;
using rav::geometry::GENFIRSTPACK;
using rav::geometry::GENPACKBYTES;
using rav::geometry::GENRECLEN;
using rav::geometry::GenRecord;
using rav::geometry::GENTITLEBYTES;
using rav::geometry::PackHeader;
using rav::geometry::RunHeader;

std::string trim(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

[[noreturn]] void file_error(const Out& out, const std::string& name, const std::string& why) {
  out.pt(" *** Reflection file " + name + ": " + why + "\n");
  throw FracStop("", 1);
}

// True when the pack's partiality code puts it on the boundary the pair shares.
bool at_boundary(int P, int which, int orient) {
  const int side = which == 1 ? orient : -orient;
  return side > 0 ? P > 0 : P < 0;
}

class GenInput : public ReflInput {
 public:
  GenInput(const Keys& k, Gen& gen, const Out& out) : out_(out) {
    names_[0] = k.file1;
    names_[1] = k.twofiles ? k.file2 : std::string();
    const int nfiles = k.twofiles ? 2 : 1;
    for (int i = 0; i < nfiles; ++i) {
      const std::string& name = names_[static_cast<std::size_t>(i)];
      if (!std::filesystem::is_regular_file(name)) file_error(out, name, "cannot be opened");
      GenFile& f = files_[static_cast<std::size_t>(i)];
      if (!f.open_read(name)) file_error(out, name, "cannot be opened");
      RunHeader h;
      if (f.read(h.bytes.data(), GENTITLEBYTES) != GENTITLEBYTES)
        file_error(out, name, "is too short for the title block of a generate file");
      const std::string title = trim(h.text(0, 80)), ident = h.text(20, 8);
      out.pt(" Generate file title\n " + title + "\n Crystal identifier: " + ident + "\n");
      gen.title[static_cast<std::size_t>(i)] = title;
      gen.ident[static_cast<std::size_t>(i)] = ident;
      const int npack = h.i(40);
      // the pack count is checked against the file: each pack takes at
      // least its header
      const long records = f.length() / GENRECLEN;
      if (npack < 0 || npack > (records - (GENFIRSTPACK - 1)) / 5 + 1)
        file_error(out, name,
                   "states " + std::to_string(npack) + " packs, more than its " +
                       std::to_string(f.length()) + " bytes can hold");
      npack_[static_cast<std::size_t>(i)] = npack;
      if (i == 0) {
        for (int w = 0; w < 9; ++w) gen.amat[static_cast<std::size_t>(w)] = h.r(22 + w);
        for (int w = 0; w < 3; ++w) gen.misset[static_cast<std::size_t>(w)] = h.r(31 + w);
        gen.npack1 = npack;
        gen.divh = h.r(50);
        gen.divv = h.r(51);
        gen.disp = h.r(52);
        gen.wavelength = h.r(62);
        gen.synch = h.i(63);
        gen.mosaic = h.r(64);
        gen.corrdisp = h.r(65);
        for (int w = 0; w < 6; ++w)
          gen.flags[static_cast<std::size_t>(w)] =
              k.FIX[static_cast<std::size_t>(w)] ? 0 : h.i(66 + w);
        layout32_ = h.i(73) == 1;
        // ravelt marks its rotation files with word 72; their measured
        // records carry the partiality in the status word IR (below)
        ravelt_ = layout32_ && h.i(72) == 1;
        xtofd_ = h.r(34);
        for (int w = 0; w < 9; ++w) amat_[static_cast<std::size_t>(w)] = h.r(22 + w);
      } else {
        gen.npack2 = npack;
      }
    }
    if (nfiles == 1) {
      gen.title[1] = gen.title[0];
      gen.ident[1] = gen.ident[0];
      gen.npack2 = 0;
    }
  }

  bool layout32() const override { return layout32_; }

  // An image measured again (a repeat of the post-refinement) has its pack
  // written again after the earlier one, so a file can hold more headers
  // than its pack count: every header to the end of the file is read, and
  // the last of the wanted pack's is the image's final measurement.
  PackPos findpack(int pack, int file) override {
    GenFile& f = files_[static_cast<std::size_t>(file)];
    const std::string& name = names_[static_cast<std::size_t>(file)];
    PackPos pos;
    pos.file = file;
    const long records = f.length() / GENRECLEN;
    long r = GENFIRSTPACK;
    for (int n = 0; r + 4 <= records; ++n) {
      PackHeader h;
      if (!f.seek_record(r) || f.read(h.bytes.data(), GENPACKBYTES) != GENPACKBYTES) {
        out_.t(fortran_fmt("('QREAD error on unit-',I3)", file + 1));
        throw FracStop("9920", 1);
      }
      const int number = h.i(0), nref = h.i(1);
      r += 5;
      // the count is checked against the records left in the file; beyond
      // the stated packs a header that does not fit ends the walk
      if (nref < 0 || nref > records - (r - 1)) {
        if (n >= npack_[static_cast<std::size_t>(file)]) break;
        file_error(out_, name,
                   "pack " + std::to_string(number) + " states " + std::to_string(nref) +
                       " reflections, more than the file holds");
      }
      if (number == pack) {
        pos.position = r;
        pos.nref = nref;
        pos.phi = {h.r(3), h.r(4)};
      }
      r += nref;
    }
    return pos;
  }

  std::vector<Partial> rfill(const PackPos& pos, int pack, int which, int orient, float rlim2,
                             bool prof) override {
    (void)pack;
    std::vector<Partial> store;
    GenFile& f = files_[static_cast<std::size_t>(pos.file)];
    if (pos.nref <= 0) return store;
    std::vector<GenRecord> recs(static_cast<std::size_t>(pos.nref));
    if (!f.seek_record(pos.position) ||
        f.read(recs.data(), static_cast<std::size_t>(pos.nref) * GENRECLEN) !=
            static_cast<long>(pos.nref) * GENRECLEN) {
      out_.t(fortran_fmt("('QREAD error on unit-',I3)", pos.file + 1));
      throw FracStop("9920", 1);
    }
    const int missing = layout32_ ? 999999 : 9999;
    for (const GenRecord& rec : recs) {
      auto w = [&](int i) { return static_cast<int>(rec.w16(2 * i)); };
      const int w3 = static_cast<std::uint16_t>(rec.w16(6));
      const int low = w3 & 0xff;
      int P = static_cast<std::int8_t>(static_cast<std::uint8_t>(w3 >> 8));
      double x = w(4), y = w(5);
      if (ravelt_ && w3 == 0 && !ravelt_partial(rec, P, x, y)) continue;
      if (low != 0 || P == 0 || !at_boundary(P, which, orient)) continue;
      if (x * x + y * y > rlim2) continue;
      if (w(6) == -9999) continue;
      if (w(6) == missing && w(8) == missing && w(10) == missing) continue;
      Partial p;
      p.h = w(0);
      p.k = w(1);
      p.l = w(2);
      p.P = P;
      if (layout32_) {
        p.I[0] = prof ? rec.i32(24) : rec.i32(12);
        p.S[0] = prof ? w(14) : w(8);
      } else {
        for (int i = 0; i < 3; ++i) {
          p.I[static_cast<std::size_t>(i)] = w(6 + 2 * i);
          p.S[static_cast<std::size_t>(i)] = w(7 + 2 * i);
        }
      }
      store.push_back(p);
      if (store.size() >= MAXPARTIALS) break;
    }
    return store;
  }

 private:
  // A measured record of ravelt's rotation layout: ravelt clears its
  // partial flag once it is measured and writes the intensities over the
  // spot position, so the partiality comes from the status word IR (2 x 100
  // + 1 for the first image of a two-image partial, + 2 for the second: the
  // pair's boundary is the first's phi end and the second's phi start), its
  // size from the fraction FRAC, whose upper half ravelt's profile sigma
  // leaves in place, and the spot's distance from the beam from the
  // reflection's Bragg angle and the crystal-to-detector distance. false
  // for every other record (fully recorded, or partial over more images).
  bool ravelt_partial(const GenRecord& rec, int& P, double& x, double& y) const {
    if constexpr (std::endian::native != std::endian::little) return false;
    const int ir = rec.w16(8);
    if (ir != 201 && ir != 202) return false;
    std::uint8_t b[4] = {0, 0, 0, 0};
    std::memcpy(b + 2, rec.b.data() + 30, 2);  // little-endian: the high half at byte 30
    float frac = 0;
    std::memcpy(&frac, b, 4);
    if (!(frac > 0.0f && frac < 1.0f)) return false;
    const int pct = static_cast<int>(100.0f * frac + 1.0f);
    P = ir == 201 ? pct : -pct;
    const double h[3] = {double(rec.w16(0)), double(rec.w16(2)), double(rec.w16(4))};
    double s2 = 0;
    for (int i = 0; i < 3; ++i) {
      double v = 0;
      for (int j = 0; j < 3; ++j) v += amat_[static_cast<std::size_t>(i + 3 * j)] * h[j];
      s2 += v * v;
    }
    const double sinth = std::sqrt(s2) / 2.0;  // the matrix is in units of 1/lambda
    x = 0;
    y = sinth < 1.0 ? std::floor(xtofd_ * std::tan(2.0 * std::asin(sinth))) : 1e9;
    return true;
  }

  const Out& out_;
  std::array<GenFile, 2> files_;
  std::array<std::string, 2> names_;
  std::array<int, 2> npack_{};
  bool layout32_ = false, ravelt_ = false;
  float xtofd_ = 0;
  std::array<float, 9> amat_{};
};

// A real value truncated to an integer; not-a-number (a missing value) and
// values beyond the integer range become the missing marker.
int trunc_int(float v) {
  if (!std::isfinite(v) || std::fabs(v) >= 2.0e9f) return -9999;
  return static_cast<int>(v);
}

// Numbers of an MTZ file beyond these are no measurement: a row holding
// one is skipped (and counted), a batch header holding one refused. A
// calculated fraction is of order one.
constexpr float MAX_ABS_VALUE = 1e20f;
constexpr float MAX_ABS_FRACTION = 1000.0f;
bool usable(float v, float limit = MAX_ABS_VALUE) { return v >= -limit && v <= limit; }

// The batch-header words fracmatch reads (library word n at n - 1): cell,
// U, missetting angles, mosaic spread, phi range, wavelength, dispersions,
// divergences, distance.
constexpr int kHeaderWords[] = {29, 30, 31, 32, 33, 34, 35, 36,  37,  38,  39,  40,  41, 42,
                                43, 44, 45, 46, 50, 65, 66, 115, 116, 117, 118, 119, 140};

class MtzInput : public ReflInput {
 public:
  MtzInput(Keys& k, Gen& gen, const Out& out) : out_(out), name_(k.file1) {
    k.PRIN = 0;
    if (!std::filesystem::is_regular_file(name_)) file_error(out, name_, "cannot be opened");
    try {
      file_ = std::make_unique<kyp::scaling::setup::MtzRunFile>(name_);
    } catch (const std::exception& e) {
      std::string why = e.what();
      while (!why.empty() && why.back() == '\n') why.pop_back();
      file_error(out, name_, why);
    }
    const std::string title = file_->title();
    out.pt(" MTZ file title\n " + title + "\n");
    gen.title = {title, title};
    gen.ident = {"SET1", "SET1"};
    static const char* labels[] = {"H",    "K",    "L",   "M_ISYM", "BATCH",
                                   "I",    "SIGI", "IPR", "SIGIPR", "FRACTIONCALC",
                                   "XDET", "YDET", "ROT"};
    for (int c = 0; c < 13; ++c) {
      const int at = file_->column(labels[c]);
      col_[static_cast<std::size_t>(c)] = at >= 0 ? at : c;
      if (col_[static_cast<std::size_t>(c)] >= file_->ncol())
        file_error(out, name_, std::string("has no column ") + labels[c]);
    }
    mpart_col_ = file_->column("MPART");  // ravelt's files have it; others may not
    const int want = k.P1 != 0 ? k.P1 : k.ser_first;
    const int b = batch_index(want);
    if (b < 0) {
      out.t(fortran_fmt("('*** Batch number',I5,' not found in file - stop now.')", want));
      throw FracStop("", 1);
    }
    // Every batch header must give usable numbers: its cell, orientation,
    // rotation and beam make the predictions compared.
    for (std::size_t i = 0; i < file_->batches().size(); ++i) {
      const std::vector<float>& w = file_->batch_words()[i];
      const int num = file_->batches()[i].num;
      for (int at : kHeaderWords)
        if (!usable(w[static_cast<std::size_t>(at)]))
          file_error(out, name_,
                     "the header of batch " + std::to_string(num) + " holds a value (word " +
                         std::to_string(at + 1) + ") that is not a finite number or beyond 1e20");
      if (!(w[115] > 0) || !(w[29] > 0 && w[30] > 0 && w[31] > 0))
        file_error(out, name_,
                   "the header of batch " + std::to_string(num) +
                       " gives a wavelength or cell edge not above 0");
    }
    cache_.assign(file_->batches().size(), -1);
    if (b == 0) cache_[0] = 1;
    header_to_gen(b, k, gen);
  }

  bool layout32() const override { return true; }

  PackPos findpack(int pack, int file) override {
    PackPos pos;
    pos.file = file;
    const int b = batch_index(pack);
    if (b < 0) return pos;  // not in the batch list
    const std::vector<float>& w = file_->batch_words()[static_cast<std::size_t>(b)];
    pos.nref = 1000;
    pos.phi = {w[65], w[66]};
    phi_ = pos.phi;
    if (cache_[static_cast<std::size_t>(b)] > 0) {
      pos.position = cache_[static_cast<std::size_t>(b)];
      return pos;
    }
    long start = 1;
    for (int e = b - 1; e >= 0; --e)
      if (cache_[static_cast<std::size_t>(e)] > 0) {
        start = cache_[static_cast<std::size_t>(e)];
        break;
      }
    std::vector<float> v;
    float resol = 0;
    for (long iref = start; file_->read_row(static_cast<int>(iref), v, resol); ++iref) {
      if (trunc_int(v[static_cast<std::size_t>(col_[4])]) == pack) {
        cache_[static_cast<std::size_t>(b)] = iref;
        pos.position = iref;
        return pos;
      }
    }
    out_.t(fortran_fmt("(' **** Pack',I5,' not found in file - stop now')", pack));
    throw FracStop("", 1);
  }

  std::vector<Partial> rfill(const PackPos& pos, int pack, int which, int orient, float rlim2,
                             bool prof) override {
    std::vector<Partial> store;
    const int b = batch_index(pack);
    const std::vector<float>& bw = file_->batch_words()[static_cast<std::size_t>(b)];
    const float phis = bw[65], phie = bw[66], lambda = bw[115], dist = bw[140];
    std::vector<float> v;
    float resol = 0;
    auto c = [&](int i) { return v[static_cast<std::size_t>(col_[static_cast<std::size_t>(i)])]; };
    long skipped = 0;  // rows of the pack whose values are no numbers
    long spread = 0;   // partials over three or more images
    for (long iref = pos.position; file_->read_row(static_cast<int>(iref), v, resol); ++iref) {
      if (trunc_int(c(4)) != pack) break;
      const float misym = c(3);
      if (!usable(c(0)) || !usable(c(1)) || !usable(c(2)) || !usable(misym)) {
        ++skipped;
        continue;
      }
      int P = 0;
      if (misym >= 256.5f) {
        // A reflection spread over three or more images (MPART = 100 x its
        // images + the part's number) has parts on other packs as well: the
        // two parts of one pack pair are not the whole reflection, so their
        // ratio is no observed fraction and the pair is not formed.
        if (mpart_col_ >= 0) {
          const float mpart = v[static_cast<std::size_t>(mpart_col_)];
          if (usable(mpart) && mpart >= 300.0f) {
            ++spread;
            continue;
          }
        }
        const float rot = c(12);
        const float frac = c(9);
        if (!usable(rot) || !usable(frac, MAX_ABS_FRACTION)) {
          ++skipped;
          continue;
        }
        const int s = std::fabs(rot - phie) <= std::fabs(rot - phis) ? 1 : -1;
        P = s * static_cast<int>(std::floor(100.0f * frac + 0.5f));
      }
      if (P == 0 || !at_boundary(P, which, orient)) continue;
      // the spot's distance from the beam, from its resolution
      const double sinth = lambda * std::sqrt(std::max(0.0f, resol)) / 2.0;
      double y = 0;
      if (sinth < 1.0) y = std::floor(dist * std::tan(2.0 * std::asin(sinth)) * 100.0);
      if (y * y > rlim2) continue;
      if (!usable(prof ? c(7) : c(5)) || !usable(prof ? c(8) : c(6))) {
        ++skipped;
        continue;
      }
      const int I = trunc_int(prof ? c(7) : c(5));
      if (I == -9999) continue;
      const int h = trunc_int(c(0)), k = trunc_int(c(1)), l = trunc_int(c(2));
      const int isym = static_cast<int>(std::floor(misym + 0.1f)) % 256;
      Partial p;
      file_->observed(isym, h, k, l, p.h, p.k, p.l);
      p.P = P;
      p.I[0] = I;
      p.S[0] = trunc_int(prof ? c(8) : c(6));
      store.push_back(p);
      if (store.size() >= MAXPARTIALS) break;
    }
    if (skipped > 0)
      out_.pt(
          fortran_fmt("(' ***',I8,' rows of batch',I6,' skipped: a value not a',"
                      "' finite number or beyond its range')",
                      static_cast<int>(skipped), pack));
    if (spread > 0)
      out_.pt(
          fortran_fmt("(' ***',I8,' partials of batch',I6,' left out: spread over',"
                      "' three or more images')",
                      static_cast<int>(spread), pack));
    return store;
  }

 private:
  int batch_index(int pack) const {
    const auto& bs = file_->batches();
    for (std::size_t i = 0; i < bs.size(); ++i)
      if (bs[i].num == pack) return static_cast<int>(i);
    return -1;
  }

  // The parameters of `gen` from a batch header (library word n at n - 1).
  void header_to_gen(int b, const Keys& k, Gen& gen) {
    const std::vector<float>& w = file_->batch_words()[static_cast<std::size_t>(b)];
    std::array<float, 6> cell;
    for (int i = 0; i < 6; ++i)
      cell[static_cast<std::size_t>(i)] = w[static_cast<std::size_t>(29 + i)];
    const float ca = cosd(cell[3]), cb = cosd(cell[4]), cg = cosd(cell[5]);
    const float sa = sind(cell[3]), sb = sind(cell[4]), sg = sind(cell[5]);
    const float V = std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
    const float as = sa / (cell[0] * V), bs = sb / (cell[1] * V), cs = sg / (cell[2] * V);
    const float cbs = (ca * cg - cb) / (sa * sg), cgs = (ca * cb - cg) / (sa * sb);
    // B upper triangular, column by column
    std::array<float, 9> B{};
    B[0] = as;
    B[3] = bs * cgs;
    B[6] = cs * cbs;
    B[4] = bs * std::sqrt(1 - cgs * cgs);
    B[7] = -cs * std::sqrt(1 - cbs * cbs) * ca;
    B[8] = 1 / cell[2];
    const float lambda = w[115];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        float s = 0;
        for (int m = 0; m < 3; ++m)
          s += w[static_cast<std::size_t>(35 + i + 3 * m)] * B[static_cast<std::size_t>(m + 3 * j)];
        gen.amat[static_cast<std::size_t>(i + 3 * j)] = lambda * s;
      }
    for (int i = 0; i < 3; ++i)
      gen.misset[static_cast<std::size_t>(i)] = w[static_cast<std::size_t>(44 + i)];
    std::int32_t ints[29];
    std::memcpy(ints, w.data(), sizeof ints);
    for (int i = 0; i < 6; ++i)
      gen.flags[static_cast<std::size_t>(i)] = k.FIX[static_cast<std::size_t>(i)] ? 0 : ints[4 + i];
    gen.divh = w[118];
    gen.divv = w[119];
    gen.disp = w[116];
    gen.corrdisp = w[117];
    gen.mosaic = w[50];
    gen.synch = ints[18];
    gen.distance = w[140];
    gen.wavelength = lambda;
  }

  const Out& out_;
  std::string name_;
  std::unique_ptr<kyp::scaling::setup::MtzRunFile> file_;
  std::array<int, 13> col_{};
  int mpart_col_ = -1;
  std::vector<long> cache_;
  std::array<float, 2> phi_{};
};

}  // namespace

bool is_mtz_name(const std::string& name) {
  // The name as the card gave it (a quoted one may hold blanks): its last
  // three characters, trailing blanks aside.
  std::size_t end = name.find_last_not_of(' ');
  if (end == std::string::npos || end < 2) return false;
  const std::string ext = name.substr(end - 2, 3);
  return ext == "MTZ" || ext == "mtz";
}

std::unique_ptr<ReflInput> rdgen(const Keys& k, Gen& gen, const Out& out) {
  return std::make_unique<GenInput>(k, gen, out);
}

std::unique_ptr<ReflInput> rdmtz(Keys& k, Gen& gen, const Out& out) {
  return std::make_unique<MtzInput>(k, gen, out);
}

}  // namespace kyp::fracmatch
