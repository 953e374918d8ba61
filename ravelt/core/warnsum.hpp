// End-of-run warning switches and the warning summary WARNSUM. The switches
// are raised by the floors above (the prediction, the refinement and
// post-refinement, the integration, the run control) and reported at the
// end of the run and by the fatal stop.
//
// The routines that raise a switch keep the values its text shows in
// WarnFlags::ctx (largest or smallest seen in the run).
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace rav::core {

struct Units;

inline constexpr int NWARN = 28;  // end-of-run warning switches 1..NWARN

inline constexpr int NWARNSW = 50;  // switches tested for the heading

// Switch of the warning on measurement boxes near the beam that reach pixels
// at or below NULLPIX (set by the refinement-spot selection NEXT).
inline constexpr int kWarnNullPixels = 14;

// The values and settings the warning texts show or depend on.
struct WarnContext {
  bool addpart = false;                        // addition of partials on
  bool fix_rdroff = false, fix_rdtoff = false;  // fixed in the positional refinement
  bool sepclose = false, bias = false, profile_partials = false;
  bool partials_in_refinement = false;  // partials already in the positional refinement
  bool beam_reset = false;              // a refined beam value was reset to 0.05
  int beam_mode = 1;                    // 1 mosaic spread refined, 2 the divergences
  float width_deg = 0;                  // angular width of the widest partials (27)
  float max_roff = 0, max_toff = 0, max_ccom = 0, max_slip = 0, max_wresid = 0;
  int max_bad = 0;
  float bgmin = 0, bgmax = 0, pixel_mm = 0.1f;
  float sep[2]{0, 0}, spot_centre[2]{0, 0}, spot_largest[2]{0, 0}, tolerance = 0.02f;
  int max_shortbg = 0, minb = 0;
  float bgsig = 0, broad_pct = 0, overlap_pct = 0, yscale_dev = 0, partial_frac = 0, reclevel = 0;
  int nullpix = 0, central_mm = 0, partial_image = 0, min_partials = 0, nbgmin = 0;
  bool part_sets = false;  // partials over three or more images served the post-refinement (26)
  bool part_sets_cell_held = false;  // and held the cell through the run (from the first pass)
  bool part_sets_wide = false;       // because most partials spanned three or more images
  std::array<bool, 6> cell_poor{};
  std::array<float, 6> cell_sd{};
  std::vector<int> exposure_images;    // at most 19 listed
  std::vector<float> exposure_ratios;
  int nexposure = 0;
  std::vector<int> wide_profiles;      // at most 19 listed
  std::vector<float> wide_fractions;
  int nwide = 0;
  bool wide_restart = false;           // the next wide profile starts a new list (a new forming)
};

// WARNFLAG: switch i (1..NWARNSW) set when warning i is to be reported;
// switches above NWARN have no text of their own (index 0 unused).
struct WarnFlags {
  std::array<bool, NWARNSW + 1> on{};
  std::array<float, NWARNSW + 1> value{};
  WarnContext ctx;
  bool any() const {
    for (int i = 1; i <= NWARNSW; ++i)
      if (on[static_cast<std::size_t>(i)]) return true;
    return false;
  }
};

// Writes the end-of-run warning report for the set switches to the summary
// file, the log and (online) the terminal; nothing when no switch is set.
void WARNSUM(Units& u, const WarnFlags& w);

}  // namespace rav::core
