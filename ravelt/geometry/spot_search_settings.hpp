// Settings of the spot search (FINDSPOTS and SPOTS keywords), read by
// SPOTSRCH, RADBG / RADBGY, PICKSPOTS and SPOTSIZE. Radii in mm.
#pragma once

namespace rav::geometry {

struct SpotSearchSettings {
  // FINDSPOTS
  float THRESH = 5.0f;       // threshold factor (multiple of the background sd), at least 1
  bool THRESHSET = false;    // the threshold was given (no automatic determination)
  float THRESHMAX = 50.0f;   // upper limit of an automatic threshold
  float RMIN = 0.0f, RMAX = 0.0f;  // search radii (0: set at the end of the input)
  float SPLITX = 0.3f, SPLITY = 0.3f;
  bool SPTNEW = false;       // the spot file is written in its formatted form
  float MINX = 0.5f, MAXX = 2.0f, MINY = 0.5f, MAXY = 2.0f;  // size factors
  int MINPIX = 6;            // least pixels of a spot
  float XOFFSET = 0.0f, YOFFSET = 0.0f;  // background strip offsets (mm)
  bool XOFFSET_GIVEN = false, YOFFSET_GIVEN = false;
  bool XOFFSW = false, YOFFSW = false;    // which background routine the last offset selects
  float XMIN = 0.0f, YMIN = 0.0f;        // beam-line bands
  // SPOTS
  float SPOT_RMIN = 0.0f, SPOT_RMAX = 0.0f;  // radii of the threshold and spot-size passes
  int NSEARCH = 10;
  float SCALE = 0.02f;       // threshold scale of PICKSPOTS
  int SAFE = 2;              // SPOTSIZE's safety margin
};

}  // namespace rav::geometry
