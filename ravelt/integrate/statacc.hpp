// STATACC and IMGSTATS: the per-image integration statistics. Inert
// placeholders with the routines' interfaces until the statistics module
// provides them (then this file goes).
#pragma once

namespace rav::control {
struct Program;
}

namespace rav::integrate {

// Adds one integrated reflection: summation and profile-fitted intensity and
// sigma, BGRATIO, PKRATIO, profile area (0 none), partiality (-999 unknown,
// 0 full), full and overload flags, resolution bin 1..8.
void STATACC(rav::control::Program& p, int isum, int sdsum, int iprf, int sdprf, float bgratio,
             float pkratio, int box, int partiality, bool full, bool overload, int resbin);
// Prints the statistics of the block (areas in use, overloads estimated).
void IMGSTATS(rav::control::Program& p, int nboxes, bool overloads_estimated);

}  // namespace rav::integrate
