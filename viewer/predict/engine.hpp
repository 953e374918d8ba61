// The reflection prediction engine: every reflection that crosses the Ewald
// sphere while the crystal turns through the header's range, lies inside
// the resolution limit and lands on the detector (flat, swung by two-theta
// about Y, tilted about X and Y), with its intensity correction and width
// term, sorted by rotation angle and handed one by one to a callback.
// Pure: no X, no globals; one Engine keeps its work arrays between calls.
//
// Frames: X is the rotation axis, Z the beam; reciprocal vectors are scaled
// by the wavelength, so the Ewald sphere has radius 1 and its centre at +Z.
// Turning the crystal by phi maps (y, z) to (y cos phi + z sin phi,
// z cos phi - y sin phi). The orientation matrix is that of the laboratory:
// the crossing angle of a reflection is the same whatever the detector
// does; the detector's swing and tilts decide only where the diffracted ray
// lands. The detector axes are those of a detector facing the beam (x along
// X, y along Y, normal towards -Z) turned by the tilt about Y, then the tilt
// about X, then the swing about Y (right-handed rotations of the
// laboratory); positions are measured from where the direct beam meets the
// detector.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "predict/geometry.hpp"

namespace viewer::predict {

inline constexpr double UNIT_MM = 0.0707;                // detector units of the record
inline constexpr double DEFAULT_WAVELENGTH = 1.5418;     // when the header gives 0
inline constexpr int MAX_INDEX = 32767;                  // |h|, |k|, |l| of the index loops
inline constexpr long MAX_INDEX_PAIRS = 16000000;        // slow x intermediate index values
inline constexpr long MAX_WALK = 100000000;              // fastest index values walked in a call
inline constexpr std::size_t MAX_PREDICTIONS = 1000000;  // reflections of one call
inline constexpr std::size_t PRED_BATCH = 1000;          // records the store grows by at least

struct PredRefl {
  int h = 0, k = 0, l = 0;
  int ch = 0, det = 0;           // channel and detector entry
  int corr = 0;                  // intensity correction times 10000, nearest integer
  int spread = 0;                // width term times 100, nearest integer
  int phi_key = 0;               // rotation angle in 0.01 degree, halves away from zero
  int x_units = 0, y_units = 0;  // position in UNIT_MM, truncated toward zero
  float x_mm = 0, y_mm = 0;      // position relative to the direct beam
  float sin2theta = 0;
  double phi = 0;  // rotation angle of the crossing (degrees)
};

// Centring type of a space group: 0 none, 1 C, 2 F, 3 I, 4 R (hexagonal axes).
int exclucode(int space_group);
// Whether the centring keeps (h, k, l); (0, 0, 0) never.
bool keephkl(int type, int h, int k, int l);
// The smallest integer not below x, the largest not above it, the nearest
// (halves away from zero).
int iroup(double x);
int irodown(double x);
int irof(double x);
// Inverse of a 3 x 3 matrix (row-major) into `out`: 0, or -1 when the
// matrix is singular (largest element under 1e-6, or the determinant of the
// matrix scaled to that element / 32 under 1e-6).
int inv3(const Mat3& m, Mat3& out);

// Where the engine's lines go and how many: verbosity 1 prints the
// resolution, origin and reject lines on `messages`; 2 adds the loop trace
// and the sort lines on `trace`.
struct EngineOutput {
  int verbosity = 0;
  std::FILE* messages = stderr;
  std::FILE* trace = stdout;
};

// Counts of the last call: reflections checked (over the call), crossings
// off the detector in x and in y (of the last detector entry); the two
// further counters of the reject line stay 0.
struct EngineCounts {
  long checked = 0;
  int reject_x = 0, reject_y = 0, reject_lp = 0, reject_circle = 0;
};

class Engine {
 public:
  using StartFn = std::function<void()>;
  using StoreFn = std::function<void(const PredRefl&)>;

  // Predicts the run of `hd` (completed, rotated, channels filled) for a
  // square detector of `size` mm; `resolution` > 0 (Angstrom) overrides the
  // detector-corner limit. `start` is called once after the sort, then
  // `store` once per record in ascending phi key. Returns the count, or -1
  // with the message in `error` (nothing handed on then). The integer
  // argument is not used.
  int predsubnfh_ccd(PredHeader& hd, const StartFn& start, const StoreFn& store,
                     const EngineOutput& output, int unused, double size, double resolution,
                     std::string& error);
  // The same; bit 0 of `instruction` clear completes the header first
  // (fixhd).
  int predsubgeneric_ccd(PredHeader& hd, const StartFn& start, const StoreFn& store,
                         const EngineOutput& output, int instruction, double size,
                         double resolution, std::string& error);
  // The records, sorted by phi key, into `out` (cleared first).
  int predict(PredHeader& hd, double size, double resolution, std::vector<PredRefl>& out,
              std::string& error, const EngineOutput& output = {});

  const EngineCounts& counts() const { return counts_; }

 private:
  struct Detector;
  struct Loops;
  bool prpars(PredHeader& hd, int entry, Detector& d, std::string& error);
  bool prloop(const Detector& d, std::string& error);
  void llimits(const Detector& d, Loops& lp, int ns, int ni);
  void dolpred(const Detector& d, Loops& lp, double a, double b, int& walked_to);
  void predref(const Detector& d, const Loops& lp, const int n[3]);

  EngineOutput out_;
  EngineCounts counts_;
  std::vector<PredRefl> store_;  // the records of the call, in the order found
  long walked_ = 0;              // fastest index values walked in the call
  bool failed_ = false;          // a limit was exceeded inside the loops
  std::string fail_message_;
};

}  // namespace viewer::predict
