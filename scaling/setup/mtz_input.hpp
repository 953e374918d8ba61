// Reading the integrated MTZ files of the runs through the CCP4 library.
#pragma once

#include <string>
#include <vector>

#include "setup.hpp"

namespace kyp::scaling::setup {

// One MTZ reflection row with the columns the set-up uses.
struct MtzRow {
  float h, k, l, isym, batch, ipr, sigipr;
  // The calculated fraction of the row (FRACTIONCALC, 1 for a row whose
  // MPART says fully recorded); -1 when the file has no FRACTIONCALC.
  float fraction = -1;
  int mpart = -1;  // MPART when the file has it and it is a part number, else -1
};

// An MTZ file opened for reading row by row.
class MtzRunFile {
 public:
  // Throws SetupStop "***Data file(s) not found\n" when it cannot be
  // opened, or a message naming the file when it is not a sound MTZ file.
  explicit MtzRunFile(const std::string& path);
  ~MtzRunFile();
  MtzRunFile(const MtzRunFile&) = delete;
  MtzRunFile& operator=(const MtzRunFile&) = delete;

  const std::vector<BatchHeader>& batches() const { return batches_; }
  int symmetry_operators() const;  // primitive operators of the file's space group
  bool next(MtzRow& row);          // false at the end
  // Observed indices of an asymmetric-unit row (isym 1 .. 2 x operators).
  void observed(int isym, int h, int k, int l, int& ho, int& ko, int& lo) const;
  bool systematically_absent(int h, int k, int l) const;
  const std::string& path() const { return path_; }

  // Generic access for the other readers of integration MTZ files: the
  // title, each batch's orientation block as the library's real array
  // (word n at index n - 1, in the order of batches()), a column's place
  // by label (-1 when absent), and row iref (from 1) with its resolution
  // (1/d^2); false past the end.
  std::string title() const;
  const std::vector<std::vector<float>>& batch_words() const { return batch_words_; }
  int column(const char* label) const;
  int ncol() const;
  int nref() const { return nref_; }
  bool read_row(int iref, std::vector<float>& values, float& resol);

 private:
  void read_headers();
  void release();
  std::string path_;
  void* mtz_ = nullptr;  // CMtz::MTZ
  void* sp_ = nullptr;   // CSym::CCP4SPG
  std::vector<BatchHeader> batches_;
  std::vector<std::vector<float>> batch_words_;
  std::vector<float> adata_;
  std::vector<int> logmss_;
  int col_[7] = {0, 1, 2, 3, 4, 7, 8};
  int col_fraction_ = -1, col_mpart_ = -1;  // optional columns, -1 when absent
  int iref_ = 0, nref_ = 0;
};

}  // namespace kyp::scaling::setup
