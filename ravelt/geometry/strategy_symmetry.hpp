// The CCP4 library's space group as the strategy uses it: the reciprocal
// asymmetric unit (INASU), systematic absences (EPSLON's absence flag),
// centric zones (CENTRIC) and the mapping into the asymmetric unit with its
// symmetry number (ASUPUT).
#pragma once

#include <memory>

namespace CSym {
struct ccp4_spacegroup_;
}
namespace rav::core {
struct Program;
}

namespace rav::geometry {

class StrategySymmetry {
 public:
  // The group numbered `nspg` (CCP4 numbering); valid() is false when the
  // library does not know it.
  explicit StrategySymmetry(int nspg);
  ~StrategySymmetry();
  StrategySymmetry(const StrategySymmetry&) = delete;
  StrategySymmetry& operator=(const StrategySymmetry&) = delete;

  bool valid() const { return spg_ != nullptr; }
  // The library's Laue-group code (3 -1, 4 2/m, 6 mmm, ... 15 m-3m); 0 when invalid.
  int laue_code() const;
  // (h, k, l) lies in the reciprocal asymmetric unit.
  bool INASU(int h, int k, int l) const;
  // (h, k, l) is systematically absent.
  bool absent(int h, int k, int l) const;
  // (h, k, l) is centric.
  bool CENTRIC(int h, int k, int l) const;
  // Maps (h, k, l) into the asymmetric unit; returns the symmetry number ISYM
  // (odd for the reflection itself, even for its Friedel mate). Without a
  // valid group the indices are kept and 1 is returned.
  int ASUPUT(int h, int k, int l, int& ha, int& ka, int& la) const;

 private:
  CSym::ccp4_spacegroup_* spg_ = nullptr;
};

// The library's Laue-group code of space group `nspg`, 0 when unknown.
int laue_code_of(int nspg);

// The group the strategy routines of one program share: loaded from the
// library's tables once for each space-group number (a load reads the whole
// symmetry file, slow beside a strategy's many predictions).
const StrategySymmetry& strategy_symmetry(rav::core::Program& p, int nspg);

}  // namespace rav::geometry
