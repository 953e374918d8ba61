// Difference-vector clusters of the REFIX autoindexing. DIFVEC histograms
// the difference vectors of all spot pairs on a centrosymmetric 3-D grid,
// finds its peaks with GRIDPEAK and averages the exact difference vectors
// around each peak into clusters (short reciprocal-lattice vectors), most
// frequent first. Both print nothing and allocate nothing.
//
// Arrays are 0-based: xyz[3 i + c] is component c of spot vector i,
// vec[3 k + c] of cluster k; the grid is ngx x ngx x ngz 16-bit counts,
// x fastest (cell (kx, ky, kz), 1-based, at kx-1 + ngx (ky-1) + ngx ngx (kz-1)).
#pragma once

#include <cstdint>

namespace rav::autoindex {

// Peaks of `grid`: np (out) peaks, centroids pos[3 p + c] in 1-based grid
// coordinates, weights w[p]; strongest first, no two closer than pksep.
// np = -1 for sizes the box does not fit.
void GRIDPEAK(int maxp, float pksep, int minval, int hx, int hy, int hz, int ngx, int ngy, int ngz,
              const std::int16_t* grid, int& np, float* pos, float* w);

// Clusters of the difference vectors of the n spot vectors (grid step
// `step`, pairs shorter than rmin cells not histogrammed, cluster radius nhw
// cells). ncl (out) clusters, at most maxcl / 2; 0 for unusable sizes or no
// peak, -1 when GRIDPEAK refuses its sizes. The grid is cleared first; on
// return it holds the fine pass's cluster lookup, not the counts.
void DIFVEC(int n, const float* xyz, float step, float rmin, int maxcl, int nhw, int ngx, int ngz,
            std::int16_t* grid, float* vec, float* freq, int& ncl);

}  // namespace rav::autoindex
