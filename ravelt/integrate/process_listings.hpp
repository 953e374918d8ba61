// The listings of the profile-fitting integration (PROCESS) that keywords
// ask for: the extensive debug output of selected reflections (BAD), the
// reflection and profile dumps (DUMP REFL, PROF, BGR, OVER, PKRE, FULL,
// IMIN, TOTA; PROFILE PLOT), the standard profiles printed as characters
// (PROFILE PRINT) with their legend, and the statistics line of a profile.
// None of them changes a number.
#pragma once

#include <array>
#include <string>

#include "eval.hpp"
#include "integ.hpp"
#include "ravelt/core/limits.hpp"

namespace rav::core {
struct Units;
}
namespace rav::geometry {
struct RefList;
}

namespace rav::integrate {

// What the listings keep for the run: the dumps made (DUMP TOTA limits
// them), the reflections listed by DUMP REFL while the profiles are formed,
// and each profile area's gradient for the reflection dumps.
struct ListingState {
  int ndumped = 0, nlisted = 0;
  std::array<float, NPROFSLOTS + 1> gradient{};
};

// Every debug switch turned on while one reflection is handled (the BAD
// keyword's reflections), the tables as they were given back afterwards.
class DebugSwitchesOn {
 public:
  explicit DebugSwitchesOn(core::Units& u) : u_(u) {}
  DebugSwitchesOn(const DebugSwitchesOn&) = delete;
  DebugSwitchesOn& operator=(const DebugSwitchesOn&) = delete;
  ~DebugSwitchesOn() { restore(); }
  // All switches on; `level` > 0 also sets every print level.
  void on(int level);
  void restore();

 private:
  core::Units& u_;
  bool saved_ = false;
  std::array<int, core::NDEBUG_POSITIONS + 1> sw_, level_;  // filled by on()
};

// Whether reflection `entry` (box `position` of the image, centred at pixel
// (ix, iy), of resolution `d` Angstrom) is selected by the BAD keyword for
// its extensive debug output: its indices in the BAD HKL list, or, with a
// position window, the position from BAD START on while fewer than BAD
// TOTAL were dumped and the centre inside the pixel window; a BAD RESOLUTION
// range keeps only those inside it.
bool selected_for_dump(const geometry::IntegrationSettings& set, const geometry::RefList& R, int entry,
                       int position, int ndumped, int ix, int iy, double d);

// What the dump of one integrated reflection shows.
struct ReflectionDump {
  int position = 0, h = 0, k = 0, l = 0, ix = 0, iy = 0, npbox = 0, nx = 0, ny = 0;
  float rmsbg = 0, delx = 0, dely = 0, a = 0, b = 0, c = 0, bgdevmax = 0;
  int nrejtot = 0, nbg = 0, npk = 0;
  float boxfactor = 0, countvar = 0, errvar = 0, gradient = 0;
  int intsum = 0, sdsum = 0, intprf = 0, sdprf = 0;
  float vbg = 0, vspot = 0, peakvar = 0;
  bool full = false;
  int ipart = 0;
  float scalefac = 0;
  bool variable = false;
  std::array<int, 4> profiles{};
  std::array<float, 4> weights{};
  int overlapped_bg = 0, overlapped_pk = 0, outliers = 0, poorfit = 0;
};

// The dump of one reflection (log; terminal when online), then the
// printouts of its fit (FITDUMP).
void reflection_dump(KernelEnv& env, const ReflectionDump& d, const Integ2In& in, const Integ2Out& out,
                     const Aspot& a);

// One line of the statistics of the standard profiles.
std::string profile_statistics_line(int k, const std::array<int, 4>& lim, int nx, int ny, float rmsbg,
                                    float delx, float dely, int nref, float a, float b, float c,
                                    float devmax, int nbgrej, int nover, int nweak, float corrln);

// A standard profile printed as characters under its heading (PROFILE
// PRINT): log, terminal when online and the brief output, which then waits
// for a carriage return. `note` is printed after the heading's first line.
void print_profile(core::Units& u, int k, const char* note, const std::array<int, 4>& lim, int nref,
                   float rmsbg, float proffac, const int* prof, int nx, int ny, const int* mask,
                   const PixList* rej);

// The legend of the printed profiles (with SEPARATION CLOSE the overlaps are
// judged spot by spot).
void profile_legend(core::Units& u, bool close);

}  // namespace rav::integrate
