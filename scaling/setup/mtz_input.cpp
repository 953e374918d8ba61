/*
 * Opens one integrated MTZ file through the CCP4 library and hands out its batch headers, column
 * places, symmetry and reflection rows. The constructor prechecks the file, opens it and has the
 * headers read, so an object that exists is ready for use; a failure on the way leaves as
 * SetupStop. Sequential and numbered row reads share one file position, iref_, the number of the
 * last row read, so either kind of read moves the other.
 */
#include "mtz_input.hpp"

#include <ccp4/ccp4_errno.h>
#include <ccp4/cmtzlib.h>
#include <ccp4/csymlib.h>
#include <ccp4/mtzdata.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "exchange_files.hpp"
#include "mtz_precheck.hpp"

namespace kyp::scaling::setup {

namespace {

// The class holds its handles as void*, so users of the header need no CCP4 headers; these casts
// give the types back.
CMtz::MTZ* M(void* p) { return static_cast<CMtz::MTZ*>(p); }
CSym::CCP4SPG* S(void* p) { return static_cast<CSym::CCP4SPG*>(p); }

}  // namespace

// The library finds its symmetry file through SYMINFO or CLIBD; when
// neither is set, the data directory of the installed library is used.
void ensure_symmetry_data() {
  if (std::getenv("SYMINFO") == nullptr && std::getenv("CLIBD") == nullptr) {
    const std::string path = std::string(SUITE_CCP4_DATA_DIR) + "/syminfo.lib";
    setenv("SYMINFO", path.c_str(), 0);
  }
}

MtzRunFile::MtzRunFile(const std::string& path) : path_(path) {
  {
    // A file that cannot be opened gets its own message, and the scope closes the stream before
    // the library opens the file.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) throw SetupStop("***Data file(s) not found\n");
  }
  const std::string why = kyp::mtz_precheck(path);
  if (!why.empty()) throw SetupStop("***MTZ file " + path + " " + why + "\n");
  ensure_symmetry_data();
  CCP4::ccp4_liberr_verbosity(0);
  // The library first tries a name as an environment variable; a name with
  // a "/" is taken as a path.
  std::string real = path.find('/') == std::string::npos ? "./" + path : path;
  // With 0 as second argument the reflections stay in the file, and ccp4_lrrefl fetches them row
  // by row.
  CMtz::MTZ* mtz = CMtz::MtzGet(real.c_str(), 0);
  if (mtz == nullptr) throw SetupStop("***MTZ file " + path + " cannot be read\n");
  mtz_ = mtz;
  try {
    read_headers();
  } catch (...) {
    release();  // the destructor does not run for a constructor that throws
    throw;
  }
}

void MtzRunFile::read_headers() {
  CMtz::MTZ* mtz = M(mtz_);
  // The header check has made sure that the batch headers are those NCOL
  // counts (a batch list repeated per dataset included): the library must
  // have read each of them once.
  {
    std::vector<int> numbers;
    for (CMtz::MTZBAT* b = mtz->batch; b != nullptr; b = b->next) numbers.push_back(b->num);
    std::vector<int> sorted = numbers;
    std::sort(sorted.begin(), sorted.end());
    // The count alone would miss one batch read twice in place of another: numbers 1, 2, 2 against
    // a count of 3 stop at the equal neighbours.
    if (static_cast<int>(numbers.size()) != mtz->n_orig_bat ||
        std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      throw SetupStop("***MTZ file " + path_ + " repeats its batch list, and the CCP4 library reads " +
                      std::to_string(numbers.size()) + " batch headers from it where NCOL states " +
                      std::to_string(mtz->n_orig_bat) + " distinct ones\n");
  }
  for (CMtz::MTZBAT* b = mtz->batch; b != nullptr; b = b->next) {
    BatchHeader h;
    h.num = b->num;
    std::memcpy(h.cell, b->cell, sizeof h.cell);
    std::memcpy(h.umat, b->umat, sizeof h.umat);
    std::memcpy(h.phixyz, b->phixyz, sizeof h.phixyz);
    h.misflg = b->misflg;
    h.etad = b->crydat[0];
    h.phistt = b->phistt;
    h.phiend = b->phiend;
    h.alambd = b->alambd;
    h.divhd = b->divhd;
    h.divvd = b->divvd;
    batches_.push_back(h);
    std::vector<float> words(NBATCHWORDS, 0.0f);
    char text[94];
    CMtz::ccp4_lrbat(b, words.data(), text, 0);
    // Pushed in the same turn as the header, so one index serves batches_ and batch_words_.
    batch_words_.push_back(std::move(words));
  }
  const char* labels[7] = {"H", "K", "L", "M_ISYM", "BATCH", "IPR", "SIGIPR"};
  for (int i = 0; i < 7; ++i) {
    CMtz::MTZCOL* c = CMtz::MtzColLookup(mtz, labels[i]);
    // source counts file columns from 1, adata_ from 0. A label not found keeps its preset place
    // and stops only when the file is too narrow: SIGIPR is preset to 8, so 8 columns throw and 9
    // pass.
    if (c != nullptr && c->source > 0) col_[i] = static_cast<int>(c->source) - 1;
    else if (col_[i] >= mtz->ncol_read)
      throw SetupStop("***MTZ file " + path_ + " has no column " + labels[i] + "\n");
  }
  col_fraction_ = column("FRACTIONCALC");
  col_mpart_ = column("MPART");
  adata_.assign(static_cast<std::size_t>(mtz->ncol_read) + 1, 0.0f);
  logmss_.assign(adata_.size(), 0);
  nref_ = CMtz::MtzNref(mtz);
  // The name is tried only when the number gives no group.
  CSym::CCP4SPG* sp = CSym::ccp4spg_load_by_ccp4_num(mtz->mtzsymm.spcgrp);
  if (sp == nullptr) sp = CSym::ccp4spg_load_by_ccp4_spgname(mtz->mtzsymm.spcgrpname);
  if (sp == nullptr)
    throw SetupStop("***MTZ file " + path_ + " names an unknown space group " +
                    std::to_string(mtz->mtzsymm.spcgrp) + "\n");
  sp_ = sp;
}

// Serves the destructor and a constructor that fails half way, so either handle may still be null;
// clearing both makes a second call harmless.
void MtzRunFile::release() {
  if (sp_) {
    CSym::CCP4SPG* sp = S(sp_);
    CSym::ccp4spg_free(&sp);
  }
  if (mtz_) CMtz::MtzFree(M(mtz_));
  sp_ = mtz_ = nullptr;
}

MtzRunFile::~MtzRunFile() { release(); }

int MtzRunFile::symmetry_operators() const { return S(sp_)->nsymop_prim; }

bool MtzRunFile::next(MtzRow& r) {
  if (iref_ >= nref_) return false;
  float resol = 0;
  // Rows count from 1, hence the increment before the read: with nref_ 3, rows 1, 2 and 3 are read
  // and the fourth call returns false.
  if (CMtz::ccp4_lrrefl(M(mtz_), &resol, adata_.data(), logmss_.data(), ++iref_) != 0) return false;
  float* v[7] = {&r.h, &r.k, &r.l, &r.isym, &r.batch, &r.ipr, &r.sigipr};
  for (int i = 0; i < 7; ++i) *v[i] = adata_[col_[i]];
  r.fraction = -1;
  r.mpart = -1;
  if (col_mpart_ >= 0) {
    const float m = adata_[col_mpart_];
    // The range is tested before the cast because converting NaN or a float too large for int is
    // undefined; NaN fails m >= 0 and mpart stays -1.
    if (m >= 0 && m < 100.0f * (MPART_MAX_PARTS + 1) && valid_mpart(static_cast<int>(m)))
      r.mpart = static_cast<int>(m);
  }
  if (col_fraction_ >= 0) {
    const float f = adata_[col_fraction_];
    if (r.mpart == 0)
      r.fraction = 1;
    else if (f >= 0 && f <= FCALC_MAX)
      r.fraction = f;  // a missing or absurd value: none
  }
  return true;
}

std::string MtzRunFile::title() const {
  char t[71] = {};
  CMtz::ccp4_lrtitl(M(mtz_), t);
  std::string s(t);
  // For an all-blank title the search gives npos, and npos + 1 wraps to 0, so the result is empty.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

int MtzRunFile::column(const char* label) const {
  CMtz::MTZCOL* c = CMtz::MtzColLookup(M(mtz_), label);
  return c != nullptr && c->source > 0 ? static_cast<int>(c->source) - 1 : -1;
}

int MtzRunFile::ncol() const { return M(mtz_)->ncol_read; }

bool MtzRunFile::read_row(int iref, std::vector<float>& values, float& resol) {
  if (iref < 1 || iref > nref_) return false;
  values.resize(adata_.size());
  // file mode reads rows in turn: an earlier row needs a rewind
  if (iref <= iref_) {
    CMtz::MtzRewdInput(M(mtz_));
    iref_ = 0;
  }
  // Rows on the way are read into values and overwritten: from iref_ 2 to iref 5 it reads 3, 4 and
  // 5. Asking again for the current row rewinds and reads from row 1.
  while (iref_ < iref)
    if (CMtz::ccp4_lrrefl(M(mtz_), &resol, values.data(), logmss_.data(), ++iref_) != 0) return false;
  return true;
}

void MtzRunFile::observed(int isym, int h, int k, int l, int& ho, int& ko, int& lo) const {
  CSym::ccp4spg_generate_indices(S(sp_), isym, h, k, l, &ho, &ko, &lo);
}

bool MtzRunFile::systematically_absent(int h, int k, int l) const {
  return CSym::ccp4spg_is_sysabs(S(sp_), h, k, l) == 1;
}

}  // namespace kyp::scaling::setup
