// The unique reflections of the strategy: HKLLIM gives the index box that
// holds the asymmetric unit of the Laue group to the resolution limit, and
// UNIQGEN appends every reflection of the asymmetric unit inside the
// resolution limits, and not systematically absent, to the strategy store.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace rav::core {
struct Program;
}

namespace rav::geometry {

struct Crystal;

// 1/d^2 (Angstrom^-2) of a reflection from the crystal's reciprocal cell
// (lengths in wavelength units, angles in degrees) and the wavelength:
// h^2 a*^2 + k^2 b*^2 + l^2 c*^2 + 2hk a*b* cos gamma* + 2kl b*c* cos alpha*
// + 2hl a*c* cos beta*, over the wavelength squared.
struct InverseD2 {
  double A = 0, B = 0, C = 0, D = 0, E = 0, F = 0;
  InverseD2(const Crystal& x, double wavelength);
  double operator()(int h, int k, int l) const {
    return A * h * h + B * k * k + C * l * l + D * h * k + E * k * l + F * h * l;
  }
};

// Index limits h, k, l (minimum, maximum) for Laue code `nlaue` and the
// maxima hmax, kmax, lmax (the whole parts of a, b, c over d min); false
// for a code outside 1..16.
bool index_limits(int nlaue, int hmax, int kmax, int lmax, std::array<int, 6>& lim);

// "**** WRONG LAUE GROUP =" with the code, and the stop.
[[noreturn]] void wrong_laue_group(rav::core::Program& p, int nlaue);

// The index limits of the run's crystal (cell, NLAUE, DSTMAX and the
// wavelength); an unknown Laue code stops the run.
void HKLLIM(rav::core::Program& p, int& ihmin, int& ihmax, int& ikmin, int& ikmax, int& ilmin,
            int& ilmax);

// Appends the unique reflections (h, k, l, -999, 1 acentric / 0 centric, 0)
// after the GenPar::NGEN generated records of `store` and sets the strategy
// block's NUNIQ. More than MAXSTRATREC records in all is fatal.
void UNIQGEN(rav::core::Program& p, std::vector<std::int16_t>& store);

}  // namespace rav::geometry
