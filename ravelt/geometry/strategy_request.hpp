// The strategy and oscillation-angle requests recorded by the STRATEGY and
// TESTGEN keywords, read by the strategy search (ROTATE, COMPLETE) and the
// oscillation-angle test (TESTGEN). The pending switches STRATEGY and
// TESTGEN and the run counters ISTRUN and NSTRUN are in RunState.
#pragma once

#include <vector>

namespace rav::geometry {

inline constexpr int MAXSTRAT = 100;  // STRATEGY lines (segments) of one request
inline constexpr int MAXSEGAUTO = 4;  // segments of an automatic search

// One STRATEGY line: a phi range (degrees, plus 360 x ISTRUN).
struct StrategySegment {
  float start = 0.0f, end = 0.0f;
  float step = 5.0f;    // STEPSTRAT
  int first = 0;        // FIRS value
  float offset = 0.0f;  // +360 or -360 when the range was moved into 0..360
};

struct StrategyRequest {
  std::vector<StrategySegment> seg;  // lines 1..NSEGM at seg[0..NSEGM-1]
  int NSTRATKEY = 0;                 // STRATEGY lines of the current input
  bool AUTO = false;                 // automatic search (also: a line without START)
  bool ANOM = false;                 // anomalous data
  int ROTATION = 0;                  // rotation range (whole degrees)
  int NSEGAUTO = 1;                  // segments of the automatic search (1..4)
  std::vector<int> SEGSIZE;          // SIZE values in order (whole degrees)
  bool SIZESET = false;
  float VOLFAC = 1.0f;      // speed-up factor (cell volume reduction)
  float SPEEDUPOLD = 1.0f;  // speed-up of the previous STRATEGY line
  bool SPEEDUPSET = false;
  float VOLUME = 400000.0f;  // VOLU value (reset at every STRATEGY line)
  bool ALT = false;          // ALT (1) or OLD (0)
  bool PREDMTZ = true;       // open the MTZ file of predicted reflections (once per program run)
  int NSEGM() const { return static_cast<int>(seg.size()); }
};

struct TestgenRequest {
  float start = 0.0f, end = 0.0f;      // phi range to test (degrees)
  float step = 5.0f;                   // phi step between tests
  float angle = 0.0f;                  // fixed oscillation angle (0: searched)
  float MINOSC = 0.2f, MAXOSC = 5.0f;  // allowed oscillation angles
  float overlap = 0.0f;                // overlap limit, percent
};

}  // namespace rav::geometry
