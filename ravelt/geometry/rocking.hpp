// The rocking curve of a reflection: how a reciprocal-lattice point's
// intensity is spread over its distance e from the Ewald sphere (units of
// 1/wavelength), and so how much of it a rotation range records.
//
// The curve is a Gaussian. Independent broadenings add their variances:
//   sigma^2 = (eta^2 + dv^2) (d* cos theta)^2 / (8 ln 2) + (disp d*^2 / 2)^2 / (8 ln 2) + rlp^2
// with eta the mosaic spread and dv the effective beam divergence (full
// widths at half maximum, radians: a block or ray turned by an angle a moves
// the point by a d* cos(theta) across the sphere), disp the wavelength
// dispersion (delta lambda / lambda, full width) and rlp the standard
// deviation of the lattice point's own extent along the sphere's normal,
// which the finite size of the crystal's coherent blocks gives it (a block
// of N cells of edge a spreads the point over about 1 / (N a sqrt(2 pi))).
// The size term does not grow with resolution: it dominates the rocking
// width of low-resolution reflections.
//
// Prediction takes the curve to kRockSpan standard deviations either side
// (the half-width R = kRockSpan sigma, beyond which 0.13 % of the
// intensity lies on each side). A point that lies a fraction v of the way
// across [-R, R] when the rotation range ends has recorded
// rocking_fraction(v) of its intensity by then.
#pragma once

namespace rav::geometry {

inline constexpr double kRockSpan = 3.0;
// 8 ln 2: FWHM^2 / sigma^2 of a Gaussian
inline constexpr double kFwhm2PerVar = 5.545177444479562;

// The standard deviation of the rocking curve (units of 1/wavelength) of a
// point at d*^2 = dst2 (wavelength units); eta, dv, disp full widths, rlp2
// the variance of the lattice point's own extent.
double rocking_sigma(double dst2, double eta, double dv, double disp, double rlp2);

// The part of the curve recorded once the point has moved a fraction v
// (0 .. 1, values outside are clamped) of the way across [-R, R]; 0 at 0,
// 1/2 at 1/2, 1 at 1.
double rocking_fraction(double v);

// The inverse: the position v across [-R, R] at which the fraction f
// (0 .. 1, clamped) has been recorded.
double rocking_position(double f);

}  // namespace rav::geometry
