/*
 * Answers symmetry questions about reflections from one CCP4 space group, held as a pointer that
 * is null for an unknown number. Each query tests that pointer before calling the library, so an
 * invalid group gives 0 or false. strategy_symmetry keeps one wrapper in the program's block and
 * replaces it when another number is asked for.
 */
#include "strategy_symmetry.hpp"

#include <ccp4/csymlib.h>

#include "ravelt/core/program.hpp"
#include "symmetry.hpp"

namespace rav::geometry {

StrategySymmetry::StrategySymmetry(int nspg)
    : spg_(static_cast<CSym::CCP4SPG*>(load_ccp4_spacegroup(nspg))) {}

// (the group is the shared one of its number: not freed here)
StrategySymmetry::~StrategySymmetry() = default;

int StrategySymmetry::laue_code() const { return spg_ != nullptr ? spg_->nlaue : 0; }

bool StrategySymmetry::INASU(int h, int k, int l) const {
  return spg_ != nullptr && CSym::ccp4spg_is_in_asu(spg_, h, k, l) == 1;
}

bool StrategySymmetry::absent(int h, int k, int l) const {
  return spg_ != nullptr && CSym::ccp4spg_is_sysabs(spg_, h, k, l) != 0;
}

bool StrategySymmetry::CENTRIC(int h, int k, int l) const {
  return spg_ != nullptr && CSym::ccp4spg_is_centric(spg_, h, k, l) == 1;
}

int StrategySymmetry::ASUPUT(int h, int k, int l, int& ha, int& ka, int& la) const {
  if (spg_ == nullptr) {
    ha = h;
    ka = k;
    la = l;
    // 1 is odd, so callers treat the unchanged indices as the reflection itself, not its Friedel
    // mate.
    return 1;
  }
  return CSym::ccp4spg_put_in_asu(spg_, h, k, l, &ha, &ka, &la);
}

int laue_code_of(int nspg) { return StrategySymmetry(nspg).laue_code(); }

namespace {
struct LoadedSymmetry {
  int nspg = 0;
  std::unique_ptr<StrategySymmetry> group;
};
}  // namespace

// The reference holds only until a call with a different number, which destroys the wrapper it
// refers to.
const StrategySymmetry& strategy_symmetry(rav::core::Program& p, int nspg) {
  auto& l = p.block<LoadedSymmetry>();
  if (!l.group || l.nspg != nspg) {
    l.group = std::make_unique<StrategySymmetry>(nspg);
    l.nspg = nspg;
  }
  return *l.group;
}

}  // namespace rav::geometry
