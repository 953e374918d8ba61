// A space group of the CCP4 library, loaded by its number and freed with its
// holder; shared by the simulators.
#pragma once

#include <ccp4/csymlib.h>

#include "simulate.hpp"

namespace kyp::sim {

struct SpaceGroup {
  CSym::CCP4SPG* sp = nullptr;
  // Throws SimulationError naming SPACEGROUP for an unknown number.
  explicit SpaceGroup(int number);
  ~SpaceGroup();
  SpaceGroup(const SpaceGroup&) = delete;
  SpaceGroup& operator=(const SpaceGroup&) = delete;
};

}  // namespace kyp::sim
