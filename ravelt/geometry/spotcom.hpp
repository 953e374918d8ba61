// The spot list of the spot search and the autoindexing (SPOTCOM): spots
// found on one or more images, in mm on the image, with the per-image ranges
// and the header values of the spot file.
//
// How to use:
//   auto& sl = p.block<rav::geometry::SpotCom>();
//   sl.clear();                       // before a new search of several images
//   SPOTSRCH(p, 0, image, print, window, ierr);  // appends the image's spots
//   for (int i = sl.FIRST[1]; i <= sl.LAST[1]; ++i) use(sl.X[i], sl.Y[i], sl.I[i]);
// Spots are 1-based (index 0 unused); images likewise.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace rav::geometry {

inline constexpr int NSPOTS = 5000;    // spots of the list, over all images
inline constexpr int MAXSPTIMG = 100;  // images of the list

struct SpotCom {
  int NSPT = 0;         // spots in the list
  int ISIGMIN = 20;     // I/sigma threshold of the autoindexing (RDSPOTS clears it)
  float PHIIMG = 0.0f;  // rotation angle of the image being searched / written (degrees)
  // Formatted-form header: image length, record length (pixels), pixel size
  // (mm), Y scale, detector rotation angle (degrees), X reversed, beam (mm).
  int HLEN = 0, HREC = 0;
  float HPIX = 0.0f, HYSCALE = 1.0f, HROT = 0.0f;
  int HXREV = 0;
  float HBX = 0.0f, HBY = 0.0f;
  std::array<float, 8> HFREE{};                                 // free-format header H1..H8
  std::vector<float> X = std::vector<float>(NSPOTS + 1, 0.0f);  // mm
  std::vector<float> Y = std::vector<float>(NSPOTS + 1, 0.0f);  // mm
  std::vector<int> I = std::vector<int>(NSPOTS + 1, 0);         // intensity
  std::vector<int> SIGI = std::vector<int>(NSPOTS + 1, 0);      // its standard deviation
  // Per image (1..NIMG): first and last spot (last 0: none), spot count,
  // rotation angle (degrees), image number, write flag.
  int NIMG = 0;
  std::array<int, MAXSPTIMG + 1> FIRST{}, LAST{}, COUNT{}, NUMBER{}, WRITE{};
  std::array<float, MAXSPTIMG + 1> PHI{};
  int ISLOT = 1;     // the image slot the next search fills
  std::string NAME;  // spot-file name (kept whole: a path may be long)

  void clear() {
    NSPT = 0;
    NIMG = 0;
    ISLOT = 1;
    FIRST.fill(0);
    LAST.fill(0);
    COUNT.fill(0);
  }
};

}  // namespace rav::geometry
