/*
 * Prepares the RefixPar block for NEARSET so that a target orientation matrix takes the place of
 * an earlier solution. The wavelength is settled first, because without one nothing in the block
 * may be changed.
 */
#include "loadamat.hpp"

#include "nearset.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/images/image_state.hpp"
#include "refixpar.hpp"

namespace rav::autoindex {

bool LOADAMAT(rav::core::Program& p, geometry::Mat3& amat, const geometry::Mat3& target,
              const std::array<float, 6>& target_cell) {
  auto& rp = p.block<RefixPar>();
  float wave = p.block<geometry::RotPar>().WAVELENGTH;
  // before the run set-up the wavelength is still the keyword's
  if (wave <= 0.0f) wave = static_cast<float>(p.block<rav::images::ImageState>().keys.WAVELENGTH);
  if (!(wave > 0.0f)) {
    p.units.msg(" **** ERROR ****");
    p.units.msg(" TARGET needs the WAVELENGTH: give it before TARGET.");
    return false;
  }
  rp.UOLD = target;
  rp.CELL = target_cell;
  rp.UFROMA = 1;
  rp.WAVE = wave;
  // Space group numbers above 1000 carry an offset that is removed here: 1019 becomes 19.
  rp.NSG = p.block<geometry::Crystal>().NSPGRP > 1000 ? p.block<geometry::Crystal>().NSPGRP - 1000
                                                      : p.block<geometry::Crystal>().NSPGRP;
  rp.out = {p.units.ONLINE, p.units.term, p.units.log};
  NEARSET(rp, amat);
  // NEARSET has replaced the matrix in UOLD by its rotation, so the flag must not ask for another
  // split.
  rp.UFROMA = 0;
  return true;
}

}  // namespace rav::autoindex
