// The cubic interpolating spline of Forsythe, Malcolm and Moler (Computer
// Methods for Mathematical Computations, 1977): coefficients for n knots and
// evaluation. Ends: third derivatives matched to the cubics through the
// first and last four points from n = 4 on; n = 3 gives the parabola; n = 2
// the straight line.
#pragma once

namespace viewer {

template <typename T>
void spline(int n, const T* x, const T* y, T* b, T* c, T* d);
template <typename T>
T seval(int n, T u, const T* x, const T* y, const T* b, const T* c, const T* d);

}  // namespace viewer
